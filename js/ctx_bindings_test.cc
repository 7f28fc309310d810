/*
 * Checks the binding members of `ctx` by running rule code over small sources, and
 * `wildcard_match` by calling it directly. The first two tests go through one helper that runs a
 * body on each matching identifier and returns the last answer as JSON text, in which `undefined`
 * inside an array appears as null. They cover resolved names, argument errors and empty answers.
 */
#include <gtest/gtest.h>

#include "js/ctx_members.h"
#include "js/testing_harness.h"

namespace ostrivel::js {
namespace {

using testing::Harness;
using testing::HarnessOptions;

// The answers for the last identifier `id` (captured as @id) of the source.
std::string ask(const std::string& source, const std::string& body, HarnessOptions options = {}) {
  Harness h(source, std::move(options));
  // The query also matches the declaration, so for `import id from 'react'; id;` the last result
  // is the one for the use.
  const auto results = h.run_matches("((identifier) @id (#eq? @id \"id\"))", body);
  return results.empty() ? "no match" : results.back().text();
}

TEST(CtxBindings, AnswersFromTheResolver) {
  const std::string all =
      "const n = m.id; return [ctx.bindingKind(n), ctx.isShadowed(n), "
      "ctx.resolvesToImport(n, MOD), ctx.resolvesToImport(n, MOD, NAME), "
      "ctx.isImportedFrom(n, PAT)]";
  struct Case {
    const char* source;
    const char* mod;
    const char* name;
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"import id from 'react'; id;", "react", "default", "re*",
       "[\"import\",false,true,true,true]"},
      {"import id from 'react'; id;", "react", "id", "react", "[\"import\",false,true,false,true]"},
      {"import * as id from 'node:path'; id;", "node:path", "*", "*",
       "[\"import\",false,true,true,true]"},
      {"import { join as id } from 'path'; id;", "path", "join", "lib/*",
       "[\"import\",false,true,true,false]"},
      {"import { id } from 'lib/a/b'; id;", "lib/a", "id", "lib/*",
       "[\"import\",false,false,false,true]"},
      {"function f(id) { return id; }", "x", "id", "*", "[\"param\",false,false,false,false]"},
      {"const id = 1; function g() { let id; id; }", "x", "id", "*",
       "[\"let\",true,false,false,false]"},
      {"id;", "x", "id", "*", "[null,false,false,false,false]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string body = all;
    // Each `replace` changes only the first placeholder left, and MOD occurs in two calls, hence
    // the repeated line. Quoting turns the value into a string literal of the rule code.
    body.replace(body.find("MOD"), 3, core::json_quote(c.mod));
    body.replace(body.find("MOD"), 3, core::json_quote(c.mod));
    body.replace(body.find("NAME"), 4, core::json_quote(c.name));
    body.replace(body.find("PAT"), 3, core::json_quote(c.pattern));
    EXPECT_EQ(ask(c.source, body), c.expected);
  }
  // The same members have to work for another language's imports, here a named import from a
  // Python module.
  HarnessOptions python;
  python.language = std::make_shared<languages::Python>();
  EXPECT_EQ(ask("from os import id\nid\n",
                "return [ctx.resolvesToImport(m.id, 'os', 'id'), ctx.isImportedFrom(m.id, 'o*'),"
                " ctx.bindingKind(m.id)]",
                python),
            "[true,true,\"import\"]");
}

TEST(CtxBindings, ArgumentsAndEmptyAnswers) {
  // `isImportedFrom('1', 2)` has two wrong arguments, and the expected message shows that the node
  // is checked before the text. The final call passes a surplus 5, which is ignored.
  const std::string errors =
      "return [__err(() => ctx.resolvesToImport(m.id, 'react', undefined)),"
      " __err(() => ctx.isImportedFrom(m.id)), __err(() => ctx.isShadowed()),"
      " __err(() => ctx.isImportedFrom('1', 2)), __err(() => ctx.isImportedFrom(1, 2)),"
      " ctx.resolvesToImport(m.id, 'react', 'default', 5)]";
  EXPECT_EQ(ask("import id from 'react'; id;", errors),
            "[\"TypeError: cannot convert undefined to a string\","
            "\"TypeError: Error calling function with 1 argument(s) while 2 where expected\","
            "\"TypeError: Error calling function with 0 argument(s) while 1 where expected\","
            "\"TypeError: cannot convert string to a number: a node handle is a number\","
            "\"TypeError: cannot convert number to a string\",true]");
  // The source has far fewer than 999 nodes, so the handle is well-formed but names nothing: the
  // members give their empty answers and do not throw.
  const std::string empty =
      "const h = 999; return [ctx.bindingKind(h), ctx.isShadowed(h), "
      "ctx.resolvesToImport(h, 'react'), ctx.isImportedFrom(h, '*')]";
  EXPECT_EQ(ask("import id from 'react'; id;", empty), "[null,false,false,false]");
  // Here the handle is good and the resolver is absent, which must give the same empty answers.
  HarnessOptions no_resolver;
  no_resolver.with_resolver = false;
  EXPECT_EQ(ask("import id from 'react'; id;",
                "return [ctx.bindingKind(m.id), ctx.resolvesToImport(m.id, 'react')]", no_resolver),
            "[null,false]");
}

TEST(CtxBindings, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // In "a*b*c" on "acb" the "b" is found only after the "c", so nothing is left for the last
  // piece. The row with "?", "[" and a backslash shows that only "*" is special.
  const Case cases[] = {
      {"lib/*", "lib/a", true}, {"lib/*", "lib/a/b", true},
      {"lib/*", "lib/", true},  {"lib/*", "lib", false},
      {"react", "react", true}, {"react", "react-dom", false},
      {"a*b*c", "abbc", true},  {"a*b*c", "a-x-b-y-c", true},
      {"a*b*c", "acb", false},  {"a*a", "a", false},
      {"*", "", true},          {"a?[\\", "a?[\\", true},
      {"*.JS", "x.js", false},  {"**x", "yx", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.expected);
  }
}

}  // namespace
}  // namespace ostrivel::js
