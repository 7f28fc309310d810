#pragma once
/// The native state behind the `ctx` of one rule on one file: the node table that gives node
/// handles their meaning, and the lists, caches and attachments the `ctx` members read and fill.

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "js/binding.h"
#include "js/ctx_args.h"
#include "js/ctx_report.h"
#include "js/file_access.h"
#include "js/subtree_query.h"
#include "languages/language.h"
#include "languages/syntax.h"

namespace ostrivel::js {

/// A file's text, shared by the node tables of every rule run on the file, and that text as a
/// JavaScript string, made once for all of them (they live in one sandbox).
class SourceText {
 public:
  explicit SourceText(std::string text) : text_(std::move(text)) {}
  ~SourceText();
  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;

  std::string_view text() const { return text_; }
  /// The text as a JavaScript string of `ctx`'s runtime, made once and kept for this object's
  /// life. JS_EXCEPTION (pending) when it cannot be made. This object must be released before
  /// that runtime is freed (its hosts before their sandbox).
  JSValue string(JSContext* ctx);

 private:
  std::string text_;
  JSRuntime* runtime_ = nullptr;
  JSValue string_ = JS_UNDEFINED;
};

/// A file's syntax tree, one object for the node tables of every rule run on the file: a node
/// (the root too, whose identity lies inside the tree object) means the same in each of them,
/// and the tree lives as long as the last table that holds it.
using SharedTree = std::shared_ptr<const languages::Tree>;

/// The syntax tree, the file's text and the node of every handle. Handle 0 is the root; a
/// node gets the next handle the first time it is registered and keeps it. Each entry is the
/// node itself (the tree never changes), so a handle costs the same on any tree; the children
/// of wide nodes are indexed once so that finding a node's ancestors does not scan them.
class NodeTable {
 public:
  /// `tree` must not be empty.
  NodeTable(SharedTree tree, std::shared_ptr<SourceText> source);
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  /// The tables alive in this process: a test's view of whether any outlives its host.
  static size_t live_count();

  std::string_view source() const { return source_->text(); }
  const TSTree* tree() const { return tree_->get(); }
  TSNode root() const { return tree_->root(); }
  /// The number of registered nodes.
  size_t size() const { return nodes_.size(); }

  /// `resolve_handle`: the node a handle names, or nothing beyond the table.
  std::optional<TSNode> resolve(NodeHandle handle) const;
  /// `intern_node`: the registered handle of `node`, or a new one. `node` is a node of this
  /// table's tree as the query cursor gave it. A node of a copy of the tree (`ts_tree_copy`)
  /// is the same node below the root, never at the root: the root's identity is an address
  /// inside its own tree object.
  NodeHandle intern(TSNode node);

  /// The ancestors of `node` (a node of this tree), the root first and the parent last, found by
  /// descending from the root; empty for the root, nothing when `node` cannot be found again.
  std::optional<std::vector<TSNode>> ancestors(TSNode node) const;

  /// The file text as a JavaScript string (`SourceText::string`).
  JSValue source_string(JSContext* ctx) { return source_->string(ctx); }

 private:
  const std::vector<TSNode>& wide_children(TSNode parent) const;

  SharedTree tree_;
  std::shared_ptr<SourceText> source_;
  std::vector<TSNode> nodes_;
  std::unordered_map<uintptr_t, NodeHandle> ids_;
  mutable std::unordered_map<uintptr_t, std::vector<TSNode>> wide_;
};

/// `child_handles`: the handles of the node's children in child order (only the named ones
/// with `named_only`), each registered; empty beyond the table or for a leaf.
std::vector<NodeHandle> child_handles(NodeTable& table, NodeHandle handle, bool named_only);

/// The handles of the node's ancestors, parent first and root last, each registered; empty
/// for the root and beyond the table.
std::vector<NodeHandle> ancestor_handles(NodeTable& table, NodeHandle handle);

/// The handle of the node's parent, registered; nothing for the root and beyond the table.
std::optional<NodeHandle> parent_handle(NodeTable& table, NodeHandle handle);

/// The host of one rule on one file. Every field is a shared reference: the host, the `ctx`
/// functions built over it and the check engine each hold their own. A host of some of the
/// fields is built with designated initialisers (every field defaults to empty), never
/// positionally: `path` and `today` share a type, and a swap would compile.
struct FileHost {
  std::shared_ptr<NodeTable> nodes{};
  std::shared_ptr<std::vector<RuleReport>> report_list{};
  std::shared_ptr<std::vector<Fact>> fact_list{};
  /// The file's project path; `ctx.filePath`.
  std::shared_ptr<const std::string> path{};
  /// Set when a handler reads `ctx.today`; never cleared.
  std::shared_ptr<bool> today_read{};
  std::shared_ptr<QueryCache> query_cache{};
  std::shared_ptr<const languages::BindingResolver> resolver{};
  std::shared_ptr<FileAccess> file_access{};
  languages::LanguageRef language{};
  /// Today's date, "YYYY-MM-DD".
  std::shared_ptr<const std::string> today{};
};

/// A host over `tree` (of `source`) for the file at `path`, the root registered as handle 0.
/// The hosts of every rule on a file share the one tree.
FileHost new_file_host(SharedTree tree, std::shared_ptr<SourceText> source, std::string_view path);
/// The same over a tree of its own.
FileHost new_file_host(languages::Tree tree, std::shared_ptr<SourceText> source,
                       std::string_view path);
/// The same over a text of its own.
FileHost new_file_host(languages::Tree tree, std::string source, std::string_view path);
/// The host with the language's binding resolver attached.
FileHost with_resolver(FileHost host, const languages::Language& language);
/// The host with the file's language attached (`ctx.querySubtree`, `ctx.closestAncestor`).
FileHost with_language(FileHost host, languages::LanguageRef language);
/// The host with today's date ("YYYY-MM-DD") attached (`ctx.today`).
FileHost with_today(FileHost host, std::string_view date);
/// The host with the file's shared file-access state attached (`ctx.readFile`, ...).
FileHost with_files(FileHost host, std::shared_ptr<FileAccess> files);

/// Takes the host's report list, leaving it empty.
std::vector<RuleReport> take_reports(FileHost& host);
/// Takes the host's fact list, leaving it empty.
std::vector<Fact> take_facts(FileHost& host);

}  // namespace ostrivel::js
