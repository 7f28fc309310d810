#include "js/handler_call.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "js/interrupt.h"
#include "js/memory_ceiling.h"

namespace ostrivel::js {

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

std::string_view handler_name(Handler handler) {
  return handler == Handler::kCheck ? "check" : "reduce";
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

// The factories of the calls, by handler and by the number of decimal digits of a rule's
// index (an index has at most 10): a call's `(` must stand at the column the call script has
// it, which moves with the digits, and a column is fixed when the text is compiled. So one text
// is compiled per handler and digit count, when a rule first needs it, and each rule's call is
// made by calling its factory, not by compiling a text of its own: at most 20 compiles a
// sandbox, whatever the number of rules.
using CallFactories = std::array<std::array<Value, 10>, 2>;

// The calls of one rule's handlers over `holder` (which holds them as `check` and `reduce`),
// by `Handler`. False with the exception pending when the engine refuses.
bool make_calls(JSContext* ctx, uint32_t index, JSValueConst holder, CallFactories& factories,
                std::array<Value, 2>& calls) {
  const size_t digits = digit_count(index);
  for (const Handler handler : {Handler::kCheck, Handler::kReduce}) {
    const auto which = static_cast<size_t>(handler);
    Value& factory = factories[which][digits - 1];
    if (factory.context() == nullptr) {
      auto made = eval_script(ctx, call_text(handler_name(handler), digits));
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
    calls[which] = std::move(call);
  }
  return true;
}

// Whether `value` is a function compiled in one of the program's built-in modules (whose names
// start "ostrivel/"; no rule's module or script is named so): a bound function, a proxy or a
// native function has no compiled code of its own. `origin` is the engine's getter of where a
// function was compiled (`Sandbox::function_origin`), so no rule code runs. Nothing, with the
// exception pending, when the engine fails.
std::optional<bool> compiled_in_builtin_module(JSContext* ctx, const Value& origin,
                                               JSValueConst value) {
  if (origin.context() == nullptr || !JS_IsFunction(ctx, value)) return false;
  Value name(ctx, JS_Call(ctx, origin.get(), value, 0, nullptr));
  if (name.is_exception()) return std::nullopt;
  if (!JS_IsString(name.get())) return false;
  size_t length = 0;
  const char* text = JS_ToCStringLen(ctx, &length, name.get());
  if (text == nullptr) return std::nullopt;
  const bool builtin = std::string_view(text, length).starts_with("ostrivel/");
  JS_FreeCString(ctx, text);
  return builtin;
}

bool lock_handlers(JSContext* ctx, const Value& origin, std::vector<RuleHandlers::Rule>& out) {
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
  CallFactories factories;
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
    RuleHandlers::Rule made;
    made.index = index;
    for (const char* handler : {"check", "reduce"}) {
      Value value(ctx, JS_GetPropertyStr(ctx, rule.get(), handler));
      if (value.is_exception()) return false;
      if (std::string_view(handler) == "reduce") {
        const std::optional<bool> builtin = compiled_in_builtin_module(ctx, origin, value.get());
        if (!builtin) return false;
        made.builtin_reduce = *builtin;
      }
      if (JS_DefinePropertyValueStr(ctx, holder.get(), handler, value.release(), 0) < 0) {
        return false;
      }
    }
    if (!make_calls(ctx, index, holder.get(), factories, made.calls)) return false;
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
  if (!lock_handlers(ctx, sandbox.function_origin(), rules)) return Unexpected(exception_text(ctx));
  auto name = std::make_unique<Atom>(ctx, "ctx");
  if (name->get() == JS_ATOM_NULL) return Unexpected(exception_text(ctx));
  RuleHandlers& handlers = sandbox.rule_handlers();
  handlers.rules_ = std::move(rules);
  handlers.ctx_name_ = std::move(name);
  return {};
}

bool reduce_is_builtin(const Sandbox& sandbox, uint32_t index) {
  const RuleHandlers::Rule* rule = sandbox.rule_handlers().find(index);
  return rule != nullptr && rule->builtin_reduce;
}

void begin_handler_call(Sandbox& sandbox, Duration timeout) {
  arm_call_deadline(sandbox.interrupt(), timeout);
  begin_handler_arguments(sandbox.runtime());
}

namespace {

// The failure of handler `handler` ("check", "reduce") that returned `result`, when it is a
// pending promise (nothing settles it once the call has ended), a rejected one (a failure
// nobody would see) or a generator object (a body that never runs); nothing for every other
// value, a promise already fulfilled included.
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

// Makes `value` the global `ctx`; the engine's failure when the assignment fails.
std::optional<EvalFailure> set_ctx_global(Sandbox& sandbox, JSValueConst value) {
  JSContext* ctx = sandbox.context();
  const JSAtom name = sandbox.rule_handlers().ctx_name();
  Value copy = Value::dup(ctx, value);
  if (name == JS_ATOM_NULL) {
    if (!set_global(ctx, "ctx", std::move(copy))) return exception_text(ctx);
    return std::nullopt;
  }
  Value global(ctx, JS_GetGlobalObject(ctx));
  if (JS_SetProperty(ctx, global.get(), name, copy.release()) < 0) return exception_text(ctx);
  return std::nullopt;
}

// Drops every job the sandbox holds, unrun (what a handler call queued: promise reactions, the
// continuation of an `await`), and with them whatever they hold.
void drop_pending_jobs(Sandbox& sandbox) { JS_DropPendingJobs(sandbox.runtime()); }

// Calls rule `index`'s `handler` with `args`; the failure, or nothing.
std::optional<EvalFailure> call_rule(Sandbox& sandbox, Handler handler, uint32_t index,
                                     const HandlerArgs& args) {
  const RuleHandlers::Rule* rule = sandbox.rule_handlers().find(index);
  if (rule == nullptr) {
    return EvalFailure{EvalFailure::Engine{
        fmt::format("the config's rules hold no rule at index {} with handlers", index)}};
  }
  JSContext* ctx = sandbox.context();
  JSValueConst argv[] = {args.ctx.get(), args.m.get()};
  const int argc = handler == Handler::kCheck ? 2 : 1;
  Value result(ctx, JS_Call(ctx, rule->calls[static_cast<size_t>(handler)].get(), rule->entry.get(),
                            argc, argv));
  if (result.is_exception()) return exception_text(ctx);
  return lost_work(ctx, result.get(), handler_name(handler));
}

}  // namespace

std::optional<JsError> end_handler_call(Sandbox& sandbox, Handler handler, uint32_t index,
                                        Result<HandlerArgs, EvalFailure> args, Duration timeout) {
  std::optional<JsError> failure;
  if (args) note_handler_arguments(sandbox.runtime());
  if (!args) {
    failure = classify_eval_error(sandbox, args.error(), timeout);
  } else if (auto set = set_ctx_global(sandbox, args->ctx.get())) {
    failure = classify_eval_error(sandbox, *set, timeout);
  } else if (auto done = run_evaluation(
                 sandbox, [&] { return call_rule(sandbox, handler, index, *args); }, timeout);
             !done) {
    failure = std::move(done).error();
  }
  drop_pending_jobs(sandbox);
  // The arguments go now, before the call's end is measured: what they leave behind (a `ctx`
  // that rule code keeps, a cycle through `m`) counts as held at the next call's start.
  if (args) {
    args->ctx = Value();
    args->m = Value();
  }
  end_handler_arguments(sandbox.runtime());
  clear_call_deadline(sandbox.interrupt());
  return failure;
}

std::optional<JsError> end_handler_call(Sandbox& sandbox, Handler handler, uint32_t index,
                                        Result<Value, EvalFailure> ctx, Duration timeout) {
  using Args = Result<HandlerArgs, EvalFailure>;
  return end_handler_call(
      sandbox, handler, index,
      ctx ? Args(HandlerArgs{std::move(*ctx), Value()}) : Args(Unexpected(std::move(ctx).error())),
      timeout);
}

}  // namespace ostrivel::js
