/*
 * Wraps tree-sitter's trees and parser in owning handles and puts limits on how long a parse may
 * run. parse_bounded hands one InputText to two callbacks: read_text serves the source, and
 * out_of_work decides at each progress check whether to stop and records why. The remaining
 * helpers read nodes of a finished tree: their text, their ancestors and the children that mention
 * a name. A grammar must be set before parsing, or the result is a refusal.
 */
#include "languages/syntax.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace ostrivel::languages {

Tree::~Tree() {
  if (tree_ != nullptr) ts_tree_delete(tree_);
}

// Without the self check, a tree assigned to itself would be deleted and then kept. Clearing the
// source leaves one owner, so the tree is deleted once.
Tree& Tree::operator=(Tree&& other) noexcept {
  if (this != &other) {
    if (tree_ != nullptr) ts_tree_delete(tree_);
    tree_ = other.tree_;
    other.tree_ = nullptr;
  }
  return *this;
}

Parser::Parser() : parser_(ts_parser_new()) {}

Parser::~Parser() { ts_parser_delete(parser_); }

bool Parser::set_language(const TSLanguage* grammar) {
  if (grammar == nullptr) return false;
  uint32_t abi = ts_language_abi_version(grammar);
  // Checked before the parser is touched, so a refused grammar leaves the previous one in place.
  if (abi < kMinAbiVersion || abi > kMaxAbiVersion) return false;
  return ts_parser_set_language(parser_, grammar);
}

