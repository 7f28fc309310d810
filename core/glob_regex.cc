/*
 * Translates one glob into an unanchored RE2 expression. `glob_to_regex` splits the pattern into
 * units, bytes or code points depending on the syntax; `Parser` builds a tree of nodes from them,
 * and `Emitter` walks that tree to write the expression. Syntax errors come from the parser alone,
 * while the emitter decides what a `**` means, since that depends on its neighbours. Both recurse
 * through nested groups, and each object serves a single pattern because its position or output is
 * not reset.
 */
#include "core/glob_regex.h"

#include <fmt/format.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "core/text.h"

namespace ostrivel::core {
namespace {

constexpr char32_t kSlash = U'/';

// Groups are parsed, emitted and destroyed recursively; a bound keeps a pathological pattern
// from exhausting the stack.
constexpr size_t kMaxGroupDepth = 256;

struct Node {
  enum class Type { Literal, Any, Star, DoubleStar, Class, Group };
  Type type = Type::Literal;
  char32_t ch = 0;                                    // Literal
  bool negated = false;                               // Class
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
  std::vector<std::vector<Node>> alternatives;        // Group
};

using Sequence = std::vector<Node>;

// The code points of well-formed UTF-8 (as `decode_utf8_lossy` leaves it).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

// Gives a unit as text for an error message: the raw byte in byte mode, UTF-8 otherwise.
std::string unit_text(char32_t c, bool bytes) {
  std::string out;
  if (bytes) {
    out.push_back(static_cast<char>(c));
  } else {
    append_utf8(out, c);
  }
  return out;
}

// The parsing methods return false on failure and leave the reason in `error_`; callers pass the
// false straight up, so the first error is the one reported.
class Parser {
 public:
  Parser(std::vector<char32_t> units, const GlobSyntax& syntax)
      : units_(std::move(units)), syntax_(syntax) {}

  Result<Sequence, std::string> parse() {
    Sequence top;
    if (!parse_sequence(top, false)) return Unexpected(error_);
    return top;
  }

 private:
  bool at_end() const { return pos_ >= units_.size(); }
  char32_t peek() const { return units_[pos_]; }

  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  // Parses up to the end of the pattern or, inside a group, up to its next "," or "}" (left
  // unconsumed for the caller).
  bool parse_sequence(Sequence& out, bool in_group) {
    while (!at_end()) {
      char32_t c = peek();
      // Outside a group "," falls through to a plain literal, whereas a "}" there is an error.
      if (syntax_.alternates && in_group && (c == U',' || c == U'}')) return true;
      Node node;
      if (c == U'?') {
        node.type = Node::Type::Any;
        ++pos_;
      } else if (c == U'*') {
        size_t run = 0;
        while (!at_end() && peek() == U'*') ++pos_, ++run;
        // Three or more stars count as `**` as well. Whether it spans directories is settled later
        // by the emitter.
        node.type = run >= 2 ? Node::Type::DoubleStar : Node::Type::Star;
      } else if (c == U'[') {
        if (!parse_class(node)) return false;
      } else if (syntax_.alternates && c == U'{') {
        ++pos_;
        if (!parse_group(node)) return false;
      } else if (syntax_.alternates && c == U'}') {
        return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
      } else if (c == U'\\') {
        // The node keeps its default type, so `\*` becomes a literal star.
        if (pos_ + 1 >= units_.size()) return fail("dangling '\\'");
        node.ch = units_[pos_ + 1];
        pos_ += 2;
      } else {
        node.ch = c;
        ++pos_;
      }
      out.push_back(std::move(node));
    }
    if (in_group) {
      return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    }
    return true;
  }

  bool parse_group(Node& node) {
    node.type = Node::Type::Group;
    // The depth goes down again only when a group closes; on failure parsing stops, so the
    // leftover count does not matter.
    if (++depth_ > kMaxGroupDepth) {
      return fail(fmt::format("alternate groups nested more than {} deep", kMaxGroupDepth));
    }
    for (;;) {
      Sequence alternative;
      if (!parse_sequence(alternative, true)) return false;
      // `{a,}` therefore keeps only "a", and `{,}` keeps no alternative at all.
      if (!alternative.empty()) node.alternatives.push_back(std::move(alternative));
      char32_t c = peek();  // "," or "}": parse_sequence failed at the end otherwise
      ++pos_;
      if (c == U'}') {
        --depth_;
        return true;
      }
    }
  }

  // One member of a class: a unit, or an escaped unit.
  bool class_unit(char32_t& out) {
    if (peek() == U'\\') {
      ++pos_;
      if (at_end()) return false;
    }
    out = peek();
    ++pos_;
    return true;
  }

  bool parse_class(Node& node) {
    static const char* kUnclosed = "unclosed character class; missing ']'";
    node.type = Node::Type::Class;
    ++pos_;
    if (!at_end() && (peek() == U'!' || peek() == U'^')) {
      node.negated = true;
      ++pos_;
    }
    // A "]" in first place, also after "!" or "^", is a member and not the end: `[]a]` holds "]"
    // and "a", and `[]` is unclosed.
    bool first = true;
    for (;;) {
      if (at_end()) return fail(kUnclosed);
      if (peek() == U']' && !first) {
        ++pos_;
        return true;
      }
      first = false;
      char32_t start = 0;
      if (!class_unit(start)) return fail(kUnclosed);
      char32_t end = start;
      // A "-" makes a range only when something other than "]" follows. `[a-c]` gives one range,
      // while `[a-]` gives the two members "a" and "-".
      if (pos_ + 1 < units_.size() && peek() == U'-' && units_[pos_ + 1] != U']') {
        ++pos_;
        if (!class_unit(end)) return fail(kUnclosed);
        if (start > end) {
          return fail(fmt::format("invalid range; '{}' > '{}'", unit_text(start, syntax_.bytes),
                                  unit_text(end, syntax_.bytes)));
        }
      }
      node.ranges.emplace_back(start, end);
    }
  }

