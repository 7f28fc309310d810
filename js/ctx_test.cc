#include "js/ctx.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/handler_call.h"
#include "js/memory_ceiling.h"
#include "js/testing_harness.h"
#include "js/testing_script.h"

namespace ostrivel::js {
namespace {

using testing::evaluate_script;

using testing::Harness;

TEST(Ctx, MembersInOrderWithTheirAttributes) {
  Harness h("let a = 1;\n");
  EXPECT_EQ(h.eval("return Object.keys(ctx).join()"),
            "\"filePath,root,fileText,kind,text,isNamed,line,column,parent,children,"
            "namedChildren,ancestors,resolvesToImport,isImportedFrom,bindingKind,isShadowed,loc,"
            "report,emitFact,querySubtree,closestAncestor\"");
  EXPECT_EQ(h.eval("return Object.keys(ctx).filter(k => typeof ctx[k] === 'function')"
                   ".map(k => ctx[k].length).join('')"),
            "\"111111111221111122\"");
  EXPECT_EQ(h.eval("const d = Object.getOwnPropertyDescriptor(ctx, 'today');"
                   "return [typeof d.get, d.set, d.enumerable, d.configurable, d.get.length, "
                   "ctx.today]"),
            "[\"function\",null,false,false,0,\"2024-05-06\"]");
  EXPECT_EQ(h.eval("const d = Object.getOwnPropertyDescriptor(ctx, 'kind');"
                   "return [d.writable, d.enumerable, d.configurable, ctx.filePath, ctx.root,"
                   " ctx.fileText]"),
            "[true,true,true,\"src/a.js\",0,\"let a = 1;\\n\"]");
}

TEST(Ctx, OptionalMembersFollowTheHost) {
  auto files = std::make_shared<FileAccess>();
  testing::HarnessOptions with;
  with.files = files;
  Harness with_files("x;", with);
  EXPECT_EQ(with_files.eval("return ['readFile', 'fileExists'].map(k => typeof ctx[k])"),
            "[\"function\",\"function\"]");
  testing::HarnessOptions without;
  without.with_resolver = false;
  without.with_language = false;
  without.today = std::nullopt;
  Harness bare("x;", without);
  EXPECT_EQ(bare.eval("return ['readFile', 'querySubtree', 'closestAncestor', 'today', "
                      "'bindingKind'].map(k => k in ctx)"),
            "[false,false,false,false,true]");
}

TEST(Ctx, NavigationKeepsHandlesStable) {
  Harness h("foo(a, b.c);\n");
  EXPECT_EQ(h.eval("return [ctx.kind(0), ctx.parent(0), ctx.ancestors(0), ctx.line(0), "
                   "ctx.column(0), ctx.isNamed(0)]"),
            "[\"program\",null,[],1,1,true]");
  // program > expression_statement (1) > call_expression (2) > arguments; ";" is 3.
  EXPECT_EQ(h.eval("const s = ctx.children(0)[0]; const c = ctx.children(s)[0];"
                   "const args = ctx.namedChildren(c)[1];"
                   "return [s, c, args, ctx.kind(args), ctx.children(args).map(ctx.kind),"
                   " ctx.ancestors(args), ctx.parent(ctx.children(c)[0]) === c]"),
            "[1,2,5,\"arguments\",[\"(\",\"identifier\",\",\",\"member_expression\",\")\"],"
            "[2,1,0],true]");
  // A later call sees the same numbers, and a registered node is not registered again.
  EXPECT_EQ(h.eval("return [ctx.kind(5), ctx.namedChildren(2), ctx.children(5)[0]]"),
            "[\"arguments\",[4,5],6]");
  EXPECT_EQ(h.host().nodes->size(), 11u);
  EXPECT_EQ(h.eval("const p = ctx.children(5)[0];"
                   "return [ctx.kind(p), ctx.isNamed(p), ctx.namedChildren(p), ctx.children(4),"
                   " ctx.text(2), ctx.fileText.slice(0, 11)]"),
            "[\"(\",false,[],[],\"foo(a, b.c)\",\"foo(a, b.c)\"]");
}

TEST(Ctx, ColumnsCountBytes) {
  // "é" is two bytes and "€" three: the identifiers after them start further right in bytes.
  Harness h("s = \"é\"; x;\nt = \"€\"; y;\n");
  EXPECT_EQ(h.eval("const ids = ctx.querySubtree(0, '((identifier) @id (#match? @id \"^[xy]$\"))')"
                   ".map(m => m.id); return ids.map(i => [ctx.text(i), ctx.line(i), "
                   "ctx.column(i), ctx.loc(i)])"),
            "[[\"x\",1,11,{\"file\":\"src/a.js\",\"line\":1,\"column\":11}],"
            "[\"y\",2,12,{\"file\":\"src/a.js\",\"line\":2,\"column\":12}]]");
}

TEST(Ctx, HandlesThatNameNothingAnswerEmpty) {
  Harness h("x;");
  EXPECT_EQ(h.eval("const h = 99; return [ctx.kind(h), ctx.text(h), ctx.isNamed(h), ctx.line(h),"
                   " ctx.column(h), ctx.parent(h), ctx.loc(h), ctx.children(h), "
                   "ctx.namedChildren(h), ctx.ancestors(h)].map(v => v === undefined ? 'u' : v)"),
            "[\"u\",\"u\",\"u\",\"u\",\"u\",\"u\",\"u\",[],[],[]]");
}

TEST(Ctx, ArgumentErrors) {
  Harness h("x;");
  ASSERT_EQ(h.eval("return ctx.children(0)"), "[1]");
  struct Case {
    const char* call;
    const char* expected;
  };
  const Case cases[] = {
      {"ctx.kind()", "TypeError: Error calling function with 0 argument(s) while 1 where expected"},
      {"ctx.kind('3')", "TypeError: cannot convert string to a number: a node handle is a number"},
      {"ctx.kind(null)", "TypeError: cannot convert null to a number: a node handle is a number"},
      {"ctx.kind([1])", "TypeError: cannot convert array to a number: a node handle is a number"},
      {"ctx.kind(1n)", "TypeError: cannot convert bigint to a number: a node handle is a number"},
      {"ctx.kind(-1)",
       "TypeError: number too small for an unsigned 32-bit node handle (underflow)"},
      {"ctx.kind(-Infinity)",
       "TypeError: number too small for an unsigned 32-bit node handle (underflow)"},
      {"ctx.kind(4294967296)",
       "TypeError: number too large for an unsigned 32-bit node handle (overflow)"},
      {"ctx.kind(4294967295)", "no error"},
      {"ctx.loc()", "TypeError: Error calling function with 0 argument(s) while 1 where expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(h.eval(std::string("return __err(() => ") + c.call + ")"),
              std::string("\"") + c.expected + "\"");
  }
  EXPECT_EQ(h.eval("const { kind } = ctx; return [ctx.kind(1.7), kind(1), ctx.kind(NaN), "
                   "ctx.kind(-0)]"),
            "[\"expression_statement\",\"expression_statement\",\"program\",\"program\"]");
}

TEST(Ctx, TodaySetsTheFlagOnlyWhenRead) {
  Harness h("x;");
  EXPECT_EQ(h.eval("return Object.keys(ctx).includes('today')"), "false");
  EXPECT_FALSE(*h.host().today_read);
  EXPECT_EQ(h.eval("return ctx.today"), "\"2024-05-06\"");
  EXPECT_TRUE(*h.host().today_read);
}

// A `ctx` serves its own call: later, every function member (taken off it or not, read or
// not), the getter and the file's text throw, while the values it gave stay what they were.
TEST(Ctx, AKeptCtxServesOnlyItsOwnCall) {
  Harness h("x;");
  EXPECT_EQ(h.eval("globalThis.kept = ctx; globalThis.text = ctx.fileText;"
                   "globalThis.kind = ctx.kind; globalThis.today ="
                   " Object.getOwnPropertyDescriptor(ctx, 'today').get; return kind(0)"),
            "\"program\"");
  const std::string ended =
      "\"TypeError: a ctx belongs to one handler call, and the call of this one has ended: keep "
      "the values a rule needs (texts, positions, node handles), not ctx or its members\"";
  struct Case {
    const char* expression;
    std::string seen;
  };
  const Case cases[] = {
      {"__err(() => kept.kind(0))", ended},
      {"__err(() => kind(0))", ended},
      {"__err(() => kept.text(0))", ended},
      {"__err(() => kept.report(0))", ended},
      {"__err(() => kept.querySubtree(0, '(program) @p'))", ended},
      {"__err(() => today.call(kept))", ended},
      {"__err(() => kept.today)", ended},
      {"__err(() => kept.fileText)", ended},
      {"[kept !== ctx, ctx.fileText === text, kept.filePath, kept.root, kept.text.name,"
       " kept.text.length]",
       "[true,true,\"src/a.js\",0,\"text\",1]"},
      {"[ctx.kind(0), ctx.today]", "[\"program\",\"2024-05-06\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(h.eval(std::string("return ") + c.expression), c.seen);
  }
  EXPECT_TRUE(h.host().report_list->empty());
}

TEST(Ctx, EveryCallGetsItsOwnCtxAndMembers) {
  Harness h("let a = 1;\n");
  EXPECT_EQ(h.eval("globalThis.first = ctx; ctx.extra = 1; delete ctx.kind; return 1"), "1");
  // A new object each call, untouched by what the last call did to its own, with functions of
  // its own (the last call's no longer answer).
  EXPECT_EQ(h.eval("return [first !== ctx, 'extra' in ctx, typeof ctx.kind, ctx.text === "
                   "first.text, __err(() => first.text(0)).startsWith('TypeError'), ctx.kind.name, "
                   "ctx.loc.name, "
                   "ctx.report.length]"),
            "[true,false,\"function\",false,true,\"kind\",\"loc\",1]");
  EXPECT_EQ(h.eval("return Object.keys(ctx).join()"),
            "\"filePath,root,fileText,kind,text,isNamed,line,column,parent,children,"
            "namedChildren,ancestors,resolvesToImport,isImportedFrom,bindingKind,isShadowed,loc,"
            "report,emitFact,querySubtree,closestAncestor\"");
  EXPECT_EQ(h.eval("const k = Object.getOwnPropertyDescriptor(ctx, 'report');"
                   "const t = Object.getOwnPropertyDescriptor(ctx, 'today');"
                   "return [k.writable, k.enumerable, k.configurable, t.enumerable, "
                   "t.configurable, t.get.name, t.get.length, ctx.today]"),
            "[true,true,true,false,false,\"get today\",0,\"2024-05-06\"]");
}

// What rule code keeps of a `ctx` (the object, its members, closures over them, the file text
// it read or not) holds nothing of the host once its builder ends: the node table, the tree and
// the text go with the host.
TEST(Ctx, AKeptCtxHoldsNoneOfItsHost) {
  const std::string ended =
      "\"TypeError: a ctx belongs to one handler call, and the call of this one has ended: keep "
      "the values a rule needs (texts, positions, node handles), not ctx or its members\"";
  for (const bool lazy : {true, false}) {
    SCOPED_TRACE(lazy ? "lazy" : "up front");
    testing::HarnessOptions options;
    options.lazy_members = lazy;
    Harness h("let a = 1;\n", options);
    EXPECT_EQ(h.eval("globalThis.kept = [ctx, ctx.kind, ctx.querySubtree, () => ctx.text(0)];"
                     "return [ctx.kind(0), ctx.querySubtree(0, '(identifier) @i').length,"
                     " ctx.bindingKind(1)]"),
              "[\"program\",1,\"let\"]");
    const std::weak_ptr<NodeTable> table = h.host().nodes;
    testing::HarnessOptions other = options;
    other.path = "src/b.js";
    h.next_file("f(x);\n", other);
    EXPECT_TRUE(table.expired());
    EXPECT_EQ(h.eval("const [old, kind, query, text] = kept; return [__err(() => kind(0)),"
                     " __err(() => query(0, '(_) @n')), __err(text), __err(() => old.report(0)),"
                     " old.filePath, ctx.kind(0)]"),
              "[" + ended + "," + ended + "," + ended + "," + ended + ",\"src/a.js\",\"program\"]");
    // The file text is no longer there, whether its call never read it or it was made with the
    // object.
    EXPECT_EQ(h.eval("return __err(() => kept[0].fileText.length)"), ended);
    EXPECT_TRUE(h.host().report_list->empty());
  }
}

// A match's captures and what its `m` shows of them.
struct CaptureCase {
  testing::Captures captures;
  const char* seen;
};

// The names of `m` are the capture names, each an own member, `__proto__` too, as in the match
// objects of `ctx.querySubtree`; a name repeated keeps its place and takes the last handle.
TEST(Ctx, EveryCaptureNameIsAnOwnMemberOfM) {
  Harness h("let a = 1;\n");
  const CaptureCase cases[] = {
      {{{"__proto__", 0}}, "[[\"__proto__\"],0,true]"},
      {{{"a", 1}, {"__proto__", 2}, {"a", 3}}, "[[\"a\",\"__proto__\"],2,true,3]"},
      {{{"constructor", 1}, {"hasOwnProperty", 2}},
       "[[\"constructor\",\"hasOwnProperty\"],null,true]"},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.seen);
    EXPECT_EQ(h.eval("return [Object.keys(m), Object.hasOwn(m, '__proto__') ? m.__proto__ : null,"
                     " Object.getPrototypeOf(m) === Object.prototype, ...('a' in m ? [m.a] : [])]",
                     c.captures),
              c.seen);
  }
  const auto matched = h.run_matches(
      "(program) @__proto__",
      "const sub = ctx.querySubtree(0, '(program) @__proto__')[0];"
      "return [Object.hasOwn(m, '__proto__'), m.__proto__, Object.hasOwn(sub, '__proto__'),"
      " sub.__proto__]");
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0].text(), "[true,0,true,0]");
}

