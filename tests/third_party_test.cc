// Smoke tests of the pinned third-party libraries: each one builds, links and does its job.
#include <blake3.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <quickjs.h>
#include <tree_sitter/api.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

// Texts the grammars cannot all read: each parsed by every grammar, then mangled.
const char* const kRecoverySeeds[] = {
    ("import { a, type B } from './a'\nexport type * from './x'\n"
     "class C<T> { accessor x = 1; #p?: T\n"
     "  m(this: C<T>, ...r: readonly [a: T]) { return <T,>(v: T) => v satisfies T } }\n"
     "enum E { A = 1 << 2, B = A | 3 }\nexport default function* g() { yield* [1, 2] }\n"),
    ("const el = <div className={a ? 'b' : `c${d}`} {...rest}>text {x}</div>;\n"
     "for await (const [k, v] of map) { if (k in o) continue; else label: break label }\n"
     "let re = /[a-z]+\\/(?<n>\\d)/giu, n = 0x1f_ffn ?? a?.b?.[c]?.(d);\n"),
    ("def f(x: int = [], *args, **kw) -> dict[str, int]:\n    with open(p) as h, lock:\n"
     "        return {k: v for k, v in kw.items() if k not in args}\n"
     "@decorator(1)\nclass K(Base, metaclass=M):\n    async def m(self):\n        await x\n"
     "match point:\n    case Point(x=0, y=0) | None:\n        print(f\"{x!r:>10}\")\n"),
    ("function (a, { b = 1, ...c }) {\n  try { throw new Error() } catch { } finally {\n"
     "  switch (a) { case 1: default: } }\n  return a ? b : c ? d : e\n"),
};

// Calls `each` with every seed and 40 manglings of it (characters dropped, punctuation put in,
// pieces repeated), the same texts on every run.
template <class Each>
void for_each_mangled_seed(Each&& each) {
  uint64_t random = 0x9E3779B97F4A7C15ULL;
  auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  const char inserted[] = "{}()[];:,.<>=+-*/'\"`\n @#?!";
  for (const char* seed : kRecoverySeeds) {
    for (int variant = 0; variant <= 40; variant++) {
      std::string text = seed;
      for (int op = 0; variant > 0 && op < 1 + variant % 3; op++) {
        size_t at = next() % (text.size() + 1);
        switch (next() % 3) {
          case 0:
            if (at < text.size()) text.erase(at, 1);
            break;
          case 1:
            text.insert(at, 1, inserted[next() % (sizeof inserted - 1)]);
            break;
          default: {
            // One call a line: the order of a call's arguments is the compiler's choice.
            const size_t from = next() % text.size();
            const size_t length = next() % 16;
            text.insert(at, text.substr(from, length));
          }
        }
      }
      each(text);
    }
  }
}

uint64_t fnv1a(uint64_t h, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 1099511628211ULL;
  return h;
}

// A parse of `text`, or null where it took more than two million operations: error recovery
// never ends on some of the mangled texts.
TSTree* parse_text(TSParser* parser, const std::string& text) {
  struct Input {
    const std::string& text;
    int checks_left = 20000;  // one every 100 operations
  } input{text};
  TSInput read{&input,
               [](void* payload, uint32_t at, TSPoint, uint32_t* size) -> const char* {
                 const std::string& whole = static_cast<Input*>(payload)->text;
                 *size = at < whole.size() ? static_cast<uint32_t>(whole.size() - at) : 0;
                 return at < whole.size() ? whole.data() + at : "";
               },
               TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&input, [](TSParseState* state) {
                           return static_cast<Input*>(state->payload)->checks_left-- == 0;
                         }};
  TSTree* tree = ts_parser_parse_with_options(parser, nullptr, read, options);
  if (tree == nullptr) ts_parser_reset(parser);
  return tree;
}

// One digest of every tree a grammar builds of the seeds and their manglings: each tree's
// S-expression and every node's byte range, MISSING nodes marked. `with_errors` counts the trees
// that hold an error.
uint64_t recovery_digest(const TSLanguage* language, int* with_errors) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, language);
  uint64_t digest = 1469598103934665603ULL;
  *with_errors = 0;
  for_each_mangled_seed([&](const std::string& text) {
    TSTree* tree = parse_text(parser, text);
    if (tree == nullptr) {
      digest = fnv1a(digest, "stopped", 7);
      return;
    }
    TSNode root = ts_tree_root_node(tree);
    if (ts_node_has_error(root)) ++*with_errors;
    char* sexp = ts_node_string(root);
    digest = fnv1a(digest, sexp, std::strlen(sexp));
    free(sexp);
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    for (bool more = true; more;) {
      TSNode node = ts_tree_cursor_current_node(&cursor);
      uint32_t range[3] = {ts_node_start_byte(node), ts_node_end_byte(node),
                           ts_node_is_missing(node) ? 1u : 0u};
      digest = fnv1a(digest, range, sizeof range);
      if (ts_tree_cursor_goto_first_child(&cursor)) continue;
      while (!(more = ts_tree_cursor_goto_next_sibling(&cursor)) &&
             (more = ts_tree_cursor_goto_parent(&cursor))) {
      }
    }
    ts_tree_cursor_delete(&cursor);
    ts_tree_delete(tree);
  });
  ts_parser_delete(parser);
  return digest;
}