  std::vector<char32_t> units_;
  GlobSyntax syntax_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  std::string error_;
};

bool is_slash(const Node& node) { return node.type == Node::Type::Literal && node.ch == kSlash; }

class Emitter {
 public:
  explicit Emitter(const GlobSyntax& syntax) : syntax_(syntax) {}

  // `left` and `right`: whether the sequence starts and ends at a path component boundary.
  void sequence(const Sequence& seq, bool left, bool right) {
    for (size_t i = 0; i < seq.size(); ++i) {
      const Node& node = seq[i];
      // Neighbouring slashes are looked up in the same sequence; at its edges the caller's answer
      // counts. In `src/{**,x}` the group follows a slash and ends the pattern, so the `**` inside
      // it still stands as a whole component.
      bool node_left = i == 0 ? left : is_slash(seq[i - 1]);
      bool last = i + 1 == seq.size();
      bool node_right = last ? right : is_slash(seq[i + 1]);
      switch (node.type) {
        case Node::Type::Literal:
          literal(node.ch);
          break;
        case Node::Type::Any:
          out_ += syntax_.literal_separator ? "[^/]" : ".";
          break;
        case Node::Type::Star:
          star();
          break;
        case Node::Type::DoubleStar:
          if (node_left && !last && is_slash(seq[i + 1])) {
            out_ += "(?:.*/)?";
            ++i;  // the "/" after `**` is part of the optional prefix
          } else if (node_left && last && right) {
            out_ += ".*";
          } else {
            star();
          }
          break;
        case Node::Type::Class:
          char_class(node);
          break;
        case Node::Type::Group:
          // A group left without alternatives matches the empty string, so it adds nothing to the
          // expression.
          if (node.alternatives.empty()) break;
          out_ += "(?:";
          for (size_t k = 0; k < node.alternatives.size(); ++k) {
            if (k > 0) out_ += "|";
            sequence(node.alternatives[k], node_left, node_right);
          }
          out_ += ")";
          break;
      }
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void star() { out_ += syntax_.literal_separator ? "[^/]*" : ".*"; }

  void literal(char32_t c) {
    // Everything outside this set is written as a hexadecimal escape, so no character of the
    // pattern can act as a regex operator; "." becomes `\x{2E}`.
    bool plain = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
                 c == U'_' || c == kSlash;
    if (plain) {
      out_.push_back(static_cast<char>(c));
    } else {
      out_ += unit(c);
    }
  }

  static std::string unit(char32_t c) {
    return fmt::format("\\x{{{:X}}}", static_cast<uint32_t>(c));
  }

  void char_class(const Node& node) {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    for (auto [lo, hi] : node.ranges) {
      // Classes never match "/" in the separator-aware dialect: cut it out of every range.
      if (syntax_.literal_separator && !node.negated && lo <= kSlash && kSlash <= hi) {
        // `[+-9]` runs from 2B to 39 with "/" at 2F, so it is split into 2B-2E and 30-39.
        if (lo < kSlash) ranges.emplace_back(lo, kSlash - 1);
        if (hi > kSlash) ranges.emplace_back(kSlash + 1, hi);
      } else {
        ranges.emplace_back(lo, hi);
      }
    }
    // In a negated class the slash joins the excluded characters, which keeps the class from
    // matching it.
    if (syntax_.literal_separator && node.negated) ranges.emplace_back(kSlash, kSlash);
    // `[/]` loses its only member when separators are respected. An empty class is not valid in a
    // regex, so one that excludes the whole range of units stands in and matches nothing.
    if (ranges.empty()) {
      out_ += syntax_.bytes ? "[^\\x00-\\x{FF}]" : "[^\\x00-\\x{10FFFF}]";
      return;
    }
    out_ += node.negated ? "[^" : "[";
    for (auto [lo, hi] : ranges) {
      out_ += unit(lo);
      if (hi != lo) {
        out_.push_back('-');
        out_ += unit(hi);
      }
    }
    out_ += "]";
  }

  GlobSyntax syntax_;
  std::string out_;
};

}  // namespace

Result<std::string, std::string> glob_to_regex(std::string_view pattern, const GlobSyntax& syntax) {
  std::vector<char32_t> units;
  if (syntax.bytes) {
    // The cast to unsigned keeps bytes from 0x80 up within 0 to 255; a negative `char` would turn
    // into a huge unit.
    for (char c : pattern) units.push_back(static_cast<unsigned char>(c));
  } else {
    units = code_points(decode_utf8_lossy(pattern));
  }
  auto parsed = Parser(std::move(units), syntax).parse();
  if (!parsed) return Unexpected(std::move(parsed).error());
  Emitter emitter(syntax);
  // The start and end of the pattern count as component boundaries, so a lone `**` matches any
  // path.
  emitter.sequence(*parsed, true, true);
  return emitter.take();
}

}  // namespace ostrivel::core