TEST(Ctx, CaptureObjectsFollowEachMatchsNames) {
  // One builder's calls with lists of names that come and go, more lists than it keeps models
  // of: each `m` has its own match's names, in order of first appearance, with its values.
  Harness h("let a = 1;\n");
  const CaptureCase lists[] = {
      {{{"a", 1}}, "[[\"a\",1]]"},
      {{{"a", 1}, {"b", 2}}, "[[\"a\",1],[\"b\",2]]"},
      {{{"b", 3}, {"a", 4}}, "[[\"b\",3],[\"a\",4]]"},
      {{{"a", 5}, {"a", 6}, {"b", 7}, {"a", 8}}, "[[\"a\",8],[\"b\",7]]"},
      {{}, "[]"},
      {{{"x", 1}, {"10", 2}, {"2", 3}}, "[[\"2\",3],[\"10\",2],[\"x\",1]]"},
      {{{"c", 1}}, "[[\"c\",1]]"},
      {{{"d", 1}}, "[[\"d\",1]]"},
      {{{"e", 1}}, "[[\"e\",1]]"},
      {{{"f", 1}}, "[[\"f\",1]]"},
      {{{"toString", 9}}, "[[\"toString\",9]]"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const CaptureCase& c : lists) {
      SCOPED_TRACE(std::string(c.seen) + " in round " + std::to_string(round));
      // What a call adds to its `m` stays there.
      EXPECT_EQ(h.eval("const seen = ['mark' in m, Object.entries(m)]; m.mark = 1; return seen",
                       c.captures),
                std::string("[false,") + c.seen + "]");
    }
  }
}

