#pragma once
// Private to its folder.
/// The function members of `ctx`: each group lists its members in the order rule code sees
/// them, each with a maker of its native code over a host (the maker takes its own shares of the
/// host's fields). Nothing is made until the builder calls a maker.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "js/binding.h"
#include "js/file_host.h"

namespace ostrivel::js {

/// The native code of one function member over `host`.
using MemberMaker = NativeFn (*)(const FileHost& host);

/// One function member: its name, its `length` and the maker of its code.
struct FunctionMember {
  std::string_view name;
  int length = 0;
  MemberMaker make = nullptr;
};

/// Each group by its number of members, which its table must have.
template <size_t kCount>
using MemberGroup = std::span<const FunctionMember, kCount>;

/// `kind`, `text`, `isNamed`, `line`, `column`, `parent`, `children`, `namedChildren`,
/// `ancestors`.
MemberGroup<9> navigation_members();
/// `resolvesToImport`, `isImportedFrom`, `bindingKind`, `isShadowed`.
MemberGroup<4> binding_members();
/// `loc`.
MemberGroup<1> loc_members();
/// `report`, `emitFact`.
MemberGroup<2> report_members();
/// `readFile`, `fileExists`; only for a host with a `FileAccess`.
MemberGroup<2> file_access_members();
/// `querySubtree`, `closestAncestor`; only for a host with a `Language`.
MemberGroup<2> subtree_query_members();

/// The most members a `ctx` has: `filePath`, `root` and `fileText`, every group, and `today`.
inline constexpr size_t kMaxCtxMembers =
    3 + decltype(navigation_members())::extent + decltype(binding_members())::extent +
    decltype(loc_members())::extent + decltype(report_members())::extent +
    decltype(file_access_members())::extent + decltype(subtree_query_members())::extent + 1;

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
