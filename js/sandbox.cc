#include "js/sandbox.h"

#include <fmt/format.h>
#include <malloc.h>

#include <cstring>
#include <limits>
#include <utility>

#include "js/binding.h"

namespace ostrivel::js {
namespace {

constexpr std::string_view kPrelude =
    "\n    'use strict';\n    delete Math.random;\n    delete globalThis.SharedArrayBuffer;\n"
    "    delete globalThis.Atomics;\n";
static_assert(kPrelude.size() == 115);

constexpr size_t kMallocOverhead = 8;

// The engine's default allocator, plus a record of a request refused at the ceiling: a large
// single allocation fails far below 90 % use, and only this flag tells it apart.
// What native code holds for rule code (reports, fixes, facts) counts toward the ceiling too.
struct MemoryState {
  bool refused = false;
  uint64_t native = 0;
  const JSMallocState* state = nullptr;
  // The sandbox's interrupt state, for `stop_after_native_call` (the runtime's opaque pointer
  // leads here).
  InterruptState* interrupt = nullptr;
};

bool over_limit(JSMallocState* s, size_t grow) {
  auto* memory = static_cast<MemoryState*>(s->opaque);
  memory->state = s;
  if (s->malloc_limit == 0 || s->malloc_size + memory->native + grow <= s->malloc_limit) {
    return false;
  }
  memory->refused = true;
  return true;
}

void* sandbox_malloc(JSMallocState* s, size_t size) {
  if (over_limit(s, size)) return nullptr;
  void* ptr = std::malloc(size);
  if (ptr == nullptr) return nullptr;
  s->malloc_count++;
  s->malloc_size += malloc_usable_size(ptr) + kMallocOverhead;
  return ptr;
}

void sandbox_free(JSMallocState* s, void* ptr) {
  if (ptr == nullptr) return;
  s->malloc_count--;
  s->malloc_size -= malloc_usable_size(ptr) + kMallocOverhead;
  std::free(ptr);
}

void* sandbox_realloc(JSMallocState* s, void* ptr, size_t size) {
  if (ptr == nullptr) return size == 0 ? nullptr : sandbox_malloc(s, size);
  const size_t old_size = malloc_usable_size(ptr);
  if (size == 0) {
    sandbox_free(s, ptr);
    return nullptr;
  }
  if (size > old_size && over_limit(s, size - old_size)) return nullptr;
  void* grown = std::realloc(ptr, size);
  if (grown == nullptr) return nullptr;
  s->malloc_size += malloc_usable_size(grown);
  s->malloc_size -= old_size;
  return grown;
}

size_t sandbox_usable_size(const void* ptr) { return malloc_usable_size(const_cast<void*>(ptr)); }

const JSMallocFunctions kMallocFunctions = {sandbox_malloc, sandbox_free, sandbox_realloc,
                                            sandbox_usable_size};

// What the module hooks hold; lives as long as the runtime.
struct HookState {
  ModuleSource source;
  Grammars grammars;
  std::shared_ptr<ModuleSourceMap> sources;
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
    (*state->sources)[name] = *text;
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

int interrupt_hook(JSRuntime*, void* opaque) {
  return interrupt_check(*static_cast<InterruptState*>(opaque)) ? 1 : 0;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

const char* const kAllocationFailed = "Allocation failed while creating object";

bool delete_global(JSContext* ctx, const char* name) {
  Value global(ctx, JS_GetGlobalObject(ctx));
  const JSAtom atom = JS_NewAtom(ctx, name);
  if (atom == JS_ATOM_NULL) return false;
  const int deleted = JS_DeleteProperty(ctx, global.get(), atom, 0);
  JS_FreeAtom(ctx, atom);
  return deleted > 0;
}

}  // namespace

struct Sandbox::Impl {
  SandboxLimits limits;
  std::unique_ptr<MemoryState> memory = std::make_unique<MemoryState>();
  std::shared_ptr<InterruptState> interrupt;
  std::shared_ptr<ModuleSourceMap> sources = std::make_shared<ModuleSourceMap>();
  std::unique_ptr<HookState> hooks;
  JSRuntime* rt = nullptr;
  JSContext* ctx = nullptr;

