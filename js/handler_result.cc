#include "js/handler_result.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrivel::js {

std::optional<EvalFailure> lost_work(JSContext* ctx, JSValueConst result,
                                     std::string_view handler) {
  if (JS_IsGeneratorObject(result)) {
    return EvalFailure{EvalFailure::Unsettled{
        fmt::format("`{}` returned a generator object: the generator's body never runs", handler),
        fmt::format("handlers are synchronous: remove the `*` from `{}`", handler), std::nullopt}};
  }
  if (!JS_IsPromise(result)) return std::nullopt;
  switch (JS_PromiseState(ctx, result)) {
    case JS_PROMISE_FULFILLED:
      return std::nullopt;
    case JS_PROMISE_PENDING:
      return EvalFailure{EvalFailure::Unsettled{
          fmt::format("`{}` returned a promise still pending when the call ended: nothing awaits "
                      "what a handler returns, and whatever was to settle the promise never runs",
                      handler),
          fmt::format("handlers are synchronous: do the work in `{}` itself, with no `async`, "
                      "`await` or promise",
                      handler),
          std::nullopt}};
    case JS_PROMISE_REJECTED:
      break;
  }
  JS_Throw(ctx, JS_PromiseResult(ctx, result));
  EvalFailure reason = exception_text(ctx);
  EvalFailure::Unsettled out{
      fmt::format("`{}` returned a rejected promise", handler),
      fmt::format("handlers are synchronous: remove `async` from `{}` and throw instead", handler),
      std::nullopt};
  // The engine failing to read the reason is that failure.
  if (auto* caught = std::get_if<EvalFailure::Caught>(&reason.value)) {
    out.reason = std::move(*caught);
  } else {
    return reason;
  }
  return EvalFailure{std::move(out)};
}

namespace {

// Makes `object[name]` non-configurable and, as a data property, non-writable; nothing when
// `object` is no object or lacks the property. False with the exception pending when refused.
bool lock_member(JSContext* ctx, JSValueConst object, JSAtom name) {
  if (!JS_IsObject(object)) return true;
  JSPropertyDescriptor desc;
  const int has = JS_GetOwnProperty(ctx, &desc, object, name);
  if (has <= 0) return has == 0;
  const bool accessor = (desc.flags & JS_PROP_GETSET) != 0;
  JS_FreeValue(ctx, desc.value);
  JS_FreeValue(ctx, desc.getter);
  JS_FreeValue(ctx, desc.setter);
  const int flags =
      JS_PROP_HAS_CONFIGURABLE | (accessor ? 0 : JS_PROP_HAS_WRITABLE) | JS_PROP_THROW;
  return JS_DefineProperty(ctx, object, name, JS_UNDEFINED, JS_UNDEFINED, JS_UNDEFINED, flags) >= 0;
}

bool lock_member(JSContext* ctx, JSValueConst object, std::string_view name) {
  Atom atom(ctx, name);
  return atom.get() != JS_ATOM_NULL && lock_member(ctx, object, atom.get());
}

// The elements of `rules` (an array), by index in ascending order: only those it has, however
// long it says it is. False with the exception pending when listing or reading one throws.
bool for_each_rule(JSContext* ctx, JSValueConst rules,
                   const std::function<bool(uint32_t, JSAtom, Value)>& each) {
  JSPropertyEnum* names = nullptr;
  uint32_t count = 0;
  if (JS_GetOwnPropertyNames(ctx, &names, &count, rules, JS_GPN_STRING_MASK) < 0) return false;
  struct Free {
    JSContext* ctx;
    JSPropertyEnum* names;
    uint32_t count;
    ~Free() { JS_FreePropertyEnum(ctx, names, count); }
  } free{ctx, names, count};
  std::vector<std::pair<uint32_t, JSAtom>> indices;
  for (uint32_t i = 0; i < count; ++i) {
    Value key(ctx, JS_AtomToValue(ctx, names[i].atom));
    if (key.is_exception()) return false;
    // An array index: the canonical text of a number below 2^32 - 1.
    size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, key.get());
    if (text == nullptr) return false;
    const std::string_view digits(text, length);
    uint64_t index = 0;
    bool is_index = !digits.empty() && digits.size() <= 10 && (digits == "0" || digits[0] != '0');
    for (const char c : digits) {
      is_index = is_index && c >= '0' && c <= '9';
      index = index * 10 + static_cast<uint64_t>(c - '0');
    }
    JS_FreeCString(ctx, text);
    if (is_index && index < 0xFFFFFFFFull) {
      indices.emplace_back(static_cast<uint32_t>(index), names[i].atom);
    }
  }
  std::sort(indices.begin(), indices.end());
  for (const auto& [index, name] : indices) {
    Value rule(ctx, JS_GetProperty(ctx, rules, name));
    if (rule.is_exception() || !each(index, name, std::move(rule))) return false;
  }
  return true;
}

