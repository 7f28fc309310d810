/*
 * Checks query compilation through what callers can observe: capture names, the kind, place and
 * rendered text of errors, the size limit, and the matches a compiled query yields on a small
 * source. Many texts take two paths, compiled alone and merged between two neighbouring rules, and
 * the paths must agree: `compile_error` demands that both refuse, and the fixture's `run` compares
 * the matches of both. Each table of cases is looped over under SCOPED_TRACE, so a failure names
 * its case. `translate_regex` is tested apart, pattern text in and pattern text out.
 */
#include "languages/compiled_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "languages/merged_query.h"
#include "languages/query_run.h"
#include "languages/syntax.h"

namespace ostrivel::languages {
namespace {

// A rule's query reaches a file either compiled on its own or merged with the queries of the
// other rules on the file; these stand for the rules before and after it (every grammar has
// both node kinds).
constexpr std::string_view kRuleBefore = "(comment) @before";
constexpr std::string_view kRuleAfter = "(identifier) @after";

// The query merged between two other rules' queries, when it merges.
std::optional<MergedQuery> merged_between(const Language& language, std::string_view text) {
  // The tested text has index 1, and `QueryRun::run` relies on that when it picks its own matches
  // with `rule_of(...) == 1`. Having a rule on each side means that a pattern credited to the
  // wrong rule shows up as a lost or an extra match.
  const std::string_view texts[] = {kRuleBefore, text, kRuleAfter};
  return merge_queries(language, texts);
}

// A text that does not compile on its own never merges either.
QueryError compile_error(const Language& language, std::string_view text) {
  auto result = compile_query(language, text);
  EXPECT_FALSE(result.has_value()) << text;
  EXPECT_FALSE(merged_between(language, text).has_value()) << text;
  // The checks above are EXPECTs and do not end the test, so a text that compiles by mistake gets
  // this far. The blank error keeps `error()` from being called on a success.
  return result.has_value() ? QueryError{} : result.error();
}

TEST(CompileQuery, KeepsCaptureNamesInIndexOrder) {
  auto query = compile_query(JavaScript(),
                             "(call_expression function: (identifier) @callee "
                             "arguments: (arguments) @args) @call");
  ASSERT_TRUE(query.has_value()) << query.error().message();
  // Indexes follow the first appearance in the text: `@callee` is 0, `@args` 1 and `@call` 2,
  // although `@call` names the outermost node. Index 3, checked next, is therefore the first one
  // beyond the names.
  EXPECT_EQ(query->capture_names(), (std::vector<std::string>{"callee", "args", "call"}));
  EXPECT_EQ(query->capture_name(3), "");
  EXPECT_EQ(query->language(), "javascript");
}

// The cases cover all eight kinds and compare the whole rendered text, so spacing counts. The
// gutter grows with the row number: two spaces before the bar for row 1, three for row 12 and four
// for row 250. When the error has no line, as for a group still open at the end of the text, the
// output stops after the message.
TEST(CompileQuery, RendersEveryErrorKind) {
  struct Case {
    std::string_view name;
    std::string query;
    QueryErrorKind kind;
    std::string rendered;
  };
  using K = QueryErrorKind;
  std::string twelve_rows;
  for (int i = 0; i < 11; ++i) twelve_rows += "(identifier) @i\n";
  // The first eleven lines are valid, which puts this pattern on row 12. A predicate error is
  // placed at the start of the pattern that holds it, hence column 1 rather than the column of
  // `#eq?`.
  twelve_rows += "((identifier) @j (#eq? @j))";
  // 250 lines of 16 bytes: exactly as long as a query may be.
  std::string lines_to_the_limit;
  for (size_t i = 0; i < kMaxQueryBytes / 16; ++i) lines_to_the_limit += "(identifier) @i\n";
  std::string eleven_crlf_rows;
  std::string eleven_lf_rows;
  // Both strings hold the same eleven valid lines and differ only in the "\r". If those eleven
  // extra bytes were counted into the error's offset, the caret of the CRLF case would be off
  // while the LF case still passed.
  for (int i = 0; i < 11; ++i) {
    eleven_crlf_rows += "(identifier) @i\r\n";
    eleven_lf_rows += "(identifier) @i\n";
  }
  // Columns count bytes from 1: in `(identifier) @c)` the node takes 12 bytes and the capture with
  // its space 3, so the surplus bracket is at column 16. For a bad capture the column is that of
  // the name, after the "@". In the "too long" case, dropping one 16-byte line leaves 3984 bytes
  // and the last line adds 31, which gives 4015; the first byte past 4000 is then the 17th of row
  // 250.
  const Case cases[] = {
      {"node kind", "(identifer) @c", K::NodeType,
       "query error: no such node kind in this grammar\n"
       "  the javascript grammar has no node kind `identifer`\n"
       "  --> query:1:2\n"
       "  |\n"
       "1 | (identifer) @c\n"
       "  |  ^\n"},
      {"syntax, no detail line", "(identifier) @c)", K::Syntax,
       "query error: the query is not valid s-expression syntax\n"
       "  --> query:1:16\n"
       "  |\n"
       "1 | (identifier) @c)\n"
       "  |                ^\n"},
      {"field", "(call_expression functon: (identifier)) @c", K::Field,
       "query error: no such field in this grammar\n"
       "  the javascript grammar has no field `functon`\n"
       "  --> query:1:18\n"
       "  |\n"
       "1 | (call_expression functon: (identifier)) @c\n"
       "  |                  ^\n"},
      {"capture", "((identifier) @a (#eq? @b \"x\"))", K::Capture,
       "query error: the query refers to a capture it never binds\n"
       "  b\n"
       "  --> query:1:25\n"
       "  |\n"
       "1 | ((identifier) @a (#eq? @b \"x\"))\n"
       "  |                         ^\n"},
      {"structure, caret twice", "(identifier\n  (identifier)) @c", K::Structure,
       "query error: this pattern can never match\n"
       "    (identifier)) @c\n"
       "  ^\n"
       "  --> query:2:3\n"
       "  |\n"
       "2 |   (identifier)) @c\n"
       "  |   ^\n"},
      {"no captures", "(identifier)\n(string)", K::NoCaptures,
       "query error: the query binds no captures\n"
       "  add a capture such as `@match` so the handler can reference the node\n"
       "  --> query:1:1\n"
       "  |\n"
       "1 | (identifier)\n"
       "  | ^\n"},
      {"predicate, two-digit row", twelve_rows, K::Language,
       "query error: the grammar rejected this query\n"
       "  Wrong number of arguments to #eq? predicate. Expected 2, got 1.\n"
       "   --> query:12:1\n"
       "   |\n"
       "12 | ((identifier) @j (#eq? @j))\n"
       "   | ^\n"},
      // The "\r" of earlier lines moves no caret: the column is within the line as shown.
      {"crlf line ends", "(identifier) @a\r\n(identifer) @b\r\n", K::NodeType,
       "query error: no such node kind in this grammar\n"
       "  the javascript grammar has no node kind `identifer`\n"
       "  --> query:2:2\n"
       "  |\n"
       "2 | (identifer) @b\n"
       "  |  ^\n"},
      {"eleven crlf lines before the error", eleven_crlf_rows + "(identifer) @l\r\n", K::NodeType,
       "query error: no such node kind in this grammar\n"
       "  the javascript grammar has no node kind `identifer`\n"
       "   --> query:12:2\n"
       "   |\n"
       "12 | (identifer) @l\n"
       "   |  ^\n"},
      {"eleven lf lines before the error", eleven_lf_rows + "(identifer) @l\n", K::NodeType,
       "query error: no such node kind in this grammar\n"
       "  the javascript grammar has no node kind `identifer`\n"
       "   --> query:12:2\n"
       "   |\n"
       "12 | (identifer) @l\n"
       "   |  ^\n"},
      {"structure after a crlf line", "(identifier) @a\r\n(identifier\r\n  (identifier)) @c",
       K::Structure,
       "query error: this pattern can never match\n"
       "    (identifier)) @c\n"
       "  ^\n"
       "  --> query:3:3\n"
       "  |\n"
       "3 |   (identifier)) @c\n"
       "  |   ^\n"},
      // The caret under the first byte beyond the limit, here within the last line.
      {"too long", lines_to_the_limit.substr(16) + "((identifier) @i (#eq? @i \"x\"))", K::TooLong,
       "query error: the query is too long\n"
       "  a query may hold at most 4000 bytes; this one holds 4015\n"
       "    --> query:250:17\n"
       "    |\n"
       "250 | ((identifier) @i (#eq? @i \"x\"))\n"
       "    |                 ^\n"},
      // A predicate written after its pattern rather than inside it.
      {"a pattern of predicates alone", "(identifier) @i (#eq? @i \"foo\")", K::Syntax,
       "query error: the query is not valid s-expression syntax\n"
       "  --> query:1:17\n"
       "  |\n"
       "1 | (identifier) @i (#eq? @i \"foo\")\n"
       "  |                 ^\n"},
      {"syntax at the end of the text", "((identifier) @a\n", K::Syntax,
       "query error: the query is not valid s-expression syntax\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryError error = compile_error(JavaScript(), c.query);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.language, "javascript");
    EXPECT_EQ(fmt_query_error(error), c.rendered);
    EXPECT_EQ(error.message(), c.rendered);
  }
}

// The text is `("no-such\"kind" @k)`. The escaped quote does not end the name, and the detail
// keeps the backslash as written. Column 3 is the first byte of the name, after the bracket and
// the opening quote.
TEST(CompileQuery, QuotedNamesRunToTheClosingQuote) {
  QueryError error = compile_error(TypeScript(), "(\"no-such\\\"kind\" @k)");
  EXPECT_EQ(error.kind, QueryErrorKind::NodeType);
  EXPECT_EQ(error.detail, "no-such\\\"kind");
  EXPECT_EQ(error.column, 3u);
}

// The negated and `any-` forms are checked like their plain operator and report its name, so
// `#not-eq?` complains about `#eq?`. An operator that is not known, such as `#whatever?`, is
// accepted with any of the arguments shown here, and `#not-any-of?` needs a capture but no values.
TEST(CompileQuery, ChecksPredicates) {
  struct Case {
    std::string query;
    std::string detail;  // empty: compiles
  };
  const Case cases[] = {
      {"((identifier) @a (#eq? @a \"x\" \"y\"))",
       "Wrong number of arguments to #eq? predicate. Expected 2, got 3."},
      {"((identifier) @a (#not-eq? \"x\" @a))",
       "First argument to #eq? predicate must be a capture name. Got literal \"x\"."},
      {"((identifier) @a (#match? @a @a))",
       "Second argument to #match? predicate must be a literal. Got capture @a."},
      {"((identifier) @a (#any-match? @a))",
       "Wrong number of arguments to #match? predicate. Expected 2, got 1."},
      {"((identifier) @a (#any-of? @a \"x\" @a))",
       "Arguments to #any-of? predicate must be literals. Got capture @a."},
      {"((identifier) @a (#not-any-of?))",
       "Wrong number of arguments to #any-of? predicate. Expected at least 1, got 0."},
      {"((identifier) @a (#match? @a \"(?=x)\"))",
       "Invalid regex '(?=x)': invalid perl operator: (?="},
      {"((identifier) @a (#match? @a \"[a-z&&[^b]]\"))",
       "Invalid regex '[a-z&&[^b]]': the class operation `&&` is not supported"},
      // The property operators are named bare, without "#".
      {"((identifier) @a (#set! @a))", "Invalid arguments to set! predicate. Missing key argument"},
      {"((identifier) @a (#is? @a @a \"k\"))",
       "Invalid arguments to is? predicate. Unexpected second capture name @a"},
      {"((identifier) @a (#is-not? k v w))",
       "Invalid arguments to is-not? predicate. Unexpected third argument @w"},
      {"((identifier) @a (#set!))",
       "Wrong number of arguments to set! predicate. Expected 1 to 3, got 0."},
      {"((identifier) @a (#set! \"k\" \"v\") (#is-not? local) (#whatever? @a 1 2))", ""},
      {"((identifier) @a (#not-any-of? @a))", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto result = compile_query(Python(), c.query);
    // One bad predicate must make the whole merge fail, and a text that compiles alone must also
    // merge.
    EXPECT_EQ(merged_between(Python(), c.query).has_value(), c.detail.empty());
    if (c.detail.empty()) {
      // GoogleTest evaluates the streamed operands only when the check fails, so `error()` is not
      // called on a successful result.
      EXPECT_TRUE(result.has_value()) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, QueryErrorKind::Language);
    EXPECT_EQ(result.error().detail, c.detail);
    // The position is the start of the pattern, although the predicate itself begins at column 18.
    EXPECT_EQ(result.error().row, 1u);
    EXPECT_EQ(result.error().column, 1u);
  }
}

// Each refused text must come back as an ordinary `QueryError`, however deep or odd its shape. The
// first table holds predicates where a node is expected, stacked quantifiers, deep nesting and NUL
// bytes; the list after it holds close relatives that must still compile, so that the checks do
// not grow too strict.
TEST(CompileQuery, RefusesHostileQueries) {
  struct Case {
    std::string name;
    std::string query;
    QueryErrorKind kind;
  };
  using K = QueryErrorKind;
  auto repeat = [](std::string_view unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
  };
  // The 1,500-deep cases take about 3,000 bytes and the 600 fields 3,615, all under the size
  // limit, so it is the nesting that gets them refused as syntax. The 200,000-deep case is over
  // the limit and reports its length instead. The NUL cases pass an explicit length, because a
  // string built from the bare literal would end at the NUL. The escaped NUL is a backslash and a
  // "0", ordinary bytes, so that text gets as far as the lookup of its node kind.
  const Case cases[] = {
      {"a field over a predicate", "type:(.t)", K::Syntax},
      {"an unknown field over a capture", "(call_expression functon: (identifier) @f)", K::Field},
      {"a field over a predicate, nested",
       "(call_expression (identifier) @a arguments:(#eq? @a \"x\"))", K::Syntax},
      {"a capture on a group of predicates", "((identifier) @a ((#eq? @a \"x\")) @b)", K::Syntax},
      {"a quantifier on an alternation of predicates", "((identifier) @a [(#eq? @a \"x\")]?)",
       K::Syntax},
      {"a group of predicates alone", "(identifier) @i\n  ((#eq? @i \"x\"))", K::Syntax},
      {"an alternation of predicates alone", "(identifier) @i [(#eq? @i \"x\")]", K::Syntax},
      {"optional, repeated, optional", "(string)?+?", K::Syntax},
      {"optional, repeated, any number", "(string) ? + * @s", K::Syntax},
      {"optional, then repeated", "(string)?+ @s", K::Syntax},
      {"any number, then repeated", "(arguments (_)*+ @a)", K::Syntax},
      {"a last child, optional then repeated", "(program . (expression_statement)?+ .) @p",
       K::Syntax},
      {"alternations nested 1,500 deep", repeat("[", 1500) + "(identifier)" + repeat("]", 1500),
       K::Syntax},
      {"groups nested 1,500 deep", repeat("(", 1500) + "(identifier) @i" + repeat(")", 1500),
       K::Syntax},
      {"fields nested 600 deep", repeat("name: ", 600) + "(identifier) @i", K::Syntax},
      {"groups nested 200,000 deep", repeat("(", 200000) + "(identifier) @i" + repeat(")", 200000),
       K::TooLong},
      {"a NUL byte in a node kind", std::string("(identifier\0x) @i", 17), K::Syntax},
      {"a NUL byte in an anonymous node", std::string("\"=\0x\" @i", 8), K::Syntax},
      {"an escaped NUL in an anonymous node", "\"=\\0xyz\" @i", K::NodeType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryError error = compile_error(JavaScript(), c.query);
    // Only the kind and the language are fixed here; the position and the detail may change
    // without breaking this test.
    EXPECT_EQ(error.kind, c.kind) << error.message();
    EXPECT_EQ(error.language, "javascript");
  }
  // These compile: nesting below the limit, quantifiers that close no loop.
  for (const std::string& query :
       {repeat("[", 200) + "(identifier) @i" + repeat("]", 200),
        std::string("(program . (expression_statement)+ .) @p"),
        std::string("(arguments (_)+* @a)"), std::string("[(string) (number)]+ @x"),
        std::string("((identifier) @a (#eq? @a \"\") (#eq? @a \"\"))"),
        repeat("(identifier) @i\n", kMaxQueryBytes / 16)}) {
    // The order of stacked quantifiers matters: `(_)+*` compiles, while `(_)*+` is refused above.
    // The last text is exactly 4000 bytes long and still merges, since a merged query may hold 8 *
    // 4001 = 32008 bytes.
    auto compiled = compile_query(JavaScript(), query);
    EXPECT_TRUE(compiled.has_value()) << compiled.error().message();
    EXPECT_TRUE(merged_between(JavaScript(), query).has_value());
  }
}

// A run of repeated wildcards inside one node keeps the check for patterns that can never match
// exploring a number of cases that grows with the square of the run: near the size limit it took
// tens of seconds. That check now gives up on such a pattern, which therefore compiles even when
// it can never match (a template string has no number child); the same pattern short is refused.
TEST(CompileQuery, GivesUpCheckingLongRunsOfWildcards) {
  // For example, `run("template_string", 3, " (number)")` gives `(template_string (_)* (_)* (_)*
  // (number)) @n`.
  auto run = [](std::string_view node, size_t count, std::string_view last) {
    std::string out = "(" + std::string(node);
    for (size_t i = 0; i < count; ++i) out += " (_)*";
    return out + std::string(last) + ") @n";
  };
  struct Case {
    std::string_view node;
    std::string_view last;  // the last child, if any
  };
  const Case cases[] = {
      {"statement_block", ""},
      {"arguments", ""},
      {"template_string", ""},
      {"template_string", " (number)"},
  };
  for (const auto& c : cases) {
    // Each ` (_)*` takes 5 bytes, so (4000 - 40) / 5 = 792 of them take 3960. The 40 bytes held
    // back cover the node kind, the last child and the capture, at most 29 bytes here, which keeps
    // the longest query at 3989.
    const std::string query = run(c.node, (kMaxQueryBytes - 40) / 5, c.last);
    SCOPED_TRACE(query.substr(0, 40));
    ASSERT_LE(query.size(), kMaxQueryBytes);
    auto compiled = compile_query(JavaScript(), query);
    EXPECT_TRUE(compiled.has_value()) << compiled.error().message();
  }
  // Three wildcards are few enough for the check to finish, so the impossible number child is
  // found.
  EXPECT_EQ(compile_error(JavaScript(), run("template_string", 3, " (number)")).kind,
            QueryErrorKind::Structure);
}

TEST(TranslateRegex, MapsShorthandClassesToUnicode) {
  struct Case {
    std::string_view pattern;
    std::string_view translated;  // empty: refused
  };
  // Inside a class a shorthand expands without brackets of its own, as in `[\p{Nd}_]`. In `[]\w]`
  // the first "]" is a literal member, so `\w` is still inside the class. In `\\d` the backslash
  // is itself escaped and the "d" is a plain letter, so nothing changes. A negated shorthand works
  // alone, as `\D` does, but `\W` within a class is refused, as are nested classes and `--`.
  const Case cases[] = {
      {"^\\d+$", "^\\p{Nd}+$"},
      {"[\\d_]", "[\\p{Nd}_]"},
      {"\\D", "\\P{Nd}"},
      {"[^\\s]", "[^\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"},
      {"\\\\d", "\\\\d"},
      {"[]\\w]", "[]\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]"},
      {"[[:alpha:]-]", "[[:alpha:]-]"},
      {"\\p{Greek}\\x{41}", "\\p{Greek}\\x{41}"},
      {"[\\W]", ""},
      {"[a[b]]", ""},
      {"[a--b]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto result = translate_regex(c.pattern);
    if (c.translated.empty()) {
      EXPECT_FALSE(result.has_value());
    } else {
      // This must be an ASSERT, because the next line reads the value.
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.translated);
    }
  }
}

// Runs queries over one fixed JavaScript source; the expected lists in the tests follow the order
// of the names in `source_`, so an edit to that text changes them.
class QueryRun : public ::testing::Test {
 protected:
  // The texts of the `@x` captures of every match, one string per match joined by ","; the same
  // whether the query runs on its own or merged between other rules' queries.
  std::vector<std::string> run(std::string_view query_text) {
    auto query = compile_query(language_, query_text);
    EXPECT_TRUE(query.has_value()) << query.error().message();
    std::optional<MergedQuery> merged = merged_between(language_, query_text);
    EXPECT_TRUE(merged.has_value());
    // The EXPECTs above do not stop the function, and an ASSERT cannot be used in one that returns
    // a value, so this return keeps the code below from reading a query that is absent.
    if (!query || !merged) return {};
    Parser parser;
    EXPECT_TRUE(parser.set_language(language_.grammar()));
    // Both runs share this tree and the same source text; node texts are cut out of `source_` by
    // the node's byte range, so the two must belong together.
    auto tree = parser.parse(source_);
    std::vector<std::string> own;
    for (const auto& match : collect_matches(*query, tree->root(), source_)) {
      own.push_back(x_texts(match));
    }
    std::vector<std::string> from_merged;
    for (const auto& match : collect_matches(merged->query, tree->root(), source_)) {
      // The neighbouring rules match here too, `(identifier) @after` on every identifier, so the
      // matches of the rules at index 0 and 2 are dropped before the comparison.
      if (merged->rule_of(match.pattern_index) == 1) from_merged.push_back(x_texts(match));
    }
    EXPECT_EQ(from_merged, own) << "merged";
    return own;
  }

  // A capture bound to several nodes gives one joined string, so `f(b, b)` with `@x` on both
  // arguments reads "b,b". Other captures, such as `@y` or `@n`, are left out.
  std::string x_texts(const QueryMatch& match) const {
    std::string texts;
    for (const auto& capture : match.captures) {
      if (capture.name != "x") continue;
      if (!texts.empty()) texts += ",";
      texts += node_text(source_, capture.node);
    }
    return texts;
  }

  JavaScript language_;
  // The three calls differ on purpose: equal arguments, two different ones, and one with a digit
  // in its name. The last constant ends in a two-byte UTF-8 letter, which `\w` must match.
  std::string source_ =
      "const a = 1; const b = a; const caf\xC3\xA9 = 2;\n"
      "f(b, b); g(b, a); h(a2, b);\n";
};

TEST_F(QueryRun, AppliesTextPredicates) {
  using V = std::vector<std::string>;
  struct Case {
    std::string query;
    V matches;
  };
  // Comparison is on the whole node text, so "a" matches three identifiers but not `a2`. With `@x`
  // on both arguments, `#eq?` needs all nodes to agree and only `f(b, b)` passes for "b", while
  // `#any-not-eq?` needs one that differs and passes the other two calls.
  const Case cases[] = {
      {"((identifier) @x (#eq? @x \"a\"))", V{"a", "a", "a"}},
      {"(variable_declarator name: (identifier) @x (#not-eq? @x \"a\"))", V{"b", "caf\xC3\xA9"}},
      {"((identifier) @x (#match? @x \"^\\\\w+$\") (#not-match? @x \"^[a-h]$\"))",
       V{"caf\xC3\xA9", "a2"}},
      {"((identifier) @x (#any-of? @x \"g\" \"h\"))", V{"g", "h"}},
      {"(call_expression function: (identifier) @x (#not-any-of? @x \"f\" \"g\"))", V{"h"}},
      {"(variable_declarator name: (_) @n value: (identifier) @x (#not-eq? @n @x))", V{"a"}},
      {"(arguments (identifier) @x (identifier) @y (#eq? @x @y))", V{"b"}},
      // Several nodes under one capture: all nodes, or any node.
      {"(arguments (identifier) @x (identifier) @x (#eq? @x \"b\"))", V{"b,b"}},
      {"(arguments (identifier) @x (identifier) @x (#any-eq? @x \"a\"))", V{"b,a"}},
      {"(arguments (identifier) @x (identifier) @x (#any-not-eq? @x \"b\"))", V{"b,a", "a2,b"}},
      {"(arguments (identifier) @x (identifier) @x (#any-match? @x \"2\"))", V{"a2,b"}},
      {"(arguments (identifier) @x (identifier) @x (#any-eq? @x \"zzz\"))", V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(c.query), c.matches);
  }
}

TEST_F(QueryRun, RunsUnderAnyNodeAndNamesCaptures) {
  auto query = compile_query(language_, "(call_expression function: (identifier) @fn) @call");
  ASSERT_TRUE(query.has_value());
  Parser parser;
  ASSERT_TRUE(parser.set_language(language_.grammar()));
  auto tree = parser.parse(source_);
  // Named children 0 to 2 are the three constants and 3 is `f(b, b);`. The check below fails first
  // if the source changes and the count no longer fits.
  TSNode second_line = ts_node_named_child(tree->root(), 4);  // g(b, a);
  ASSERT_EQ(node_text(source_, second_line), "g(b, a);");
  QueryMatches matches(*query, second_line, source_);
  const QueryMatch* match = matches.next();
  ASSERT_NE(match, nullptr);
  ASSERT_EQ(match->captures.size(), 2u);
  // Captures are listed with the outer node first, while `index` follows the query text. `fn` is
  // therefore second in the list but has index 0.
  EXPECT_EQ(match->captures[0].name, "call");
  EXPECT_EQ(match->captures[1].name, "fn");
  EXPECT_EQ(match->captures[1].index, 0u);
  EXPECT_EQ(node_text(source_, match->captures[1].node), "g");
  // The source has three calls, but the search stays under the given statement and finds only its
  // own.
  EXPECT_EQ(matches.next(), nullptr);
}

}  // namespace
}  // namespace ostrivel::languages
