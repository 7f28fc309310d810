/*
 * Checks how an import specifier becomes a module name, and how a sandbox then loads, records and
 * evaluates the module. The fixture lays out a small tree of real files and links in a temporary
 * directory. Tests of naming call the resolver directly; the others evaluate an entry module whose
 * text is passed in rather than written to disk, then look at a global, the recorded sources or
 * the error text. Files must be written before the load that reads them, and changes to the
 * fixture's source made before it is handed to a sandbox, which gets its own copy.
 */
#include "js/module_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "js/sandbox.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::js {
namespace {
namespace fs = std::filesystem;

// The source lookup for built-in modules, asked by the name without its `ostrivel/` prefix. The
// text carries a type annotation on purpose: it cannot run as JavaScript, so a test that evaluates
// it also shows that built-in modules are stripped. Nothing is returned for an unknown name, which
// the resolver reports as having no built-in rule.
std::optional<std::string_view> builtins(std::string_view name) {
  if (name == "no-default-export") return "export const kind: string = 'builtin';\n";
  return std::nullopt;
}

// Past any test's own timeout: no test here is about the evaluation's budget, and none may meet
// it on a slow or busy machine.
constexpr Duration kUntimed{86400, 0};

// Both the limit for a rule and the budget of the run are set to `kUntimed`, as a short value in
// either could end an evaluation early. The source is taken by value, so a later change to the
// caller's `source_` does not reach this sandbox.
Result<Sandbox, JsError> untimed_sandbox(ModuleSource source) {
  SandboxLimits limits;
  limits.rule_timeout = kUntimed;
  return create_sandbox(limits, start_run_budget(kUntimed), std::move(source));
}

class ModuleLoader : public ::testing::Test {
 protected:
  // The files are chosen to compete: `util.ts` stands beside `util/index.ts`, so `./util` has two
  // candidates, while `only` has nothing but an index file. The writes come before the links
  // because a link can be created only in a directory that exists. googletest builds a new fixture
  // for each test, so files one test adds are not seen by another.
  ModuleLoader() : root_(dir_.path() / "root"), source_{root_, builtins, nullptr, nullptr} {
    dir_.write("root/util.ts", "export const u = 1;\n");
    dir_.write("root/util/index.ts", "export const u = 2;\n");
    dir_.write("root/only/index.mjs", "export const o = 1;\n");
    dir_.write("root/u2.ts", "");
    dir_.write("root/a.test.ts", "");
    dir_.write("outside.ts", "");
    // This link lies inside the root by name but outside it by target, and the next one points to
    // a file within the root. Together they show that the check applies to the target: `./link.ts`
    // is refused, and `./linked` gets the name of `util.ts`, not its own.
    fs::create_symlink(dir_.path() / "outside.ts", root_ / "link.ts");
    fs::create_symlink(root_ / "util.ts", root_ / "linked.ts");
  }

  // Resolves as if imported from `x.ts` in the root, a file that is never written: the importer's
  // directory is what a relative specifier starts from. Success and failure both come back as
  // plain text, so one table of expected strings covers names and error messages alike.
  std::string resolve(std::string_view specifier) {
    auto name = resolve_module(source_, (root_ / "x.ts").native(), specifier);
    return name ? *name : name.error().message();
  }

  // Evaluates an entry module that imports the root's config into `__ostrivelConfig`.
  auto load_config(Sandbox& sandbox) {
    // The entry's name places it in the root, which is what makes `./ostrivel.config.ts` resolve
    // there. A static import is evaluated before the importing module's body, so the global is set
    // only after the config and all it imports have run. Scripts evaluated later in the same
    // sandbox read the result through that global, as they cannot see a module's own bindings.
    return evaluate_module(sandbox, (root_ / "__ostrivel_entry__.js").native(),
                           "import config from './ostrivel.config.ts';\n"
                           "globalThis.__ostrivelConfig = config;\n");
  }

