#pragma once
/// Query compilation: a rule's tree-sitter query compiled for one language with its text
/// predicates, or a `QueryError` rendered with a caret excerpt of the query.

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "languages/language.h"
#include "languages/text_predicate.h"

namespace ostrivel::languages {

/// Deletes a tree-sitter query.
struct QueryDeleter {
  void operator()(TSQuery* query) const { ts_query_delete(query); }
};

/// An owned tree-sitter query.
using QueryPtr = std::unique_ptr<TSQuery, QueryDeleter>;

/// A compiled query; move-only (it owns the tree-sitter query). Shared read-only by threads.
class CompiledQuery {
 public:
  CompiledQuery(QueryPtr query, std::vector<std::string> capture_names, std::string_view language,
                std::vector<std::vector<TextPredicate>> predicates);

  /// Capture names without "@", by capture index; never empty.
  const std::vector<std::string>& capture_names() const { return capture_names_; }
  /// The name of capture `index`, or empty when the index is beyond the names.
  std::string_view capture_name(uint32_t index) const;
  const TSQuery* query() const { return query_.get(); }
  /// The id of the language it was compiled for.
  std::string_view language() const { return language_; }
  /// The text predicates of pattern `pattern_index` (empty beyond the patterns).
  std::span<const TextPredicate> predicates(uint32_t pattern_index) const;

 private:
  QueryPtr query_;
  std::vector<std::string> capture_names_;
  std::string_view language_;
  std::vector<std::vector<TextPredicate>> predicates_;
};

/// The most bytes a query text may hold. Compiling takes time that grows faster than the
/// text, natively and with no budget looked at, so a rule's query and a `ctx.querySubtree`
/// text are refused beyond this size before any work: the largest query of the usual shapes
/// then compiles in a fraction of a call's budget (`bench/query` times them).
inline constexpr size_t kMaxQueryBytes = 4000;

/// The most bytes a merged query (several rules' texts, each on its own lines) may hold: eight
/// of the longest. The query cursor numbers a query's steps and patterns in 16 bits, and a
/// query has at most two steps per byte: any text within this many bytes is numbered correctly.
inline constexpr size_t kMaxMergedQueryBytes = 8 * (kMaxQueryBytes + 1);
static_assert(2 * kMaxMergedQueryBytes < 65535);

/// What went wrong, in declared order.
enum class QueryErrorKind {
  Syntax,
  NodeType,
  Field,
  Capture,
  Structure,
  NoCaptures,
  Language,
  TooLong
};

/// The fixed message of a kind ("the query is not valid s-expression syntax", ...).
std::string_view query_error_kind_message(QueryErrorKind kind);

/// Why a query does not compile for a language.
struct QueryError {
  std::string detail;         ///< offending name, library explanation or hint; may be empty
  std::string line;           ///< the query line of the error, no terminator; may be empty
  std::string_view language;  ///< the language id (static)
  uint32_t row = 0;           ///< 1-based line number
  uint32_t column = 0;        ///< 1-based byte column
  QueryErrorKind kind = QueryErrorKind::Syntax;

  /// The rendered text, `fmt_query_error(*this)`.
  std::string message() const;
  friend bool operator==(const QueryError&, const QueryError&) = default;
};

/// Compiles `text` against the language's grammar; a text of more than `max_bytes` bytes
/// (never more than `kMaxMergedQueryBytes`) is refused. Keeps no state between calls.
Result<CompiledQuery, QueryError> compile_query(const Language& language, std::string_view text,
                                                size_t max_bytes = kMaxQueryBytes);

/// The display text: the "query error:" line, an optional detail line and, when the error has
/// a line, a four-line excerpt with a caret under the error column. Ends with a newline.
std::string fmt_query_error(const QueryError& error);

}  // namespace ostrivel::languages
