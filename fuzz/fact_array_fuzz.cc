// The objects `ctx.facts` makes without a text: for facts whose stored text is one JSON object
// (one per line of the input, emitted by files that change every other line), the array must be
// what parsing the text of them all gives, member for member, down to -0 and property order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "js/reduce_ctx.h"
#include "js/sandbox.h"
#include "js/testing_script.h"
#include "tests/testing/same_value.h"

namespace {

using namespace ostrivel::js;
using ostrivel::js::testing::evaluate_script;

Sandbox& sandbox() {
  static Sandbox* made = [] {
    auto sandbox =
        create_sandbox({}, start_run_budget(Duration{86400, 0}), ModuleSource{"/", {}, {}, {}});
    if (!sandbox) __builtin_trap();
    auto* kept = new Sandbox(std::move(*sandbox));
    if (!evaluate_script(*kept, ostrivel::testing::kSameValueScript, Duration{86400, 0}))
      __builtin_trap();
    return kept;
  }();
  return *made;
}

// Drops a pending exception.
void clear_exception(JSContext* ctx) { JS_FreeValue(ctx, JS_GetException(ctx)); }

// Whether the text is one JSON object, as a stored fact's is.
bool one_object(JSContext* ctx, std::string_view text) {
  const std::string copy(text);
  const JSValue parsed = JS_ParseJSON(ctx, copy.c_str(), copy.size(), "<input>");
  if (JS_IsException(parsed)) {
    clear_exception(ctx);
    return false;
  }
  const bool object = JS_IsObject(parsed) && !JS_IsArray(ctx, parsed);
  JS_FreeValue(ctx, parsed);
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sandbox& box = sandbox();
  JSContext* ctx = box.context();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view files[] = {"src/a.ts", "q\"b\\c\t\x01.ts", "src/\xc3\xa9.ts"};
  std::vector<ReduceFact> facts;
  std::string text = "[";
  size_t line = 0;
  for (size_t at = 0; at <= input.size() && facts.size() < 64; ++line) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view json = input.substr(at, end - at);
    at = end + 1;
    if (!one_object(ctx, json)) continue;
    const std::string_view file = files[(line / 2) % 3];
    if (text.size() > 1) text += ',';
    append_fact_text(text, file, json);
    facts.push_back({"k", std::string(file), std::string(json)});
  }
  text += ']';
  const JSValue native = fact_array(ctx, ReduceFactList(std::move(facts)), "k");
  if (JS_IsException(native)) clear_exception(ctx);
  const JSValue parsed = JS_ParseJSON(ctx, text.c_str(), text.size(), "<input>");
  if (JS_IsException(parsed)) clear_exception(ctx);
  if (JS_IsException(native) != JS_IsException(parsed)) __builtin_trap();
  if (JS_IsException(native)) return 0;
  const JSValue global = JS_GetGlobalObject(ctx);
  const bool set = JS_SetPropertyStr(ctx, global, "native", native) >= 0 &&
                   JS_SetPropertyStr(ctx, global, "parsed", parsed) >= 0;
  JS_FreeValue(ctx, global);
  if (!set) __builtin_trap();
  auto verdict = evaluate_script_text(box, "String(same(native, parsed))", Duration{86400, 0});
  if (!verdict || *verdict != "true") __builtin_trap();
  JS_RunGC(JS_GetRuntime(ctx));
  return 0;
}
