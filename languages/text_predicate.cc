/*
 * Turns the predicates of a tree-sitter query into checks on captured text and applies them to
 * matches. read_text_predicates splits the steps of each pattern into predicates, validates them
 * and compiles their regexes after translate_regex has rewritten them for RE2.
 * text_predicates_pass later evaluates the stored list for one match against the source the tree
 * came from. Errors in arguments or patterns therefore appear while the query is read, and
 * matching has no error to report.
 */
#include "languages/text_predicate.h"

#include <re2/re2.h>

#include "fmt/format.h"

namespace ostrivel::languages {

namespace {

using Steps = std::span<const TSQueryPredicateStep>;

// Looks up the text behind a step. String and capture ids index separate tables, so the step's
// type must be known before choosing a method. The views point into the query and must not outlive
// it.
struct Names {
  const TSQuery* query;

  std::string_view string(const TSQueryPredicateStep& step) const {
    uint32_t length = 0;
    const char* value = ts_query_string_value_for_id(query, step.value_id, &length);
    return {value, length};
  }
  std::string_view capture(const TSQueryPredicateStep& step) const {
    uint32_t length = 0;
    const char* value = ts_query_capture_name_for_id(query, step.value_id, &length);
    return {value, length};
  }
};

bool is_capture(const TSQueryPredicateStep& step) {
  return step.type == TSQueryPredicateStepTypeCapture;
}

// `args` excludes the operator; the texts follow the query library's own predicate errors, which
// name the property operators bare ("set!") and the text predicates with "#".
Result<void, std::string> check_first_is_capture(const Names& names, std::string_view predicate,
                                                 Steps args) {
  // Reads the first argument without a size check, so callers must have refused an empty list
  // before.
  if (!is_capture(args[0])) {
    return Unexpected(
        fmt::format("First argument to #{} predicate must be a capture name. Got literal \"{}\".",
                    predicate, names.string(args[0])));
  }
  return Ok{};
}

// Accepts at most one capture and one or two literals, in any order. `set! key value` passes, a
// lone capture fails for want of a key, and three literals fail on the third.
Result<void, std::string> check_property(const Names& names, std::string_view op, Steps args) {
  if (args.empty() || args.size() > 3) {
    return Unexpected(fmt::format(
        "Wrong number of arguments to {} predicate. Expected 1 to 3, got {}.", op, args.size()));
  }
  bool capture = false;
  size_t literals = 0;
  for (const auto& arg : args) {
    if (is_capture(arg)) {
      if (capture) {
        return Unexpected(
            fmt::format("Invalid arguments to {} predicate. Unexpected second capture name @{}", op,
                        names.capture(arg)));
      }
      capture = true;
    } else if (++literals > 2) {
      return Unexpected(
          fmt::format("Invalid arguments to {} predicate. Unexpected third argument @{}", op,
                      names.string(arg)));
    }
  }
  if (literals == 0) {
    return Unexpected(fmt::format("Invalid arguments to {} predicate. Missing key argument", op));
  }
  return Ok{};
}

Result<std::shared_ptr<const re2::RE2>, std::string> compile_regex(std::string_view pattern) {
  // Failures of the translation and of RE2 get the same prefix and quote the pattern as written in
  // the query, not its translated form.
  auto translated = translate_regex(pattern);
  if (!translated) {
    return Unexpected(fmt::format("Invalid regex '{}': {}", pattern, translated.error()));
  }
  RE2::Options options(RE2::DefaultOptions);
  // The error text is returned to the caller, so RE2 need not log it as well.
  options.set_log_errors(false);
  // Only whether the pattern matches is asked, so groups need not capture.
  options.set_never_capture(true);
  auto regex = std::make_shared<const RE2>(*translated, options);
  if (!regex->ok()) {
    return Unexpected(fmt::format("Invalid regex '{}': {}", pattern, regex->error()));
  }
  return std::shared_ptr<const re2::RE2>(std::move(regex));
}

// Reads one predicate; pushes a text predicate when it is one.
Result<void, std::string> read_predicate(const Names& names, Steps steps,
                                         std::vector<TextPredicate>& out) {
  if (steps.empty()) return Ok{};
  if (is_capture(steps[0])) {
    return Unexpected(fmt::format("Expected predicate to start with a function name. Got @{}.",
                                  names.capture(steps[0])));
  }
  std::string_view op = names.string(steps[0]);
  Steps args = steps.subspan(1);
  TextPredicate predicate;
  if (op == "eq?" || op == "not-eq?" || op == "any-eq?" || op == "any-not-eq?") {
    // The size is checked before any argument is read. All four equality operators report under
    // the one name `#eq?`.
    if (args.size() != 2) {
      return Unexpected(fmt::format(
          "Wrong number of arguments to #eq? predicate. Expected 2, got {}.", args.size()));
    }
    if (auto ok = check_first_is_capture(names, "eq?", args); !ok) return ok;
    predicate.capture = args[0].value_id;
    if (is_capture(args[1])) {
      predicate.kind = TextPredicateKind::EqualsCapture;
      predicate.second_capture = args[1].value_id;
    } else {
      predicate.kind = TextPredicateKind::EqualsText;
      predicate.text = std::string(names.string(args[1]));
    }
    // The operator's name sets two separate flags. `not-eq?` gives positive false over all nodes,
    // `any-eq?` positive true over some node, and `any-not-eq?` positive false over some node.
    predicate.positive = op == "eq?" || op == "any-eq?";
    predicate.all_nodes = !op.starts_with("any-");
  } else if (op == "match?" || op == "not-match?" || op == "any-match?" || op == "any-not-match?") {
    if (args.size() != 2) {
      return Unexpected(fmt::format(
          "Wrong number of arguments to #match? predicate. Expected 2, got {}.", args.size()));
    }
    if (auto ok = check_first_is_capture(names, "match?", args); !ok) return ok;
    if (is_capture(args[1])) {
      return Unexpected(
          fmt::format("Second argument to #match? predicate must be a literal. Got capture @{}.",
                      names.capture(args[1])));
    }
    // Compiled once here, so a bad pattern fails the whole query and matching only runs the
    // finished regex.
    auto regex = compile_regex(names.string(args[1]));
    if (!regex) return Unexpected(std::move(regex.error()));
    predicate.kind = TextPredicateKind::Matches;
    predicate.capture = args[0].value_id;
    predicate.regex = std::move(regex).value();
    predicate.positive = op == "match?" || op == "any-match?";
    predicate.all_nodes = !op.starts_with("any-");
  } else if (op == "any-of?" || op == "not-any-of?") {
    if (args.empty()) {
      return Unexpected(fmt::format(
          "Wrong number of arguments to #any-of? predicate. Expected at least 1, got {}.",
          args.size()));
    }
    if (auto ok = check_first_is_capture(names, "any-of?", args); !ok) return ok;
    predicate.kind = TextPredicateKind::OneOf;
    predicate.capture = args[0].value_id;
    // The list may be empty. Then `any-of?` fails for a captured node and `not-any-of?` passes.
    for (const auto& arg : args.subspan(1)) {
      if (is_capture(arg)) {
        return Unexpected(
            fmt::format("Arguments to #any-of? predicate must be literals. Got capture @{}.",
                        names.capture(arg)));
      }
      predicate.texts.emplace_back(names.string(arg));
    }
    // all_nodes is left alone, because the evaluation of this kind does not read it.
    predicate.positive = op == "any-of?";
  } else if (op == "set!" || op == "is?" || op == "is-not?") {
    // Property operators are checked for form but add no text predicate, so they have no effect on
    // whether a match passes.
    return check_property(names, op, args);
  } else {
    // An operator not named above is accepted without checking its arguments and filters nothing.
    return Ok{};
  }
  out.push_back(std::move(predicate));
  return Ok{};
}

// Compares raw bytes: unlike node_text it does not ask for character boundaries. A span outside
// the source gives an empty view, which then takes part in the comparison as empty text.
std::string_view slice(std::string_view source, TSNode node) {
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  if (start > end || end > source.size()) return {};
  return source.substr(start, end - start);
}

// Calls `visit(node)` for each node of capture `index`, in capture order, until it returns true.
template <typename Visit>
void for_each_node(const TSQueryMatch& match, uint32_t index, Visit&& visit) {
  for (uint16_t i = 0; i < match.capture_count; ++i) {
    if (match.captures[i].index == index && visit(match.captures[i].node)) return;
  }
}

// Decides a predicate over per-node results. All-nodes: every result must equal `positive`.
// Any-node: some result must equal it. No node at all passes either way.
class Verdict {
 public:
  Verdict(bool positive, bool all_nodes) : positive_(positive), all_nodes_(all_nodes) {}
  /// Feeds one result; true once the verdict is decided.
  bool feed(bool result) {
    seen_ = true;
    if (all_nodes_ && result != positive_) {
      decided_ = true;
      pass_ = false;
    } else if (!all_nodes_ && result == positive_) {
      decided_ = true;
      pass_ = true;
    }
    return decided_;
  }
  // While undecided, an all-nodes test has met no contrary result and passes. An any-node test
  // passes only if it saw no node: `any-eq?` with text `a` fails for nodes `b` and `c`, yet passes
  // for a capture without nodes.
  bool pass() const { return decided_ ? pass_ : (all_nodes_ || !seen_); }

