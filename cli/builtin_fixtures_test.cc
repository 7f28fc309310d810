// The built-in rules run end to end through the real binary on small fixture projects; each
// fixture's expected.txt lists the findings, one "rule file:line:column message" per line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/test_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;

// Flattens a JSON report into one string that the tests compare whole. Violations keep the
// report's order and each ends in a newline, so a report without any gives an empty string. Output
// that is not JSON, or that lacks a key, throws here and fails the test rather than giving partial
// text.
std::string findings_of(const std::string& json_text) {
  const nlohmann::json report = nlohmann::json::parse(json_text);
  std::string lines;
  for (const auto& v : report.at("violations")) {
    const auto& loc = v.at("location");
    lines += v.at("rule_id").get<std::string>() + " " + loc.at("file").get<std::string>() + ":" +
             std::to_string(loc.at("position").at("line").get<uint64_t>()) + ":" +
             std::to_string(loc.at("position").at("column").get<uint64_t>()) + " " +
             v.at("message").get<std::string>() + "\n";
  }
  return lines;
}

TEST(BuiltinFixtures, EachFixtureGivesItsExpectedFindings) {
  const fs::path fixtures = ostrivel::testing::source_dir() / "tests" / "fixtures";
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    const std::string name = entry.path().filename().string();
    // Entries without the prefix are passed over and do not count towards `checked`.
    if (!name.starts_with("builtin-")) continue;
    SCOPED_TRACE(name);
    // Work on a copy: a run writes its cache below the project root.
    ostrivel::testing::TempDir dir;
    const fs::path project = dir.path() / name;
    fs::copy(entry.path(), project, fs::copy_options::recursive);
    const auto run = testing::run_ostrivel({"check", project.string(), "--format", "json"});
    const std::string expected = ostrivel::testing::read_file(project / "expected.txt");
    // An empty expected.txt stands for a project without findings, which must exit with 0; a
    // single expected line already asks for 1.
    EXPECT_EQ(run.status, expected.empty() ? 0 : 1) << run.err;
    // The match is exact, so the order of the lines and the final newline in expected.txt count
    // too.
    EXPECT_EQ(findings_of(run.out), expected) << run.err;
    // A second run is served from the cache and finds the same.
    const auto again = testing::run_ostrivel({"check", project.string(), "--format", "json"});
    EXPECT_EQ(findings_of(again.out), expected) << again.err;
    ++checked;
  }
  // Without this floor the test would pass when the loop matched no fixture at all. New fixtures
  // need no change here, but dropping below six fails.
  EXPECT_GE(checked, 6);
}

}  // namespace
}  // namespace ostrivel::cli

namespace ostrivel::cli {
namespace {

// Pins the example's findings to exact lines and columns, so an edit to the example that moves one
// must be matched here.
TEST(ExampleProject, ShowsItsViolationsOnPurpose) {
  ostrivel::testing::TempDir dir;
  const fs::path project = dir.path() / "layered-app";
  fs::copy(ostrivel::testing::source_dir() / "examples" / "layered-app", project,
           fs::copy_options::recursive);
  const auto run = testing::run_ostrivel({"check", project.string(), "--format", "json"});
  EXPECT_EQ(run.status, 1) << run.err;
  // The findings come ordered by rule id, not by file: checkout.tsx:4 stands before
  // checkout.tsx:2. The escapes are the UTF-8 bytes of an arrow and a dash.
  EXPECT_EQ(findings_of(run.out),
            "local/no-console-in-services src/services/payments.ts:7:3 console call in a service\n"
            "ostrivel/no-broad-except scripts/import_rows.py:8:5 `except Exception` catches every "
            "error the block can raise, including bugs\n"
            "ostrivel/no-circular-imports src/services/totals.ts:1:1 circular import: "
            "src/services/payments.ts \xE2\x86\x92 src/services/totals.ts \xE2\x86\x92 "
            "src/services/payments.ts\n"
            "ostrivel/no-default-export src/ui/checkout.tsx:4:1 default export\n"
            "ostrivel/no-mutable-default-argument scripts/import_rows.py:4:16 default `[]` is "
            "created once and shared by every call\n"
            "ostrivel/no-restricted-imports src/ui/checkout.tsx:2:1 importing '../db/client' is "
            "restricted \xE2\x80\x94 the UI reaches the database only through src/services\n");
}

}  // namespace
}  // namespace ostrivel::cli
