#pragma once
/// The call of a rule's handler, `check` and `reduce` alike: the handlers as the config left
/// them, read once (`lock_rule_handlers`), and the one way every call is made (`call_handler`).
/// Handlers are synchronous: nothing awaits what they return and no job that a call queues
/// ever runs, so the jobs are dropped after the call, and a result that stands for work still
/// to come (or for a failure no one would see) fails the call instead of losing it silently.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "js/binding.h"
#include "js/duration.h"
#include "js/js_error.h"
#include "js/sandbox.h"

namespace ostrivel::js {

/// A rule's handler.
enum class Handler : uint8_t {
  /// `check(ctx, m)`, once per match.
  kCheck,
  /// `reduce(ctx)`, once per run.
  kReduce,
};

/// The arguments of one handler call: its `ctx` and, for `check`, the capture object `m`.
struct HandlerArgs {
  Value ctx;
  Value m;
};

/// The handlers of a sandbox's rules as its config left them, read once by
/// `lock_rule_handlers` and called for the sandbox's whole life: for each element of
/// `__ostrivelConfig.rules`, its entry and a call of the `check` and of the `reduce` that the
/// entry had then, own or inherited (a getter's value as it was read then). A call reads
/// nothing rule code can reach: not the entry's members, its prototype, the config or any
/// global, and no built-in such as `Function.prototype.call`; it runs the handler with the
/// entry as `this`, and a stack line of its frame reads as that of the call script
/// ("globalThis.__ostrivelConfig.rules[i].check(ctx, m)", "….reduce(ctx)") would. Emptied
/// before the sandbox's context goes.
class RuleHandlers {
 public:
  struct Rule {
    uint32_t index = 0;
    // The element of `rules`.
    Value entry;
    // By `Handler`: the call of `check` (arguments `ctx`, `m`) and of `reduce` (`ctx`), each
    // to be called with `entry` as `this`.
    std::array<Value, 2> calls;
    // Whether the `reduce` read is a function compiled in one of the program's built-in
    // modules (`reduce_is_builtin`).
    bool builtin_reduce = false;
  };
  /// Rule `index`'s handlers; nothing before `lock_rule_handlers` or for an index with no
  /// object in `rules`.
  const Rule* find(uint32_t index) const;
  /// The name of the global `ctx`; JS_ATOM_NULL before `lock_rule_handlers`.
  JSAtom ctx_name() const { return ctx_name_ ? ctx_name_->get() : JS_ATOM_NULL; }
  void clear() {
    rules_.clear();
    ctx_name_.reset();
  }

 private:
  friend Result<void, EvalFailure> lock_rule_handlers(Sandbox& sandbox);
  // By index: at position `index` for the rules of an array without holes.
  std::vector<Rule> rules_;
  std::unique_ptr<Atom> ctx_name_;
};

/// Fixes what the handler calls of a sandbox whose config is evaluated run: reads each rule's
/// `check` and `reduce` into the sandbox's `RuleHandlers`, and makes the global
/// `__ostrivelConfig`, its `rules`, each element of that list and each rule's own `check` and
/// `reduce` non-configurable and, where they are data properties, non-writable, so that an
/// assignment to what a call once read throws. A rule's other members stay as they are. The
/// engine's failure when a property refuses or a read throws.
Result<void, EvalFailure> lock_rule_handlers(Sandbox& sandbox);

/// Whether rule `index`'s `reduce`, as `lock_rule_handlers` read it, is a function compiled in
/// one of the program's built-in modules: their reduce handlers compute their reports from the
/// `ctx` they are given alone, and run no rule code, so what one reports follows from its rule's
/// facts and file list and from the rule's place in a config (a module that makes the handler
/// from options that could run code hands it over bound, which no function compiled there is).
/// False before `lock_rule_handlers` and for an index with no rule.
bool reduce_is_builtin(const Sandbox& sandbox, uint32_t index);

/// The first step of `call_handler`: arms the call deadline with `timeout`.
void begin_handler_call(Sandbox& sandbox, Duration timeout);

/// The steps of `call_handler` after its arguments are made (`args`, or the engine's failure to
/// make them): `ctx` becomes the global `ctx`, the call, the jobs dropped, the deadline cleared.
std::optional<JsError> end_handler_call(Sandbox& sandbox, Handler handler, uint32_t index,
                                        Result<HandlerArgs, EvalFailure> args, Duration timeout);
/// As above, for arguments that are the `ctx` alone (`reduce`'s).
std::optional<JsError> end_handler_call(Sandbox& sandbox, Handler handler, uint32_t index,
                                        Result<Value, EvalFailure> ctx, Duration timeout);

/// One call of rule `index`'s handler `handler`, as the per-file check and the reduce phase
/// make it (and `bench/handler`): arm the call deadline; make the arguments (`make_args()`,
/// giving a `Result<HandlerArgs, EvalFailure>`, a fresh `ctx` and `m` for `check`, or the `ctx`
/// alone as a `Result<Value, EvalFailure>`); make that `ctx` the global `ctx` (a call reads no
/// global: a rule that takes the global over changes what it reads, not what a handler gets);
/// call the handler that `RuleHandlers` keeps, with the rule's entry as `this`; drop every job
/// the call queued, unrun (promise reactions, the continuation of an `await`); clear the
/// deadline. A result that would lose work fails the call: a pending promise (nothing settles
/// it once the call has ended), a rejected one (a failure nobody would see) or a generator
/// object (a body that never runs); a fulfilled promise does not. The classified error of
/// whichever step failed (the call's timeout being `timeout`), or nothing.
template <typename MakeArgs>
std::optional<JsError> call_handler(Sandbox& sandbox, Handler handler, uint32_t index,
                                    MakeArgs&& make_args, Duration timeout) {
  begin_handler_call(sandbox, timeout);
  return end_handler_call(sandbox, handler, index, std::forward<MakeArgs>(make_args)(), timeout);
}

}  // namespace ostrivel::js