 private:
  bool positive_;
  bool all_nodes_;
  bool seen_ = false;
  bool decided_ = false;
  bool pass_ = true;
};

bool passes(const TextPredicate& predicate, const TSQueryMatch& match, std::string_view source) {
  switch (predicate.kind) {
    case TextPredicateKind::EqualsText:
    case TextPredicateKind::Matches: {
      Verdict verdict(predicate.positive, predicate.all_nodes);
      for_each_node(match, predicate.capture, [&](TSNode node) {
        std::string_view text = slice(source, node);
        // A regex may match anywhere in the text, so the pattern `a` accepts `bab`; a query must
        // write `^` and `$` to cover the whole node.
        bool result = predicate.kind == TextPredicateKind::EqualsText
                          ? text == predicate.text
                          : RE2::PartialMatch(text, *predicate.regex);
        // Returning the verdict's state ends the walk as soon as further nodes cannot change the
        // outcome.
        return verdict.feed(result);
      });
      return verdict.pass();
    }
    case TextPredicateKind::EqualsCapture: {
      std::vector<TSNode> first;
      std::vector<TSNode> second;
      for_each_node(match, predicate.capture, [&](TSNode node) {
        // Returning false keeps the walk going, so the whole list is collected before the pairing.
        first.push_back(node);
        return false;
      });
      for_each_node(match, predicate.second_capture, [&](TSNode node) {
        second.push_back(node);
        return false;
      });
      Verdict verdict(predicate.positive, predicate.all_nodes);
      // Nodes are compared by position: first with first, second with second. The shorter list
      // sets the number of pairs.
      size_t pairs = std::min(first.size(), second.size());
      for (size_t i = 0; i < pairs; ++i) {
        if (verdict.feed(slice(source, first[i]) == slice(source, second[i]))) {
          return verdict.pass();
        }
      }
      // Lists of unequal length fail here, but only if no pair has decided before. With `a b`
      // against `a b c`, `eq?` finds two equal pairs and then fails on the length, while `any-eq?`
      // has already passed on the first pair.
      return first.size() == second.size() && verdict.pass();
    }
    case TextPredicateKind::OneOf: {
      bool pass = true;
      for_each_node(match, predicate.capture, [&](TSNode node) {
        std::string_view text = slice(source, node);
        bool listed = std::find(predicate.texts.begin(), predicate.texts.end(), text) !=
                      predicate.texts.end();
        // One node on the wrong side settles the result, and the walk stops there. Without nodes
        // the predicate passes.
        if (listed != predicate.positive) pass = false;
        return !pass;
      });
      return pass;
    }
  }
  return true;
}

// Outside a class, or inside one (without its brackets); nullptr when RE2 has no form.
const char* unicode_class(char letter, bool in_class) {
  // RE2's own `\d`, `\w` and `\s` cover ASCII only, so they are spelled out as Unicode classes. An
  // empty string means the letter is not one of these, and the caller copies the escape unchanged.
  switch (letter) {
    case 'd':
      return "\\p{Nd}";
    case 'D':
      return "\\P{Nd}";
    case 'w':
      return in_class ? "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}"
                      : "[\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]";
    case 'W':
      // A negated set cannot be placed among the members of another class, so `\W` and `\S` are
      // refused there. `\D` works in both places because it is a single negated property.
      return in_class ? nullptr : "[^\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]";
    case 's':
      return in_class ? "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}" : "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]";
    case 'S':
      return in_class ? nullptr : "[^\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]";
    default:
      return "";
  }
}

}  // namespace

Result<std::vector<std::vector<TextPredicate>>, PredicateError> read_text_predicates(
    const TSQuery* query) {
  Names names{query};
  uint32_t patterns = ts_query_pattern_count(query);
  // Sized up front, so the index is the pattern's own and a pattern without text predicates keeps
  // an empty list.
  std::vector<std::vector<TextPredicate>> out(patterns);
  for (uint32_t pattern = 0; pattern < patterns; ++pattern) {
    uint32_t count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, pattern, &count);
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
      if (steps[i].type != TSQueryPredicateStepTypeDone) continue;
      // The steps are one flat list with a Done step after each predicate. For `eq?`, a capture, a
      // string and Done, i is 3 and steps 0 to 2 are read; the next predicate starts at 4.
      auto read = read_predicate(names, Steps(steps + start, i - start), out[pattern]);
      if (!read) return Unexpected(PredicateError{pattern, std::move(read.error())});
      start = i + 1;
    }
  }
  return out;
}

