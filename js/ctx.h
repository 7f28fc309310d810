#pragma once
/// The `ctx` object of a `check` handler: built anew over the rule's `FileHost` for every
/// handler call, and stored as the sandbox's global `ctx` before the call.

#include <array>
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
/// `ctx` or its functions reaches the next call's. Destroyed before the context; the objects it
/// gave stay usable after it.
class CtxBuilder {
 public:
  /// `lazy` false makes every member of every object in `build()`: the same objects, for
  /// comparison.
  CtxBuilder(const FileHost& host, JSContext* ctx, bool lazy = true)
      : host_(host), ctx_(ctx), lazy_(lazy) {}
  /// The same objects, lazy, with the shapes kept in `shapes` (of this context).
  CtxBuilder(const FileHost& host, JSContext* ctx, CtxShapes& shapes)
      : host_(host), ctx_(ctx), lazy_(true), shapes_(&shapes) {}
  ~CtxBuilder();
  CtxBuilder(const CtxBuilder&) = delete;
  CtxBuilder& operator=(const CtxBuilder&) = delete;

  /// A new `ctx`, or the engine's error when a step fails.
  Result<Value, EvalFailure> build();

 private:
  struct Members;
  bool make_members();
  void drop_members();
  void keep_shapes();

  const FileHost& host_;
  JSContext* ctx_;
  bool lazy_;
  CtxShapes* shapes_ = nullptr;
  Members* members_ = nullptr;
};

/// The call of rule `index`'s `check` handler with the global `ctx` and a capture object `m`
/// holding each capture name's handle: what the script
/// "globalThis.__ostrivelConfig.rules[index].check(ctx, m)" does, with the same stack lines, its
/// function compiled once per number of digits of `index`. Destroyed before the sandbox.
class CheckCall {
 public:
  /// Evaluated as `evaluate_script` evaluates a script; arms nothing.
  Result<void, JsError> call(Sandbox& sandbox, uint32_t index,
                             std::span<const std::pair<std::string_view, NodeHandle>> captures,
                             Duration armed_timeout);

 private:
  std::optional<EvalFailure> run(JSContext* ctx, uint32_t index,
                                 std::span<const std::pair<std::string_view, NodeHandle>> captures);

  // By the number of decimal digits of the rule's index, less one.
  std::array<Value, 10> functions_;
  // The names the call reads, "__ostrivelConfig" and "rules".
  std::optional<Atom> config_name_;
  std::optional<Atom> rules_name_;
};

/// Assigns `value` to the global `ctx`; the engine's error when the assignment fails.
Result<void, EvalFailure> set_ctx_global(JSContext* ctx, Value value);

}  // namespace ostrivel::js
