#include "js/sandbox.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <utility>

#include "js/binding.h"
#include "js/handler_call.h"
#include "js/interrupt_watch.h"
#include "js/memory_ceiling.h"
#include "js/stack_limit.h"

namespace ostrivel::js {
namespace {

// The prelude's text is given byte for byte: a line feed, then four lines each indented by four
// spaces and ended by a line feed, 115 bytes. Nothing reads its length; the assertion keeps an
// edit of the two literals (a line joined or re-indented) from changing the text unnoticed.
constexpr std::string_view kPrelude =
    "\n    'use strict';\n    delete Math.random;\n    delete globalThis.SharedArrayBuffer;\n"
    "    delete globalThis.Atomics;\n";
static_assert(kPrelude.size() == 115);

// What the module hooks hold; lives as long as the runtime.
struct HookState {
  ModuleSource source;
  Grammars grammars;
  // What this sandbox's loader did, unless it replays `source.recorded`.
  ModuleRecord* record;
  // Kept at creation: the engine cuts its own error texts at 255 bytes, and rule code could
  // replace the global.
  Value reference_error;
};

char* copy_for_engine(JSContext* ctx, const std::string& text) {
  auto* out = static_cast<char*>(js_malloc(ctx, text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The specifier comes with its length: one that holds a NUL byte is resolved whole.
char* normalize_hook(JSContext* ctx, const char* importer, const char* specifier_text,
                     size_t specifier_length, void* opaque) {
  auto* state = static_cast<HookState*>(opaque);
  try {
    const std::string_view specifier(specifier_text, specifier_length);
    auto name = resolve_module(state->source, importer, specifier);
    if (!name) {
      throw_with(ctx, state->reference_error.get(),
                 fmt::format("Error resolving module '{}' from '{}': {}", specifier, importer,
                             name.error().message()));
      return nullptr;
    }
    if (!state->source.recorded) {
      state->record->resolutions.insert_or_assign(
          std::pair(std::string(importer), std::string(specifier)), *name);
    }
    return copy_for_engine(ctx, *name);
  } catch (...) {
    JS_ThrowInternalError(ctx, "module resolution failed");
    return nullptr;
  }
}

JSModuleDef* load_hook(JSContext* ctx, const char* module_name, void* opaque) {
  auto* state = static_cast<HookState*>(opaque);
  try {
    const std::string name(module_name);
    auto text = module_text(state->source, state->grammars, name);
    if (!text) {
      throw_with(ctx, state->reference_error.get(),
                 fmt::format("Error loading module '{}': {}", name, text.error().message()));
      return nullptr;
    }
    if (!state->source.recorded) state->record->texts[name] = *text;
    if (text->find('\0') != std::string::npos) {
      JS_ThrowInternalError(ctx, "module source contains a NUL byte");
      return nullptr;
    }
    JSValue compiled =
        JS_Eval(ctx, text->c_str(), text->size(), name.c_str(),
                JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_STRICT | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(compiled)) return nullptr;
    auto* module = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(compiled));
    JS_FreeValue(ctx, compiled);
    return module;
  } catch (...) {
    JS_ThrowInternalError(ctx, "module loading failed");
    return nullptr;
  }
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

const char* const kAllocationFailed = "Allocation failed while creating object";

bool delete_property(JSContext* ctx, JSValue object, const char* name) {
  const JSAtom atom = JS_NewAtom(ctx, name);
  if (atom == JS_ATOM_NULL) return false;
  const int deleted = JS_DeleteProperty(ctx, object, atom, 0);
  JS_FreeAtom(ctx, atom);
  return deleted > 0;
}

// The engine writes at most this many frames into a stack, and by default only 10: an error
// keeps all it can of where it came from.
constexpr int32_t kStackFrames = 64;

// The engine's own members of every function: where it was compiled, under its module's name,
// which is the absolute path of the checkout (a rule that read them would answer differently on
// every machine).
// The getter of where a function was compiled is kept in `origin` first, for the engine alone.
bool remove_function_origin(JSContext* ctx, Value& origin) {
  Value global(ctx, JS_GetGlobalObject(ctx));
  Value function(ctx, JS_GetPropertyStr(ctx, global.get(), "Function"));
  if (function.is_exception()) return false;
  Value prototype(ctx, JS_GetPropertyStr(ctx, function.get(), "prototype"));
  if (prototype.is_exception()) return false;
  const Atom name(ctx, "fileName");
  if (name.get() == JS_ATOM_NULL) return false;
  JSPropertyDescriptor desc;
  const int has = JS_GetOwnProperty(ctx, &desc, prototype.get(), name.get());
  if (has < 0) return false;
  if (has > 0) {
    JS_FreeValue(ctx, desc.value);
    JS_FreeValue(ctx, desc.setter);
    origin = Value(ctx, desc.getter);
  }
  return delete_property(ctx, prototype.get(), "fileName") &&
         delete_property(ctx, prototype.get(), "lineNumber") &&
         delete_property(ctx, prototype.get(), "columnNumber");
}

bool remove_engine_hooks(JSContext* ctx, Value& origin) {
  Value global(ctx, JS_GetGlobalObject(ctx));
  Value error(ctx, JS_GetPropertyStr(ctx, global.get(), "Error"));
  return remove_function_origin(ctx, origin) && !error.is_exception() &&
         JS_SetPropertyStr(ctx, error.get(), "stackTraceLimit", JS_NewInt32(ctx, kStackFrames)) >=
             0 &&
         delete_property(ctx, global.get(), "queueMicrotask") &&
         delete_property(ctx, error.get(), "captureStackTrace") &&
         delete_property(ctx, error.get(), "prepareStackTrace") &&
         delete_property(ctx, error.get(), "stackTraceLimit");
}

}  // namespace

struct Sandbox::Impl {
  SandboxLimits limits;
  std::unique_ptr<MemoryState> memory = std::make_unique<MemoryState>();
  std::shared_ptr<InterruptState> interrupt;
  ModuleRecord record;
  std::unique_ptr<HookState> hooks;
  std::unique_ptr<RuleHandlers> handlers = std::make_unique<RuleHandlers>();
  // The engine's getter of the name of the module or script a function was compiled in.
  Value function_origin;
  JSRuntime* rt = nullptr;
  JSContext* ctx = nullptr;

  bool watched = false;

  ~Impl() {
    // The context goes first, then the runtime; the states above outlive both.
    if (watched) InterruptWatch::instance().remove(ctx);
    if (hooks) hooks->reference_error.reset();
    if (handlers) handlers->clear();
    function_origin = Value();
    if (ctx != nullptr) JS_FreeContext(ctx);
    if (rt != nullptr) JS_FreeRuntime(rt);
  }
};

Sandbox::Sandbox(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sandbox::Sandbox(Sandbox&&) noexcept = default;
Sandbox& Sandbox::operator=(Sandbox&&) noexcept = default;
Sandbox::~Sandbox() = default;

JSContext* Sandbox::context() const { return impl_->ctx; }
JSRuntime* Sandbox::runtime() const { return impl_->rt; }
const SandboxLimits& Sandbox::limits() const { return impl_->limits; }
InterruptState& Sandbox::interrupt() const { return *impl_->interrupt; }
const RunBudget& Sandbox::budget() const { return *impl_->interrupt->budget; }
const ModuleRecord& Sandbox::module_record() const {
  const std::shared_ptr<const ModuleRecord>& recorded = impl_->hooks->source.recorded;
  return recorded ? *recorded : impl_->record;
}
const ModuleSourceMap& Sandbox::module_sources() const { return module_record().texts; }
RuleHandlers& Sandbox::rule_handlers() const { return *impl_->handlers; }
const Value& Sandbox::function_origin() const { return impl_->function_origin; }

Result<Sandbox, JsError> create_sandbox(const SandboxLimits& limits, RunBudgetRef budget,
                                        ModuleSource source, const Grammars& grammars) {
  auto impl = std::make_unique<Sandbox::Impl>();
  impl->limits = limits;
  allocate_class_ids();
  impl->rt = JS_NewRuntime2(&kMallocFunctions, impl->memory.get());
  if (impl->rt == nullptr) return Unexpected(engine_error(kAllocationFailed));
  set_engine_stack_limit(impl->rt);
  if (!register_native_classes(impl->rt)) {
    return Unexpected(engine_error("QuickJS library created a unknown error"));
  }
  impl->memory->limit = static_cast<size_t>(limits.memory_limit);
  JS_SetRuntimeOpaque(impl->rt, impl->memory.get());
  impl->ctx = JS_NewContextRaw(impl->rt);
  if (impl->ctx == nullptr) return Unexpected(engine_error(kAllocationFailed));
  JSContext* ctx = impl->ctx;
  JS_AddIntrinsicBaseObjects(ctx);
  JS_AddIntrinsicBigInt(ctx);
  JS_AddIntrinsicEval(ctx);
  JS_AddIntrinsicRegExpCompiler(ctx);
  JS_AddIntrinsicRegExp(ctx);
  JS_AddIntrinsicJSON(ctx);
  JS_AddIntrinsicProxy(ctx);
  JS_AddIntrinsicMapSet(ctx);
  JS_AddIntrinsicTypedArrays(ctx);
  JS_AddIntrinsicPromise(ctx);
  // The base objects bring a few hooks into the engine itself that rule code has no use for:
  // one that queues jobs outside any promise and two that take over how stacks are written.
  if (!remove_engine_hooks(ctx, impl->function_origin))
    return Unexpected(engine_error(kAllocationFailed));

  auto prelude = eval_script(ctx, kPrelude);
  if (!prelude) {
    const auto* caught = std::get_if<EvalFailure::Caught>(&prelude.error().value);
    return Unexpected(engine_error(
        fmt::format("bootstrap failed: {}", caught != nullptr ? caught->message : "")));
  }

  impl->interrupt = std::make_shared<InterruptState>(std::move(budget));
  JS_SetInterruptHandler(impl->rt, interrupt_hook, impl->interrupt.get());
  impl->memory->interrupt = impl->interrupt.get();
  InterruptWatch::instance().add(impl->interrupt.get(), ctx);
  impl->watched = true;

  impl->hooks =
      std::make_unique<HookState>(HookState{std::move(source), grammars, &impl->record, Value()});
  Value global(ctx, JS_GetGlobalObject(ctx));
  impl->hooks->reference_error = Value(ctx, JS_GetPropertyStr(ctx, global.get(), "ReferenceError"));
  if (impl->hooks->reference_error.is_exception()) {
    return Unexpected(engine_error(kAllocationFailed));
  }
  JS_SetModuleLoaderFunc(impl->rt, nullptr, load_hook, impl->hooks.get());
  JS_SetModuleNormalizeLenFunc(impl->rt, normalize_hook);
  return Sandbox(std::move(impl));
}

// A stop that made a native call fail (an allocation of big-number arithmetic) throws an
// error that rule code can catch; the call still ends as stopped.
bool stopped(const Sandbox& sandbox) {
  return sandbox.interrupt().reason.load(std::memory_order_relaxed) != 0;
}

const EvalFailure kStopped{EvalFailure::Engine{"interrupted"}};

// Only a refusal during the evaluation that fails counts.
void forget_refusal(Sandbox& sandbox) { memory_state(sandbox.runtime())->refused = false; }

// A run budget of 0 leaves no time for any JavaScript: an evaluation stops before its first
// instruction, however short it is. Any other budget is tested while JavaScript runs, where the
// engine polls the interrupt handler and where native calls return into a script.
bool spent_before_start(Sandbox& sandbox) {
  InterruptState& state = sandbox.interrupt();
  return state.total_ns == 0 && interrupt_check(state);
}

JsError classify_eval_error(Sandbox& sandbox, const EvalFailure& failure, Duration armed_timeout) {
  InterruptState& interrupt = sandbox.interrupt();
  // Taken first, so that a refusal left behind by a classification that stops early, or by
  // rule code that caught its out-of-memory error, cannot colour a later failure.
  MemoryState& memory = *memory_state(sandbox.runtime());
  const bool refused = std::exchange(memory.refused, false);
  switch (interrupt.reason.exchange(0, std::memory_order_relaxed)) {
    case static_cast<uint64_t>(StopReason::kCallDeadline):
      return {JsError::RuleTimeout{armed_timeout}};
    case static_cast<uint64_t>(StopReason::kRunBudget):
      return {JsError::RunTimeout{interrupt.budget->limit,
                                  Duration::from_nanos(elapsed_ns(*interrupt.budget))}};
    default:
      break;
  }
  if (const auto* engine = std::get_if<EvalFailure::Engine>(&failure.value)) {
    return engine_error(engine->detail);
  }
  const auto* unsettled = std::get_if<EvalFailure::Unsettled>(&failure.value);
  if (unsettled != nullptr && !unsettled->reason) {
    return {JsError::Unsettled{unsettled->what, std::nullopt, unsettled->advice}};
  }
  // A rejection's reason is read as a thrown value would be, the memory ceiling's error too.
  const auto& caught =
      unsettled != nullptr ? *unsettled->reason : std::get<EvalFailure::Caught>(failure.value);
  const uint64_t limit = sandbox.limits().memory_limit;
  // What the engine holds, as the allocator counts it (the engine's own count is the same).
  const uint64_t allocated = memory.size;
  // The ceiling in force: above `limit` while the facts a reduce handler was given count.
  const size_t in_force = memory.limit;
  const uint64_t ceiling = in_force != 0 ? in_force : limit;
  const bool near_ceiling =
      limit != 0 && saturating_mul(allocated, 10) >= saturating_mul(ceiling, 9);
  // An error whose message is empty near the ceiling is the engine's out-of-memory error that
  // could not allocate its own message.
  if ((near_ceiling || refused) && (!caught.is_error || caught.message.empty() ||
                                    caught.message.find("out of memory") != std::string::npos)) {
    return {JsError::MemoryLimit{limit}};
  }
  if (unsettled != nullptr) {
    const std::string reason = caught.is_error ? caught.message : "a value that is not an Error";
    return {JsError::Unsettled{unsettled->what + ": " + reason, caught.stack, unsettled->advice}};
  }
  if (!caught.is_error) return {JsError::NonError{}};
  return {JsError::Thrown{caught.message, caught.stack}};
}

// A module's evaluation gives a promise, which a top-level `await` leaves pending: the jobs it
// waits for run here, one at a time, until it settles. Nothing else runs jobs, so a promise still
// pending when none is left never settles.
std::optional<EvalFailure> settle_module(JSContext* ctx, JSValue promise) {
  if (!JS_IsPromise(promise)) return std::nullopt;
  for (;;) {
    switch (JS_PromiseState(ctx, promise)) {
      case JS_PROMISE_PENDING: {
        JSContext* job_ctx = nullptr;
        const int ran = JS_ExecutePendingJob(JS_GetRuntime(ctx), &job_ctx);
        // A job fails only with what no promise can take: the interruption, or no memory.
        if (ran < 0) return exception_text(job_ctx != nullptr ? job_ctx : ctx);
        if (ran == 0) {
          return EvalFailure{
              EvalFailure::Engine{"Error blocking on a promise resulted in a dead lock"}};
        }
        break;
      }
      case JS_PROMISE_REJECTED:
        JS_Throw(ctx, JS_PromiseResult(ctx, promise));
        return exception_text(ctx);
      case JS_PROMISE_FULFILLED:
        return std::nullopt;
    }
  }
}

Result<void, JsError> evaluate_module(Sandbox& sandbox, std::string_view name,
                                      std::string_view source, CallDeadline deadline) {
  const Duration timeout = sandbox.limits().rule_timeout;
  if (deadline == CallDeadline::kArm) arm_call_deadline(sandbox.interrupt(), timeout);
  auto evaluated = run_evaluation(
      sandbox,
      [&]() -> std::optional<EvalFailure> {
        if (name.find('\0') != std::string_view::npos) {
          return EvalFailure{EvalFailure::Engine{"module name contains a NUL byte"}};
        }
        if (source.find('\0') != std::string_view::npos) {
          return EvalFailure{EvalFailure::Engine{"module source contains a NUL byte"}};
        }
        JSContext* ctx = sandbox.context();
        const std::string text(source);
        const std::string file(name);
        Value result(ctx, JS_Eval(ctx, text.c_str(), text.size(), file.c_str(),
                                  JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_STRICT));
        if (result.is_exception()) return exception_text(ctx);
        return settle_module(ctx, result.get());
      },
      timeout);
  if (deadline == CallDeadline::kArm) clear_call_deadline(sandbox.interrupt());
  return evaluated;
}

Result<void, JsError> run_evaluation(Sandbox& sandbox,
                                     const std::function<std::optional<EvalFailure>()>& evaluate,
                                     Duration armed_timeout) {
  forget_refusal(sandbox);
  collect_before_call(sandbox.runtime());
  if (spent_before_start(sandbox)) {
    return Unexpected(classify_eval_error(sandbox, kStopped, armed_timeout));
  }
  std::optional<EvalFailure> failure;
  {
    const RunningCall running(sandbox.interrupt(), true);
    failure = evaluate();
  }
  if (failure) return Unexpected(classify_eval_error(sandbox, *failure, armed_timeout));
  if (stopped(sandbox)) return Unexpected(classify_eval_error(sandbox, kStopped, armed_timeout));
  return Ok{};
}

Result<std::string, JsError> evaluate_script_text(Sandbox& sandbox, std::string_view source,
                                                  Duration armed_timeout) {
  Value value;
  auto ran = run_evaluation(
      sandbox,
      [&]() -> std::optional<EvalFailure> {
        auto evaluated = eval_script(sandbox.context(), source);
        if (!evaluated) return std::move(evaluated).error();
        value = std::move(*evaluated);
        return std::nullopt;
      },
      armed_timeout);
  if (!ran) return Unexpected(std::move(ran).error());
  auto text = to_utf8(sandbox.context(), value.get());
  if (!text) {
    return Unexpected(
        classify_eval_error(sandbox, exception_text(sandbox.context()), armed_timeout));
  }
  return std::move(*text);
}

}  // namespace ostrivel::js