  ~Impl() {
    // The context goes first, then the runtime; the states above outlive both.
    if (hooks) hooks->reference_error.reset();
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
const ModuleSourceMap& Sandbox::module_sources() const { return *impl_->sources; }

Result<Sandbox, JsError> create_sandbox(const SandboxLimits& limits, RunBudgetRef budget,
                                        ModuleSource source, const Grammars& grammars) {
  auto impl = std::make_unique<Sandbox::Impl>();
  impl->limits = limits;
  allocate_class_ids();
  impl->rt = JS_NewRuntime2(&kMallocFunctions, impl->memory.get());
  if (impl->rt == nullptr) return Unexpected(engine_error(kAllocationFailed));
  if (!register_native_classes(impl->rt)) {
    return Unexpected(engine_error("QuickJS library created a unknown error"));
  }
  JS_SetMemoryLimit(impl->rt, static_cast<size_t>(limits.memory_limit));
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
  // The base objects carry the wall clock of the engine's own `Date`, which is left out: rule
  // code has no clock.
  if (!delete_global(ctx, "__date_clock")) return Unexpected(engine_error(kAllocationFailed));

  auto prelude = eval_script(ctx, kPrelude);
  if (!prelude) {
    const auto* caught = std::get_if<EvalFailure::Caught>(&prelude.error().value);
    return Unexpected(engine_error(
        fmt::format("bootstrap failed: {}", caught != nullptr ? caught->message : "")));
  }

  impl->interrupt = std::make_shared<InterruptState>(std::move(budget));
  JS_SetInterruptHandler(impl->rt, interrupt_hook, impl->interrupt.get());
  impl->memory->interrupt = impl->interrupt.get();

  impl->hooks =
      std::make_unique<HookState>(HookState{std::move(source), grammars, impl->sources, Value()});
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

// A run budget of 0 leaves no time for any JavaScript: an evaluation stops before its first
// instruction, however short it is. Any other budget is tested while JavaScript runs, where the
// engine polls the interrupt handler and where native calls return into a script.
bool spent_before_start(Sandbox& sandbox) {
  InterruptState& state = sandbox.interrupt();
  return state.total_ns == 0 && interrupt_check(state);
}

bool hold_native_memory(JSContext* ctx, uint64_t bytes) {
  auto* memory = static_cast<MemoryState*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx)));
  if (memory == nullptr) return true;
  const JSMallocState* s = memory->state;
  if (s != nullptr && s->malloc_limit != 0 &&
      (bytes > s->malloc_limit || s->malloc_size + memory->native > s->malloc_limit - bytes)) {
    memory->refused = true;
    return false;
  }
  memory->native += bytes;
  return true;
}

void release_native_memory(Sandbox& sandbox) { sandbox.impl_->memory->native = 0; }

void materialise_input(JSContext* ctx, const std::function<void()>& materialise) {
  JSRuntime* rt = JS_GetRuntime(ctx);
  auto* memory = static_cast<MemoryState*>(JS_GetRuntimeOpaque(rt));
  // The time it takes is not the call's either: its deadline moves on by as much.
  InterruptState* interrupt = memory != nullptr ? memory->interrupt : nullptr;
  const uint64_t started = interrupt != nullptr ? elapsed_ns(*interrupt->budget) : 0;
  const auto credit_time = [&] {
    if (interrupt == nullptr) return;
    const uint64_t now = elapsed_ns(*interrupt->budget);
    if (now > started) extend_call_deadline(*interrupt, now - started);
  };
  const JSMallocState* s = memory != nullptr ? memory->state : nullptr;
  if (s == nullptr || s->malloc_limit == 0) {
    materialise();
    credit_time();
    return;
  }
  const size_t limit = s->malloc_limit;
  const size_t before = s->malloc_size;
  JS_SetMemoryLimit(rt, 0);
  materialise();
  credit_time();
  // A collection on the way may have freed more than was made: then nothing is added, and rule
  // code has gained headroom the ordinary way.
  const size_t grown = s->malloc_size > before ? s->malloc_size - before : 0;
  const size_t raised = limit > std::numeric_limits<size_t>::max() - grown
                            ? std::numeric_limits<size_t>::max()
                            : limit + grown;
  JS_SetMemoryLimit(rt, raised);
}

void reset_memory_ceiling(Sandbox& sandbox) {
  JS_SetMemoryLimit(sandbox.impl_->rt, static_cast<size_t>(sandbox.impl_->limits.memory_limit));
}

bool stop_after_native_call(JSContext* ctx) {
  auto* memory = static_cast<MemoryState*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx)));
  if (memory == nullptr || memory->interrupt == nullptr || !interrupt_check(*memory->interrupt)) {
    return false;
  }
  // The error the engine's own interrupt poll throws.
  JS_ThrowInternalError(ctx, "interrupted");
  JSValue error = JS_GetException(ctx);
  JS_SetUncatchableError(ctx, error, 1);
  JS_Throw(ctx, error);
  return true;
}

