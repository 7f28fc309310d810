/*
 * Holds what the rules share while one file is checked: its source text, its syntax nodes behind
 * integer handles, and the reports and facts collected so far. NodeTable gives a node a handle on
 * first sight and turns handles back into nodes; the handle functions resolve, walk the tree and
 * intern what they find. new_file_host builds the shared state, the with_ functions set further
 * members, and the take_ functions empty the lists.
 */
#include "js/file_host.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace ostrivel::js {
namespace {

// Below this many children, stepping by index is as cheap as an index lookup.
constexpr uint32_t kWideChildCount = 16;

// Tree-sitter ids are unique within one tree only, so nodes of unrelated trees must not be
// compared this way.
uintptr_t node_id(TSNode node) { return reinterpret_cast<uintptr_t>(node.id); }

bool same_node(TSNode a, TSNode b) { return node_id(a) == node_id(b); }

// Both ends are inclusive, so an empty node at 5..5 is covered by a neighbour at 2..5 and by one
// at 5..9.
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
    // The first covering child is kept, but the scan goes on, since the target itself may follow
    // it.
    if (!fallback && covers(child, target) && ts_node_child_count(child) > 0) {
      fallback = std::pair{i, child};
    }
  }
  return fallback;
}

// The ancestors found by climbing with parent links, root first; nothing when a parent does
// not list the node among its children.
std::optional<std::vector<TSNode>> climb_ancestors(TSNode node) {
  std::vector<TSNode> chain;
  TSNode current = node;
  for (;;) {
    const TSNode parent = ts_node_parent(current);
    if (ts_node_is_null(parent)) break;
    const bool listed =
        languages::any_child(parent, [&](TSNode child) { return same_node(child, current); });
    if (!listed) return std::nullopt;
    chain.push_back(parent);
    current = parent;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace

SourceText::~SourceText() {
  // The runtime must still be alive here, because the cached string belongs to it.
  if (runtime_ != nullptr) JS_FreeValueRT(runtime_, string_);
}

// The first runtime to ask gets its string cached and shared by its later calls. Another runtime
// gets a new string on each call, since a value cannot cross runtimes. The caller owns the
// returned reference.
JSValue SourceText::string(JSContext* ctx) {
  JSRuntime* rt = JS_GetRuntime(ctx);
  if (runtime_ == rt) return JS_DupValue(ctx, string_);
  Value text = new_string(ctx, text_);
  // A failed string is not cached, so the next call tries again.
  if (text.is_exception() || runtime_ != nullptr) return text.release();
  runtime_ = rt;
  string_ = JS_DupValue(ctx, text.get());
  return text.release();
}

namespace {
std::atomic<size_t> g_live_tables{0};
}  // namespace

NodeTable::NodeTable(SharedTree tree, std::shared_ptr<SourceText> source)
    : tree_(std::move(tree)), source_(std::move(source)) {
  // The root is handle 0. Here and in intern, nodes_ and ids_ grow together, so a handle is the
  // node's index in nodes_.
  const TSNode root = tree_->root();
  nodes_.push_back(root);
  ids_.emplace(node_id(root), 0);
  g_live_tables.fetch_add(1, std::memory_order_relaxed);
}

NodeTable::~NodeTable() { g_live_tables.fetch_sub(1, std::memory_order_relaxed); }

size_t NodeTable::live_count() { return g_live_tables.load(std::memory_order_relaxed); }

std::optional<TSNode> NodeTable::resolve(NodeHandle handle) const {
  if (handle >= nodes_.size()) return std::nullopt;
  return nodes_[handle];
}

NodeHandle NodeTable::intern(TSNode node) {
  // The size is the index the push below will fill; a node seen before keeps its old handle.
  const auto [it, added] = ids_.try_emplace(node_id(node), static_cast<NodeHandle>(nodes_.size()));
  if (added) {
    // The stored node must point at the tree this table keeps alive, whichever tree pointer it
    // came with.
    node.tree = tree_->get();
    nodes_.push_back(node);
  }
  return it->second;
}

const std::vector<TSNode>& NodeTable::wide_children(TSNode parent) const {
  // Built on the first request for a parent, then kept. This writes to wide_ in a const method
  // without a lock, so one table must not be searched from two threads at once.
  const auto [it, added] = wide_.try_emplace(node_id(parent));
  std::vector<TSNode>& children = it->second;
  if (added) {
    children.reserve(ts_node_child_count(parent));
    languages::any_child(parent, [&](TSNode child) {
      children.push_back(child);
      return false;
    });
  }
  return children;
}

// The result runs from the root to the parent and leaves the node out, so the root gives an empty
// chain, unlike the nullopt of a null node.
std::optional<std::vector<TSNode>> NodeTable::ancestors(TSNode node) const {
  if (ts_node_is_null(node)) return std::nullopt;
  // Descend from the root towards the node's byte range: each wide level is a binary search
  // in its indexed children instead of a scan.
  std::vector<TSNode> chain;
  TSNode current = root();
  while (!same_node(current, node)) {
    const uint32_t count = ts_node_child_count(current);
    std::optional<std::pair<uint32_t, TSNode>> step;
    if (count >= kWideChildCount) {
      const std::vector<TSNode>& children = wide_children(current);
      // A child that ends before the node does cannot contain it. With children ending at 10, 30
      // and 50 and a node at 40..45, the scan starts at the third.
      const auto first = std::partition_point(children.begin(), children.end(), [&](TSNode c) {
        return ts_node_end_byte(c) < ts_node_end_byte(node);
      });
      step = pick_child([&](uint32_t i) { return children[i]; },
                        static_cast<uint32_t>(first - children.begin()),
                        static_cast<uint32_t>(children.size()), node);
    } else {
      step = pick_child([&](uint32_t i) { return ts_node_child(current, i); }, 0, count, node);
    }
    // The guess led to a dead end, so the partial chain is dropped and the climb starts from the
    // node instead.
    if (!step) return climb_ancestors(node);
    chain.push_back(current);
    current = step->second;
  }
  return chain;
}

std::vector<NodeHandle> child_handles(NodeTable& table, NodeHandle handle, bool named_only) {
  std::vector<NodeHandle> out;
  // resolve returns a copy, so the node stays usable when intern makes nodes_ reallocate.
  const std::optional<TSNode> node = table.resolve(handle);
  if (!node) return out;
  languages::any_child(*node, [&](TSNode child) {
    if (!named_only || ts_node_is_named(child)) out.push_back(table.intern(child));
    return false;
  });
  return out;
}

std::vector<NodeHandle> ancestor_handles(NodeTable& table, NodeHandle handle) {
  std::vector<NodeHandle> out;
  const std::optional<TSNode> node = table.resolve(handle);
  if (!node) return out;
  const std::optional<std::vector<TSNode>> chain = table.ancestors(*node);
  if (!chain) return out;
  out.reserve(chain->size());
  // Counting down puts the nearest ancestor first: a chain of 3 is read at indexes 2, 1, 0.
  for (size_t k = chain->size(); k-- > 0;) out.push_back(table.intern((*chain)[k]));
  return out;
}

std::optional<NodeHandle> parent_handle(NodeTable& table, NodeHandle handle) {
  const std::optional<TSNode> node = table.resolve(handle);
  if (!node) return std::nullopt;
  const std::optional<std::vector<TSNode>> chain = table.ancestors(*node);
  // The root has an empty chain and so no parent.
  if (!chain || chain->empty()) return std::nullopt;
  return table.intern(chain->back());
}

FileHost new_file_host(languages::Tree tree, std::string source, std::string_view path) {
  return new_file_host(std::move(tree), std::make_shared<SourceText>(std::move(source)), path);
}

FileHost new_file_host(languages::Tree tree, std::shared_ptr<SourceText> source,
                       std::string_view path) {
  return new_file_host(std::make_shared<const languages::Tree>(std::move(tree)), std::move(source),
                       path);
}

FileHost new_file_host(SharedTree tree, std::shared_ptr<SourceText> source, std::string_view path) {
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
  // A language without a resolver leaves the host's current one in place.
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
  // The list's contents are swapped out, not the pointer, so copies of the host see it empty
  // afterwards and an immediate second take returns nothing.
  return std::exchange(*host.report_list, {});
}

std::vector<Fact> take_facts(FileHost& host) { return std::exchange(*host.fact_list, {}); }

}  // namespace ostrivel::js
