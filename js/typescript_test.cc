/*
 * Runs short TypeScript modules through the stripper and compares the complete output, or the
 * reported error, with literal expectations. Most checks go through `strip`, which folds success
 * and failure into one string, so a single comparison covers either outcome. Successful outputs in
 * the main table are also parsed again with the JavaScript grammar. The refusal tests look at the
 * error fields as well as the text, because kind, line and column are separate promises.
 */
#include "js/typescript.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>

namespace ostrivel::js {
namespace {

// tree-sitter recovers from bad input and still yields a tree, so success is judged by the error
// flag. On the root that flag covers every node below it. The parser and the tree are owned here
// and freed by hand.
bool parses_as_javascript(const std::string& text) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, builtin_grammars().javascript);
  // The null argument is the previous tree: without one the whole text is parsed from scratch.
  TSTree* tree =
      ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  // Nodes point into the tree, so the flag must be read before the tree is deleted.
  const bool ok = !ts_node_has_error(ts_tree_root_node(tree));
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return ok;
}

// A failure comes back as "ERROR " plus the message, so an unexpected refusal shows its reason in
// the failed comparison.
std::string strip(std::string_view text) {
  auto out = typescript_to_javascript(builtin_grammars(), text);
  if (!out) return "ERROR " + out.error().message();
  return *out;
}