TEST(Ctx, AnInheritedSetterMeetsEveryAssignedMember) {
  // A `ctx` is made as if each member were assigned in turn: a setter that Object.prototype
  // gets between two calls takes the member's assignment, and once it is gone the members are
  // own ones again.
  Harness h("let a = 1;\n");
  const std::string seen =
      "[Object.hasOwn(ctx, 'root'), Object.hasOwn(ctx, 'report'), Object.hasOwn(ctx, 'kind'),"
      " Object.keys(ctx).length, ctx.kind(0)]";
  EXPECT_EQ(h.eval("return " + seen), "[true,true,true,21,\"program\"]");
  EXPECT_EQ(h.eval("globalThis.log = [];"
                   "for (const name of ['root', 'report']) Object.defineProperty(Object.prototype,"
                   " name, { set(v) { log.push(typeof v) }, get() { return 'inherited' },"
                   " configurable: true }); return 1"),
            "1");
  EXPECT_EQ(h.eval("return [log, ctx.root, ctx.report, " + seen + "]"),
            "[[\"number\",\"function\"],\"inherited\",\"inherited\",[false,false,true,19,"
            "\"program\"]]");
  EXPECT_EQ(h.eval("delete Object.prototype.root; delete Object.prototype.report; return 1"), "1");
  EXPECT_EQ(h.eval("return " + seen), "[true,true,true,21,\"program\"]");
}

