// Smoke tests of the pinned third-party libraries: each one builds, links and does its job.
#include <blake3.h>
#include <gtest/gtest.h>
#include <quickjs.h>
#include <tree_sitter/api.h>

#include <cstring>
#include <string>
#include <thread>

extern "C" {
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
}

namespace {

struct GrammarCase {
  const char* name;
  const TSLanguage* (*language)();
  uint32_t abi;
  const char* source;
  const char* root_kind;
};

TEST(ThirdParty, GrammarsParseAndReportTheirAbi) {
  const GrammarCase cases[] = {
      {"javascript", tree_sitter_javascript, 15, "const a = 1;\n", "program"},
      {"typescript", tree_sitter_typescript, 14, "let a: number = 1;\n", "program"},
      {"tsx", tree_sitter_tsx, 14, "const e = <div a={1} />;\n", "program"},
      {"python", tree_sitter_python, 15, "def f(x=[]):\n    return x\n", "module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TSLanguage* language = c.language();
    EXPECT_EQ(ts_language_abi_version(language), c.abi);
    TSParser* parser = ts_parser_new();
    ASSERT_TRUE(ts_parser_set_language(parser, language));
    TSTree* tree = ts_parser_parse_string(parser, nullptr, c.source, std::strlen(c.source));
    ASSERT_NE(tree, nullptr);
    TSNode root = ts_tree_root_node(tree);
    EXPECT_STREQ(ts_node_type(root), c.root_kind);
    EXPECT_FALSE(ts_node_has_error(root));
    ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
}

TEST(ThirdParty, QuickJsEvaluatesInARawContext) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContextRaw(rt);
  JS_AddIntrinsicBaseObjects(ctx);
  JS_AddIntrinsicBigInt(ctx);
  JS_AddIntrinsicEval(ctx);
  const char code[] = "[1, 2, 3].map(x => x * 2).join('-') + ':' + String(2n ** 64n)";
  JSValue v = JS_Eval(ctx, code, sizeof code - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(v));
  const char* s = JS_ToCString(ctx, v);
  EXPECT_STREQ(s, "2-4-6:18446744073709551616");
  JS_FreeCString(ctx, s);
  JS_FreeValue(ctx, v);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

// A long native loop of the engine polls the interrupt handler on its way: a handler that says
// stop from its second call on stops each of these single calls, which poll once before they
// start (the first call) and, without polls of their own, never again.
TEST(ThirdParty, QuickJsLongNativeLoopsPollTheInterruptHandler) {
  const char* scripts[] = {
      "'a'.repeat(2e5).indexOf('a'.repeat(2e3) + 'b')",
      "'a'.repeat(2e5).lastIndexOf('a'.repeat(2e3) + 'b')",
      "'a'.repeat(2e5).includes('a'.repeat(2e3) + 'b')",
      "'a'.repeat(2e5).split('a'.repeat(2e3) + 'b')",
      "'a'.repeat(2e5).replaceAll('a'.repeat(2e3) + 'b', '')",
      "BigInt('9'.repeat(3e6))",
      "new Array(3e5).fill('x').indexOf('y')",
      "new Array(3e5).fill('x').lastIndexOf('y')",
      "new Array(3e5).fill('x').includes('y')",
      "JSON.stringify(new Array(3e5).fill({ a: [1] }))",
      "JSON.parse('[' + '[1],'.repeat(3e5) + '1]')",
      "'a'.repeat(3e5)[Symbol.iterator]().drop(1e9).next()",
      "Array.from('a'.repeat(3e5))",
      "new Set('a'.repeat(3e5))",
      "Array.prototype.join.call({ length: 3e5 }, '')",
      "new Float64Array(3e5).join()",
      "'\\u1e9b\\u0323\\uac00'.repeat(1e5).normalize('NFKD')",
      "'\\u1e9b\\u0323\\uac00'.repeat(1e5).localeCompare('x')",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    JSRuntime* rt = JS_NewRuntime();
    JS_SetMemoryLimit(rt, 256u << 20);
    int calls = 0;
    JS_SetInterruptHandler(
        rt, [](JSRuntime*, void* opaque) { return ++*static_cast<int*>(opaque) >= 2 ? 1 : 0; },
        &calls);
    JSContext* ctx = JS_NewContext(rt);
    const std::string code = std::string("const r = ") + script + "; 0";
    JSValue v = JS_Eval(ctx, code.c_str(), code.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    JSValue error = JS_IsException(v) ? JS_GetException(ctx) : JS_NewString(ctx, "no error");
    const char* text = JS_ToCString(ctx, error);
    EXPECT_STREQ(text, "InternalError: interrupted");
    JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, error);
    JS_FreeValue(ctx, v);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
  }
}

// Another thread may have the context poll at its next branch or call, however far its counter
// is from the next poll.
TEST(ThirdParty, QuickJsPollsWhenAskedTo) {
  JSRuntime* rt = JS_NewRuntime();
  int calls = 0;
  JS_SetInterruptHandler(
      rt,
      [](JSRuntime*, void* opaque) {
        ++*static_cast<int*>(opaque);
        return 0;
      },
      &calls);
  JSContext* ctx = JS_NewContext(rt);
  const char code[] = "for (let i = 0; i < 3; i++) Math.abs(i);";
  JSValue v = JS_Eval(ctx, code, sizeof code - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  JS_FreeValue(ctx, v);
  EXPECT_EQ(calls, 1);
  std::thread([ctx] { JS_RequestInterrupt(ctx); }).join();
  v = JS_Eval(ctx, code, sizeof code - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  JS_FreeValue(ctx, v);
  EXPECT_EQ(calls, 2);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

TEST(ThirdParty, Blake3MatchesThePublishedVector) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, "abc", 3);
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  std::string hex;
  for (uint8_t b : out) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  EXPECT_EQ(hex, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

}  // namespace
