// `ctx` members made on first read against members all made with each object: whatever a rule
// does to or with the object, over one call or several, on one file or after the next, it sees
// the same thing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "js/ctx.h"
#include "js/testing_harness.h"

namespace ostrivel::js {
namespace {

using testing::Harness;
using testing::HarnessOptions;

// Every own property of an object, with its attributes and what its value is.
constexpr std::string_view kDescribe = R"js(
globalThis.describe = (o) => Reflect.ownKeys(o).map((k) => {
  const d = Object.getOwnPropertyDescriptor(o, k);
  const v = 'value' in d ? d.value : d.get;
  const what = typeof v === 'function' ? v.name + '/' + v.length : v;
  return [k, 'value' in d ? 'data' : 'accessor', d.writable, d.enumerable, d.configurable, what];
});
return 1
)js";

// The bodies of consecutive handler calls; "@next" moves on to another file.
struct Case {
  const char* name;
  // All bodies of a case run in one harness, so what one call stores on `globalThis` or changes on
  // `Object.prototype` is there for the later ones.
  std::vector<std::string> calls;
};

// Returns a transcript: the answer of the setup call, then each body's answer on a line of its
// own. Two modes behave alike when their transcripts are equal.
std::string run_case(const Case& c, bool lazy) {
  HarnessOptions options;
  options.lazy_members = lazy;
  // The source has two statements because a case takes `ctx.children(0)[1]`, the second child of
  // the root.
  Harness h("let a = 1;\nfoo(a);\n", options);
  // Defines `describe` in a handler call of its own, so the first body of a case already gets a
  // later `ctx`.
  std::string out = h.eval(kDescribe);
  for (const std::string& body : c.calls) {
    if (body == "@next") {
      // Copied from `options` so that the next file keeps the same `lazy_members` mode; only the
      // path changes, which lets a kept `ctx` be told from the new one by `filePath`. The move
      // itself adds nothing to the transcript.
      HarnessOptions next = options;
      next.path = "src/b.js";
      h.next_file("b();\n", next);
      continue;
    }
    out += "\n" + h.eval(body);
  }
  return out;
}

TEST(CtxLazy, ObservesTheSameAsMembersMadeUpFront) {
  // Most bodies act on members that were not read before, where making them late could show: in
  // key order, attributes, freezing, copying or deletion. The `Object.prototype` cases matter
  // because a plain assignment would run an inherited setter or be refused by an inherited
  // read-only property, whereas a definition creates an own property regardless.
  const Case cases[] = {
      {"every member described", {"return describe(ctx)"}},
      {"names before any read",
       {"return [Object.keys(ctx), Reflect.ownKeys(ctx), 'kind' in ctx, "
        "ctx.hasOwnProperty('text'), Object.getOwnPropertyNames(ctx).length]",
        "return describe(ctx)"}},
      {"written, deleted and redefined unread",
       {"ctx.kind = 1; delete ctx.text; ctx.fileText += '!';"
        "Object.defineProperty(ctx, 'line', { value: 2, enumerable: false });"
        "Object.defineProperty(ctx, 'report', { get() { return 3 } });"
        "return describe(ctx)",
        "return describe(ctx)"}},
      {"frozen, then the next call",
       {"Object.freeze(ctx); return [Object.isFrozen(ctx), describe(ctx)]",
        "return [Object.isFrozen(ctx), Object.keys(ctx).length]"}},
      {"sealed unread", {"Object.seal(ctx); return [Object.isSealed(ctx), describe(ctx)]"}},
      {"copied, spread, listed and serialised",
       {"const names = []; for (const k in ctx) names.push(k);"
        "const copy = Object.defineProperties({}, Object.getOwnPropertyDescriptors(ctx));"
        "return [Object.keys({ ...ctx }), JSON.stringify(ctx), names, "
        "Object.entries(ctx).map(([k, v]) => typeof v), Object.values(Object.assign({}, ctx))"
        ".length, copy.kind(0), describe(copy)]"}},
      {"the members work",
       {"const s = ctx.children(0)[1]; return [ctx.kind(0), ctx.text(s), ctx.loc(s), "
        "ctx.children(0), "
        "ctx.filePath, ctx.root, "
        "ctx.fileText, ctx.bindingKind(0), ctx.querySubtree(0, '(identifier) @i').length]"}},
      {"a setter on Object.prototype",
       {"globalThis.log = []; Object.defineProperty(Object.prototype, 'report', { set(v) {"
        " log.push(typeof v) }, get() { return 'inherited' }, configurable: true }); return 1",
        "return [Object.getOwnPropertyDescriptor(ctx, 'report'), ctx.report, log, "
        "Object.keys(ctx)]",
        "delete Object.prototype.report; return 1",
        "return [typeof ctx.report, Object.keys(ctx).indexOf('report'), log]"}},
      {"a read-only property on Object.prototype",
       {"Object.defineProperty(Object.prototype, 'kind', { value: 7, writable: false });"
        "return 1",
        "return typeof ctx.kind"}},
      {"a writable property on Object.prototype",
       {"Object.prototype.text = 'inherited'; Object.prototype.zzz = 1; return 1",
        "return [ctx.hasOwnProperty('text'), typeof ctx.text, Object.keys(ctx).indexOf('text'),"
        " describe(ctx)]"}},
      {"a proxy below Object.prototype",
       {"const trapped = []; globalThis.trapped = trapped;"
        "return __err(() => Object.setPrototypeOf(Object.prototype, new Proxy({}, {"
        " set(t, k) { trapped.push(k); return true } })))",
        "return [trapped.filter(k => k === 'kind').length, Object.keys(ctx)]"}},
      {"each call's members are its own",
       {"globalThis.first = ctx; first.kind(0); first.fileText; return 1",
        "return [first !== ctx, first.text === ctx.text, first.kind === ctx.kind, "
        "first.fileText === ctx.fileText, describe(first).length]",
        "return [first.report === ctx.report, first.emitFact === ctx.emitFact]"}},
      {"a ctx kept past its file",
       {"globalThis.kept = ctx; globalThis.read = ctx; read.kind(0); kept.fileText; return 1",
        "@next",
        "return [Object.keys(kept).length, kept.fileText, kept.filePath, __err(() => "
        "kept.kind(0)), "
        "__err(() => kept.text(1)), kept.kind === ctx.kind, kept.fileText === ctx.fileText, "
        "read.kind === kept.kind, ctx.fileText, describe(kept).length]",
        "ctx.report(0); return [__err(() => kept.report(0)), __err(() => kept.loc(0)), "
        "ctx.loc(0)]"}},
      {"a ctx kept unread to the end",
       {"globalThis.unread = ctx; return 1", "@next", "globalThis.unread2 = ctx; return 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode that makes members up front is the reference, so no expected text is written out.
    // Each mode gets a fresh harness, which keeps one run's changes to globals and prototypes out
    // of the other.
    const std::string eager = run_case(c, false);
    EXPECT_EQ(run_case(c, true), eager);
  }
}

TEST(CtxLazy, NothingOfOneCallsMembersReachesTheNext) {
  // Two handler calls on one file: what the first does to its members, read or unread, and
  // what the second sees, made up front or on first read alike.
  struct Step {
    const char* name;
    const char* first;
    const char* second;
    // The JSON text of what `second` returns, in which an `undefined` array element appears as
    // null: `[undefined, false]` is seen as "[null,false]".
    const char* seen;
  };
  // Each step changes or keeps a member in the first call and looks for traces in the second. A
  // function object shared by two calls would carry over its marks, its deleted `length` or its
  // frozen state. The `today` step goes through the property descriptor, because reading
  // `ctx.today` gives the value and not the getter function being compared.
  const Step steps[] = {
      {"a property set on a read member", "ctx.kind.mark = 1; return ctx.kind.mark",
       "return [ctx.kind.mark, Object.getOwnPropertyNames(ctx.kind).includes('mark')]",
       "[null,false]"},
      {"a property set on a member read only then",
       "ctx.report.mark = 1; ctx.querySubtree.mark = 2; return 1",
       "return [ctx.report.mark, ctx.querySubtree.mark]", "[null,null]"},
      {"a kept ctx, one member read", "globalThis.first = ctx; first.kind(0); return 1",
       "return [first.kind === ctx.kind, first.text === ctx.text, first.loc === ctx.loc, "
       "first.emitFact === ctx.emitFact, __err(() => first.kind(0)).slice(0, 9)]",
       "[false,false,false,false,\"TypeError\"]"},
      {"a member's name and length redefined, deleted, added to",
       "Object.defineProperty(ctx.text, 'name', { value: 'x' }); delete ctx.line.length;"
       "delete ctx.loc.name; ctx.loc.extra = 'y'; Object.preventExtensions(ctx.column); return 1",
       "return [ctx.text.name, ctx.line.length, Reflect.ownKeys(ctx.line), "
       "Reflect.ownKeys(ctx.loc),"
       "Object.getOwnPropertyDescriptor(ctx.loc, 'name'), Object.isExtensible(ctx.column)]",
       "[\"text\",1,[\"length\",\"name\"],[\"length\",\"name\"],"
       "{\"value\":\"loc\",\"writable\":false,\"enumerable\":false,\"configurable\":true},true]"},
      {"a member frozen, its prototype changed",
       "Object.freeze(ctx.line);"
       "Object.setPrototypeOf(ctx.column, null); return 1",
       "return [Object.isFrozen(ctx.line), Object.getPrototypeOf(ctx.column) === "
       "Function.prototype]",
       "[false,true]"},
      {"the getter of today",
       "const g = Object.getOwnPropertyDescriptor(ctx, 'today').get;"
       "g.mark = 1; globalThis.g = g; return 1",
       "const g = Object.getOwnPropertyDescriptor(ctx, 'today').get;"
       "return [g === globalThis.g, g.mark, ctx.today]",
       "[false,null,\"2024-05-06\"]"},
  };
  // Both modes are held to the same written answers, so a mistake common to both shows up here,
  // which comparing one mode with the other could not reveal.
  for (const bool lazy : {true, false}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.name) + (lazy ? ", lazy" : ", up front"));
      HarnessOptions options;
      options.lazy_members = lazy;
      // A new harness for each step, because several steps leave values on `globalThis`.
      Harness h("let a = 1;\nfoo(a);\n", options);
      // A first body that fails would leave nothing for the second to detect, so the test stops
      // there instead of passing on an untouched member.
      ASSERT_NE(h.eval(step.first).substr(0, 6), "FAILED");
      EXPECT_EQ(h.eval(step.second), step.seen);
    }
  }
}

