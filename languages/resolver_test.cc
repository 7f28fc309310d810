/*
 * Runs small JavaScript, TypeScript, TSX and Python snippets through parsing and name resolution
 * and compares the outcome with expected text. Table rows go to check, which removes the markers,
 * parses what is left, finds the marked node and asks the language's resolver for its binding and
 * its shadowing. describe flattens the optional binding into one string, so a row can state its
 * expectation as plain text. The test for broken names calls the resolver itself, because it needs
 * source text that no longer matches the tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "languages/language.h"
#include "languages/syntax.h"

namespace ostrivel::languages {
namespace {

// "import <module> default|*|named <name>", a local kind text, or "none".
std::string describe(const std::optional<Binding>& binding) {
  if (!binding) return "none";
  if (const auto* local = std::get_if<LocalBinding>(&*binding)) {
    return std::string(binding_kind_text(local->kind));
  }
  // std::get throws when the variant holds another alternative, so a new kind of binding has to be
  // handled above this line.
  const auto& import = std::get<ImportBinding>(*binding);
  switch (import.imported.kind) {
    case ImportedName::Kind::Default:
      return "import " + import.module + " default";
    case ImportedName::Kind::Namespace:
      return "import " + import.module + " *";
    case ImportedName::Kind::Named:
      return "import " + import.module + " named " + import.imported.name;
  }
  // Reached only when the kind is none of the three cases; the text matches no expectation in the
  // tables, so such a binding fails its row.
  return "?";
}

// One table row. Because shadowed defaults to false, a row with two values also asserts that the
// name is not shadowed.
struct Case {
  std::string source;  ///< the node under test is marked as ⟦name⟧
  std::string binding;
  bool shadowed = false;
};

// Each marker takes three bytes in UTF-8, so offsets are adjusted by size() and never by one.
constexpr std::string_view kOpen = "\u27E6";
constexpr std::string_view kClose = "\u27E7";

// Strips the markers, parses, and resolves the smallest named node spanning the marked text.
void check(const Language& language, const Case& c) {
  // The rows of a table share one loop, so the trace is what tells which snippet failed.
  SCOPED_TRACE(c.source);
  size_t open = c.source.find(kOpen);
  size_t close = c.source.find(kClose);
  // These assertions must come before the slicing, which would compute wrong offsets from npos. A
  // failed assertion leaves check only, so the caller's loop goes on with its next row.
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  std::string source = c.source.substr(0, open) +
                       c.source.substr(open + kOpen.size(), close - open - kOpen.size()) +
                       c.source.substr(close + kClose.size());
  // Removing the opening marker moves the name back to where that marker stood. For `x => ⟦x⟧;`
  // open is 5 and close is 9, so the name spans bytes 5 to 6 of `x => x;`.
  uint32_t start = static_cast<uint32_t>(open);
  uint32_t end = static_cast<uint32_t>(close - kOpen.size());
  Parser parser;
  ASSERT_TRUE(parser.set_language(language.grammar()));
  auto tree = parser.parse(source);
  ASSERT_TRUE(tree.has_value());
  TSNode node = ts_node_named_descendant_for_byte_range(tree->root(), start, end);
  // The lookup returns a larger node when no named node fits the marked range exactly. Comparing
  // both ends stops a misplaced marker from testing some enclosing node instead.
  ASSERT_EQ(ts_node_start_byte(node), start) << ts_node_string(tree->root());
  ASSERT_EQ(ts_node_end_byte(node), end);
  auto resolver = language.resolver();
  EXPECT_EQ(describe(resolver->resolve(tree->get(), source, node)), c.binding)
      << ts_node_type(node);
  EXPECT_EQ(resolver->is_shadowed(tree->get(), source, node), c.shadowed);
}

TEST(JsResolver, ResolvesImports) {
  // An alias binds only the new name: with `readFile as rf`, `rf` resolves and keeps the exported
  // name `readFile`, while `readFile` itself gives none. `default as x` is expected as a named
  // import called default, unlike the plain default form.
  const Case cases[] = {
      {"import React from \"react\";\nfunction f() { return ⟦React⟧; }", "import react default"},
      {"import React from 'react';\n⟦React⟧.render();", "import react default"},
      {"import * as fs from \"fs\";\n⟦fs⟧.readFileSync();", "import fs *"},
      {"import { readFile as rf } from \"fs\";\n⟦rf⟧();", "import fs named readFile"},
      {"import { readFile as rf } from \"fs\";\n⟦readFile⟧();", "none"},
      {"import { default as x } from \"m\";\n⟦x⟧;", "import m named default"},
      {"import d, { a } from \"m\";\n⟦a⟧;", "import m named a"},
      {"import \"side-effect\";\n⟦x⟧;", "none"},
  };
  for (const auto& c : cases) check(JavaScript(), c);
}

TEST(JsResolver, ResolvesLocalDeclarations) {
  // In the pattern `{a, b: c}` the key `b` declares nothing; the names bound are `a` and `c`.
  // Likewise `for (k in o)` has no declaring keyword and `export { x }` only mentions a name, so
  // both give none.
  const Case cases[] = {
      {"const {a, b: c} = obj;\n⟦a⟧;", "const"},
      {"const {a, b: c} = obj;\n⟦c⟧;", "const"},
      {"const {a, b: c} = obj;\n⟦b⟧;", "none"},
      {"const {d = 1} = obj;\n⟦d⟧;", "const"},
      {"let [x, ...rest] = arr;\n⟦rest⟧;", "let"},
      {"var v = 1;\n⟦v⟧;", "var"},
      {"function f(a, {b}, [c], ...d) { ⟦a⟧; }", "param"},
      {"function f(a, {b}, [c], ...d) { ⟦b⟧; }", "param"},
      {"function f(a, {b}, [c], ...d) { ⟦c⟧; }", "param"},
      {"function f(a, {b}, [c], ...d) { ⟦d⟧; }", "param"},
      {"x => ⟦x⟧;", "param"},
      {"(x) => ⟦x⟧;", "param"},
      {"try {} catch (e) { ⟦e⟧; }", "catch-param"},
      {"for (let i = 0; i < n; i++) { ⟦i⟧; }", "let"},
      {"function g() { { var v = 1; } return ⟦v⟧; }", "none"},
      {"const ⟦x⟧ = 1;", "const"},
      {"export const x = 1;\n⟦x⟧;", "const"},
      {"export function f() {}\n⟦f⟧();", "function"},
      {"function* g() {}\n⟦g⟧();", "function"},
      {"export class K {}\nnew ⟦K⟧();", "class"},
      {"const x = 1;\nexport { ⟦x⟧ };", "const"},
      {"export { x };\n⟦x⟧;", "none"},
      {"const x = 1;\nobj.⟦x⟧;", "const"},
      {"for (const item of items) { ⟦item⟧; }", "const"},
      {"for (k in o) { ⟦k⟧; }", "none"},
      // Default values are not declarations.
      {"function f(a = fallback) { return ⟦fallback⟧; }", "none"},
      {"function f(a = fallback) { return ⟦a⟧; }", "param"},
      {"const [p = q] = r;\n⟦q⟧;", "none"},
      {"const [p = q] = r;\n⟦p⟧;", "const"},
  };
  for (const auto& c : cases) check(JavaScript(), c);
}

TEST(JsResolver, CountsShadowingScopes) {
  // A use counts as shadowed when a scope further out than the one that binds it declares the name
  // too. In the first row both f and the program declare `x`, giving true; in the second the
  // marked `x` sits in the program scope, so the parameter inside f does not count.
  const Case cases[] = {
      {"const x = 1;\nfunction f(x) { return ⟦x⟧; }", "param", true},
      {"const ⟦x⟧ = 1;\nfunction f(x) { return x; }", "const", false},
      {"const x = 1;\nfunction f() { const x = 2; let y = ⟦x⟧; }", "const", true},
      {"function f() { const x = 1; const y = 2; return ⟦x⟧; }", "const", false},
  };
  for (const auto& c : cases) check(JavaScript(), c);
}

TEST(JsResolver, ReadsTypeScriptParametersThroughTheirPatterns) {
  // Names inside a type annotation or a default value must not be taken for parameters, while
  // optional, rest and `private readonly` parameters must still be found under their modifiers.
  const Case cases[] = {
      {"function g(a: typeof b) { return ⟦b⟧; }", "none"},
      {"function g(a: typeof b) { return ⟦a⟧; }", "param"},
      {"function f(a: number = fallback) { return ⟦fallback⟧; }", "none"},
      {"function f(o?: T, ...rest: T[]) { return ⟦rest⟧; }", "param"},
      {"class C { constructor(private readonly s: S) { ⟦s⟧; } }", "param"},
      {"import type { T } from './types';\nlet v: ⟦T⟧;", "import ./types named T"},
  };
  for (const auto& c : cases) check(TypeScript(), c);
  // JSX needs the TSX grammar, so this snippet cannot join the table above.
  check(Tsx(), {"import { useState } from \"react\";\nconst E = () => <b>{⟦useState⟧}</b>;",
                "import react named useState"});
}

TEST(JsResolver, EmptyOrBrokenNamesGiveNothing) {
  Parser parser;
  ASSERT_TRUE(parser.set_language(JavaScript().grammar()));
  std::string source = "const ab = 1;\nab;";
  auto tree = parser.parse(source);
  // The first line takes 13 bytes and the newline one, so the second `ab` spans bytes 14 to 16.
  TSNode use = ts_node_named_descendant_for_byte_range(tree->root(), 14, 16);
  auto resolver = JavaScript().resolver();
  // Shows that the node resolves with its own text, so that the none below can come only from the
  // changed text.
  ASSERT_EQ(describe(resolver->resolve(tree->get(), source, use)), "const");
  // The tree is not parsed again. Byte 13 is now 0xC3 and byte 14, where the node starts, is 0xA9,
  // a continuation byte. The literal is split because `b` is a hex digit and would otherwise
  // extend the escape before it.
  std::string shifted =
      "const ab = 1;\xC3\xA9"
      "b;";  // the node now starts inside "é"
  EXPECT_EQ(describe(resolver->resolve(tree->get(), shifted, use)), "none");
  EXPECT_FALSE(resolver->is_shadowed(tree->get(), shifted, use));
  // Child 1 of the statement `ab;` is its semicolon, an anonymous node. With an empty source its
  // span also lies outside the text.
  TSNode semicolon = ts_node_child(ts_node_named_child(tree->root(), 1), 1);
  EXPECT_EQ(describe(resolver->resolve(tree->get(), "", semicolon)), "none");
}

TEST(PythonResolver, ResolvesImports) {
  // `import os.path` binds `os` but reports the whole module path, and relative imports keep their
  // leading dots. A wildcard import names nothing, so a use after it stays unresolved.
  const Case cases[] = {
      {"import os.path\n⟦os⟧.getcwd()", "import os.path *"},
      {"import numpy as np\n⟦np⟧.zeros(1)", "import numpy *"},
      {"from os import path as p\n⟦p⟧", "import os named path"},
      {"from os import path as p\n⟦path⟧", "none"},
      {"from os import path\n⟦path⟧", "import os named path"},
      {"from os import path\n⟦os⟧", "none"},
      {"from . import utils\n⟦utils⟧", "import . named utils"},
      {"from ..pkg import a, b\n⟦b⟧", "import ..pkg named b"},
      {"from m import *\n⟦x⟧", "none"},
  };
  for (const auto& c : cases) check(Python(), c);
}

TEST(PythonResolver, ResolvesLocalDeclarations) {
  // Ends in `return ` so that a row only appends the marked use. The signature covers plain,
  // default, starred, typed and double-starred parameters.
  const std::string params = "def f(a, b=1, *args, c: int = 2, **kw):\n    return ";
  // The first declaration in a scope decides the kind: `x = 1` before `def x` gives assignment,
  // and the reverse order gives function. The row with `y` shows that a declaration may come after
  // the use and inside an `if`, which opens no scope.
  const Case cases[] = {
      {params + "⟦a⟧", "param"},
      {params + "⟦b⟧", "param"},
      {params + "⟦args⟧", "param"},
      {params + "⟦c⟧", "param"},
      {params + "⟦kw⟧", "param"},
      {"g = lambda x: ⟦x⟧", "param"},
      {"x = 1\n⟦x⟧", "assignment"},
      {"x += 1\n⟦x⟧", "assignment"},
      {"(x := 1)\n⟦x⟧", "assignment"},
      {"a, b = pair\n⟦b⟧", "assignment"},
      {"[a, *rest] = items\n⟦rest⟧", "assignment"},
      {"obj.attr = 1\nobj.⟦attr⟧", "none"},
      {"d[k] = v\n⟦d⟧", "none"},
      {"for i in items:\n    ⟦i⟧", "loop"},
      {"[⟦v⟧ for v in xs]", "comprehension"},
      {"{⟦k⟧: v for k, v in d.items()}", "comprehension"},
      {"{k: ⟦v⟧ for k, v in d.items()}", "comprehension"},
      {"with open(p) as fh:\n    ⟦fh⟧", "context-manager"},
      {"try:\n    pass\nexcept ValueError as e:\n    ⟦e⟧", "catch-param"},
      {"def g():\n    return ⟦y⟧\nif c:\n    y = 1", "assignment"},
      {"def g():\n    z = 1\n⟦z⟧", "none"},
      {"x = 1\ndef x():\n    pass\n⟦x⟧", "assignment"},
      {"def x():\n    pass\nx = 1\n⟦x⟧", "function"},
      {"@decorate\nclass K:\n    pass\n⟦K⟧", "class"},
      {"def f(x):\n    x = 2\n    return ⟦x⟧", "param"},
  };
  for (const auto& c : cases) check(Python(), c);
}

TEST(PythonResolver, SkipsClassScopesFromInnerFunctions) {
  // A method body does not see names of its enclosing class, so `z` gives none and `y` comes from
  // the module, without the class's own `y` counting as a shadowed one. A comprehension directly
  // in the class body still sees `z`.
  const Case cases[] = {
      {"class C:\n    z = 1\n    def m(self):\n        return ⟦z⟧", "none"},
      {"y = 0\nclass C:\n    y = 1\n    def m(self):\n        return ⟦y⟧", "assignment", false},
      {"class C:\n    z = 1\n    w = [⟦z⟧ for _ in r]", "assignment"},
      {"x = 1\ndef f(x):\n    return ⟦x⟧", "param", true},
      {"⟦x⟧ = 1\ndef f(x):\n    return x", "assignment", false},
  };
  for (const auto& c : cases) check(Python(), c);
}

TEST(Resolvers, DeeplyNestedTargetsDoNotExhaustTheStack) {
  // The pattern nests 100000 brackets around one name, so code that recursed once per level would
  // risk running out of stack.
  constexpr size_t kDepth = 100000;
  std::string nested = std::string(kDepth, '[') + "a" + std::string(kDepth, ']');
  check(JavaScript(), {"const " + nested + " = r;\n⟦a⟧;", "const"});
  check(Python(), {nested + " = r\n⟦a⟧", "assignment"});
}

TEST(PythonResolver, OnlyIdentifiersResolve) {
  // The marked nodes are an attribute access and a call. Although `obj` and `f` are declared, the
  // expressions around them must not resolve.
  const Case cases[] = {
      {"obj = 1\n⟦obj.x⟧", "none"},
      {"f = 1\n⟦f()⟧", "none"},
  };
  for (const auto& c : cases) check(Python(), c);
}

}  // namespace
}  // namespace ostrivel::languages
