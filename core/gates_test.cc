/*
 * Checks how `compile_gates` turns a `Gates` value into its compiled form: the two path lists
 * become optional glob sets, while the two content lists are carried over as plain strings. The
 * failure cases pin the whole message, which puts the gate member and the pattern in front of the
 * glob compiler's own text.
 */
#include "core/gates.h"

#include <gtest/gtest.h>

namespace ostrivel::core {
namespace {

TEST(CompileGates, EmptyPathListsGiveAbsentSetsAndContentListsStayAsWritten) {
  // The blank, repeated and space-padded entries would expose any trimming, dropping or merging of
  // the content lists.
  Gates gates{{}, {}, {"", "x", "x", " y "}, {"z", ""}};
  auto compiled = compile_gates(gates);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
  EXPECT_FALSE(compiled->path_matches.has_value());
  EXPECT_FALSE(compiled->path_not_matches.has_value());
  EXPECT_EQ(compiled->file_contains, gates.file_contains);
  EXPECT_EQ(compiled->file_not_contains, gates.file_not_contains);
}

TEST(CompileGates, PathListsCompileToOneSetEach) {
  auto compiled = compile_gates(Gates{{"src/**", "lib/*.ts"}, {"**/*.test.ts"}, {}, {}});
  ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
  ASSERT_TRUE(compiled->path_matches && compiled->path_not_matches);
  EXPECT_TRUE(compiled->path_matches->matches("lib/a/b.ts"));
  EXPECT_FALSE(compiled->path_matches->matches("app/a.ts"));
  EXPECT_TRUE(compiled->path_not_matches->matches("src/a.test.ts"));
}

TEST(CompileGates, FirstFailingMemberAndPatternIsReported) {
  struct Case {
    Gates gates;
    std::string message;
  };
  // In the second case both path lists hold a bad pattern, and only `[b-a]` from `pathMatches` is
  // reported: that list's error takes precedence over the one for `a}`.
  const Case cases[] = {
      {{{"src/**/*.ts", "src/["}, {}, {}, {}},
       "invalid `pathMatches` gate pattern `src/[`: error parsing glob 'src/[': unclosed "
       "character class; missing ']'"},
      {{{"[b-a]"}, {"a}"}, {}, {}},
       "invalid `pathMatches` gate pattern `[b-a]`: error parsing glob '[b-a]': invalid range; "
       "'b' > 'a'"},
      {{{"src/**"}, {"a}"}, {}, {}},
       "invalid `pathNotMatches` gate pattern `a}`: error parsing glob 'a}': unopened alternate "
       "group; missing '{' (maybe escape '}' with '[}]'?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto compiled = compile_gates(c.gates);
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(compiled.error().message(), c.message);
  }
}

}  // namespace
}  // namespace ostrivel::core
