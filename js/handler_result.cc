#include "js/handler_result.h"

#include <fmt/format.h>

#include <string>
#include <utility>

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
          fmt::format("`{}` returned a promise still pending when the call ended: what an async "
                      "handler does after its first `await` never runs",
                      handler),
          fmt::format("handlers are synchronous: remove `async` and `await` from `{}`", handler),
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

Result<void, JsError> evaluate_handler_call(Sandbox& sandbox, std::string_view source,
                                            std::string_view handler, Duration armed_timeout) {
  return run_evaluation(
      sandbox,
      [&]() -> std::optional<EvalFailure> {
        auto value = eval_script(sandbox.context(), source);
        if (!value) return std::move(value).error();
        return lost_work(sandbox.context(), value->get(), handler);
      },
      armed_timeout);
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

bool lock_handlers(JSContext* ctx) {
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
  int64_t count = 0;
  if (JS_GetLength(ctx, rules.get(), &count) < 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const JSAtom index = JS_NewAtomUInt32(ctx, static_cast<uint32_t>(i));
    if (index == JS_ATOM_NULL) return false;
    const bool locked = lock_member(ctx, rules.get(), index);
    JS_FreeAtom(ctx, index);
    if (!locked) return false;
    Value rule(ctx, JS_GetPropertyInt64(ctx, rules.get(), i));
    if (rule.is_exception() || !lock_member(ctx, rule.get(), "check") ||
        !lock_member(ctx, rule.get(), "reduce")) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void, EvalFailure> lock_rule_handlers(JSContext* ctx) {
  if (!lock_handlers(ctx)) return Unexpected(exception_text(ctx));
  return {};
}

void drop_pending_jobs(Sandbox& sandbox) { JS_DropPendingJobs(sandbox.runtime()); }

}  // namespace ostrivel::js