TEST(Ctx, EachCallGetsTheGlobalItsBuilderMade) {
  // The engine's steps for two handler calls on one file: the host's builder, the global, the
  // compiled call of the rule's `check`.
  Harness h("x;");
  ASSERT_TRUE(evaluate_script(h.sandbox(),
                              "globalThis.seen = []; globalThis.__handler = (c, m) => {"
                              " seen.push([c === globalThis.ctx, c.kind(m.n), m.n]); c.report(0) }",
                              Duration{1, 0}));
  CtxBuilder builder(h.host(), h.context());
  for (const NodeHandle n : {0u, 1u}) {
    const std::pair<std::string_view, NodeHandle> captures[] = {{"n", n}};
    ASSERT_FALSE(call_handler(
        h.sandbox(), Handler::kCheck, 0, [&] { return builder.check_args(captures); },
        Duration{1, 0}));
  }
  auto text = evaluate_script_text(h.sandbox(), "JSON.stringify(seen)", Duration{1, 0});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "[[true,\"program\",0],[true,null,1]]");
  EXPECT_EQ(h.host().report_list->size(), 2u);
}

TEST(Ctx, TheHandlerCallsActAsTheCallScripts) {
  // The engine's calls of `check` and `reduce` against evaluating the call expressions as
  // scripts: the same `m`, and a throw reported with the same text and stack lines.
  using Captures = std::vector<std::pair<std::string_view, NodeHandle>>;
  struct Case {
    const char* name;
    const char* body;
    Captures captures;
  };
  const Case cases[] = {
      {"a thrown error", "throw new Error('boom')", {}},
      {"a throw two frames down", "function inner() { null.x } inner()", {{"n", 0}}},
      {"a thrown value", "throw { code: 1 }", {}},
      {"a handle missing from the table", "ctx.kind(m.n).length", {{"n", 7}}},
      {"the capture object",
       "globalThis.out = JSON.stringify([m, Object.keys(m), Object.getPrototypeOf(m) === "
       "Object.prototype, Object.getOwnPropertyDescriptor(m, 'a')])",
       {{"b", 1}, {"a", 0}, {"b", 2}, {"__proto__", 3}, {"constructor", 4}}},
      {"this, the rule's entry", "globalThis.out = String(this.id); throw new Error(this.id)", {}},
  };
  // A stack line holds the column of the call, which moves with the digits of the index.
  for (const uint32_t index : {0u, 12u, 4000000000u})
    for (const bool reduce : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of rule " + std::to_string(index) +
                     (reduce ? ", reduce" : ", check"));
        const std::string config =
            "const rule = { id: 'local/r', check(ctx, m) { return globalThis.__handler.call(this, "
            "ctx, m) },\n  reduce(ctx) { return globalThis.__handler.call(this, ctx, {}) } };\n"
            "const rules = []; rules[" +
            std::to_string(index) + "] = rule; globalThis.__ostrivelConfig = { rules };";
        std::string seen[2];
        for (const bool engine : {true, false}) {
          testing::HarnessOptions options;
          options.config = config;
          Harness h("x;", options);
          const std::string handler =
              std::string("globalThis.out = ''; globalThis.__handler = function (ctx, m) {\n") +
              c.body + "\n};";
          ASSERT_TRUE(evaluate_script(h.sandbox(), handler, Duration{1, 0}));
          CtxBuilder builder(h.host(), h.context());
          Result<void, JsError> done;
          if (engine) {
            const std::optional<JsError> failure = call_handler(
                h.sandbox(), reduce ? Handler::kReduce : Handler::kCheck, index,
                [&] { return builder.check_args(c.captures); }, Duration{1, 0});
            if (failure) done = Unexpected(*failure);
          } else {
            auto built = builder.build();
            ASSERT_TRUE(built.has_value());
            ASSERT_TRUE(set_global(h.context(), "ctx", std::move(*built)));
            std::string call = "globalThis.__ostrivelConfig.rules[" + std::to_string(index) + "]";
            if (reduce) {
              call += ".reduce(ctx";
            } else {
              call += ".check(ctx, {";
              for (const auto& [name, handle] : c.captures) {
                // A computed name: every capture name an own member, "__proto__" too.
                call += "[" + core::json_quote(name) + "]: " + std::to_string(handle) + ", ";
              }
              call += "}";
            }
            done = evaluate_script(h.sandbox(), call + ")", Duration{1, 0});
          }
          auto out = evaluate_script_text(h.sandbox(), "out", Duration{1, 0});
          ASSERT_TRUE(out.has_value());
          seen[engine ? 0 : 1] = (done ? "done" : done.error().message()) + "\n" + *out;
        }
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_NE(seen[0], "done\n");
      }
}