  // The order of these three fields matters: members are initialised as declared, `root_` is built
  // from the path of `dir_`, and `source_` from `root_`.
  testing::TempDir dir_;
  fs::path root_;
  ModuleSource source_;
};

TEST_F(ModuleLoader, ResolvesSpecifiers) {
  // A name whose last dot starts no module extension, beside a file named without that part.
  dir_.write("root/rules/no-debugger.rule.ts", "");
  dir_.write("root/rules/no-debugger.ts", "");
  dir_.write("root/ostrivel.config.ts", "");
  dir_.write("root/x.rule/index.ts", "");
  const std::string r = root_.native();
  // This tail and the next begin with the backtick that closes the quoted specifier, so a case
  // supplies the opening words and its own specifier.
  const std::string package =
      "`\n  rule modules run in a sandbox with no package resolution, so only `ostrivel` and "
      "relative paths starting with `./` or `../` can be imported\n  if this needs a package, "
      "inline what you need from it instead";
  const std::string outside =
      "`\n  it resolves outside the rules directory, and rule modules may only import from "
      "within it";
  struct Case {
    std::string specifier;
    std::string expected;
  };
  // The first candidate that is a file wins. `./util` meets `util.ts` before `util/index.ts`;
  // `./only` falls through to `index.mjs`, the last one tried. `./u2.js` is first looked for as
  // written, then with `.js` replaced, which finds `u2.ts`. `../x` gets the message about the root
  // although no such file exists, so leaving the root is reported ahead of a missing file.
  const Case cases[] = {
      {"ostrivel", "ostrivel"},
      {"ostrivel/no-default-export", "ostrivel/no-default-export"},
      {"ostrivel/nope",
       "cannot find module `ostrivel/nope`\n  tried: no built-in rule by that name"},
      {"ostrivel/", "cannot find module `ostrivel/`\n  tried: no built-in rule by that name"},
      {"lodash", "cannot import `lodash" + package},
      {"@scope/pkg", "cannot import `@scope/pkg" + package},
      {"node:fs", "cannot import `node:fs" + package},
      {"ostrivelx", "cannot import `ostrivelx" + package},
      {"/etc/x", "cannot import `/etc/x" + package},
      {"./util", r + "/util.ts"},
      {"./only", r + "/only/index.mjs"},
      {"./u2.js", r + "/u2.ts"},
      {"./linked", r + "/util.ts"},
      {"./sub/../util.ts", r + "/util.ts"},
      {"../x", "cannot import `../x" + outside},
      {"./link.ts", "cannot import `./link.ts" + outside},
      // Any other extension is kept and a module extension added, as TypeScript resolves it;
      // a module extension is replaced.
      {"./a.test", r + "/a.test.ts"},
      {"./rules/no-debugger.rule", r + "/rules/no-debugger.rule.ts"},
      {"./ostrivel.config", r + "/ostrivel.config.ts"},
      {"./x.rule", r + "/x.rule/index.ts"},
      {"./u2.cjs", r + "/u2.ts"},
      {"./b.test", "cannot find module `./b.test`\n  tried: " + r + "/b.test, " + r +
                       "/b.test.ts, " + r + "/b.test.tsx, " + r + "/b.test.js, " + r +
                       "/b.test.jsx, " + r + "/b.test.mjs, " + r + "/b.test/index.ts, " + r +
                       "/b.test/index.tsx, " + r + "/b.test/index.js, " + r +
                       "/b.test/index.jsx, " + r + "/b.test/index.mjs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.specifier);
    EXPECT_EQ(resolve(c.specifier), c.expected);
  }
  // A specifier that holds a NUL byte names no file and no built-in, whatever precedes the NUL.
  using namespace std::string_literals;
  // The candidates are built from `util.ts` plus a NUL, the `.js` after it being the extension
  // that is replaced. The `.js` name therefore appears twice, once as written and once in its turn
  // among the extensions, and the message keeps both.
  std::string tried;
  for (const std::string& candidate :
       {"/util.ts\0.js"s, "/util.ts\0.ts"s, "/util.ts\0.tsx"s, "/util.ts\0.js"s, "/util.ts\0.jsx"s,
        "/util.ts\0.mjs"s, "/util.ts\0.js/index.ts"s, "/util.ts\0.js/index.tsx"s,
        "/util.ts\0.js/index.js"s, "/util.ts\0.js/index.jsx"s, "/util.ts\0.js/index.mjs"s}) {
    tried += (tried.empty() ? "" : ", ") + r + candidate;
  }
  // The `s` suffix is needed on both sides: it keeps the length of the literal, where a plain C
  // string would end at the NUL and the comparison would miss the rest.
  EXPECT_EQ(resolve("./util.ts\0.js"s), "cannot find module `./util.ts\0.js`\n  tried: "s + tried);
  EXPECT_EQ(resolve("ostrivel/no-default-export\0x"s),
            "cannot find module `ostrivel/no-default-export\0x`\n  tried: no built-in rule by that "
            "name"s);
  // Without an importer, an absolute specifier and a relative one start from the root.
  EXPECT_EQ(*resolve_module(source_, "", r + "/util.ts"), r + "/util.ts");
  EXPECT_EQ(*resolve_module(source_, "ostrivel", "./util"), r + "/util.ts");
}

TEST_F(ModuleLoader, ModuleNamesSortAsPaths) {
  std::vector<std::string> names = {"ostrivel/no-default-export", "ostrivel", "/r/a-b.ts",
                                    "/r/a/b.ts", "/r/a"};
  // Names are compared by path component, not byte by byte. In plain string order `/r/a-b.ts`
  // would come before `/r/a/b.ts`, since `-` is 0x2D and `/` is 0x2F; by component, `a` sorts
  // before `a-b.ts`, so a directory's contents stay together.
  std::sort(names.begin(), names.end(), ModulePathLess{});
  EXPECT_EQ(names, (std::vector<std::string>{"/r/a", "/r/a/b.ts", "/r/a-b.ts", "ostrivel",
                                             "ostrivel/no-default-export"}));
}

TEST_F(ModuleLoader, LoadsAndRecordsEveryModuleInPathOrder) {
  dir_.write("root/ostrivel.config.ts",
             "import { defineConfig } from 'ostrivel';\n"
             "import rule from './rules/no-debugger.ts';\n"
             "import { kind } from 'ostrivel/no-default-export';\n"
             "import { v } from './plain.js';\n"
             "export default defineConfig({ rules: [rule], kind, v });\n");
  // The comparison checks that `defineRule` hands back the very object it was given. Were it to
  // return a copy, the export would be null and the JSON below would show `[null]` for the rules.
  dir_.write("root/rules/no-debugger.ts",
             "import { defineRule } from 'ostrivel';\n"
             "const r = { id: 'local/x' as string };\n"
             "export default defineRule(r) === r ? r : null;\n");
  const std::string plain = "// a comment stays\nexport const v = 3;\n";
  dir_.write("root/plain.js", plain);
  auto sandbox = untimed_sandbox(source_);
  ASSERT_TRUE(sandbox.has_value());
  auto done = load_config(*sandbox);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  auto json = evaluate_script_text(*sandbox, "JSON.stringify(__ostrivelConfig)", kUntimed);
  EXPECT_EQ(*json, R"({"rules":[{"id":"local/x"}],"kind":"builtin","v":3})");

  const std::string r = root_.native();
  std::vector<std::string> keys;
  for (const auto& [name, text] : sandbox->module_sources()) keys.push_back(name);
  // The entry module is absent, since its text was passed in directly; the names listed are those
  // reached by imports. The order is that of the paths, not of loading.
  EXPECT_EQ(keys, (std::vector<std::string>{r + "/ostrivel.config.ts", r + "/plain.js",
                                            r + "/rules/no-debugger.ts", "ostrivel",
                                            "ostrivel/no-default-export"}));
  const auto& sources = sandbox->module_sources();
  EXPECT_EQ(sources.at(r + "/plain.js"), plain);
  EXPECT_EQ(sources.at("ostrivel"), kProductModuleSource);
  // Stripping writes blanks over the types instead of removing them: `: string` is 8 characters,
  // so 8 spaces stand there, plus the one before `=`. Later text keeps its column, which positions
  // in error messages depend on.
  EXPECT_EQ(sources.at("ostrivel/no-default-export"), "export const kind         = 'builtin';\n");
  EXPECT_EQ(sources.at(r + "/rules/no-debugger.ts"),
            "import { defineRule } from 'ostrivel';\n"
            "const r = { id: 'local/x'           };\n"
            "export default defineRule(r) === r ? r : null;\n");
  EXPECT_EQ(sandbox->interrupt().deadline_ns.load(), 0u);
}

// A sandbox given another's record loads what that one loaded, whatever the files say now, and
// refuses an import the record does not hold.
TEST_F(ModuleLoader, ARecordIsReplayedAsLoaded) {
  dir_.write("root/ostrivel.config.ts",
             "import { u } from './util';\nexport default { rules: [], u };\n");
  auto first = untimed_sandbox(source_);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(load_config(*first).has_value());
  ModuleSource replay = source_;
  // The record must be taken after the first load, as it holds what that load imported. Both later
  // sandboxes share this one constant record.
  replay.recorded = std::make_shared<const ModuleRecord>(first->module_record());

  // Another target for `./util` and another config: the record holds.
  dir_.write("root/util.js", "export const u = 'changed';\n");
  // With `util.ts` gone, a fresh lookup of `./util` would reach the new `util.js` and give
  // 'changed'. If `util.ts` stayed, it would still win and the test could not tell a replay from a
  // new lookup.
  fs::remove(root_ / "util.ts");
  dir_.write("root/ostrivel.config.ts", "export default { rules: [], u: 'changed' };\n");
  auto second = untimed_sandbox(replay);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(load_config(*second).has_value());
  EXPECT_EQ(*evaluate_script_text(*second, "__ostrivelConfig.u", kUntimed), "1");
  EXPECT_EQ(second->module_sources(), first->module_sources());

  auto third = untimed_sandbox(replay);
  ASSERT_TRUE(third.has_value());
  // `util.js` exists on disk by now and would resolve, so the refusal can come only from the
  // record, which knows `./util` but not `./util.js`.
  auto refused = evaluate_module(*third, (root_ / "other.js").native(), "import './util.js';\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find(
                "cannot import `./util.js`\n  it was not imported when the project was loaded"),
            std::string::npos)
      << refused.error().message();
}

// A built-in module stripped when the program was built is evaluated as given; a module the
// source lookup does not know stays unknown whatever the JavaScript lookup says.
TEST_F(ModuleLoader, TakesPrebuiltJavaScriptOfBuiltinModules) {
  // Set before the sandbox is created, which copies the source. It answers for `paths` too, a name
  // `builtins` does not know, and the second half of the test depends on that difference.
  source_.builtin_javascript = [](std::string_view name) -> std::optional<std::string_view> {
    if (name == "no-default-export" || name == "paths") return "export const kind = 'prebuilt';\n";
    return std::nullopt;
  };
  dir_.write("root/ostrivel.config.ts",
             "import { kind } from 'ostrivel/no-default-export';\n"
             "export default { rules: [], kind };\n");
  auto sandbox = untimed_sandbox(source_);
  ASSERT_TRUE(sandbox.has_value());
  auto done = load_config(*sandbox);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(*evaluate_script_text(*sandbox, "__ostrivelConfig.kind", kUntimed), "prebuilt");
  // The recorded text is the prebuilt one as well, without the blanks that stripping the source
  // text would have left.
  EXPECT_EQ(sandbox->module_sources().at("ostrivel/no-default-export"),
            "export const kind = 'prebuilt';\n");

  dir_.write("root/ostrivel.config.ts", "import { kind } from 'ostrivel/paths';\n");
  auto other = untimed_sandbox(source_);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(load_config(*other).has_value());
}

// The attributes of an import, an `export … from` and a dynamic import (`with { type: 'json' }`)
// are read and ignored: the module is loaded by its specifier alone. (The TypeScript grammar
// knows them on `import` only.)
TEST_F(ModuleLoader, ImportAttributesAreIgnored) {
  // The default export is an object so that identity can be compared: two evaluations of this
  // module would give two objects that are not `===`. Its text is JavaScript and not JSON, so
  // honouring `type: 'json'` would make the import fail.
  dir_.write("root/data.js", "export default { n: 1 };\n");
  dir_.write("root/rules/again.js",
             "export { default as again } from '../data.js' with { type: 'json' };\n"
             "export * from '../util.ts' with { 'type': \"json\", other: 'x', };\n");
  dir_.write("root/rules/r.ts",
             "import data from '../data.js' with { type: 'json' };\n"
             "import '../u2.ts' with {};\n"
             "const n: number = data.n;\n"
             "export default { data, n };\n");
  // `same` holds only if the static import in `r.ts`, the re-export in `again.js` and the dynamic
  // import all reach one instance of `data.js`. `bare` adds a dynamic import with a trailing comma
  // and no options, which must give the same namespace object as `late`.
  dir_.write("root/ostrivel.config.ts",
             "import r from './rules/r.ts' with { type: 'json' };\n"
             "import { again, u } from './rules/again.js' with { type: 'json' };\n"
             "const late = await import('./data.js', { with: { type: 'json' } });\n"
             "const bare = await import('./data.js',);\n"
             "export default { rules: [], same: r.data === again && late.default === again &&\n"
             "  bare === late && u === 1 && r.n === 1 };\n");
  auto sandbox = untimed_sandbox(source_);
  ASSERT_TRUE(sandbox.has_value());
  auto done = load_config(*sandbox);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(*evaluate_script_text(*sandbox, "__ostrivelConfig.same", kUntimed), "true");

  // The clause is still held to its grammar.
  const std::string r = root_.native();
  struct Case {
    const char* clause;
    std::string message;
  };
  const Case cases[] = {
      {"with { type: 'json', 'type': 'js' }", "rule threw: duplicate import attribute\n      at "},
      {"with { type: json }", "rule threw: string expected\n      at "},
      {"with { 1: 'json' }", "rule threw: identifier or string expected\n      at "},
      {"with type", "rule threw: expecting '{'\n      at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clause);
    auto bad = untimed_sandbox(source_);
    ASSERT_TRUE(bad.has_value());
    auto failed = evaluate_module(*bad, r + "/entry.js",
                                  std::string("import data from './data.js' ") + c.clause + ";");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with(c.message + r + "/entry.js:1:"))
        << failed.error().message();
  }
}

// A syntax error that compiling a module finds names the module, line and column (bytes from
// 1) where the offending token starts, as a throw's stack lines do: in the module's own text or
// a TypeScript module's (stripping keeps positions), imported statically (no function running)
// or dynamically, and for a bad regular expression literal too, whose error comes from the
// regular expression compiler.
TEST_F(ModuleLoader, SyntaxErrorsNameModuleAndPosition) {
  const std::string r = root_.native();
  struct Case {
    const char* file;
    const char* text;
    std::string message;
  };
  // Columns count from 1: in `let = ;` the `=` is the fifth byte. An unterminated string is placed
  // at its opening quote, a bad regular expression at its first slash, and an unexpected end just
  // past the last byte, so `  2` gives column 4. In `regexp.ts` column 20 is that of the text with
  // its types still in place.
  const Case cases[] = {
      {"bad.js", "let = ;\n", "variable name expected\n      at " + r + "/bad.js:1:5"},
      {"indented.js", "  const x = ;\n",
       "unexpected token in expression: ';'\n      at " + r + "/indented.js:1:13"},
      {"later.js", "export const a = 1;\n\n  const b = a +;\n",
       "unexpected token in expression: ';'\n      at " + r + "/later.js:3:16"},
      {"string.js", "const a = 1;\nconst s = 'open\n",
       "unexpected end of string\n      at " + r + "/string.js:2:11"},
      {"end.js", "const a = [1,\n  2", "Unexpected end of input\n      at " + r + "/end.js:2:4"},
      {"regexp.js", "const a = 1;\nconst re = /a(b/;\n",
       "expecting ')'\n      at " + r + "/regexp.js:2:12"},
      {"first.js", "/a(b/.test('a');\n", "expecting ')'\n      at " + r + "/first.js:1:1"},
      {"flags.js", "const a = 1;\n  export const re = /a/gg;\n",
       "invalid regular expression flags\n      at " + r + "/flags.js:2:21"},
      {"regexp.ts", "const a: number = 1;\nconst re: RegExp = /a(b/;\n",
       "expecting ')'\n      at " + r + "/regexp.ts:2:20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    dir_.write(std::string("root/") + c.file, c.text);
    for (const std::string& import : {"import './" + std::string(c.file) + "';",
                                      "await import('./" + std::string(c.file) + "');"}) {
      SCOPED_TRACE(import);
      auto sandbox = untimed_sandbox(source_);
      ASSERT_TRUE(sandbox.has_value());
      auto done = evaluate_module(*sandbox, r + "/entry.js", import);
      ASSERT_FALSE(done.has_value());
      // The position ends its line: the column is whole.
      const std::string message = done.error().message() + "\n";
      // With the newline added on both sides, an expected `1:5` cannot match a reported `1:53`.
      EXPECT_TRUE(message.starts_with("rule threw: " + c.message + "\n")) << message;
    }
  }
}

TEST_F(ModuleLoader, LoadFailures) {
  dir_.write("root/bad.ts", "let = ;\n");
  dir_.write("root/bad.js", "let = ;\n");
  const std::string r = root_.native();
  struct Case {
    const char* specifier;
    std::string message;
    bool recorded;
  };
  // The two bad files hold the same text but fail at different stages. The `.ts` one fails while
  // being stripped, before anything is recorded; the `.js` one needs no stripping, so it is
  // recorded and then fails to compile. The message for `./missing` is given only as far as its
  // second candidate, as the check compares the start.
  const Case cases[] = {
      {"./bad.ts",
       "rule threw: Error loading module '" + r + "/bad.ts': cannot read module `" + r +
           "/bad.ts`: rule module is not valid TypeScript\n  at line 1, column 5",
       false},
      {"./bad.js", "rule threw: variable name expected\n      at " + r + "/bad.js:1", true},
      {"./missing",
       "rule threw: Error resolving module './missing' from '" + r +
           "/entry.js': cannot find module `./missing`\n  tried: " + r + "/missing.ts, " + r +
           "/missing.tsx",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.specifier);
    auto sandbox = untimed_sandbox(source_);
    ASSERT_TRUE(sandbox.has_value());
    auto done =
        evaluate_module(*sandbox, r + "/entry.js", std::string("import '") + c.specifier + "';");
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().message().starts_with(c.message)) << done.error().message();
    EXPECT_EQ(sandbox->module_sources().size(), c.recorded ? 1u : 0u);
  }
  // Through the engine's hooks: the specifier is not cut at its NUL on the way to the resolver.
  for (const char* import :
       {"import './util.ts\\0.js';", "import 'ostrivel/no-default-export\\0x';"}) {
    SCOPED_TRACE(import);
    auto sandbox = untimed_sandbox(source_);
    ASSERT_TRUE(sandbox.has_value());
    // The C++ literal holds a backslash and a zero, which JavaScript reads as an escape, so the
    // NUL first exists in the engine's own string. Were it cut there, `./util.ts` and the built-in
    // would both be found and the import would succeed.
    auto done = evaluate_module(*sandbox, r + "/entry.js", import);
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message().find("cannot find module `"), std::string::npos)
        << done.error().message();
    EXPECT_EQ(sandbox->module_sources().size(), 0u);
  }
  // `module_text` is called directly because an import of this name would already fail in the
  // resolver and never reach the read.
  EXPECT_EQ(module_text(source_, builtin_grammars(), r + "/nothing.js").error().message(),
            "cannot read module `" + r + "/nothing.js`: No such file or directory (os error 2)");
  // In UTF-8 the byte 0xE9 opens a sequence of three bytes, so alone it is not valid text. The
  // file exists and can be read, which separates this error from the one above.
  dir_.write("root/latin1.js", "\xE9");
  EXPECT_EQ(module_text(source_, builtin_grammars(), r + "/latin1.js").error().message(),
            "cannot read module `" + r + "/latin1.js`: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace ostrivel::js