// Only a refusal during the evaluation that fails counts.
void forget_refusal(Sandbox& sandbox) { sandbox.impl_->memory->refused = false; }

JsError classify_eval_error(Sandbox& sandbox, const EvalFailure& failure, Duration armed_timeout) {
  InterruptState& interrupt = sandbox.interrupt();
  // Taken first, so that a refusal left behind by a classification that stops early, or by
  // rule code that caught its out-of-memory error, cannot colour a later failure.
  const bool refused = std::exchange(sandbox.impl_->memory->refused, false);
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
  const auto& caught = std::get<EvalFailure::Caught>(failure.value);
  const uint64_t limit = sandbox.limits().memory_limit;
  JSMemoryUsage usage{};
  JS_ComputeMemoryUsage(sandbox.runtime(), &usage);
  const uint64_t allocated = usage.malloc_size < 0 ? 0 : static_cast<uint64_t>(usage.malloc_size);
  // The ceiling in force: above `limit` while the facts a reduce handler was given count.
  const JSMallocState* state = sandbox.impl_->memory->state;
  const uint64_t ceiling =
      state != nullptr && state->malloc_limit != 0 ? state->malloc_limit : limit;
  const bool near_ceiling =
      limit != 0 && saturating_mul(allocated, 10) >= saturating_mul(ceiling, 9);
  // An error whose message is empty near the ceiling is the engine's out-of-memory error that
  // could not allocate its own message.
  if ((near_ceiling || refused) && (!caught.is_error || caught.message.empty() ||
                                    caught.message.find("out of memory") != std::string::npos)) {
    return {JsError::MemoryLimit{limit}};
  }
  if (!caught.is_error) return {JsError::NonError{}};
  return {JsError::Thrown{caught.message, caught.stack}};
}

Result<void, JsError> evaluate_module(Sandbox& sandbox, std::string_view name,
                                      std::string_view source, CallDeadline deadline) {
  const Duration timeout = sandbox.limits().rule_timeout;
  forget_refusal(sandbox);
  if (deadline == CallDeadline::kArm) arm_call_deadline(sandbox.interrupt(), timeout);
  std::optional<EvalFailure> failure;
  if (spent_before_start(sandbox)) {
    failure = kStopped;
  } else if (name.find('\0') != std::string_view::npos) {
    failure = EvalFailure{EvalFailure::Engine{"module name contains a NUL byte"}};
  } else if (source.find('\0') != std::string_view::npos) {
    failure = EvalFailure{EvalFailure::Engine{"module source contains a NUL byte"}};
  } else {
    JSContext* ctx = sandbox.context();
    const std::string text(source);
    const std::string file(name);
    // Modules of this engine evaluate synchronously: no promise is left to wait for.
    Value result(ctx, JS_Eval(ctx, text.c_str(), text.size(), file.c_str(),
                              JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_STRICT));
    if (result.is_exception()) failure = exception_text(ctx);
  }
  if (!failure && stopped(sandbox)) failure = kStopped;
  if (deadline == CallDeadline::kArm) clear_call_deadline(sandbox.interrupt());
  if (failure) return Unexpected(classify_eval_error(sandbox, *failure, timeout));
  return Ok{};
}

Result<void, JsError> run_evaluation(Sandbox& sandbox,
                                     const std::function<std::optional<EvalFailure>()>& evaluate,
                                     Duration armed_timeout) {
  forget_refusal(sandbox);
  if (spent_before_start(sandbox)) {
    return Unexpected(classify_eval_error(sandbox, kStopped, armed_timeout));
  }
  if (auto failure = evaluate()) {
    return Unexpected(classify_eval_error(sandbox, *failure, armed_timeout));
  }
  if (stopped(sandbox)) return Unexpected(classify_eval_error(sandbox, kStopped, armed_timeout));
  return Ok{};
}

Result<void, JsError> evaluate_script(Sandbox& sandbox, std::string_view source,
                                      Duration armed_timeout) {
  return run_evaluation(
      sandbox,
      [&]() -> std::optional<EvalFailure> {
        auto value = eval_script(sandbox.context(), source);
        if (!value) return std::move(value).error();
        return std::nullopt;
      },
      armed_timeout);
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
