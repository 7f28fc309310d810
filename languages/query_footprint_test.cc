#include "languages/query_footprint.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace ostrivel::languages {
namespace {

// What tree-sitter holds, counted while `Counting` is installed as its allocator.
int64_t held = 0;

void* counted_malloc(size_t size) {
  void* ptr = std::malloc(size);
  if (ptr != nullptr) held += static_cast<int64_t>(malloc_usable_size(ptr));
  return ptr;
}
void* counted_calloc(size_t count, size_t size) {
  void* ptr = std::calloc(count, size);
  if (ptr != nullptr) held += static_cast<int64_t>(malloc_usable_size(ptr));
  return ptr;
}
void* counted_realloc(void* ptr, size_t size) {
  if (ptr != nullptr) held -= static_cast<int64_t>(malloc_usable_size(ptr));
  void* grown = std::realloc(ptr, size);
  if (grown != nullptr) held += static_cast<int64_t>(malloc_usable_size(grown));
  return grown;
}
void counted_free(void* ptr) {
  if (ptr != nullptr) held -= static_cast<int64_t>(malloc_usable_size(ptr));
  std::free(ptr);
}

struct Counting {
  Counting() { ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free); }
  ~Counting() { ts_set_allocator(nullptr, nullptr, nullptr, nullptr); }
};

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Shapes that make tree-sitter keep the most per byte of text, per pattern and per capture,
// each as long as a query may be.
TEST(QueryFootprint, LiesAboveWhatTheQueryKeepsAndNotFarAbove) {
  std::string distinct_captures;
  for (int i = 0; i < 240; ++i) distinct_captures += "(number) @c" + std::to_string(i) + "\n";
  const std::string cases[] = {
      "(identifier) @x",
      repeat("(number) @x\n", 330),
      "(_) @x " + repeat("_ ", 1990),
      "(_) @x " + repeat("[_ _]", 790),
      "[" + repeat("_ ", 1990) + "] @x",
      "(_ " + repeat("_+", 1990) + ") @x",
      repeat("\"(\" @x ", 560),
      distinct_captures,
      "((identifier) @x (#eq? @x \"" + std::string(3900, 'a') + "\"))",
      "((identifier) @x (#any-of? @x " + repeat("\"ab\" ", 780) + "))",
      repeat("(call_expression function: (identifier) @f arguments: (arguments)) @c\n", 55),
  };
  const JavaScript language;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    int64_t kept = 0;
    std::optional<CompiledQuery> query;
    {
      Counting counting;
      const int64_t before = held;
      auto compiled = compile_query(language, text);
      kept = held - before;
      ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
      query.emplace(std::move(*compiled));
      // Freed by the default allocator, which is the same one underneath.
    }
    const uint64_t footprint = query_footprint(*query, text);
    EXPECT_GE(footprint, static_cast<uint64_t>(kept));
    EXPECT_LE(footprint, 32 * static_cast<uint64_t>(kept) + 64 * 1024);
  }
}

// tree-sitter's allocator does not see a regular expression's program, which can be far larger
// than its text.
TEST(QueryFootprint, CountsTheProgramsOfRegularExpressions) {
  const JavaScript language;
  const auto footprint = [&](std::string_view regex) {
    const std::string text = "((identifier) @x (#match? @x \"" + std::string(regex) + "\"))";
    auto query = compile_query(language, text);
    return query ? query_footprint(*query, text) : 0;
  };
  // RE2 keeps some 20 bytes per instruction of the thousand or so.
  EXPECT_GE(footprint("^a{1000}$"), footprint("^a{1,2}$") + 20 * 1000);
}

}  // namespace
}  // namespace ostrivel::languages
