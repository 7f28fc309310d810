#include "languages/query_footprint.h"

#include <re2/re2.h>

#include <string>

#include "languages/text_predicate.h"

namespace ostrivel::languages {
namespace {

// tree-sitter does not say how much a query holds. Measured over many shapes, it keeps at most
// about 48 bytes per byte of query text (steps, their offsets, alternatives; arrays that grow by
// doubling), a string literal's bytes about twice, some 240 bytes per pattern, and for each
// pattern a quantifier byte per capture of the query (so quadratic in a query of many patterns
// with distinct captures). The factors below lie above every shape measured.
constexpr uint64_t kPerTextByte = 64;
constexpr uint64_t kPerStringByte = 4;
constexpr uint64_t kPerPattern = 256;
// RE2 keeps about 32 bytes per instruction of its program, and builds a reverse program of the
// same size when a search needs it.
constexpr uint64_t kPerRegexInstruction = 64;

uint64_t string_bytes(const std::string& text) { return sizeof(std::string) + text.size(); }

uint64_t predicate_bytes(const TextPredicate& predicate) {
  uint64_t bytes = sizeof(TextPredicate) + predicate.text.size();
  for (const std::string& text : predicate.texts) bytes += string_bytes(text);
  if (predicate.regex) {
    const int size = predicate.regex->ProgramSize();
    bytes += sizeof(re2::RE2) + predicate.regex->pattern().size() +
             kPerRegexInstruction * static_cast<uint64_t>(size > 0 ? size : 0);
  }
  return bytes;
}

}  // namespace

uint64_t query_footprint(const CompiledQuery& query, std::string_view text) {
  const TSQuery* ts = query.query();
  const uint64_t patterns = ts_query_pattern_count(ts);
  const uint64_t captures = ts_query_capture_count(ts);
  uint64_t literal = 0;
  for (uint32_t id = 0, count = ts_query_string_count(ts); id < count; ++id) {
    uint32_t length = 0;
    ts_query_string_value_for_id(ts, id, &length);
    literal += length;
  }
  const uint64_t other = text.size() > literal ? text.size() - literal : 0;
  uint64_t bytes = sizeof(CompiledQuery) + kPerTextByte * other + kPerStringByte * literal +
                   kPerPattern * patterns + patterns * captures;
  for (const std::string& name : query.capture_names()) bytes += string_bytes(name);
  for (uint32_t pattern = 0; pattern < patterns; ++pattern) {
    bytes += sizeof(std::vector<TextPredicate>);
    for (const TextPredicate& predicate : query.predicates(pattern)) {
      bytes += predicate_bytes(predicate);
    }
  }
  return bytes;
}

}  // namespace ostrivel::languages
