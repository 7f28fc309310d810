// Build step: writes each built-in module's JavaScript, its TypeScript with the types stripped
// by the loader's own stripper, so that the program carries the text every sandbox evaluates
// and no start-up strips the same modules again.
//
//   ostrivel_strip_modules <output dir> <module.ts>...    # writes <output dir>/<module>.js
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "js/typescript.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ostrivel_strip_modules <output dir> <module.ts>...\n");
    return 2;
  }
  const fs::path out_dir = argv[1];
  const ostrivel::js::Grammars grammars = ostrivel::js::builtin_grammars();
  for (int i = 2; i < argc; ++i) {
    const fs::path source = argv[i];
    std::ifstream in(source, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", source.c_str());
      return 1;
    }
    auto javascript = ostrivel::js::typescript_to_javascript(grammars, text);
    if (!javascript) {
      std::fprintf(stderr, "%s: %s\n", source.c_str(), javascript.error().message().c_str());
      return 1;
    }
    const fs::path target = out_dir / source.filename().replace_extension(".js");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << *javascript;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", target.c_str());
      return 1;
    }
  }
  return 0;
}