namespace {

// Marks the parse state's offset as not moved since the last check: the parser writes it only
// where it advances a stack version over the input, never while it balances the finished tree.
constexpr uint32_t kNoPosition = UINT32_MAX;

// State of one parse, shared as payload by both callbacks. It lives on the stack of parse_bounded
// and is not needed once the parse call returns.
struct InputText {
  std::string_view text;
  const ParseStop* stop;
  // Progress checks left before the parse stops; tree-sitter checks once every 100 operations.
  uint64_t checks_left;
  // Checks in a row that have reached no further into the text than `furthest`.
  uint64_t stalled = 0;
  uint32_t furthest = 0;
  // Stays Done unless out_of_work stops the parse, which lets parse_bounded tell its own stops
  // from a parser failure.
  ParseEnd end = ParseEnd::Done;
};

bool out_of_work(TSParseState* state) {
  auto* input = static_cast<InputText*>(state->payload);
  if (state->current_byte_offset != kNoPosition) {
    // A check that reaches further starts the count again at 1. With a limit of 500, 500 checks at
    // one place pass and the 501st stops the parse.
    if (state->current_byte_offset > input->furthest || input->stalled == 0) {
      input->furthest = std::max(input->furthest, state->current_byte_offset);
      input->stalled = 1;
    } else if (++input->stalled > kParseStallChecks) {
      input->end = ParseEnd::NoProgress;
      return true;
    }
    // If the parser writes no new offset before the next check, that check neither raises nor
    // resets the stall count.
    state->current_byte_offset = kNoPosition;
  }
  // Tested before the decrement, since the counter is unsigned and would wrap at zero.
  if (input->checks_left == 0) {
    input->end = ParseEnd::WorkLimit;
    return true;
  }
  --input->checks_left;
  if (input->stop != nullptr && input->stop->stop(input->stop->payload)) {
    input->end = ParseEnd::Stopped;
    return true;
  }
  return false;
}

// Called by tree-sitter for each chunk; it only slices, so it can neither fail nor throw.
const char* read_text(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  const auto* input = static_cast<const InputText*>(payload);
  // Zero bytes tell tree-sitter that the input has ended. Before that, one call hands over all the
  // remaining text.
  if (byte_index >= input->text.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(input->text.size() - byte_index);
  return input->text.data() + byte_index;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<Tree> Parser::parse(std::string_view text) {
  return parse_bounded(text, nullptr).tree;
}

ParseResult Parser::parse_bounded(std::string_view text, const ParseStop* stop) {
  ParseResult result;
  // Tree-sitter offsets are 32 bits wide, so longer text cannot be addressed. The untouched result
  // already says Refused.
  if (ts_parser_language(parser_) == nullptr || text.size() > UINT32_MAX) return result;
  // The limit counts operations and the callback counts checks, hence the division. A text of 1000
  // bytes gets 1,064,000 operations, which is 10,640 checks.
  InputText input{text, stop, parse_work_limit(text.size()) / 100};
  TSInput ts_input{&input, read_text, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&input, out_of_work};
  TSTree* tree = ts_parser_parse_with_options(parser_, nullptr, ts_input, options);
  result.furthest_byte = input.furthest;
  if (tree == nullptr) {
    // Whatever stopped the parse, the next one starts from scratch.
    ts_parser_reset(parser_);
    // No tree and no recorded reason means that no check stopped the parse, so it is reported as
    // Refused.
    result.end = input.end == ParseEnd::Done ? ParseEnd::Refused : input.end;
    return result;
  }
  result.tree.emplace(tree);
  result.end = ParseEnd::Done;
  return result;
}

std::string given_up_parse_text(const ParseResult& result) {
  switch (result.end) {
    case ParseEnd::NoProgress:
      return fmt::format("its parse did not end (error recovery made no progress past byte {})",
                         result.furthest_byte);
    case ParseEnd::WorkLimit:
      return "its parse did not end (error recovery went past the parser's work limit)";
    default:
      return {};
  }
}

std::string_view node_text(std::string_view source, TSNode node) {
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  if (start > end || end > source.size()) return {};
  // A boundary is tested only where a byte exists; an end equal to the source size is valid. For
  // the two bytes of `é`, a node starting at offset 1 gives an empty view.
  if (start < source.size() && is_continuation(static_cast<unsigned char>(source[start]))) {
    return {};
  }
  if (end < source.size() && is_continuation(static_cast<unsigned char>(source[end]))) return {};
  return source.substr(start, end - start);
}

ChildrenMentioning::ChildrenMentioning(std::string_view source, TSNode node, std::string_view name)
    : source_(source),
      name_(name),
      cursor_(ts_tree_cursor_new(node)),
      search_from_(ts_node_start_byte(node)),
      end_(std::min<uint32_t>(ts_node_end_byte(node), static_cast<uint32_t>(source.size()))) {}

ChildrenMentioning::~ChildrenMentioning() { ts_tree_cursor_delete(&cursor_); }

TSNode ChildrenMentioning::next() {
  while (!done_) {
    // The order matters: the subtraction is unsigned and is reached only when search_from_ lies
    // below end_.
    if (name_.empty() || search_from_ >= end_ || end_ - search_from_ < name_.size()) break;
    const void* hit =
        memmem(source_.data() + search_from_, end_ - search_from_, name_.data(), name_.size());
    if (hit == nullptr) break;
    uint32_t at = static_cast<uint32_t>(static_cast<const char*>(hit) - source_.data());
    uint32_t hit_end = at + static_cast<uint32_t>(name_.size());
    // The cursor goes down only after a first hit, so a node that never mentions the name costs
    // one search and no walk.
    if (!started_) {
      started_ = true;
      if (!ts_tree_cursor_goto_first_child(&cursor_)) break;
    }
    TSNode child = ts_tree_cursor_current_node(&cursor_);
    bool more = true;
    // The cursor keeps its place between calls and only moves forward, passing children that end
    // before the hit does.
    while (ts_node_end_byte(child) < hit_end) {
      if (!(more = ts_tree_cursor_goto_next_sibling(&cursor_))) break;
      child = ts_tree_cursor_current_node(&cursor_);
    }
    if (!more) break;
    if (ts_node_start_byte(child) <= at) {
      // Resuming at the child's end returns a child once, however often it holds the name.
      search_from_ = ts_node_end_byte(child);
      return child;
    }
    // The occurrence lies between children or across two of them.
    search_from_ = at + 1;
  }
  done_ = true;
  return TSNode{};
}

std::vector<TSNode> ancestors_of(TSNode node) {
  std::vector<TSNode> chain;
  if (ts_node_is_null(node)) return chain;
  TSNode current = ts_tree_root_node(node.tree);
  if (current.id == node.id) return chain;
  while (true) {
    chain.push_back(current);
    TSNode next = ts_node_child_with_descendant(current, node);
    // The child that holds the node can be the node itself, which must not enter its own chain of
    // ancestors.
    if (ts_node_is_null(next) || next.id == node.id) break;
    current = next;
  }
  return chain;
}

TSFieldId field_id(TSNode node, std::string_view name) {
  return ts_language_field_id_for_name(ts_node_language(node), name.data(),
                                       static_cast<uint32_t>(name.size()));
}

}  // namespace ostrivel::languages
