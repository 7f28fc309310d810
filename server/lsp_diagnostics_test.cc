#include "server/lsp_diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/uri.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::server {
namespace {

using Json = nlohmann::json;

core::Violation violation(std::string file, uint32_t line, uint32_t column,
                          core::Severity severity = core::Severity::Error,
                          std::string rule = "no-debugger") {
  core::Violation v;
  v.rule_id = {"local", std::move(rule)};
  v.location = {std::move(file), {line, column}};
  v.message = "No debugger";
  v.remediation = "Remove it";
  v.severity = severity;
  return v;
}

// The [start, end) characters of each diagnostic, with its line.
std::vector<std::vector<uint64_t>> ranges(const Json& diagnostics) {
  std::vector<std::vector<uint64_t>> out;
  for (const Json& d : diagnostics) {
    const Json& range = d.at("range");
    EXPECT_EQ(range.at("start").at("line"), range.at("end").at("line"));
    out.push_back({range.at("start").at("line").get<uint64_t>(),
                   range.at("start").at("character").get<uint64_t>(),
                   range.at("end").at("character").get<uint64_t>()});
  }
  return out;
}

struct OffsetCase {
  std::string line;
  uint64_t byte;
  uint32_t units;
};

TEST(LspDiagnosticsTest, ByteOffsetsBecomeUtf16Offsets) {
  const std::vector<OffsetCase> cases = {
      {"debugger", 0, 0},
      {"debugger", 3, 3},
      {"é debugger", 3, 2},       // "é" is two bytes, one unit
      {"名前 = debugger", 9, 5},  // each CJK character three bytes, one unit
      {"😀 debugger", 5, 3},       // an emoji is four bytes, a surrogate pair
      {"é", 1, 1},                // inside a character: the whole character counts
      {"😀", 1, 2},
      {"ab", 5, 5},  // past the end of the line: one unit per byte
      {"é", 4, 3},
      {"\xFF\xFE x", 3, 3},  // invalid bytes count as one unit each
      {"\xE2\x82 x", 3, 2},  // a cut sequence is one U+FFFD
      {"", 0, 0},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.line + " @ " + std::to_string(c.byte));
    EXPECT_EQ(utf16_offset(c.line, c.byte), c.units);
  }
}

TEST(LspDiagnosticsTest, DiagnosticObjectHasTheMembersInByteOrder) {
  EXPECT_EQ(lsp_diagnostic(violation("a.ts", 12, 5), 4, 5).dump(),
            R"({"code":"local/no-debugger","message":"No debugger\nRemove it",)"
            R"("range":{"end":{"character":5,"line":11},"start":{"character":4,"line":11}},)"
            R"("severity":1,"source":"ostrivel"})");
  EXPECT_EQ(lsp_diagnostic(violation("a.ts", 1, 1, core::Severity::Warn), 0, 1)["severity"], 2);
}

TEST(LspDiagnosticsTest, ColumnsFollowTheLineAsReadFromDisk) {
  ostrivel::testing::TempDir dir;
  dir.write("src/a.ts",
            "debugger\n"
            "const café = 1; debugger\n"
            "const 名前 = 2; debugger\r\n"
            "// 😀 debugger\n"
            "  debugger");
  const std::string root = dir.path().string();
  const std::vector<core::Violation> violations = {
      violation("src/a.ts", 1, 1),     // ASCII line: unchanged
      violation("src/a.ts", 2, 18),    // after "é": one unit less
      violation("src/a.ts", 3, 19),    // after two CJK characters: four units less
      violation("src/a.ts", 4, 9),     // after an emoji: two units less
      violation("src/a.ts", 4, 4),     // on the emoji: the range covers its pair
      violation("src/a.ts", 5, 3),     // last line without a line feed
      violation("src/a.ts", 9, 7),     // no such line: byte columns kept
      violation("src/a.ts", 0, 0),     // zero stays zero
      violation("src/gone.ts", 2, 18)  // a file that cannot be read: byte columns kept
  };
  const DiagnosticsMap map = lsp_diagnostics(root, violations);
  EXPECT_EQ(ranges(map.diagnostics_of(root + "/src/a.ts")),
            (std::vector<std::vector<uint64_t>>{{0, 0, 1},
                                                {1, 16, 17},
                                                {2, 14, 15},
                                                {3, 6, 7},
                                                {3, 3, 5},
                                                {4, 2, 3},
                                                {8, 6, 7},
                                                {0, 0, 1}}));
  EXPECT_EQ(ranges(map.diagnostics_of(root + "/src/gone.ts")),
            (std::vector<std::vector<uint64_t>>{{1, 17, 18}}));

  // A path that is no longer a regular file is not opened at all: a pipe would block.
  ASSERT_EQ(::mkfifo((dir.path() / "src/gone.ts").c_str(), 0600), 0);
  EXPECT_EQ(ranges(map.diagnostics_of(root + "/src/gone.ts")),
            (std::vector<std::vector<uint64_t>>{{1, 17, 18}}));
}