// One digest of every match the queries find in those trees, over the whole tree and over the
// root's middle named child: each match's pattern and its captures' names and byte ranges.
// `matches` counts them.
uint64_t match_digest(const TSLanguage* language, std::span<const char* const> queries,
                      int* matches) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, language);
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_set_match_limit(cursor, 65535);
  uint64_t digest = 1469598103934665603ULL;
  *matches = 0;
  std::vector<TSQuery*> compiled;
  for (const char* source : queries) {
    uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    compiled.push_back(ts_query_new(language, source, static_cast<uint32_t>(std::strlen(source)),
                                    &offset, &error));
    if (compiled.back() == nullptr)
      ADD_FAILURE() << source << ": error " << error << " at " << offset;
  }
  for_each_mangled_seed([&](const std::string& text) {
    TSTree* tree = parse_text(parser, text);
    if (tree == nullptr) return;
    TSNode root = ts_tree_root_node(tree);
    for (TSQuery* query : compiled) {
      if (query == nullptr) continue;
      for (TSNode start : {root, ts_node_named_child(root, ts_node_named_child_count(root) / 2)}) {
        if (ts_node_is_null(start)) continue;
        ts_query_cursor_exec(cursor, query, start);
        TSQueryMatch match;
        while (ts_query_cursor_next_match(cursor, &match)) {
          ++*matches;
          digest = fnv1a(digest, &match.pattern_index, sizeof match.pattern_index);
          for (uint16_t i = 0; i < match.capture_count; i++) {
            uint32_t capture[3] = {match.captures[i].index,
                                   ts_node_start_byte(match.captures[i].node),
                                   ts_node_end_byte(match.captures[i].node)};
            digest = fnv1a(digest, capture, sizeof capture);
          }
        }
      }
    }
    ts_tree_delete(tree);
  });
  for (TSQuery* query : compiled) {
    if (query != nullptr) ts_query_delete(query);
  }
  ts_query_cursor_delete(cursor);
  ts_parser_delete(parser);
  return digest;
}

// Queries of every shape the cursor treats apart: rooted and not, a wildcard root, fields and
// negated fields, anchors, quantifiers, alternations, ERROR nodes.
const char* const kScriptQueries[] = {
    ("(import_statement source: (string) @source) @stmt\n"
     "(export_statement source: (string) @source) @stmt\n(export_statement \"default\") @stmt\n"
     "(export_specifier alias: (_) @exported)\n(export_specifier !alias name: (_) @exported)"),
    "(call_expression function: (identifier) @f arguments: (arguments . (_) @first))",
    "(_ (identifier) @a . (identifier) @b)",
    "(statement_block (expression_statement)+ @e (return_statement)? @r)",
    "[(string) (template_string)] @s",
    "(member_expression object: (member_expression) @inner) @outer",
    "(ERROR) @e",
    "((comment) @c . (_) @next)",
    "(arguments (_)? @a . (_)? @b .)",
};
const char* const kPythonQueries[] = {
    "(except_clause) @clause",
    "(default_parameter value: (_) @value) @param",
    ("(function_definition name: (identifier) @n "
     "body: (block . (expression_statement (string))? @doc))"),
    "(call function: (attribute object: (identifier) @o attribute: (identifier) @a))",
    "(_ (string) @s)",
    "(ERROR) @e",
};

