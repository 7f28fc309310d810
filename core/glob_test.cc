/*
 * Checks globs at three levels: sets from build_globs queried through matches, the regex text
 * glob_to_regex yields for the separator-aware dialect, and the message compile_globs wraps around
 * a bad pattern. The table tests put the pattern into SCOPED_TRACE, so a failure names its row.
 * The last test queries one set from several threads at once.
 */
#include "core/glob.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/glob_regex.h"

namespace ostrivel::core {
namespace {

// A failed build is recorded without ending the test, and the empty set returned lets the caller
// carry on. The streamed error() is evaluated only when the expectation fails, so a good result is
// not asked for an error it lacks.
GlobSet compiled(const std::vector<std::string>& patterns) {
  auto set = build_globs(patterns);
  EXPECT_TRUE(set.has_value()) << set.error().detail;
  return set ? *set : GlobSet();
}

TEST(GlobSet, Dialect) {
  struct Case {
    const char* pattern;
    std::vector<const char*> yes;
    std::vector<const char*> no;
  };
  const Case cases[] = {
      {"*.ts", {"a.ts", "src/deep/a.ts", ".ts"}, {"a.tsx", "A.TS"}},
      {"src/*", {"src/a/b.ts", "src/a"}, {"SRC/a.ts", "src"}},
      {"a?c", {"abc", "a/c"}, {"ac", "abbc"}},
      {"**/a.ts", {"a.ts", "x/y/a.ts"}, {"xa.ts", "a.tsx"}},
      {"src/**", {"src/a", "src/x/y.ts"}, {"src", "srcx/a"}},
      {"**/test/**", {"test/a.ts", "pkg/test/a.ts"}, {"test", "pkg/test", "atest/a.ts"}},
      {"a/**/b", {"a/b", "a/x/y/b"}, {"ab", "a/xb", "b"}},
      {"**", {"a", "a/b/c", ""}, {}},
      {"a**b", {"ab", "a/x/b"}, {"a"}},
      {"x{,.ts}", {"x.ts"}, {"x"}},
      {"x{}", {"x"}, {"x{}"}},
      {"{src,lib}/{a,b{c,d}}.ts", {"src/a.ts", "lib/bd.ts"}, {"lib/b.ts", "src/c.ts"}},
      {"{**/a,b}", {"a", "x/y/a", "b"}, {"xa"}},
      {"a,b", {"a,b"}, {"a", "b"}},
      {"[a-c]x", {"ax", "cx"}, {"dx", "Ax"}},
      {"[!a-c]x", {"dx", "/x"}, {"ax"}},
      {"[^a]", {"b"}, {"a"}},
      {"[]]", {"]"}, {"a"}},
      {"[a-]", {"a", "-"}, {"b"}},
      {"a[/]b", {"a/b"}, {"ab"}},
      {"\\*", {"*"}, {"a"}},
      {"\\{a\\}", {"{a}"}, {"a"}},
      {"[}]", {"}"}, {}},
      {"a.b+(c)|^$", {"a.b+(c)|^$"}, {"aab+(c)|^$"}},
      {"/src/*", {}, {"src/a.ts"}},
      {"./src/*", {}, {"src/a.ts"}},
      {"\xC3\xA4?.ts", {"\xC3\xA4\xC3\xB6.ts"}, {"\xC3\xA4.ts"}},
      {"[\xC3\xA4-\xC3\xB6]", {"\xC3\xB6"}, {"a"}},
      {"line*", {"line\nbreak"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    GlobSet set = compiled({c.pattern});
    for (const char* path : c.yes) EXPECT_TRUE(set.matches(path)) << path;
    for (const char* path : c.no) EXPECT_FALSE(set.matches(path)) << path;
  }
}

TEST(GlobSet, ParseErrorsCarryTheMatchersTexts) {
  // In "[]" the bracket right after the opening one is a member, so the class is still open. In
  // "{a,{b}" the one "}" closes the inner group and leaves the outer one open.
  const std::pair<const char*, const char*> cases[] = {
      {"src/[", "error parsing glob 'src/[': unclosed character class; missing ']'"},
      {"[]", "error parsing glob '[]': unclosed character class; missing ']'"},
      {"[a\\", "error parsing glob '[a\\': unclosed character class; missing ']'"},
      {"[b-a]", "error parsing glob '[b-a]': invalid range; 'b' > 'a'"},
      {"a}",
       "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' "
       "with '[}]'?)"},
      {"{src,lib",
       "error parsing glob '{src,lib': unclosed alternate group; missing '}' (maybe "
       "escape '{' with '[{]'?)"},
      {"{a,{b}",
       "error parsing glob '{a,{b}': unclosed alternate group; missing '}' (maybe "
       "escape '{' with '[{]'?)"},
      {"a\\", "error parsing glob 'a\\': dangling '\\'"},
  };
  for (auto [pattern, detail] : cases) {
    SCOPED_TRACE(pattern);
    // The bad pattern sits between a good one and another bad one, so index 1 shows that the first
    // failure in list order is reported.
    auto set = build_globs({"ok/**", pattern, "[never-looked-at"});
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().index, 1u);
    EXPECT_EQ(set.error().detail, detail);
  }
}

TEST(GlobSet, GroupNestingIsBounded) {
  // Builds `{x,{x,a}}` for depth 2; with `closed` false the closing braces are left off.
  const auto nested = [](size_t depth, bool closed) {
    std::string pattern;
    for (size_t i = 0; i < depth; ++i) pattern += "{x,";
    pattern += "a";
    if (closed) pattern += std::string(depth, '}');
    return pattern;
  };
  EXPECT_TRUE(compiled({nested(256, true)}).matches("a"));
  // Depth 257 is properly closed and one past the limit. Depth 100000 is left unclosed, so the
  // nesting error has to win over the missing brace.
  for (size_t depth : {257, 100000}) {
    SCOPED_TRACE(depth);
    const std::string pattern = nested(depth, depth < 1000);
    auto set = build_globs({pattern});
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().detail, fmt::format("error parsing glob '{}': alternate groups nested "
                                              "more than 256 deep",
                                              pattern));
  }
}

TEST(GlobSet, SeparatorAwareDialectStopsAtSlashes) {
  const GlobSyntax syntax{.literal_separator = true, .alternates = false, .bytes = true};
  struct Case {
    const char* pattern;
    const char* regex;
  };
  // Slashes are kept out of classes in two ways. The range `[.-0]` spans 2E to 30, so 2F is cut
  // out and two single members remain; the negated `[!b]` gains 2F as a further excluded byte.
  const Case cases[] = {
      {"*.log", "[^/]*\\x{2E}log"},         {"a?[!b]", "a[^/][^\\x{62}\\x{2F}]"},
      {"[.-0]", "[\\x{2E}\\x{30}]"},        {"**/x/**", "(?:.*/)?x/.*"},
      {"{a,b}", "\\x{7B}a\\x{2C}b\\x{7D}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto regex = glob_to_regex(c.pattern, syntax);
    ASSERT_TRUE(regex.has_value()) << regex.error();
    EXPECT_EQ(*regex, c.regex);
  }
}

TEST(CompileGlobs, EmptyListIsAnEmptySet) {
  auto set = compile_globs({}, "include");
  ASSERT_TRUE(set.has_value());
  EXPECT_FALSE(set->matches("a.ts"));
  EXPECT_FALSE(set->matches(""));
}

TEST(CompileGlobs, BadPatternNamesKindPatternAndDetail) {
  for (std::string_view kind : {"include", "exclude"}) {
    // The good first pattern must not appear in the message, which quotes the failing one twice:
    // in backticks from the wrapper and in single quotes from the parser's detail.
    auto set = compile_globs({"src/**", "{src,lib"}, kind);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().message(),
              fmt::format("invalid {} pattern `{{src,lib`: error parsing glob '{{src,lib': "
                          "unclosed alternate group; missing '}}' (maybe escape '{{' with '[{{]'?)",
                          kind));
  }
}

TEST(GlobSet, ManyThreadsMatchOneSet) {
  GlobSet set = compiled({"src/**/*.ts", "{lib,pkg}/[a-m]*.js", "**/test/**"});
  const std::pair<std::string, bool> paths[] = {{"src/a/b.ts", true},
                                                {"lib/k.js", true},
                                                {"pkg/z.js", false},
                                                {"x/test/y", true},
                                                {"README.md", false}};
  // Threads only count mismatches; the assertion runs after the joins, when the total is final.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread queries its own copy as well as the shared original, and later copies are taken
    // while earlier threads are already matching.
    threads.emplace_back([&, copy = set] {
      for (int round = 0; round < 2000; ++round) {
        for (const auto& [path, expected] : paths) {
          if (copy.matches(path) != expected || set.matches(path) != expected) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ostrivel::core
