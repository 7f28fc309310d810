#pragma once
/// Small owning handles over the tree-sitter C objects: a parsed `Tree`, a per-thread `Parser`,
/// and the text of a node as the binding analysis and the text predicates read it.

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::languages {

/// The oldest and newest grammar ABI versions this runtime accepts.
inline constexpr uint32_t kMinAbiVersion = 13;
inline constexpr uint32_t kMaxAbiVersion = 15;

/// An owned syntax tree; move-only. Nodes taken from it stay valid while the tree lives.
class Tree {
 public:
  explicit Tree(TSTree* tree) : tree_(tree) {}
  ~Tree();
  Tree(Tree&& other) noexcept : tree_(other.tree_) { other.tree_ = nullptr; }
  Tree& operator=(Tree&& other) noexcept;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const TSTree* get() const { return tree_; }
  TSNode root() const { return ts_tree_root_node(tree_); }

 private:
  TSTree* tree_;
};

/// The parser operations a parse of `bytes` bytes may take before it stops. The grammars' error
/// recovery loops for ever on some texts (a TSX text of 16 bytes), while no file of the test and
/// benchmark corpora, parsed with its own grammar or any other, takes more than 6 a byte; a
/// stopped parse gives no tree, so the outcome is the same on every run and machine. It is the
/// backstop: a recovery that never ends is given up long before, at `kParseStallChecks`.
inline constexpr uint64_t parse_work_limit(uint64_t bytes) { return 1'000'000 + 64 * bytes; }

/// The progress checks in a row (one every 100 parser operations) that a parse may make without
/// reaching further into the text before it is given up. Error recovery that never ends keeps
/// working at the same place; no file of the test and benchmark corpora, nor thousands of
/// mutated copies of them, parsed with its own grammar or any other, takes more than 8 such
/// checks, while the recoveries that never end take all there are. Counting operations, not
/// time, gives up on the same files on every machine.
inline constexpr uint64_t kParseStallChecks = 500;

/// What may stop a parse from outside: `stop(payload)` is asked at every progress check (every
/// 100 parser operations), and true stops the parse. Keep it cheap.
struct ParseStop {
  bool (*stop)(void* payload) = nullptr;
  void* payload = nullptr;
};

/// How a parse ended.
enum class ParseEnd {
  Done,        ///< the parser gave its tree
  NoProgress,  ///< given up: `kParseStallChecks` checks in a row reached no further into the text
  WorkLimit,   ///< given up: more work than `parse_work_limit` allows for the text
  Stopped,     ///< the `ParseStop` said stop
  Refused,     ///< no grammar is set, the text is too long, or the parser gave no tree
};

/// A parse's tree (only with `ParseEnd::Done`) and how it ended.
struct ParseResult {
  std::optional<Tree> tree;
  ParseEnd end = ParseEnd::Refused;
  /// The furthest byte offset the parse reached.
  uint32_t furthest_byte = 0;
};

/// What a parse that was given up says of it, lower-case and without a final full stop: "its
/// parse did not end (…)" for `NoProgress` and `WorkLimit`; empty for the other ends.
std::string given_up_parse_text(const ParseResult& result);

/// An owned parser. A parser belongs to one thread at a time; make one per worker.
class Parser {
 public:
  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  /// Sets the grammar; false (and the parser unchanged) when its ABI version lies outside
  /// `kMinAbiVersion`..`kMaxAbiVersion`.
  bool set_language(const TSLanguage* grammar);

  /// Parses `text` as UTF-8 from scratch. Nothing when no grammar is set, the parser gives no
  /// tree, or the parse is given up (see `parse_bounded`).
  std::optional<Tree> parse(std::string_view text);

  /// Parses `text` as UTF-8 from scratch, polling `stop` when given, and says how it ended: a
  /// parse is given up once `kParseStallChecks` progress checks in a row have reached no
  /// further into the text, or past `parse_work_limit`.
  ParseResult parse_bounded(std::string_view text, const ParseStop* stop);

 private:
  TSParser* parser_;
};

/// The slice of `source` that `node` spans, or empty when the slice is not valid: it lies
/// outside `source`, its start is after its end, or an end is not on a UTF-8 character boundary.
std::string_view node_text(std::string_view source, TSNode node);

/// The children of a node (named and anonymous), in order, whose bytes hold a name; the others
/// are stepped over without being looked at. One pass of a tree cursor over the children and one
/// search for the name over the node's bytes, so a wide scope costs little per lookup. Every
/// declaration form compares some node's text with the name, so a child whose bytes do not
/// hold the name declares nothing.
class ChildrenMentioning {
 public:
  /// `name` must not be empty; `source` must outlive the walk.
  ChildrenMentioning(std::string_view source, TSNode node, std::string_view name);
  ~ChildrenMentioning();
  ChildrenMentioning(const ChildrenMentioning&) = delete;
  ChildrenMentioning& operator=(const ChildrenMentioning&) = delete;

  /// The next such child, or a null node when there are no more.
  TSNode next();

 private:
  std::string_view source_;
  std::string_view name_;
  TSTreeCursor cursor_;
  uint32_t search_from_;
  uint32_t end_;
  bool started_ = false;
  bool done_ = false;
};

/// The chain of ancestors of `node`, root first, parent last; empty for the root. Descends once
/// from the root, so it costs what a single `ts_node_parent` call costs.
std::vector<TSNode> ancestors_of(TSNode node);

/// Calls `visit(child)` for each child (all, named and anonymous) of `node` in order, walking
/// with a tree cursor; stops early when `visit` returns true and then returns true.
template <typename Visit>
bool any_child(TSNode node, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  bool found = false;
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      if (visit(ts_tree_cursor_current_node(&cursor))) {
        found = true;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

/// A field id of `node`'s grammar by name; 0 when the grammar has no such field.
TSFieldId field_id(TSNode node, std::string_view name);

/// Whether `node`'s kind text equals `kind`.
inline bool is_kind(TSNode node, std::string_view kind) { return ts_node_type(node) == kind; }

/// Whether `node`'s kind text is one of `kinds`.
inline bool is_kind_in(TSNode node, std::span<const std::string_view> kinds) {
  const std::string_view kind = ts_node_type(node);
  for (std::string_view k : kinds) {
    if (kind == k) return true;
  }
  return false;
}

}  // namespace ostrivel::languages