// The text of the call of handler `name` of a rule whose index has `digits` decimal digits: a
// function of a holder `h` of the handler giving an object whose method `f` calls `h[name]`
// through `super`, so with `f`'s own `this`, and with its arguments `c` (and `m` for `check`). A
// stack line gives the column of a frame's call, its `(`: it stands where the call script
// "globalThis.__ostrivelConfig.rules[i].name(" has it, the spaces making up for the shorter
// callee, and the holder is named on the next line.
std::string call_text(std::string_view name, size_t digits) {
  const bool check = name == "check";
  const std::string head = check ? "((h) => ({ f(c, m) { return" : "((h) => ({ f(c) { return";
  const std::string call = "super." + std::string(name) + "(";
  constexpr size_t kScriptHead = std::string_view("globalThis.__ostrivelConfig.rules[").size();
  // The column of the script's `(`, less one: its head, the digits, "].", the name.
  const size_t column = kScriptHead + digits + 2 + name.size();
  std::string text = head;
  text.append(column - head.size() - (call.size() - 1), ' ');
  text += call;
  text += check ? "c, m) },\n__proto__: h }))" : "c) },\n__proto__: h }))";
  return text;
}

size_t digit_count(uint32_t index) {
  size_t digits = 1;
  for (uint32_t rest = index; rest >= 10; rest /= 10) ++digits;
  return digits;
}

// The calls of one rule's handlers over `holder` (which holds them as `check` and `reduce`),
// with `factories` the functions of `call_text` by handler and number of digits, made when
// first needed. False with the exception pending when the engine refuses.
bool make_calls(JSContext* ctx, uint32_t index, JSValueConst holder,
                std::array<std::array<Value, 10>, 2>& factories, Value& check, Value& reduce) {
  const size_t digits = digit_count(index);
  for (const bool is_check : {true, false}) {
    Value& factory = factories[is_check ? 0 : 1][digits - 1];
    if (factory.context() == nullptr) {
      auto made = eval_script(ctx, call_text(is_check ? "check" : "reduce", digits));
      if (!made) {
        // `eval_script` took the exception out to read it: an engine failure.
        JS_ThrowInternalError(ctx, "the call of a rule's handler does not compile");
        return false;
      }
      factory = std::move(*made);
    }
    JSValueConst args[] = {holder};
    Value home(ctx, JS_Call(ctx, factory.get(), JS_UNDEFINED, 1, args));
    if (home.is_exception()) return false;
    Value call(ctx, JS_GetPropertyStr(ctx, home.get(), "f"));
    // Named as the frame of an evaluated script, so a stack reads as the script's would.
    if (call.is_exception() ||
        JS_DefinePropertyValueStr(ctx, call.get(), "name", JS_NewString(ctx, "<eval>"),
                                  JS_PROP_CONFIGURABLE) < 0) {
      return false;
    }
    (is_check ? check : reduce) = std::move(call);
  }
  return true;
}

