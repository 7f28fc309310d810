#pragma once
/// The `ctx` object of a `check` handler: built anew over the rule's `FileHost` for every
/// handler call, and stored as the sandbox's global `ctx` before the call.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "js/binding.h"
#include "js/file_host.h"
#include "js/handler_call.h"
#include "js/js_error.h"
#include "js/sandbox.h"

namespace ostrivel::js {

/// The engine's shapes of the `ctx` objects of one context, kept for all its builders: for each
/// list of members, objects that hold every step of the list alive, the last of which is the
/// model that a new `ctx` is made as in one step (`JS_NewObjectLike`, our QuickJS patch), its
/// shape shared; where that cannot be, a new `ctx` takes each step's shape as it is rather than
/// having one made for it, property after property. Bound to its context by the first builder
/// given it; destroyed before that context.
class CtxShapes {
 public:
  CtxShapes() = default;
  ~CtxShapes();
  CtxShapes(const CtxShapes&) = delete;
  CtxShapes& operator=(const CtxShapes&) = delete;

  /// The lists of members there are: one for each choice of the three groups a host may lack
  /// (file access, the language's subtree queries, the date).
  static constexpr size_t kLists = 8;

 private:
  friend class CtxBuilder;
  JSContext* ctx_ = nullptr;
  // By list of members: whether its objects were made (they may be none), and the objects.
  std::array<bool, kLists> made_{};
  std::array<std::vector<JSValue>, kLists> steps_;
  // A native function whose shape every function member shares as it is made
  // (`JS_NewCFunctionDataLike`), never called and never reached by rule code; undefined until
  // the first object is built, or when it could not be made.
  JSValue function_model_ = JS_UNDEFINED;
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
  /// With the shapes kept in `shapes` (of this context).
  CtxBuilder(const FileHost& host, JSContext* ctx, CtxShapes& shapes);
  /// With shapes of its own.
  CtxBuilder(const FileHost& host, JSContext* ctx);
  ~CtxBuilder();
  CtxBuilder(const CtxBuilder&) = delete;
  CtxBuilder& operator=(const CtxBuilder&) = delete;

  /// A new `ctx` for the next handler call (which ends the last one's), or the engine's error
  /// when a step fails.
  Result<Value, EvalFailure> build();

  /// The arguments of the next `check` call (`call_handler`): a new `ctx` (`build()`) and `m`,
  /// a plain object that holds each capture name's handle, every name an own member in order of
  /// first appearance ("__proto__" too: defined, not assigned) with the handle of its last
  /// capture. The engine's error when a step fails.
  Result<HandlerArgs, EvalFailure> check_args(
      std::span<const std::pair<std::string_view, NodeHandle>> captures);

  /// What the members of the builder's objects reach the host through, and the lazy
  /// properties of one call's object.
  struct Scope;
  struct Call;

 private:
  // The capture object of a list of capture names: a model that the objects are made as, and
  // the place among its properties of each capture's name.
  struct CaptureModel {
    std::vector<std::string> names;
    std::vector<uint32_t> slots;
    JSValue model = JS_UNDEFINED;
  };

  bool make_names();
  void keep_shapes();
  void end_call();
  JSValue from_model(Call& call, uint64_t number);
  JSValue captures_from_model(std::span<const std::pair<std::string_view, NodeHandle>> captures);

  const FileHost& host_;
  JSContext* ctx_;
  std::unique_ptr<CtxShapes> own_shapes_;
  CtxShapes* shapes_;
  // The capture objects' models of the lists of names met, the last met first; a few.
  std::vector<CaptureModel> capture_models_;
  std::vector<JSValue> capture_values_;
  std::shared_ptr<Scope> scope_;
  // The member names, then "get today", held while the builder lives; empty until
  // the first `build()`.
  std::vector<JSAtom> names_;
  // What the function members of the builder's objects reach `scope_` through, held while the
  // builder lives.
  JSValue scope_object_ = JS_UNDEFINED;
  // The object of the call under way, held until it ends.
  JSValue last_object_ = JS_UNDEFINED;
};

}  // namespace ostrivel::js
