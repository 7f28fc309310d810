/*
 * Compiles tree-sitter query text into a query bundled with its capture names and text predicates,
 * or explains why it cannot. `compile_query` checks size, NUL bytes, the library's own
 * compilation, the predicates and the presence of a capture, in that order, and the first failure
 * is returned. Positions are zero-based while an error is being located; `to_query_error` makes
 * them one-based and attaches the source line. `fmt_query_error` then renders the error with a
 * caret.
 */
#include "languages/compiled_query.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/position.h"
#include "fmt/format.h"
#include "languages/syntax.h"

namespace ostrivel::languages {

namespace {

// Lines end at "\n"; the "\n" and one "\r" before it are dropped, and a text that ends with
// "\n" has no empty last line.
std::vector<std::string_view> query_lines(std::string_view text) {
  // The views point into `text` and are valid only as long as it is.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Removes whole runs of quotes, not one pair, so a text made only of quotes becomes empty.
std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The node kind, field or capture name that starts at `offset`.
std::string name_at(std::string_view text, size_t offset) {
  // `substr` throws when the start lies past the end, hence the clamp.
  std::string_view rest = text.substr(std::min(offset, text.size()));
  // A quote just before the offset means the name is a quoted token, which may hold punctuation
  // and ends at the next unescaped quote.
  if (offset > 0 && offset <= text.size() && text[offset - 1] == '"') {
    size_t backslashes = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"' && backslashes % 2 == 0) return std::string(rest.substr(0, i));
      // Counts the backslashes directly before the next byte. An odd count escapes a quote: in
      // `"a\"b"` the middle quote is passed over and the name is `a\"b`.
      backslashes = rest[i] == '\\' ? backslashes + 1 : 0;
    }
    return std::string(rest);
  }
  // The star also accepts an empty run, so a byte that cannot start a name gives an empty name.
  static const RE2 kNameRun("^([\\p{L}\\p{N}_-]*)");
  std::string name;
  RE2::PartialMatch(rest, kNameRun, &name);
  return name;
}

struct LibraryError {
  QueryErrorKind kind;
  size_t row;
  size_t column;
  std::string message;
};

// Turns the library's byte offset into a row and column, and builds a message to suit the error
// type.
LibraryError library_error(const Language& language, std::string_view text, uint32_t offset,
                           TSQueryError type) {
  if (type == TSQueryErrorLanguage) {
    // A version mismatch concerns the grammar, not a place in the text, so the position is simply
    // the start.
    return {QueryErrorKind::Language, 0, 0,
            fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}",
                        language.abi_version(), kMinAbiVersion, kMaxAbiVersion)};
  }
  size_t line_start = 0;
  size_t row = 0;
  std::optional<std::string_view> error_line;
  for (std::string_view line : query_lines(text)) {
    // The shown line has lost its "\r" but the offset counts it: step over the raw bytes.
    size_t newline = text.find('\n', line_start);
    // The last line is treated as one byte longer than it is, so an offset at the very end still
    // lands on it: for `(a` and offset 2, the line end is 3 and the column 2.
    size_t line_end = (newline == std::string_view::npos ? text.size() : newline) + 1;
    if (line_end > offset) {
      error_line = line;
      break;
    }
    line_start = line_end;
    ++row;
  }
  // If the text ends with "\n" and the offset is its end, no line has claimed it: the row is one
  // past the last line, the column is 0 and `error_line` stays empty.
  size_t column = offset - line_start;
  switch (type) {
    case TSQueryErrorNodeType:
    case TSQueryErrorField:
    case TSQueryErrorCapture: {
      QueryErrorKind kind = type == TSQueryErrorNodeType ? QueryErrorKind::NodeType
                            : type == TSQueryErrorField  ? QueryErrorKind::Field
                                                         : QueryErrorKind::Capture;
      // The quotes put around the name here are taken off again by `to_query_error`.
      return {kind, row, column, fmt::format("\"{}\"", name_at(text, offset))};
    }
    default: {
      QueryErrorKind kind =
          type == TSQueryErrorStructure ? QueryErrorKind::Structure : QueryErrorKind::Syntax;
      // The nested width pads an empty string to `column` spaces, which puts the caret under the
      // offending byte.
      std::string message = error_line ? fmt::format("{}\n{:{}}^", *error_line, "", column)
                                       : std::string("Unexpected EOF");
      return {kind, row, column, std::move(message)};
    }
  }
}

QueryError to_query_error(const Language& language, std::string_view text, LibraryError error) {
  QueryError out;
  out.kind = error.kind;
  // A syntax error gets no detail, since its message would only repeat the line and caret that are
  // printed anyway.
  if (error.kind != QueryErrorKind::Syntax) out.detail = std::string(trim_quotes(error.message));
  auto lines = query_lines(text);
  // A row past the last line leaves `line` empty, and the formatter then omits the excerpt.
  if (error.row < lines.size()) out.line = std::string(lines[error.row]);
  out.language = language.id();
  out.row = core::one_based(error.row);
  out.column = core::one_based(error.column);
  return out;
}

}  // namespace

CompiledQuery::CompiledQuery(QueryPtr query, std::vector<std::string> capture_names,
                             std::string_view language,
                             std::vector<std::vector<TextPredicate>> predicates)
    : query_(std::move(query)),
      capture_names_(std::move(capture_names)),
      language_(language),
      predicates_(std::move(predicates)) {}

// Yields an empty view for an unknown index; otherwise the view borrows from this object's names.
std::string_view CompiledQuery::capture_name(uint32_t index) const {
  return index < capture_names_.size() ? std::string_view(capture_names_[index])
                                       : std::string_view();
}