// Counts the owners of the node table to see when code is made. The code of members such as `kind`
// and `text` holds a share of the table, so the count rises by one for each such member whose code
// exists. A member whose code does not hold the table, as with `emitFact`, could not be observed
// this way.
TEST(CtxLazy, AMembersCodeIsMadeWhenFirstCalled) {
  // A function member holds nothing of the host: its code over the host is made when a rule
  // first calls the member, once for all of the builder's objects, and goes with the builder.
  Harness lazy("x;\n");
  HarnessOptions up_front_options;
  up_front_options.lazy_members = false;
  Harness up_front("x;\n", up_front_options);
  // One call on each harness builds a `ctx` before the count is taken, so the base already
  // includes whatever building one needs.
  ASSERT_EQ(lazy.eval("return 1"), "1");
  ASSERT_EQ(up_front.eval("return 1"), "1");
  const long unread = lazy.host().nodes.use_count();
  // Equal counts show that making the members up front creates their function objects without the
  // code over the host.
  EXPECT_EQ(up_front.host().nodes.use_count(), unread);
  EXPECT_EQ(lazy.eval("return [ctx.kind(0), ctx.kind(0)]"), "[\"program\",\"program\"]");
  // Two calls of `ctx.kind` add one share, not two, because the second call reuses the code made
  // by the first.
  EXPECT_EQ(lazy.host().nodes.use_count(), unread + 1);
  EXPECT_EQ(lazy.eval("globalThis.kept = [ctx.loc, ctx.children]; return [ctx.kind(0), "
                      "ctx.text(0)]"),
            "[\"program\",\"x;\\n\"]");
  // This was a new handler call with a new `ctx`. `kind` reused its earlier code and added 0,
  // `loc` and `children` were read but not called and added 0, and `text` was called for the first
  // time and added 1, which gives `unread + 2`.
  EXPECT_EQ(lazy.host().nodes.use_count(), unread + 2);
  // A call that reads nothing makes nothing, and the code made stays with the builder.
  EXPECT_EQ(lazy.eval("return 1"), "1");
  EXPECT_EQ(lazy.host().nodes.use_count(), unread + 2);
  // A weak pointer, because a shared one held by the test would itself keep the table alive and
  // `expired()` could not become true.
  const std::weak_ptr<NodeTable> table = lazy.host().nodes;
  lazy.next_file("y;\n");
  // The functions stored in `globalThis.kept` still exist at this point, so expiry also shows that
  // a function kept by rule code does not hold on to the old file's node table.
  EXPECT_TRUE(table.expired());
}

}  // namespace
}  // namespace ostrivel::js
