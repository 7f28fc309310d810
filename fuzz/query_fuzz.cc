// Query compilation with text predicates for every language; a query that compiles runs over a
// small file of its language. The first byte picks the language.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "languages/compiled_query.h"
#include "languages/language.h"
#include "languages/query_run.h"
#include "languages/syntax.h"

namespace {

struct Parsed {
  ostrivel::languages::LanguageRef language;
  std::string_view source;
  std::optional<ostrivel::languages::Tree> tree;
};

std::vector<Parsed>& parsed_samples() {
  static std::vector<Parsed> samples = [] {
    std::vector<Parsed> out;
    for (const auto& language : ostrivel::languages::builtin_languages()) {
      const bool python = language->id() == "python";
      const std::string_view source =
          python ? "import os\ndef f(a, b=[]):\n    try:\n        print(a.b, 'x')\n"
                   "    except Exception:\n        pass\n"
                 : "import { a } from './a';\nexport default function f(x) {\n"
                   "  if (x) console.log('x', a.b, 1);\n  return <div>{x}</div>;\n}\n";
      ostrivel::languages::Parser parser;
      std::optional<ostrivel::languages::Tree> tree;
      if (parser.set_language(language->grammar())) tree = parser.parse(source);
      out.push_back({language, source, std::move(tree)});
    }
    return out;
  }();
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<Parsed>& samples = parsed_samples();
  Parsed& sample = samples[data[0] % samples.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto query = ostrivel::languages::compile_query(*sample.language, text);
  if (!query) {
    (void)query.error().message();
    return 0;
  }
  if (!sample.tree) return 0;
  ostrivel::languages::QueryMatches matches(*query, sample.tree->root(), sample.source);
  for (int i = 0; i < 1000 && matches.next() != nullptr; ++i) {
  }
  return 0;
}