// A pattern index out of range gives an empty span, the same as a pattern without predicates.
std::span<const TextPredicate> CompiledQuery::predicates(uint32_t pattern_index) const {
  if (pattern_index >= predicates_.size()) return {};
  return predicates_[pattern_index];
}

std::string_view query_error_kind_message(QueryErrorKind kind) {
  switch (kind) {
    case QueryErrorKind::Syntax:
      return "the query is not valid s-expression syntax";
    case QueryErrorKind::NodeType:
      return "no such node kind in this grammar";
    case QueryErrorKind::Field:
      return "no such field in this grammar";
    case QueryErrorKind::Capture:
      return "the query refers to a capture it never binds";
    case QueryErrorKind::Structure:
      return "this pattern can never match";
    case QueryErrorKind::NoCaptures:
      return "the query binds no captures";
    case QueryErrorKind::Language:
      return "the grammar rejected this query";
    case QueryErrorKind::TooLong:
      return "the query is too long";
  }
  return "";
}

std::string QueryError::message() const { return fmt_query_error(*this); }

Result<CompiledQuery, QueryError> compile_query(const Language& language, std::string_view text,
                                                size_t max_bytes) {
  // A caller can lower the limit but not raise it above the built-in one.
  max_bytes = std::min(max_bytes, kMaxMergedQueryBytes);
  if (text.size() > max_bytes) {
    // The caret goes under the first byte beyond the limit.
    size_t row = std::count(text.begin(), text.begin() + max_bytes, '\n');
    // The search starts at the last byte within the limit, so a line feed that is itself the first
    // excess byte does not count as a line start. A limit of 0 is handled apart because `max_bytes
    // - 1` would wrap and search the whole text.
    const size_t line_start =
        max_bytes == 0 ? std::string_view::npos : text.rfind('\n', max_bytes - 1);
    // With a limit of 5 and `(a)\n(b)`, the line feed is at 3 and the column is 5 - 3 - 1 = 1,
    // reported as row 2, column 2.
    const size_t column =
        line_start == std::string_view::npos ? max_bytes : max_bytes - line_start - 1;
    LibraryError error{QueryErrorKind::TooLong, row, column,
                       fmt::format("a query may hold at most {} bytes; this one holds {}",
                                   max_bytes, text.size())};
    return Unexpected(to_query_error(language, text, std::move(error)));
  }
  const TSLanguage* grammar = language.grammar();
  uint32_t offset = 0;
  TSQueryError type = TSQueryErrorNone;
  QueryPtr query;
  // The library reads a NUL byte as the end of the text in some places and not in others.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // `query` stays null here, so a NUL byte leaves through the same error path as a rejection by
    // the library.
    offset = static_cast<uint32_t>(nul);
    type = TSQueryErrorSyntax;
  } else {
    // An empty view may carry a null pointer, so a real empty string is passed in its place.
    query.reset(ts_query_new(grammar, text.empty() ? "" : text.data(),
                             static_cast<uint32_t>(text.size()), &offset, &type));
  }
  if (query == nullptr) {
    return Unexpected(to_query_error(language, text, library_error(language, text, offset, type)));
  }

  auto predicates = read_text_predicates(query.get());
  if (!predicates) {
    // The predicate error knows only its pattern, so it is reported at the start of the row where
    // that pattern begins.
    uint32_t start = ts_query_start_byte_for_pattern(query.get(), predicates.error().pattern_index);
    size_t row =
        std::count(text.begin(), text.begin() + std::min<size_t>(start, text.size()), '\n');
    return Unexpected(to_query_error(
        language, text,
        LibraryError{QueryErrorKind::Language, row, 0, std::move(predicates.error().message)}));
  }

  // Filled in capture id order, because `capture_name` uses the id as the index. The names are
  // copied out of the library's storage.
  std::vector<std::string> names;
  uint32_t count = ts_query_capture_count(query.get());
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    const char* name = ts_query_capture_name_for_id(query.get(), i, &length);
    names.emplace_back(name, length);
  }
  // No single place is at fault when nothing is captured, so the error points at the first line;
  // empty text has none, and `line` stays empty.
  if (names.empty()) {
    QueryError error;
    error.kind = QueryErrorKind::NoCaptures;
    error.detail = "add a capture such as `@match` so the handler can reference the node";
    auto lines = query_lines(text);
    if (!lines.empty()) error.line = std::string(lines.front());
    error.language = language.id();
    error.row = 1;
    error.column = 1;
    return Unexpected(std::move(error));
  }
  return CompiledQuery(std::move(query), std::move(names), language.id(),
                       std::move(predicates).value());
}

std::string fmt_query_error(const QueryError& error) {
  std::string out = "query error: ";
  out += query_error_kind_message(error.kind);
  out += '\n';
  if (!error.detail.empty()) {
    if (error.kind == QueryErrorKind::NodeType) {
      out += fmt::format("  the {} grammar has no node kind `{}`", error.language, error.detail);
    } else if (error.kind == QueryErrorKind::Field) {
      out += fmt::format("  the {} grammar has no field `{}`", error.language, error.detail);
    } else {
      out += "  " + error.detail;
    }
    out += '\n';
  }
  if (!error.line.empty()) {
    std::string row = std::to_string(error.row);
    // As wide as the row number, so the bars line up: row 12 gets two spaces.
    std::string indent(row.size(), ' ');
    // Column 0 would wrap around when 1 is subtracted; column 5 puts 4 spaces before the caret.
    size_t caret = error.column == 0 ? 0 : error.column - 1;
    out += fmt::format("{} --> query:{}:{}\n", indent, row, error.column);
    out += indent + " |\n";
    out += row + " | " + error.line + "\n";
    out += indent + " | " + std::string(caret, ' ') + "^\n";
  }
  return out;
}

}  // namespace ostrivel::languages
