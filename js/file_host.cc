#include "js/file_host.h"

#include <algorithm>
#include <utility>

namespace ostrivel::js {
namespace {

// Below this many children, stepping by index is as cheap as an index lookup.
constexpr uint32_t kWideChildCount = 16;

uintptr_t node_id(TSNode node) { return reinterpret_cast<uintptr_t>(node.id); }

bool same_node(TSNode a, TSNode b) { return node_id(a) == node_id(b); }

bool covers(TSNode outer, TSNode inner) {
  return ts_node_start_byte(outer) <= ts_node_start_byte(inner) &&
         ts_node_end_byte(inner) <= ts_node_end_byte(outer);
}

// The child of `parent` (with its index) that should lead to `target`: the target itself, else
// the first child with children of its own whose byte range covers it. Only a guess where
// empty nodes make ranges ambiguous; the caller checks where the path leads.
template <typename Children>
std::optional<std::pair<uint32_t, TSNode>> pick_child(const Children& children, uint32_t from,
                                                      uint32_t to, TSNode target) {
  std::optional<std::pair<uint32_t, TSNode>> fallback;
  for (uint32_t i = from; i < to; ++i) {
    const TSNode child = children(i);
    if (ts_node_start_byte(child) > ts_node_start_byte(target)) break;
    if (same_node(child, target)) return std::pair{i, child};
    if (!fallback && covers(child, target) && ts_node_child_count(child) > 0) {
      fallback = std::pair{i, child};
    }
  }
  return fallback;
}

// The path found by climbing with parent links, scanning each parent's children.
std::optional<ChildPath> climb_path(TSNode node) {
  ChildPath path;
  TSNode current = node;
  for (;;) {
    const TSNode parent = ts_node_parent(current);
    if (ts_node_is_null(parent)) break;
    std::optional<uint32_t> index;
    uint32_t i = 0;
    languages::any_child(parent, [&](TSNode child) {
      if (same_node(child, current)) {
        index = i;
        return true;
      }
      ++i;
      return false;
    });
    if (!index) return std::nullopt;
    path.push_back(*index);
    current = parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

NodeTable::NodeTable(languages::Tree tree, std::string source)
    : tree_(std::move(tree)), source_(std::move(source)) {
  const TSNode root = tree_.root();
  paths_.emplace_back();
  nodes_.push_back(root);
  ids_.emplace(node_id(root), 0);
}

NodeTable::~NodeTable() {
  if (string_runtime_ != nullptr) JS_FreeValueRT(string_runtime_, string_);
}

const ChildPath* NodeTable::path(NodeHandle handle) const {
  return handle < paths_.size() ? &paths_[handle] : nullptr;
}

std::optional<TSNode> NodeTable::resolve(NodeHandle handle) const {
  if (handle >= nodes_.size()) return std::nullopt;
  return nodes_[handle];
}

NodeHandle NodeTable::intern(TSNode node, ChildPath path) {
  const auto [it, added] = ids_.try_emplace(node_id(node), static_cast<NodeHandle>(paths_.size()));
  if (added) {
    paths_.push_back(std::move(path));
    nodes_.push_back(node);
  }
  return it->second;
}

const std::vector<TSNode>& NodeTable::wide_children(TSNode parent) const {
  auto [it, added] = wide_.try_emplace(node_id(parent));
  if (added) {
    it->second.reserve(ts_node_child_count(parent));
    languages::any_child(parent, [&](TSNode child) {
      it->second.push_back(child);
      return false;
    });
  }
  return it->second;
}

TSNode NodeTable::child(TSNode parent, uint32_t index) const {
  const uint32_t count = ts_node_child_count(parent);
  if (index >= count) return TSNode{};
  if (count < kWideChildCount) return ts_node_child(parent, index);
  const std::vector<TSNode>& children = wide_children(parent);
  return index < children.size() ? children[index] : TSNode{};
}

std::optional<TSNode> NodeTable::walk(std::span<const uint32_t> path) const {
  TSNode current = root();
  for (const uint32_t index : path) {
    current = child(current, index);
    if (ts_node_is_null(current)) return std::nullopt;
  }
  return current;
}

JSValue NodeTable::source_string(JSContext* ctx) {
  JSRuntime* rt = JS_GetRuntime(ctx);
  if (string_runtime_ == rt) return JS_DupValue(ctx, string_);
  Value text = new_string(ctx, source_);
  if (text.is_exception() || string_runtime_ != nullptr) return text.release();
  string_runtime_ = rt;
  string_ = JS_DupValue(ctx, text.get());
  return text.release();
}

std::optional<ChildPath> node_path(const NodeTable& table, TSNode node) {
  if (ts_node_is_null(node)) return std::nullopt;
  // Descend from the root towards the node's byte range: each wide level is a binary search
  // in its indexed children instead of a scan.
  ChildPath path;
  TSNode current = table.root();
  bool found = true;
  while (!same_node(current, node)) {
    const uint32_t count = ts_node_child_count(current);
    std::optional<std::pair<uint32_t, TSNode>> step;
    if (count >= kWideChildCount) {
      const std::vector<TSNode>& children = table.wide_children(current);
      const auto first = std::partition_point(children.begin(), children.end(), [&](TSNode c) {
        return ts_node_end_byte(c) < ts_node_end_byte(node);
      });
      step = pick_child([&](uint32_t i) { return children[i]; },
                        static_cast<uint32_t>(first - children.begin()),
                        static_cast<uint32_t>(children.size()), node);
    } else {
      step = pick_child([&](uint32_t i) { return ts_node_child(current, i); }, 0, count, node);
    }
    if (!step) {
      found = false;
      break;
    }
    path.push_back(step->first);
    current = step->second;
  }
  if (!found) {
    auto climbed = climb_path(node);
    if (!climbed) return std::nullopt;
    path = std::move(*climbed);
  }
  const std::optional<TSNode> reached = table.walk(path);
  if (!reached || !same_node(*reached, node)) return std::nullopt;
  return path;
}

std::optional<NodeHandle> node_at_path(NodeTable& table, ChildPath path) {
  const std::optional<TSNode> node = table.walk(path);
  if (!node) return std::nullopt;
  return table.intern(*node, std::move(path));
}

std::vector<NodeHandle> child_handles(NodeTable& table, NodeHandle handle, bool named_only) {
  std::vector<NodeHandle> out;
  const std::optional<TSNode> node = table.resolve(handle);
  if (!node) return out;
  std::vector<std::pair<uint32_t, TSNode>> children;
  uint32_t index = 0;
  languages::any_child(*node, [&](TSNode child) {
    if (!named_only || ts_node_is_named(child)) children.emplace_back(index, child);
    ++index;
    return false;
  });
  out.reserve(children.size());
  for (const auto& [i, child] : children) {
    ChildPath path = *table.path(handle);
    path.push_back(i);
    out.push_back(table.intern(child, std::move(path)));
  }
  return out;
}

std::vector<NodeHandle> ancestor_handles(NodeTable& table, NodeHandle handle) {
  std::vector<NodeHandle> out;
  const ChildPath* found = table.path(handle);
  if (found == nullptr || found->empty()) return out;
  const ChildPath path = *found;
  // One walk gives every prefix's node; registration then goes parent first, as a walk per
  // prefix would.
  std::vector<TSNode> prefixes{table.root()};
  for (size_t k = 0; k + 1 < path.size(); ++k) {
    const TSNode next = table.child(prefixes.back(), path[k]);
    if (ts_node_is_null(next)) break;
    prefixes.push_back(next);
  }
  for (size_t k = path.size(); k-- > 0;) {
    if (k >= prefixes.size()) break;
    out.push_back(table.intern(prefixes[k], ChildPath(path.begin(), path.begin() + k)));
  }
  return out;
}

std::optional<NodeHandle> parent_handle(NodeTable& table, NodeHandle handle) {
  const ChildPath* path = table.path(handle);
  if (path == nullptr || path->empty()) return std::nullopt;
  return node_at_path(table, ChildPath(path->begin(), path->end() - 1));
}

FileHost new_file_host(languages::Tree tree, std::string source, std::string_view path) {
  FileHost host;
  host.nodes = std::make_shared<NodeTable>(std::move(tree), std::move(source));
  host.report_list = std::make_shared<std::vector<RuleReport>>();
  host.fact_list = std::make_shared<std::vector<Fact>>();
  host.path = std::make_shared<const std::string>(path);
  host.today_read = std::make_shared<bool>(false);
  host.query_cache = std::make_shared<QueryCache>();
  return host;
}

FileHost with_resolver(FileHost host, const languages::Language& language) {
  if (auto resolver = language.resolver()) host.resolver = std::move(resolver);
  return host;
}

FileHost with_language(FileHost host, languages::LanguageRef language) {
  host.language = std::move(language);
  return host;
}

FileHost with_today(FileHost host, std::string_view date) {
  host.today = std::make_shared<const std::string>(date);
  return host;
}

FileHost with_files(FileHost host, std::shared_ptr<FileAccess> files) {
  host.file_access = std::move(files);
  return host;
}

std::vector<RuleReport> take_reports(FileHost& host) {
  return std::exchange(*host.report_list, {});
}

std::vector<Fact> take_facts(FileHost& host) { return std::exchange(*host.fact_list, {}); }

}  // namespace ostrivel::js
