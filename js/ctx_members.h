#pragma once
// Private to its folder.
/// The installers behind `build_ctx`: each sets its group of `ctx` members on the object in
/// the order rule code sees them, holding its own shares of the host's fields. Each returns
/// false when the engine refuses (the exception stays pending).

#include <optional>
#include <string_view>

#include "js/binding.h"
#include "js/file_host.h"

namespace ostrivel::js {

/// `kind`, `text`, `isNamed`, `line`, `column`, `parent`, `children`, `namedChildren`,
/// `ancestors`.
bool install_navigation(JSContext* ctx, JSValueConst object, const FileHost& host);
/// `resolvesToImport`, `isImportedFrom`, `bindingKind`, `isShadowed`.
bool install_bindings(JSContext* ctx, JSValueConst object, const FileHost& host);
/// `loc`.
bool install_loc(JSContext* ctx, JSValueConst object, const FileHost& host);
/// `report`, `emitFact`.
bool install_report(JSContext* ctx, JSValueConst object, const FileHost& host);
/// `readFile`, `fileExists`; the host must have a `FileAccess`.
bool install_file_access(JSContext* ctx, JSValueConst object, const FileHost& host);
/// `querySubtree`, `closestAncestor`; the host must have a `Language`.
bool install_subtree_queries(JSContext* ctx, JSValueConst object, const FileHost& host);

/// The node named by the call's first argument: nothing with a pending exception when the
/// argument check fails, nothing without one when the handle names no node.
struct NodeArg {
  bool failed = false;
  std::optional<TSNode> node;
  NodeHandle handle = 0;
};

NodeArg node_arg(const NativeCall& call, int length, const NodeTable& table);

/// Sets `object[name]` to a new native function of `length` calling `fn`.
bool set_function(JSContext* ctx, JSValueConst object, std::string_view name, int length,
                  NativeFn fn);

/// `wildcard_match`: "*" stands for any run of characters ("/" included); every other
/// character stands for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

/// 1-based line and byte column of a node's start, each saturating at 4294967295.
uint32_t node_line(TSNode node);
uint32_t node_column(TSNode node);

}  // namespace ostrivel::js