// The parser and the query cursor build, to the node and the capture, the trees and matches they
// built before they were taught to skip work (the parser visiting only the terminals a state
// has actions on while recovering from errors, the cursor passing over nodes where nothing can
// change): the digests below were taken from the unpatched runtime.
TEST(ThirdParty, ErrorRecoveryAndMatchingGiveWhatTheyAlwaysGave) {
  struct {
    const char* name;
    const TSLanguage* (*language)();
    std::span<const char* const> queries;
    uint64_t trees;
    uint64_t matches;
  } const cases[] = {
      {"javascript", tree_sitter_javascript, kScriptQueries, 0x684a0c82d4378535ULL,
       0x36028c94bb744cdbULL},
      {"typescript", tree_sitter_typescript, kScriptQueries, 0x01381a2edbdee5a3ULL,
       0x1b9558cadb32cdaaULL},
      {"tsx", tree_sitter_tsx, kScriptQueries, 0x2db902802eda333eULL, 0x3522cba43fe8943aULL},
      {"python", tree_sitter_python, kPythonQueries, 0x6ad68bff92213a1dULL, 0x64353ef035d5d48dULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int with_errors = 0;
    EXPECT_EQ(recovery_digest(c.language(), &with_errors), c.trees);
    // Most of the 164 texts hold errors, or the digest would say little about recovery.
    EXPECT_GT(with_errors, 140);
    int matches = 0;
    EXPECT_EQ(match_digest(c.language(), c.queries, &matches), c.matches);
    EXPECT_GT(matches, 2000);
  }
}

// A rootless pattern (a sequence of siblings with no parent node) may finish below any node, so
// the query analysis marks it non-local; an analysis that gives up on a long run of wildcards
// has not found where it finishes and must mark it so too.
TEST(ThirdParty, AnAnalysisThatGaveUpLeavesARootlessPatternNonLocal) {
  for (int wildcards : {3, 30, 800}) {
    SCOPED_TRACE(wildcards);
    std::string source = "((comment) .";
    for (int i = 0; i < wildcards; ++i) source += " (_)*";
    source += " (number))";
    uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query = ts_query_new(tree_sitter_javascript(), source.data(),
                                  static_cast<uint32_t>(source.size()), &offset, &error);
    ASSERT_NE(query, nullptr) << "error " << error << " at " << offset;
    EXPECT_FALSE(ts_query_is_pattern_rooted(query, 0));
    EXPECT_TRUE(ts_query_is_pattern_non_local(query, 0));
    ts_query_delete(query);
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

// The text of the error that evaluating `code` as a global script raises, or "no error".
std::string error_of(JSContext* ctx, const std::string& code) {
  JSValue v = JS_Eval(ctx, code.c_str(), code.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
  JSValue error = JS_IsException(v) ? JS_GetException(ctx) : JS_NewString(ctx, "no error");
  const char* text = JS_ToCString(ctx, error);
  std::string result = text != nullptr ? text : "(no text)";
  JS_FreeCString(ctx, text);
  JS_FreeValue(ctx, error);
  JS_FreeValue(ctx, v);
  return result;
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
    EXPECT_EQ(error_of(ctx, std::string("const r = ") + script + "; 0"),
              "InternalError: interrupted");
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

// A loop that builds its result in a string buffer's spare capacity allocates nothing and polls
// nowhere, so once another thread has asked for a poll its next write polls. Each call below
// allocates its result's buffer whole (the text it pads or escapes is made first, unwatched),
// and the allocator asks for a poll there, as the watch of a passed limit would; the handler
// then says stop. The script polls nowhere after the call, so a call that wrote to its end
// would leave its result and no error.
TEST(ThirdParty, QuickJsStringBufferWritesPollWhenAsked) {
  struct Watch {
    JSContext* ctx = nullptr;
    bool armed = false;
    bool asked = false;
    void allocated(size_t size) {
      if (armed && size >= (size_t{1} << 20)) {
        asked = true;
        JS_RequestInterrupt(ctx);
      }
    }
  };
  const JSMallocFunctions functions = {
      [](void*, size_t count, size_t size) { return std::calloc(count, size); },
      [](void* opaque, size_t size) {
        static_cast<Watch*>(opaque)->allocated(size);
        return std::malloc(size);
      },
      [](void*, void* ptr) { std::free(ptr); },
      [](void* opaque, void* ptr, size_t size) {
        static_cast<Watch*>(opaque)->allocated(size);
        return std::realloc(ptr, size);
      },
      [](const void* ptr) { return malloc_usable_size(const_cast<void*>(ptr)); },
  };
  const char* calls[] = {
      "escape(s)",                                    // one character at a time
      "encodeURIComponent(s)",                        //
      "'x'.padEnd(1 << 21)",                          // a fill
      "'x'.padEnd(1 << 21, 'ab')",                    // 8-bit copies
      "'\\u0100'.padEnd(1 << 21, '\\u0101\\u0102')",  // 16-bit copies
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    Watch watch;
    JSRuntime* rt = JS_NewRuntime2(&functions, &watch);
    JS_SetInterruptHandler(
        rt, [](JSRuntime*, void* opaque) { return static_cast<Watch*>(opaque)->asked ? 1 : 0; },
        &watch);
    JSContext* ctx = JS_NewContext(rt);
    watch.ctx = ctx;
    const char made[] = "globalThis.s = 'a'.repeat(1 << 21)";
    JS_FreeValue(ctx, JS_Eval(ctx, made, sizeof made - 1, "<test>", JS_EVAL_TYPE_GLOBAL));
    watch.armed = true;
    EXPECT_EQ(error_of(ctx, std::string("globalThis.r = ") + call), "InternalError: interrupted");
    EXPECT_TRUE(watch.asked);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
  }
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
