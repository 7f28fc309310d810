#pragma once
/// The text predicates of a compiled query (`#eq?`, `#match?`, `#any-of?` and their negated
/// and `any-` forms), read from the query once and tested against a file's text per match.

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace re2 {
class RE2;
}

namespace ostrivel::languages {

enum class TextPredicateKind { EqualsText, EqualsCapture, Matches, OneOf };

/// One text predicate of a pattern.
struct TextPredicate {
  TextPredicateKind kind = TextPredicateKind::EqualsText;
  uint32_t capture = 0;                   ///< the (first) capture index
  uint32_t second_capture = 0;            ///< EqualsCapture: the capture compared with
  std::string text;                       ///< EqualsText: the literal
  std::shared_ptr<const re2::RE2> regex;  ///< Matches: safe to match from several threads
  std::vector<std::string> texts;         ///< OneOf: the listed literals
  bool positive = true;                   ///< false for the "not-" forms
  bool all_nodes = true;                  ///< false for the "any-" forms (unused by OneOf)
};

/// A predicate the query library's rules refuse, with the index of its pattern.
struct PredicateError {
  uint32_t pattern_index = 0;
  std::string message;
};

/// Validates every predicate of every pattern (the text predicates, `#set!`, `#is?`,
/// `#is-not?`; other names are accepted and ignored) and gives the text predicates by pattern
/// index. The first invalid predicate, in pattern order, is the error.
Result<std::vector<std::vector<TextPredicate>>, PredicateError> read_text_predicates(
    const TSQuery* query);

/// Whether a match satisfies `predicates`, testing node texts against `source`. A match
/// without captures passes.
bool text_predicates_pass(std::span<const TextPredicate> predicates, const TSQueryMatch& match,
                          std::string_view source);

/// Rewrites a `#match?` pattern for RE2: `\d`, `\w`, `\s` and their negations become their
/// Unicode classes. Refuses, with the reason, the syntax RE2 would read differently: nested
/// character classes, class set operations, and `\W` or `\S` inside a class.
Result<std::string, std::string> translate_regex(std::string_view pattern);

}  // namespace ostrivel::languages