bool lock_handlers(JSContext* ctx, std::vector<RuleHandlers::Rule>& out) {
  Value global(ctx, JS_GetGlobalObject(ctx));
  if (!lock_member(ctx, global.get(), "__ostrivelConfig")) return false;
  Value config(ctx, JS_GetPropertyStr(ctx, global.get(), "__ostrivelConfig"));
  if (config.is_exception()) return false;
  if (!lock_member(ctx, config.get(), "rules")) return false;
  if (!JS_IsObject(config.get())) return true;
  Value rules(ctx, JS_GetPropertyStr(ctx, config.get(), "rules"));
  if (rules.is_exception()) return false;
  const int is_array = JS_IsArray(ctx, rules.get());
  if (is_array <= 0) return is_array == 0;
  std::array<std::array<Value, 10>, 2> factories;
  return for_each_rule(ctx, rules.get(), [&](uint32_t index, JSAtom name, Value rule) {
    if (!lock_member(ctx, rules.get(), name) || !lock_member(ctx, rule.get(), "check") ||
        !lock_member(ctx, rule.get(), "reduce")) {
      return false;
    }
    if (!JS_IsObject(rule.get())) return true;
    // Read once, here: an inherited handler is the prototype's of now, and a getter runs
    // once, its value the handler for the sandbox's life.
    Value holder(ctx, JS_NewObjectProto(ctx, JS_NULL));
    if (holder.is_exception()) return false;
    for (const char* handler : {"check", "reduce"}) {
      Value value(ctx, JS_GetPropertyStr(ctx, rule.get(), handler));
      if (value.is_exception() ||
          JS_DefinePropertyValueStr(ctx, holder.get(), handler, value.release(), 0) < 0) {
        return false;
      }
    }
    RuleHandlers::Rule made;
    made.index = index;
    if (!make_calls(ctx, index, holder.get(), factories, made.check, made.reduce)) return false;
    made.entry = std::move(rule);
    out.push_back(std::move(made));
    return true;
  });
}

}  // namespace

const RuleHandlers::Rule* RuleHandlers::find(uint32_t index) const {
  if (index < rules_.size() && rules_[index].index == index) return &rules_[index];
  const auto at = std::lower_bound(rules_.begin(), rules_.end(), index,
                                   [](const Rule& rule, uint32_t i) { return rule.index < i; });
  return at != rules_.end() && at->index == index ? &*at : nullptr;
}

Result<void, EvalFailure> lock_rule_handlers(Sandbox& sandbox) {
  JSContext* ctx = sandbox.context();
  std::vector<RuleHandlers::Rule> rules;
  if (!lock_handlers(ctx, rules)) return Unexpected(exception_text(ctx));
  sandbox.rule_handlers().rules_ = std::move(rules);
  return {};
}

namespace {

// Calls `call` (one of a rule's) with the rule's entry as `this`; the failure, or nothing.
std::optional<EvalFailure> call_rule(JSContext* ctx, JSValueConst call, JSValueConst entry,
                                     std::span<JSValueConst> args, std::string_view handler) {
  Value result(ctx, JS_Call(ctx, call, entry, static_cast<int>(args.size()), args.data()));
  if (result.is_exception()) return exception_text(ctx);
  return lost_work(ctx, result.get(), handler);
}

EvalFailure no_rule(uint32_t index) {
  return EvalFailure{EvalFailure::Engine{
      fmt::format("the config's rules hold no rule at index {} with handlers", index)}};
}

}  // namespace

Result<void, EvalFailure> set_call_ctx(Sandbox& sandbox, Value value) {
  JSContext* ctx = sandbox.context();
  sandbox.rule_handlers().ctx_ = Value::dup(ctx, value.get());
  return set_ctx_global(ctx, std::move(value));
}

std::optional<EvalFailure> call_check_handler(Sandbox& sandbox, uint32_t index, JSValueConst m) {
  const RuleHandlers& handlers = sandbox.rule_handlers();
  const RuleHandlers::Rule* rule = handlers.find(index);
  if (rule == nullptr) return no_rule(index);
  JSValueConst args[] = {handlers.ctx(), m};
  return call_rule(sandbox.context(), rule->check.get(), rule->entry.get(), args, "check");
}

Result<void, JsError> call_reduce_handler(Sandbox& sandbox, uint32_t index,
                                          Duration armed_timeout) {
  return run_evaluation(
      sandbox,
      [&]() -> std::optional<EvalFailure> {
        const RuleHandlers& handlers = sandbox.rule_handlers();
        const RuleHandlers::Rule* rule = handlers.find(index);
        if (rule == nullptr) return no_rule(index);
        JSValueConst args[] = {handlers.ctx()};
        return call_rule(sandbox.context(), rule->reduce.get(), rule->entry.get(), args, "reduce");
      },
      armed_timeout);
}

void drop_pending_jobs(Sandbox& sandbox) { JS_DropPendingJobs(sandbox.runtime()); }

}  // namespace ostrivel::js
