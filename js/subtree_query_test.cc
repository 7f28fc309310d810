#include "js/subtree_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "core/text.h"
#include "js/testing_harness.h"
#include "languages/query_run.h"

namespace ostrivel::js {
namespace {

using testing::Harness;
using testing::HarnessOptions;

TEST(SubtreeQuery, MatchesBelowAndAtTheNode) {
  Harness h("// a\n// b\n// c\nf(a, b, c);\ng();\n");
  // The call's own match comes first, with the node's own handle.
  EXPECT_EQ(h.eval("const call = ctx.querySubtree(0, '(call_expression) @c')[0].c;"
                   "return [call, ctx.querySubtree(call, '(call_expression) @c'),"
                   " ctx.querySubtree(999, '(identifier) @i')]"),
            "[1,[{\"c\":1}],[]]");
  struct Case {
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      // Quantified: the last of the three comments.
      {"(program (comment)+ @c)", "[[\"c\",\"// c\"]]"},
      // Optional: absent in the second match.
      {"(call_expression function: (identifier) @f arguments: (arguments (identifier)? @x))",
       "[[\"f\",\"f\",\"x\",\"a\"],[\"f\",\"f\",\"x\",\"b\"],[\"f\",\"f\",\"x\",\"c\"],"
       "[\"f\",\"g\"]]"},
      {"((identifier) @i (#eq? @i \"b\"))", "[[\"i\",\"b\"]]"},
      // A match without captures gives an empty object.
      {"(call_expression) (identifier) @i",
       "[[],[\"i\",\"f\"],[\"i\",\"a\"],[\"i\",\"b\"],[\"i\",\"c\"],[],[\"i\",\"g\"]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(h.eval("return ctx.querySubtree(0, " + core::json_quote(c.query) +
                     ").map(m => Object.keys(m).flatMap(k => [k, ctx.text(m[k])]))"),
              c.expected);
  }
  EXPECT_EQ(h.eval("const i = ctx.querySubtree(0, '((identifier) @i (#eq? @i \"b\"))')[0].i;"
                   "return ctx.namedChildren(ctx.parent(i))[1] === i"),
            "true");
}

TEST(SubtreeQuery, ErrorsAreCachedAndCut) {
  Harness h("f();");
  const std::string long_name(250, 'x');
  const std::string bad = "(" + std::string("é") + long_name + ")";
  auto expected = languages::compile_query(languages::JavaScript(), bad);
  ASSERT_FALSE(expected.has_value());
  const std::string full = languages::fmt_query_error(expected.error());
  ASSERT_GT(full.size(), 255u);
  const std::string cut(core::cut_at_char_boundary(full, 255));
  const std::string call = "__err(() => ctx.querySubtree(999, " + core::json_quote(bad) + "))";
  EXPECT_EQ(h.eval("return [" + call + ", " + call + "]"),
            "[" + core::json_quote("TypeError: " + cut) + "," +
                core::json_quote("TypeError: " + cut) + "]");
  EXPECT_EQ(h.eval("return [__err(() => ctx.closestAncestor(0, '(nope)')).split('\\n')[0],"
                   " __err(() => ctx.querySubtree(0)), __err(() => ctx.querySubtree(0, 5)),"
                   " ctx.querySubtree(0, '(call_expression) @c').length]"),
            "[\"TypeError: query error: no such node kind in this grammar\","
            "\"TypeError: Error calling function with 1 argument(s) while 2 where "
            "expected\",\"TypeError: cannot convert "
            "number to a string\",1]");
  EXPECT_EQ(h.host().query_cache->size(), 3u);
}

TEST(SubtreeQuery, ClosestAncestorTakesTheNearestSelfMatch) {
  Harness h("function outer() { function inner() { x; } y; }");
  const std::string fn = "'(function_declaration name: (identifier) @n) @f'";
  EXPECT_EQ(h.eval("const [x, y] = ctx.querySubtree(0, '((identifier) @i (#match? @i \"^[xy]$\"))')"
                   ".map(m => m.i);"
                   "const q = " +
                   fn +
                   ";"
                   "const near = ctx.closestAncestor(x, q);"
                   "return [ctx.text(near.n), ctx.text(ctx.closestAncestor(y, q).n),"
                   " ctx.closestAncestor(0, q), ctx.closestAncestor(near.f, '(identifier) @i'),"
                   " ctx.closestAncestor(999, q), ctx.ancestors(x).includes(near.f)]"),
            "[\"inner\",\"outer\",null,null,null,true]");
  // A match inside an ancestor that does not capture the ancestor itself does not count.
  EXPECT_EQ(
      h.eval("const x = ctx.querySubtree(0, '((identifier) @i (#eq? @i \"x\"))')[0].i;"
             "return ctx.kind(ctx.closestAncestor(x, '(statement_block (expression_statement) "
             "@s) @b').b)"),
      "\"statement_block\"");
}

// The cache keeps every query text asked for, with its compiled query or its error, for the
// rest of the host's life: that counts toward the sandbox's ceiling, once per text.
TEST(SubtreeQuery, WhatTheCacheKeepsCountsTowardTheCeiling) {
  const std::string memory = JsError{JsError::MemoryLimit{SandboxLimits{}.memory_limit}}.message();
  struct Case {
    const char* body;
    std::optional<std::string> error;  // none: the handler succeeds
  };
  const Case cases[] = {
      {"const pad = 'a'.repeat(3900); for (let i = 0; i < 5000; i++)"
       " ctx.querySubtree(0, '((identifier) @x (#eq? @x \"' + pad + i + '\"))');",
       memory},
      // Errors are kept as well (here: texts longer than a query may be); only the query error
      // is caught.
      {"const pad = 'a'.repeat(40000); for (let i = 0; i < 1000; i++) {"
       " try { ctx.closestAncestor(0, '(' + pad + i + ')'); }"
       " catch (e) { if (!(e instanceof TypeError)) throw e; } }",
       memory},
      {"const q = '((identifier) @x (#eq? @x \"' + 'a'.repeat(3900) + '\"))';"
       " for (let i = 0; i < 10000; i++) ctx.querySubtree(0, q);",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // However slow the machine, the ceiling is what stops the handler.
    Harness h("a;", {}, Harness::kUnreachableTimeout);
    EXPECT_EQ(h.run(c.body).error, c.error);
  }
}

// Queries that compile at once but whose matching would not end, or would hold memory without
// bound: the cursor's limits on matches in progress and on its work end them with an error,
// never with fewer matches, whatever the call's deadline; a deadline that passes while matching
// stops them (uncatchable, as a long loop of rule code is).
TEST(SubtreeQuery, MatchingThatWouldNotEndFailsTheCall) {
  const std::string limit = "rule threw: " + languages::match_limit_message();
  const std::string work = "rule threw: query matching stopped: it took more than ";
  const std::string timeout0 = JsError{JsError::RuleTimeout{Duration::from_millis(0)}}.message();
  // The compile of a query text runs inside the call too: a slow build may spend the call there.
  const std::string timeout200 =
      JsError{JsError::RuleTimeout{Duration::from_millis(200)}}.message();
  std::string array = "const a = [";
  for (int i = 0; i < 2000; ++i) array += (i > 0 ? ",x" : "x") + std::to_string(i);
  array += "];";
  struct Case {
    const char* name;
    std::string source;
    std::string query;    // a JavaScript expression
    Duration timeout;     // the call's
    std::string error;    // the start of the failure's text
    std::string or_else;  // or this one (where the cursor meets one limit or the other)
    bool both = true;     // both members (the same run of matches; one is enough where slow)
  };
  const Case cases[] = {
      {"states multiply at every repeated wildcard", "x",
       "'(program ' + '(_)* '.repeat(400) + ') @a'", Duration::from_millis(20000), limit,
       JsError{JsError::RuleTimeout{Duration::from_millis(20000)}}.message(), false},
      {"distinct optional captures", "x",
       "'(program ' + Array.from({ length: 330 }, (_, i) => '(_)? @c' + i).join(' ') + ')'",
       Duration::from_millis(200), work, timeout200},
      {"repeated pairs over a long array", array,
       "'(program ' + '((_) (_))* '.repeat(340) + ') @a'", Duration::from_millis(20000), work,
       limit},
      {"a deadline passed while matching", array,
       "'(program ' + '((_) (_))* '.repeat(340) + ') @a'", Duration::from_millis(0), timeout0,
       timeout0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* member : {"querySubtree(0, q)", "closestAncestor(leaf, q)"}) {
      if (!c.both && member[0] == 'c') continue;
      SCOPED_TRACE(member);
      Harness h(c.source, {}, c.timeout);
      // Catching does not help against the deadline, nor silence the limit (rethrown).
      const std::optional<std::string> error =
          h.run("const q = " + c.query +
                "; const leaf = ctx.querySubtree(0, '(identifier) @i')[0].i;"
                " try { ctx." +
                member + "; } catch (e) { throw e; } ctx.report(0, 'not stopped')")
              .error;
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(error->starts_with(c.error) || error->starts_with(c.or_else)) << *error;
    }
  }
}

// A compiled query depends only on its language and its text: the hosts of one worker share
// it (an error text too, word for word), another language compiles its own, and what the
// worker keeps is bounded, so a text let go is compiled again with the same outcome.
TEST(SubtreeQuery, HostsOfAWorkerShareCompiledQueries) {
  const std::string query = "(call_expression function: (identifier) @f) @c";
  const std::string bad = "(call_expression) @c (nope)";
  auto compiled = [&](Harness& h, const std::string& text) {
    const auto& outcome = h.host().query_cache->at(text);
    return std::get<std::shared_ptr<const languages::CompiledQuery>>(outcome).get();
  };
  const std::string body = "return [ctx.querySubtree(0, " + core::json_quote(query) +
                           ").length, __err(() => ctx.querySubtree(0, " + core::json_quote(bad) +
                           "))]";
  Harness first("f(); g();");
  Harness second("h();");
  HarnessOptions typescript;
  typescript.language = std::make_shared<languages::TypeScript>();
  typescript.path = "src/a.ts";
  Harness other("f();", typescript);
  const std::string error = first.eval(body);
  EXPECT_EQ(error.substr(0, 37), "[2,\"TypeError: query error: no such n");
  EXPECT_EQ(second.eval(body).substr(2), error.substr(2));
  const std::string in_typescript = other.eval(body);
  EXPECT_NE(in_typescript.find("the typescript grammar has no node kind `nope`"),
            std::string::npos);
  EXPECT_EQ(compiled(first, query), compiled(second, query));
  EXPECT_NE(compiled(first, query), compiled(other, query));

  // Texts of 4 KB that keep some 13 KB each: about 650 of them fill what a worker keeps.
  Harness filler("a;", {}, Harness::kUnreachableTimeout);
  ASSERT_EQ(filler.eval("const pad = 'a'.repeat(3900); for (let i = 0; i < 1000; i++)"
                        " ctx.querySubtree(0, '((identifier) @x (#eq? @x \"' + pad + i + '\"))');"
                        " return 1"),
            "1");
  Harness later("f();");
  EXPECT_EQ(later.eval(body).substr(2), error.substr(2));
  EXPECT_NE(compiled(later, query), compiled(first, query));
}

}  // namespace
}  // namespace ostrivel::js
