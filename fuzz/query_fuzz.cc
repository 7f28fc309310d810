// Query compilation with text predicates for every language; a query that compiles runs over a
// small file of its language, and over a generated one (a long array, deep nesting, many
// statements) under a time budget and the cursor's match limit, as rule queries run: matching
// must end within the budget and its memory stay bounded (run with -rss_limit_mb and -timeout).
// The first byte picks the language.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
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
  std::string generated;
  std::optional<ostrivel::languages::Tree> generated_tree;
};

// A file whose tree has what makes matching costly: many siblings, depth and many statements.
std::string generated_source(bool python) {
  std::string out = "a = [";
  for (int i = 0; i < 2000; ++i) out += (i > 0 ? ",x" : "x") + std::to_string(i);
  out += "]\n";
  std::string nested = "y";
  for (int i = 0; i < 100; ++i) nested = "f(" + nested + ", [" + std::to_string(i) + "])";
  out += "b = " + nested + "\n";
  for (int i = 0; i < 300; ++i) {
    out += python ? "if c" + std::to_string(i) + ":\n    g(c.d, 'e')\n"
                  : "if (c" + std::to_string(i) + ") { g(c.d, 'e'); }\n";
  }
  return out;
}

// The budget a generated tree's matching runs under: a rule's timeout, shortened.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  static bool stop(void* payload) {
    return std::chrono::steady_clock::now() >= static_cast<Deadline*>(payload)->at;
  }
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
      std::string generated = generated_source(python);
      std::optional<ostrivel::languages::Tree> generated_tree;
      if (parser.set_language(language->grammar())) {
        tree = parser.parse(source);
        generated_tree = parser.parse(generated);
      }
      out.push_back({language, source, std::move(tree), std::move(generated), {}});
      out.back().generated_tree = std::move(generated_tree);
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
  // Matches are yielded as a rule's query yields them: under a deadline and the match limit.
  const auto run = [&](const ostrivel::languages::Tree& tree, std::string_view source, int most) {
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(250)};
    const ostrivel::languages::MatchStop stop{&Deadline::stop, &deadline};
    ostrivel::languages::QueryMatches matches(*query, tree.root(), source, &stop);
    for (int i = 0; i < most && matches.next() != nullptr; ++i) {
    }
    (void)matches.end();
  };
  run(*sample.tree, sample.source, 1000);
  if (sample.generated_tree) run(*sample.generated_tree, sample.generated, 1 << 30);
  return 0;
}
