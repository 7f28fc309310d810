#pragma once
/// The `ctx` object of a `check` handler: built anew over the rule's `FileHost` for every
/// handler call, and stored as the sandbox's global `ctx` before the call.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "js/binding.h"
#include "js/file_host.h"
#include "js/js_error.h"
#include "js/sandbox.h"

namespace ostrivel::js {

/// The engine's shapes of the `ctx` objects of one context, kept for all its builders: for each
/// list of members, objects that hold every step of the list alive, so that a new `ctx` takes
/// each step's shape as it is rather than having one made for it, property after property. Bound
/// to its context by the first builder given it; destroyed before that context.
class CtxShapes {
 public:
  CtxShapes() = default;
  ~CtxShapes();
  CtxShapes(const CtxShapes&) = delete;
  CtxShapes& operator=(const CtxShapes&) = delete;

 private:
  friend class CtxBuilder;
  JSContext* ctx_ = nullptr;
  // By list of members: whether its objects were made (they may be none), and the objects.
  std::array<bool, 8> made_{};
  std::array<std::vector<JSValue>, 8> steps_;
};

/// The `ctx` objects of one host in one context. Every `build()` gives a new object with, in
/// order, `filePath`, `root`, `fileText`, the node members, the binding queries, `loc`, `report`,
/// `emitFact`, then `readFile` and `fileExists` when the host has a `FileAccess`,
/// `querySubtree` and `closestAncestor` when it has a `Language`, and the non-enumerable getter
/// `today` when it has a date. Each object's members are its own, made anew for it, and each
/// is made only when a rule first reads it (a data property whose value the engine asks for on
/// first use, indistinguishable from an assigned one): nothing one handler call does to its
/// `ctx` or its functions reaches the next call's. An object serves one handler call, the one
/// it was built for: once the next `build()` or the builder's end has ended that call, each of
/// its function members and the getter throw a TypeError when called, and so does reading its
/// `fileText`, made during the call or not; its keys and their attributes, `filePath` and
/// `root` stay as they were. None of them holds any of the host: what rule code keeps of a
/// `ctx` keeps no tree, text or node table past the builder. Destroyed before the context and
/// before the host.
class CtxBuilder {
 public:
  /// `lazy` false makes every member of every object in `build()`: the same objects, for
  /// comparison.
  CtxBuilder(const FileHost& host, JSContext* ctx, bool lazy = true);
  /// The same objects, lazy, with the shapes kept in `shapes` (of this context).
  CtxBuilder(const FileHost& host, JSContext* ctx, CtxShapes& shapes);
  ~CtxBuilder();
  CtxBuilder(const CtxBuilder&) = delete;
  CtxBuilder& operator=(const CtxBuilder&) = delete;

  /// A new `ctx` for the next handler call (which ends the last one's), or the engine's error
  /// when a step fails.
  Result<Value, EvalFailure> build();

  /// What the members of the builder's objects reach the host through, and the lazy
  /// properties of one call's object.
  struct Scope;
  struct Call;

 private:
  bool make_names();
  void keep_shapes();
  void end_call();

  const FileHost& host_;
  JSContext* ctx_;
  bool lazy_;
  CtxShapes* shapes_ = nullptr;
  std::shared_ptr<Scope> scope_;
  // The member names, then "name" and "get today", held while the builder lives; empty until
  // the first `build()`.
  std::vector<JSAtom> names_;
  // What the function members of the builder's objects reach `scope_` through, held while the
  // builder lives.
  JSValue scope_object_ = JS_UNDEFINED;
  // The object of the call under way, held until it ends.
  JSValue last_object_ = JS_UNDEFINED;
};

/// The call of rule `index`'s `check` handler with the call's `ctx` (`set_call_ctx`, which is
/// the global `ctx` too) and a capture object `m`
/// holding each capture name's handle: what the script
/// "globalThis.__ostrivelConfig.rules[index].check(ctx, m)" did when the sandbox's config had
/// been evaluated, with the same stack lines, whatever rule code has changed since
/// (`RuleHandlers`, made by `lock_rule_handlers`).
class CheckCall {
 public:
  /// Evaluated as `evaluate_script` evaluates a script; arms nothing.
  Result<void, JsError> call(Sandbox& sandbox, uint32_t index,
                             std::span<const std::pair<std::string_view, NodeHandle>> captures,
                             Duration armed_timeout);

 private:
  std::optional<EvalFailure> run(Sandbox& sandbox, uint32_t index,
                                 std::span<const std::pair<std::string_view, NodeHandle>> captures);
};

/// Assigns `value` to the global `ctx`; the engine's error when the assignment fails.
Result<void, EvalFailure> set_ctx_global(JSContext* ctx, Value value);

}  // namespace ostrivel::js