bool text_predicates_pass(std::span<const TextPredicate> predicates, const TSQueryMatch& match,
                          std::string_view source) {
  // Gives the answer the predicates would reach anyway, since each kind passes when its captures
  // have no nodes.
  if (match.capture_count == 0) return true;
  for (const auto& predicate : predicates) {
    if (!passes(predicate, match, source)) return false;
  }
  return true;
}

Result<std::string, std::string> translate_regex(std::string_view pattern) {
  // The pattern is copied from left to right with only the class escapes replaced, so `^\d+$`
  // becomes `^\p{Nd}+$`. Syntax not recognised here is left for RE2 to judge.
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A backslash at the very end has no partner; it is copied alone and RE2 rejects the pattern.
    if (c == '\\' && i + 1 < pattern.size()) {
      char next = pattern[i + 1];
      const char* mapped = unicode_class(next, in_class);
      if (mapped == nullptr) {
        return Unexpected(fmt::format("`\\{}` inside a character class is not supported", next));
      }
      if (*mapped != '\0') {
        out += mapped;
      } else {
        out += c;
        out += next;
      }
      // Stepping over the escaped character keeps `\[` and `\]` from opening or closing a class,
      // and the second half of `\\` from starting an escape.
      ++i;
      continue;
    }
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        out += c;
        // A "]" right after "[" or "[^" is a literal member.
        if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
        if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
        continue;
      }
      out += c;
      continue;
    }
    if (c == ']') {
      in_class = false;
    } else if (c == '[') {
      // A POSIX class is copied whole so that its `]` does not end the outer class. In
      // `[[:alpha:]_]` i is 1 and close is 8: nine characters are copied, and the loop goes on at
      // the underscore.
      size_t close = pattern.find(":]", i + 1);
      if (i + 1 < pattern.size() && pattern[i + 1] == ':' && close != std::string_view::npos) {
        out += pattern.substr(i, close + 2 - i);
        i = close + 1;
        continue;
      }
      // RE2 would take this bracket as a literal member and match something else without
      // complaint, so the pattern is refused.
      return Unexpected(std::string("nested character classes are not supported"));
    } else if ((c == '&' || c == '-' || c == '~') && i + 1 < pattern.size() &&
               pattern[i + 1] == c) {
      // RE2 has no set operations inside a class, so `[a-z&&b]` gives an error instead of being
      // passed on. Outside a class the same doubled characters are copied as they are.
      return Unexpected(
          fmt::format("the class operation `{}{}` is not supported", c, pattern[i + 1]));
    }
    out += c;
  }
  return out;
}

}  // namespace ostrivel::languages
