/*
 * Compares the compiled-in table with the module files on disk and with the loader's own type
 * stripping, then checks the lookups from both sides: each name in the table must return that
 * row's texts, and near misses must return nothing. The tests walk the table itself, so they reach
 * its rows without depending on the lookups.
 */
#include "builtin-rules/builtin_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "js/typescript.h"

namespace ostrivel::builtin_rules {
namespace {

// Opened in binary so that line endings are compared as stored. A file that cannot be opened reads
// as an empty string, which then differs from any non-empty source.
std::string read_module_file(std::string_view name) {
  std::ifstream in(std::string(OSTRIVEL_BUILTIN_MODULE_DIR) + "/" + std::string(name) + ".ts",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BuiltinSource, TableHoldsTheSevenModulesInBytewiseOrderWithTheirExactBytes) {
  std::vector<std::string_view> names;
  for (const BuiltinModule& module : builtin_modules()) {
    names.push_back(module.name);
    SCOPED_TRACE(module.name);
    EXPECT_EQ(module.source, read_module_file(module.name));
    EXPECT_EQ(builtin_source(module.name), module.source);
    EXPECT_EQ(builtin_javascript(module.name), module.javascript);
  }
  // The lookups rely on a binary search, so they need the order that is checked here.
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"no-broad-except", "no-circular-imports",
                                           "no-default-export", "no-mutable-default-argument",
                                           "no-restricted-imports", "no-unused-exports", "paths"}));
}

// The program evaluates the JavaScript stripped at build time in place of stripping the source
// at run time: both must be the same text.
TEST(BuiltinSource, JavaScriptIsTheSourceStrippedByTheLoader) {
  const js::Grammars grammars = js::builtin_grammars();
  for (const BuiltinModule& module : builtin_modules()) {
    SCOPED_TRACE(module.name);
    auto stripped = js::typescript_to_javascript(grammars, module.source);
    ASSERT_TRUE(stripped.has_value());
    EXPECT_EQ(module.javascript, *stripped);
  }
}

// The names land at different spots: "a" before the first row, "zzz" past the last, and "path" on
// the row "paths", where only the equality check rejects it.
TEST(BuiltinSource, OnlyTheExactNameFindsAModule) {
  for (std::string_view name :
       {"", "paths.ts", "Paths", "./paths", "ostrivel/paths", " paths", "paths ", "path", "pathsx",
        "no-default-exports", "No-default-export", "a", "zzz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(builtin_source(name), std::nullopt);
    EXPECT_EQ(builtin_javascript(name), std::nullopt);
  }
}

}  // namespace
}  // namespace ostrivel::builtin_rules