TEST(TypeScript, BlanksTypesKeepingEveryOffset) {
  struct Case {
    const char* in;
    // Must have exactly as many bytes as `in`, with line breaks at the same offsets.
    const char* out;
  };
  // In the first row the 8 bytes of `: number` turn into 8 spaces, which with the space already
  // there leaves 9 before `=`. The row with \xC3\xA9 shows that bytes are counted: `: "é"` is 5
  // characters but 6 bytes, and gives 6 spaces. In the `interface J` row the ";" is essential:
  // without it `b` and `(c)` would join across the line break into the call `b(c)`.
  const Case cases[] = {
      {"let x: number = 1", "let x         = 1"},
      {"interface I {\r\n  a: string\n}\nlet y = 2", "             \r\n           \n \nlet y = 2"},
      {"let s: \"\xC3\xA9\" = 1;", "let s       = 1;"},
      {"import type { A } from './a'", "                            "},
      {"export type { A }", "                 "},
      {"import { type A, B } from './a'", "import {         B } from './a'"},
      {"import { B, type A } from './a'", "import { B,        } from './a'"},
      {"export { type A, B }", "export {         B }"},
      {"function f(this: Window, a: number) {}", "function f(              a        ) {}"},
      {"function g(this: Window) {}", "function g(            ) {}"},
      {"x!; a as const; a satisfies T;", "x ; a         ; a            ;"},
      {"function h(a?: string) { return a ? a?.b : 0 }",
       "function h(a         ) { return a ? a?.b : 0 }"},
      {"declare namespace N {}\ndeclare enum E { A }",
       "                      \n;                   "},
      {"class C { private x = 1 }", "class C {         x = 1 }"},
      {"abstract class A { abstract f(): void }", "         class A {                    }"},
      {"export interface I { a: 1 }", "                           "},
      {"export type X = 1;", "                  "},
      {"export declare const v: number;", "                               "},
      {"function o(a: string): void;\nfunction o(a) {}",
       "                            \nfunction o(a) {}"},
      {"class F { a?: number; b!: string; m?() {} }",
       "class F { a         ; b         ; m () {} }"},
      {"let z!: number;", "let z         ;"},
      {"let a = b\ninterface J {}\n(c)", "let a = b\n;             \n(c)"},
      {"f<string>(1); const g = <T,>(v: T): T => v;",
       "f        (1); const g =     (v   )    => v;"},
      {"class K implements I { m(): void {} }", "class K              { m()       {} }"},
      {"export function e(a: string): void;\nexport function e(a) {}",
       "                                   \nexport function e(a) {}"},
      {"export default interface D {}", "                             "},
      {"class B extends A { declare x: number; y = 1 }",
       "class B extends A {                  ; y = 1 }"},
      {"abstract class A { abstract x: number }", "         class A {                    }"},
      {"class A { a = 1\n abstract f(): void\n [k] = 2 }",
       "class A { a = 1\n ;                 \n [k] = 2 }"},
      {"const f = (a): {\n  a: number\n} => a", "const f = (a    \n           \n) => a"},
      {"const g = async (a: string): void => a", "const g = async (a        )       => a"},
      // The newer syntax passes through, with its types blanked.
      {"class S { static #n: number = 1; static { S.#n = 2; } static has(o: object) "
       "{ return #n in o; } }",
       "class S { static #n         = 1; static { S.#n = 2; } static has(o        ) "
       "{ return #n in o; } }"},
      {"const c: number = await f();\nfor await (const x of g()) {}",
       "const c         = await f();\nfor await (const x of g()) {}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so the input is attached to tell which row failed.
    SCOPED_TRACE(c.in);
    const std::string out = strip(c.in);
    EXPECT_EQ(out, c.out);
    // Guards the table itself: an expected string typed with one space too few could match an
    // equally wrong output, but not the input's length.
    EXPECT_EQ(out.size(), std::string_view(c.in).size());
    // Equal text does not prove valid text, so the output has to parse too.
    EXPECT_TRUE(parses_as_javascript(out));
  }
}

TEST(TypeScript, Refusals) {
  const std::string runtime =
      " are not supported in rule files\n  at line {}, column {}\n  they generate runtime "
      "code, so there is no type syntax to remove — ";
  struct Case {
    const char* in;
    // Only the beginning of the message, which names the construct; the position is checked
    // through the fields.
    const char* start;
    uint32_t line;
    uint32_t column;
  };
  // Columns point at the construct, not at the statement around it: `export enum E {}` gives 8,
  // just past the 7 bytes of `export `. For `import x = require('y');` column 8 is the `x`, while
  // for `export import x = a.b;` it is the inner `import`.
  const Case cases[] = {
      {"enum E { A }", "`enum` declarations", 1, 1},
      {"export enum E {}", "`enum` declarations", 1, 8},
      {"namespace N {}", "`namespace` and `module` declarations", 1, 1},
      {"let a = 1;\n@dec class C {}", "decorators", 2, 1},
      {"class C { constructor(private x: number) {} }", "constructor parameter properties", 1, 23},
      {"class C { constructor(readonly x: number) {} }", "constructor parameter properties", 1, 23},
      {"class C { constructor(a, override x?: number) {} }", "constructor parameter properties", 1,
       26},
      {"import x = require('y');", "`import … =` declarations", 1, 8},
      {"let a;\nexport import x = a.b;", "`import … =` declarations", 2, 8},
      {"class C { accessor x = 1 }", "`accessor` fields", 1, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = typescript_to_javascript(builtin_grammars(), c.in);
    // An assertion that ends the test, because the next lines read `error()`, which a successful
    // result does not have.
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, StripError::Kind::kUnsupported);
    EXPECT_EQ(out.error().line, c.line);
    EXPECT_EQ(out.error().column, c.column);
    EXPECT_TRUE(out.error().message().starts_with(c.start));
  }
  // The loop compares only prefixes, so one message is checked in full. Column 23 follows the 10
  // bytes of `class C { ` and the 12 of `constructor(`.
  EXPECT_EQ(strip("class C { constructor(private x: number) {} }"),
            "ERROR constructor parameter properties are not supported in rule files\n  at line "
            "1, column 23\n  they generate runtime code, so there is no type syntax to remove "
            "— declare the field and assign it in the constructor body");
  // TypeScript allows declarations only in blocks and at the top level.
  struct Placed {
    const char* in;
    // The full return value of `strip`, which is stripped text instead of an error for the row
    // with a block.
    const char* message;
  };
  // Blanking the body of `if (a) type X = 1` would make the next statement the body, so it is
  // refused at column 8, where the declaration starts. Inside braces the block remains as the body
  // and blanking changes nothing else.
  const Placed misplaced[] = {
      {"if (a) type X = 1", "ERROR rule module is not valid TypeScript\n  at line 1, column 8"},
      {"if (a) {} else interface I {}",
       "ERROR rule module is not valid TypeScript\n  at line 1, column 16"},
      {"for (;;) declare const x: number;",
       "ERROR rule module is not valid TypeScript\n  at line 1, column 10"},
      {"l: type X = 1;", "ERROR rule module is not valid TypeScript\n  at line 1, column 4"},
      {"if (a) { type X = 1 }", "if (a) {            }"},
      // Accepted by the TypeScript grammar, not by TypeScript: what is left is no JavaScript.
      {"extends", "ERROR rule module is not valid TypeScript\n  at line 1, column 1"},
      {"let a;\nexport as namespace X;",
       "ERROR rule module is not valid TypeScript\n  at line 2, column 1"},
      {"import j from './j.json' assert { type: 'json' }",
       "ERROR rule module is not valid TypeScript\n  at line 1, column 1"},
  };
  for (const Placed& c : misplaced) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip(c.in), c.message);
  }
  // A syntax error wins over an unsupported construct.
  EXPECT_EQ(strip("enum E { A }\nlet = ;"),
            "ERROR rule module is not valid TypeScript\n  at line 2, column 5");
  // Built by hand to check the wording alone, without needing a module that makes the stripper
  // fail this way.
  const StripError invalid{StripError::Kind::kInvalidOutput, UnsupportedConstruct::kEnum, 3, 7};
  EXPECT_EQ(invalid.message(),
            "internal error: type stripping produced invalid JavaScript at line 3, column 7\n  "
            "this is a bug in ostrivel, not in the rule — please report it with the rule source");
}

// A walk using one call per nesting level could exhaust the stack on 20000 nested arrays; the test
// passes only if the whole module is processed.
TEST(TypeScript, DeepNestingDoesNotRecurse) {
  std::string text = "let v = ";
  for (int i = 0; i < 20000; ++i) text += "[";
  for (int i = 0; i < 20000; ++i) text += "]";
  // Gives the stripper something to blank after the deep part, so the nesting has to be passed to
  // reach it.
  text += " as unknown;";
  const std::string out = strip(text);
  EXPECT_EQ(out.size(), text.size());
  // The last 12 bytes were ` as unknown;`: 11 become spaces and the semicolon stays.
  EXPECT_EQ(out.substr(out.size() - 12), "           ;");
}

}  // namespace
}  // namespace ostrivel::js
