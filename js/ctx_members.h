#pragma once
// Private to its folder.
/// The members behind `build_ctx`: each installer lists its group of `ctx` function members in
/// the order rule code sees them, each with a maker of its native code over a host (the maker
/// takes its own shares of the host's fields). Nothing is made until a sink asks the maker.

#include <optional>
#include <string_view>

#include "js/binding.h"
#include "js/file_host.h"

namespace ostrivel::js {

/// The native code of one function member over `host`.
using MemberMaker = NativeFn (*)(const FileHost& host);

/// What the installers list their members into. `function` returns false when the sink failed
/// (the engine's exception stays pending); the installers then stop.
class MemberSink {
 public:
  virtual bool function(std::string_view name, int length, MemberMaker make) = 0;

 protected:
  ~MemberSink() = default;
};

/// `kind`, `text`, `isNamed`, `line`, `column`, `parent`, `children`, `namedChildren`,
/// `ancestors`.
bool install_navigation(MemberSink& sink);
/// `resolvesToImport`, `isImportedFrom`, `bindingKind`, `isShadowed`.
bool install_bindings(MemberSink& sink);
/// `loc`.
bool install_loc(MemberSink& sink);
/// `report`, `emitFact`.
bool install_report(MemberSink& sink);
/// `readFile`, `fileExists`; only for a host with a `FileAccess`.
bool install_file_access(MemberSink& sink);
/// `querySubtree`, `closestAncestor`; only for a host with a `Language`.
bool install_subtree_queries(MemberSink& sink);

/// The node named by the call's first argument: nothing with a pending exception when the
/// argument check fails, nothing without one when the handle names no node.
struct NodeArg {
  bool failed = false;
  std::optional<TSNode> node;
  NodeHandle handle = 0;
};

NodeArg node_arg(const NativeCall& call, int length, const NodeTable& table);

/// `wildcard_match`: "*" stands for any run of characters ("/" included); every other
/// character stands for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

/// 1-based line and byte column of a node's start, each saturating at 4294967295.
uint32_t node_line(TSNode node);
uint32_t node_column(TSNode node);

}  // namespace ostrivel::js