TEST(LspDiagnosticsTest, AByteOrderMarkIsLeftOutOfTheFirstLineOnly) {
  ostrivel::testing::TempDir dir;
  const std::string mark = "\xEF\xBB\xBF";
  dir.write("src/marked.ts", mark + "debugger; é debugger\n" + mark + "debugger\n");
  dir.write("src/inner.ts", "é" + mark + "debugger\n");
  const std::string root = dir.path().string();
  const std::vector<core::Violation> violations = {
      violation("src/marked.ts", 1, 4),   // the first token, after the mark
      violation("src/marked.ts", 1, 17),  // after "é" too
      violation("src/marked.ts", 1, 2),   // inside the mark: the line's first character
      violation("src/marked.ts", 2, 4),   // a mark on a later line is a character
      violation("src/inner.ts", 1, 6),    // so is one inside the first line
  };
  const DiagnosticsMap map = lsp_diagnostics(root, violations);
  EXPECT_EQ(ranges(map.diagnostics_of(root + "/src/marked.ts")),
            (std::vector<std::vector<uint64_t>>{{0, 0, 1}, {0, 12, 13}, {0, 0, 1}, {1, 1, 2}}));
  EXPECT_EQ(ranges(map.diagnostics_of(root + "/src/inner.ts")),
            (std::vector<std::vector<uint64_t>>{{0, 2, 3}}));
}

TEST(LspDiagnosticsTest, GroupsByPathEqualityInTheRunsOrder) {
  const std::vector<core::Violation> violations = {
      violation("src/a.ts", 3, 1, core::Severity::Error, "a"),
      violation("src/b.ts", 1, 1, core::Severity::Error, "a"),
      violation("src//a.ts", 1, 2, core::Severity::Warn, "b"),
  };
  const DiagnosticsMap map = lsp_diagnostics("/nowhere/p", violations);
  const Json a = map.diagnostics_of("/nowhere/p/./src/a.ts");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]["code"], "local/a");
  EXPECT_EQ(a[1]["code"], "local/b");
  EXPECT_EQ(map.diagnostics_of("/nowhere/p/src/b.ts").size(), 1u);
  EXPECT_EQ(map.diagnostics_of("/nowhere/p/src/c.ts"), Json::array());
  EXPECT_EQ(map.diagnostics_of("nowhere/p/src/b.ts"), Json::array());

  // A root that ends with "/" gets no second one; an empty root leaves the file relative.
  EXPECT_EQ(lsp_diagnostics("/", violations).diagnostics_of("/src/b.ts").size(), 1u);
  EXPECT_EQ(lsp_diagnostics("", violations).diagnostics_of("src/b.ts").size(), 1u);

  // Grouped for some documents only, each of them gets what the whole map gives it, under any
  // spelling, and every other file nothing.
  const std::vector<std::string> all = {"/nowhere/p/./src/a.ts", "/nowhere/p//src/a.ts",
                                        "/nowhere/p/src/b.ts", "/nowhere/p/src/c.ts",
                                        "nowhere/p/src/b.ts"};
  const std::vector<std::vector<std::string>> selections = {
      {}, {"/nowhere/p/src/a.ts"}, {"/nowhere/p/src/c.ts", "/nowhere/p/src/b.ts/"}, all};
  for (const std::vector<std::string>& documents : selections) {
    const DiagnosticsMap some = lsp_diagnostics("/nowhere/p", violations, documents);
    for (const std::string& path : all) {
      SCOPED_TRACE(path);
      const bool wanted = std::any_of(documents.begin(), documents.end(),
                                      [&](const std::string& d) { return same_path(d, path); });
      EXPECT_EQ(some.diagnostics_of(path), wanted ? map.diagnostics_of(path) : Json::array());
    }
  }
}

}  // namespace
}  // namespace ostrivel::server