// Every handler call starts on a heap that holds no garbage, whatever the calls before it
// dropped in cycles, which only the collector frees: objects of their own, `m` or `ctx` made
// part of a cycle by assigning a member they have (which allocates nothing), a cycle held by a
// job left unrun. The calls run with a builder per file, as the engine runs them, and with more
// lists of capture names than a builder keeps models for.
TEST(Ctx, EveryCallStartsWithoutTheCyclesEarlierCallsDropped) {
  Harness h("let a = 1;\nlet b = 2;\n", {}, Harness::kUnreachableTimeout);
  JSContext* context = h.context();
  // What a collection at the start of each call frees: the garbage the call found.
  std::vector<size_t> found;
  ASSERT_TRUE(set_global(context, "note",
                         new_native_function(context, "note", 0, [&found](const NativeCall& call) {
                           JSRuntime* rt = JS_GetRuntime(call.ctx);
                           const size_t before = memory_state(rt)->size;
                           JS_RunGC(rt);
                           found.push_back(before - memory_state(rt)->size);
                           return JS_UNDEFINED;
                         })));
  struct Case {
    const char* name;
    const char* drops;
  };
  const Case cases[] = {
      {"objects of its own",
       "for (let i = 0; i < 64; i++) { const o = { i, pad: [i, i] }; o.self = o; }"},
      {"m through a member it has", "m[Object.keys(m)[0]] = m"},
      {"ctx through a member it has", "ctx.filePath = ctx"},
      {"a job left unrun", "const o = {}; o.self = o; Promise.resolve().then(() => o)"},
  };
  // Each file's calls: clean, clean, the case's, clean; the plan is set before any of them, so
  // that no script runs between calls.
  std::string plan = "const clean = (ctx, m) => { ctx.kind(0); };\nglobalThis.__plan = [";
  for (const Case& c : cases) {
    plan += "clean, clean, (ctx, m) => { ctx.kind(0); " + std::string(c.drops) + " }, clean,";
  }
  plan += "];\nlet __at = 0;\n";
  ASSERT_EQ(h.eval(plan + "globalThis.__handler = (ctx, m) => { note(); __plan[__at++](ctx, m); };"
                          " return 'set'"),
            "\"set\"");
  found.clear();
  const NodeHandle node = 0;  // the root
  const std::string names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"};
  size_t name = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    CtxBuilder builder(h.host(), context);
    for (int call = 0; call < 4; ++call) {
      const std::pair<std::string_view, NodeHandle> captures[] = {
          {names[name++ % std::size(names)], node}};
      const auto failure = call_handler(
          h.sandbox(), Handler::kCheck, 0, [&] { return builder.check_args(captures); },
          Harness::kUnreachableTimeout);
      ASSERT_FALSE(failure) << failure->message();
    }
  }
  ASSERT_EQ(found.size(), 4 * std::size(cases));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(cases[i / 4].name);
    EXPECT_EQ(found[i], 0u) << "call " << i % 4;
  }
}

}  // namespace
}  // namespace ostrivel::js
