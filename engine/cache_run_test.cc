#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cache/file.h"
#include "cache/testing_cache.h"
#include "core/discovery.h"
#include "engine/project_loading.h"
#include "engine/reduce.h"
#include "engine/run.h"
#include "engine/run_settings.h"
#include "engine/sandbox_slot.h"
#include "tests/testing/dead_process.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::engine {
namespace {

namespace fs = std::filesystem;

const std::vector<core::ProjectPath> kFiles = {"src/a.ts",         "src/calls.ts",
                                               "src/dated.ts",     "src/generated.ts",
                                               "src/owned/mod.ts", "src/py/tool.py"};

// What one cached run did: the files computed anew (by the rules measured), the violations.
struct Observed {
  std::vector<std::string> measured;  // rule ids with a profile row, i.e. computed anew
  std::vector<core::Violation> violations;
  uint64_t parsed = 0;
};

class CachedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrivel::testing::copy_fixture("engine-project", dir_.path());
    reload();
  }
  void reload() {
    auto loaded = load_project(dir_.path(), std::nullopt, /*use_cache=*/false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    const core::CivilDate today = project_.today;
    const bool keep_today = loaded_once_;
    project_ = std::move(loaded).value();
    if (keep_today) project_.today = today;
    project_.use_cache = true;
    project_.profile = true;
    loaded_once_ = true;
  }
  Observed run(bool partial = false, std::vector<core::ProjectPath> files = kFiles,
               RunMemo* memo = nullptr) {
    auto outcome =
        run_check_files_with(project_, files, partial, RunSettings{.threads = 0, .memo = memo});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    Observed seen;
    if (!outcome) return seen;
    for (const auto& [rule, row] : *outcome->profile) {
      seen.measured.push_back(rule.str() + "=" + std::to_string(row.matches));
    }
    seen.violations = outcome->violations;
    seen.parsed = outcome->files_parsed;
    return seen;
  }
  ostrivel::testing::TempDir dir_;
  Project project_;
  bool loaded_once_ = false;
};

using Rows = std::vector<std::string>;

ino_t cache_file_inode(const fs::path& root) {
  struct stat info {};
  return ::stat((root / ".ostrivel/cache").c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(CachedRun, SecondRunTakesEveryFileFromTheCache) {
  const Observed cold = run();
  EXPECT_FALSE(cold.measured.empty());
  const ino_t written = cache_file_inode(dir_.path());
  ASSERT_NE(written, 0u);
  // Runs killed while writing left their temporary files.
  const pid_t dead = ostrivel::testing::dead_process_id();
  ASSERT_GT(dead, 0);
  const std::string left[] = {"cache.tmp" + std::to_string(dead),
                              "reduce.tmp" + std::to_string(dead)};
  for (const std::string& name : left) dir_.write(".ostrivel/" + name, "left");
  const uint64_t before = worker_sandboxes_built();
  const Observed warm = run();
  // Nothing new to keep: the cache file is not written again, and what dead writers left is
  // gone all the same.
  EXPECT_EQ(cache_file_inode(dir_.path()), written);
  for (const std::string& name : left) EXPECT_FALSE(fs::exists(dir_.path() / ".ostrivel" / name));
  EXPECT_EQ(warm.measured, Rows{});
  EXPECT_EQ(warm.violations, cold.violations);
  EXPECT_EQ(warm.parsed, cold.parsed);
  // The reduce phase read what the cold run's did: its stored reports serve, no sandbox is built.
  EXPECT_EQ(worker_sandboxes_built() - before, 0u);
}

TEST_F(CachedRun, EditsInvalidateExactlyWhatTheyShould) {
  run();
  dir_.write("src/calls.ts", "gamma()\n");
  EXPECT_EQ(run().measured, (Rows{"local/calls=1", "local/no-debugger=0", "local/no-print=0",
                                  "local/unique-names=0"}));

  dir_.write("src/owned/OWNERS", "team-a\n");
  Observed owners = run();
  EXPECT_EQ(owners.measured.size(), 4u);
  for (const core::Violation& v : owners.violations) EXPECT_NE(v.rule_id.name, "owners");
  EXPECT_EQ(run().measured, Rows{});

  dir_.write("src/owned/TEAM", "");
  Observed team = run();
  EXPECT_EQ(team.measured.size(), 4u);
  ASSERT_FALSE(team.violations.empty());

  dir_.write("rules/no-print.ts",
             ostrivel::testing::read_file(dir_.path() / "rules/no-print.ts") + "\n");
  reload();
  EXPECT_EQ(run().parsed, 6u);
  EXPECT_EQ(run().measured, Rows{});
  dir_.write("rules/no-print.ts",
             ostrivel::testing::read_file(dir_.path() / "rules/no-print.ts") + "\n");
  reload();
  EXPECT_EQ(run().measured.size(), 6u);
}

TEST_F(CachedRun, ReducePhaseRunsAgainOnlyWhenWhatItReadsChanged) {
  auto has_unique_names = [](const Observed& seen) {
    return std::any_of(seen.violations.begin(), seen.violations.end(),
                       [](const core::Violation& v) { return v.rule_id.name == "unique-names"; });
  };
  EXPECT_TRUE(has_unique_names(run()));
  // A new suppression changes the file but not its facts: the stored reports serve (only the
  // file's own worker builds a sandbox), and suppression matching still drops the report.
  const std::string calls = ostrivel::testing::read_file(dir_.path() / "src/calls.ts");
  dir_.write("src/calls.ts", calls + "// ostrivel-ignore-file local/unique-names reason: r\n");
  uint64_t before = worker_sandboxes_built();
  EXPECT_FALSE(has_unique_names(run()));
  EXPECT_EQ(worker_sandboxes_built() - before, 1u);

  // Changed facts, or another file list, run the phase again.
  dir_.write("src/calls.ts", "function other() {}\n");
  before = worker_sandboxes_built();
  EXPECT_FALSE(has_unique_names(run()));
  EXPECT_EQ(worker_sandboxes_built() - before, 2u);
  // Back to the first run's facts: its phase is still stored.
  dir_.write("src/calls.ts", calls);
  before = worker_sandboxes_built();
  EXPECT_TRUE(has_unique_names(run()));
  EXPECT_EQ(worker_sandboxes_built() - before, 1u);
  before = worker_sandboxes_built();
  run(true, {"src/a.ts", "src/calls.ts"});
  EXPECT_EQ(worker_sandboxes_built() - before, 1u);
  before = worker_sandboxes_built();
  run(true, {"src/a.ts", "src/calls.ts"});
  EXPECT_EQ(worker_sandboxes_built() - before, 0u);

  // A damaged store reads as no entry.
  const fs::path store = dir_.path() / ".ostrivel/reduce";
  std::string bytes = ostrivel::testing::read_file(store);
  ASSERT_GT(bytes.size(), 50u);
  bytes[40] = static_cast<char>(bytes[40] ^ 1);
  dir_.write(".ostrivel/reduce", bytes);
  before = worker_sandboxes_built();
  EXPECT_TRUE(has_unique_names(run(true, {"src/a.ts", "src/calls.ts"})));
  EXPECT_EQ(worker_sandboxes_built() - before, 1u);
}

// A stored fact whose text is valid UTF-8 but not JSON is damage like any other: the file is
// checked afresh, the result is the first run's, and the entry is written again as it was.
TEST_F(CachedRun, DamagedFactTextIsNoEntry) {
  const Observed cold = run();
  const fs::path file = dir_.path() / ".ostrivel/cache";
  const std::string written = ostrivel::testing::read_file(file);
  std::string damaged = written;
  const size_t fact = damaged.find(R"("kind":"fn")");
  ASSERT_NE(fact, std::string::npos);
  const size_t line = damaged.find(R"("line":)", fact);
  ASSERT_NE(line, std::string::npos);
  damaged.replace(line, 7, R"("line",)");
  dir_.write(".ostrivel/cache", damaged);
  fs::remove(dir_.path() / ".ostrivel/reduce");
  const Observed again = run();
  EXPECT_EQ(again.violations, cold.violations);
  EXPECT_EQ(again.measured, cold.measured);
  EXPECT_EQ(ostrivel::testing::read_file(file), written);
}

// A run over a selection checks the cache file while its pass runs and takes hits from it
// before the check has ended: once a defect shows anywhere, it reports, and writes, what the run
// without a cache file does, whichever file the defect is in and whichever file hit.
TEST_F(CachedRun, ASelectionOverADamagedCacheFileRunsAsWithoutOne) {
  project_.run_reduce = false;
  run();
  const fs::path file = dir_.path() / ".ostrivel/cache";
  const std::string written = ostrivel::testing::read_file(file);
  std::string damaged = written;
  const size_t fact = damaged.find(R"("kind":"fn")");
  ASSERT_NE(fact, std::string::npos);
  damaged.replace(damaged.find(R"("line":)", fact), 7, R"("line",)");
  // Each file alone (its entry sound or the damaged one), and all of them.
  std::vector<std::vector<core::ProjectPath>> selections = {kFiles};
  for (const core::ProjectPath& path : kFiles) selections.push_back({path});
  for (const std::vector<core::ProjectPath>& files : selections) {
    SCOPED_TRACE(files.size() == 1 ? files.front() : "every file");
    fs::remove(file);
    const Observed without = run(true, files);
    const std::string without_file = ostrivel::testing::read_file(file);
    dir_.write(".ostrivel/cache", damaged);
    const Observed over_damaged = run(true, files);
    EXPECT_EQ(over_damaged.violations, without.violations);
    EXPECT_EQ(over_damaged.measured, without.measured);
    EXPECT_EQ(over_damaged.parsed, without.parsed);
    EXPECT_EQ(ostrivel::testing::read_file(file), without_file);
    // The sound file gives hits, and keeps every other entry.
    dir_.write(".ostrivel/cache", written);
    EXPECT_EQ(run(true, files).measured, Rows{});
    EXPECT_EQ(ostrivel::testing::read_file(file), written);
  }
}

// Entries taken as stored, facts decoded only for a reduce phase that runs, phases taken from
// the store by the digests of the files' facts, and a memo of earlier runs are shortcuts: after
// every edit, a cached run reports exactly what a run without the cache reports, and one with
// the memo writes the state files that one without it writes.
TEST_F(CachedRun, CachedRunsReportWhatRunsWithoutTheCacheReport) {
  const std::string calls = ostrivel::testing::read_file(dir_.path() / "src/calls.ts");
  const std::string a = ostrivel::testing::read_file(dir_.path() / "src/a.ts");
  struct Step {
    const char* file;  // nothing: no edit
    std::string text;
    bool partial;
    bool repeated = false;  // a file listed twice: its new entry replaces its own
  };
  const Step steps[] = {
      {nullptr, "", false},
      {nullptr, "", false},
      {"src/calls.ts", calls + "function gamma() {}\nfunction gamma() {}\n", false},
      {"src/a.ts", "function gamma() {}\n" + a, false},
      {"src/calls.ts", calls + "// ostrivel-ignore-file local/unique-names reason: r\n", false},
      {"src/calls.ts", calls, false},
      {"src/a.ts", a, true},
      {nullptr, "", false},
      {"src/generated.ts", "function shared() {}\nfunction gamma() {}\n", false},
      {"src/a.ts", "function gamma() {}\n" + a, false},
      {"src/calls.ts", calls + "function delta() {}\n", false, true},
  };
  RunMemo memo;
  int step = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(step++);
    if (s.file != nullptr) dir_.write(s.file, s.text);
    std::vector<core::ProjectPath> files =
        s.partial ? std::vector<core::ProjectPath>{"src/a.ts", "src/calls.ts"} : kFiles;
    if (s.repeated) files.insert(files.begin() + 1, "src/calls.ts");
    project_.run_reduce = !s.partial;
    // The state files as they are (none: missing), and put back so.
    const std::vector<std::string> names = {"cache", "reduce"};
    auto state = [&] {
      std::vector<std::optional<std::string>> texts;
      for (const std::string& name : names) {
        const fs::path path = dir_.path() / ".ostrivel" / name;
        texts.push_back(fs::exists(path) ? std::optional(ostrivel::testing::read_file(path))
                                         : std::nullopt);
      }
      return texts;
    };
    const auto before = state();
    const Observed remembered = run(s.partial, files, &memo);
    const auto after = state();
    for (size_t i = 0; i < names.size(); ++i) {
      if (before[i]) {
        dir_.write(".ostrivel/" + names[i], *before[i]);
      } else {
        fs::remove(dir_.path() / ".ostrivel" / names[i]);
      }
    }
    const Observed cached = run(s.partial, files);
    EXPECT_EQ(remembered.violations, cached.violations);
    EXPECT_EQ(remembered.measured, cached.measured);
    EXPECT_EQ(state(), after);
    project_.use_cache = false;
    project_.profile = false;
    auto plain = run_check_files(project_, files, s.partial);
    project_.use_cache = true;
    project_.profile = true;
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(cached.violations, plain->violations);
    EXPECT_EQ(cached.parsed, plain->files_parsed);
  }
  project_.run_reduce = true;
}

// A server's records of the files it read spare reading and hashing a file whose status has not
// changed since; an edit that keeps the file's size and modification time, a file replaced by
// another and a file removed are each seen, and every run reports and recomputes what a run
// without the records does.
TEST_F(CachedRun, FileStampsOfEarlierRunsChangeNoOutcome) {
  RunMemo memo;
  // Every record settled at once: the edits below come within the same second as the reads.
  memo.file_stamps.settled_ns = std::numeric_limits<int64_t>::min() / 2;
  auto compare = [&](const char* what) {
    SCOPED_TRACE(what);
    const Observed remembered = run(false, kFiles, &memo);
    project_.use_cache = false;
    project_.profile = false;
    auto plain = run_check_files(project_, kFiles, false);
    project_.use_cache = true;
    project_.profile = true;
    EXPECT_TRUE(plain.has_value());
    if (plain) {
      EXPECT_EQ(remembered.violations, plain->violations);
    }
    return remembered;
  };
  compare("cold");
  // Every file that was read has its record (the text file no rule's path gates admit is not).
  EXPECT_EQ(memo.file_stamps.files.size(), kFiles.size());
  EXPECT_EQ(compare("warm").measured, Rows{});

  const fs::path calls = dir_.path() / "src/calls.ts";
  struct stat before {};
  ASSERT_EQ(::stat(calls.c_str(), &before), 0);
  std::string text = ostrivel::testing::read_file(calls);
  const size_t alpha = text.find("alpha");
  ASSERT_NE(alpha, std::string::npos);
  text.replace(alpha, 5, "gamma");
  dir_.write("src/calls.ts", text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, calls.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(calls.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  const Observed edited = compare("same size and modification time");
  // calls.ts alone is checked again.
  EXPECT_EQ(edited.measured, (Rows{"local/calls=5", "local/no-debugger=0", "local/no-print=0",
                                   "local/unique-names=1"}));
  EXPECT_EQ(compare("again").measured, Rows{});

  const fs::path a = dir_.path() / "src/a.ts";
  const std::string a_text = ostrivel::testing::read_file(a);
  dir_.write("src/a.ts.new", a_text + "debugger\n");
  fs::rename(dir_.path() / "src/a.ts.new", a);
  EXPECT_NE(compare("replaced").measured, Rows{});
  fs::remove(a);
  compare("removed");
  dir_.write("src/a.ts", a_text);
  compare("back");
  EXPECT_EQ(compare("back, again").measured, Rows{});

  // A record keeps the file's cache keys, made under the run's cache identity and date: a run
  // under another of either makes them again, as a run without records does.
  const core::CivilDate today = project_.today;
  project_.today.day = project_.today.day == 1 ? 2 : 1;
  EXPECT_EQ(compare("the next day").measured,
            (Rows{"local/calls=1", "local/dated=1", "local/no-debugger=4", "local/no-print=0",
                  "local/unique-names=1"}));
  EXPECT_EQ(compare("the next day, again").measured, Rows{});
  project_.today = today;
  const cache::KeyHasher identity = project_.cache_key;
  project_.cache_key.text("another rule set");
  EXPECT_NE(compare("another identity").measured, Rows{});
  EXPECT_EQ(compare("another identity, again").measured, Rows{});
  project_.cache_key = identity;
  EXPECT_NE(compare("the identity back").measured, Rows{});

  // The cache file is read again whenever its status changed: overwritten in place with as many
  // bytes, removed, or put back as it was; each time a run finds what a plain run finds.
  const fs::path cache_file = dir_.path() / ".ostrivel/cache";
  const std::string image = ostrivel::testing::read_file(cache_file);
  dir_.write(".ostrivel/cache", std::string(image.size(), 'x'));
  EXPECT_NE(compare("cache file overwritten").measured, Rows{});
  EXPECT_EQ(compare("cache file overwritten, again").measured, Rows{});
  fs::remove(cache_file);
  EXPECT_NE(compare("cache file removed").measured, Rows{});
  fs::remove(cache_file);
  dir_.write(".ostrivel/cache", image);
  EXPECT_EQ(compare("cache file put back").measured, Rows{});
}

TEST_F(CachedRun, DatedEntriesServeOnlyOnTheirDay) {
  run();
  project_.today.day = project_.today.day == 1 ? 2 : 1;
  // a.ts mentions an expiry and dated.ts read today: both are checked again, nothing else is.
  const Observed next_day = run();
  EXPECT_EQ(next_day.measured, (Rows{"local/calls=1", "local/dated=1", "local/no-debugger=4",
                                     "local/no-print=0", "local/unique-names=1"}));
  EXPECT_EQ(run().measured, Rows{});
}

TEST_F(CachedRun, PartialRunKeepsOtherEntries) {
  run();
  const size_t whole = cache::testing::read_cache_file(dir_.path()).size();
  dir_.write("src/calls.ts", "gamma()\n");
  run(true, {"src/calls.ts"});
  EXPECT_EQ(cache::testing::read_cache_file(dir_.path()).size(), whole + 1);
  run();
  EXPECT_EQ(cache::testing::read_cache_file(dir_.path()).size(), whole);

  // A file whose read dependency changed is checked anew under its old key: the partial run
  // writes the new entry in the old one's place, and the next partial run takes it.
  dir_.write("src/owned/OWNERS", "team-b\n");
  EXPECT_EQ(run(true, {"src/owned/mod.ts"}).measured.size(), 4u);
  EXPECT_EQ(cache::testing::read_cache_file(dir_.path()).size(), whole);
  EXPECT_EQ(run(true, {"src/owned/mod.ts"}).measured, Rows{});
}

TEST_F(CachedRun, UnusableCacheFolderGivesASilentRunWithoutCache) {
  const Observed plain = [&] {
    project_.use_cache = false;
    Observed seen = run();
    project_.use_cache = true;
    return seen;
  }();
  dir_.write(".ostrivel", "not a folder");
  EXPECT_EQ(run().violations, plain.violations);
  EXPECT_EQ(run().measured.size(), 6u);
  EXPECT_EQ(ostrivel::testing::read_file(dir_.path() / ".ostrivel"), "not a folder");

  fs::remove(dir_.path() / ".ostrivel");
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directory(dir_.path() / ".ostrivel");
  fs::permissions(dir_.path() / ".ostrivel", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(run().violations, plain.violations);
  EXPECT_EQ(run().measured.size(), 6u);
  fs::permissions(dir_.path() / ".ostrivel", fs::perms::owner_all);
}

// Files that are never parsed: an absent file and a source that is not UTF-8 are read again on
// every run; a file its content gates leave without rules is kept as an empty entry, so it
// counts as parsed once it comes from the cache. A result that read a non-UTF-8 file is never
// reused.
TEST(CachedRunOutcomes, UnparsedFilesAndUnreadableDependencies) {
  ostrivel::testing::TempDir dir;
  dir.write("ostrivel.config.ts", R"(
import { defineConfig, defineRule } from 'ostrivel'
export default defineConfig({ rules: [defineRule({
  id: 'local/needle', query: '(program) @p', gates: { fileContains: ['NEEDLE'] },
  card: { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } },
  check(ctx, m) { if (ctx.fileExists('bin.dat')) ctx.report(m.p) },
})]})
)");
  dir.write("src/gated.ts", "const x = 1\n");
  dir.write("src/latin1.ts", "const x = '\xff' // NEEDLE\n");
  dir.write("src/reads.ts", "const y = 1 // NEEDLE\n");
  dir.write("bin.dat", "\xff\xfe");
  auto loaded = load_project(dir.path(), std::nullopt, /*use_cache=*/false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  Project project = std::move(loaded).value();
  project.use_cache = true;
  project.profile = true;
  const std::vector<core::ProjectPath> files = {"src/absent.ts", "src/gated.ts", "src/latin1.ts",
                                                "src/reads.ts"};
  struct Expected {
    uint64_t parsed;
    uint64_t matches;  // the rule's matches over the files computed anew
  };
  for (const Expected& expected : {Expected{1, 1}, Expected{2, 1}, Expected{2, 1}}) {
    auto outcome = run_check_files(project, files, false);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->files_parsed, expected.parsed);
    EXPECT_EQ(outcome->profile->at(core::RuleId{"local", "needle"}).matches, expected.matches);
    ASSERT_EQ(outcome->violations.size(), 1u);
    EXPECT_EQ(outcome->violations[0].location.file, "src/reads.ts");
  }
  EXPECT_EQ(cache::testing::read_cache_file(dir.path()).size(), 2u);
}

// A reduce handler compiled in a built-in module gives its stored reports when its rule's facts
// and the file list are what they were, whatever the other rules' facts did; a handler of the
// config's own never does, nor one that only calls a built-in one, one dressed up as built in,
// or a built-in one made from options that run code (which another rule then reads). Step after
// step, with a server's memo and without, every run reports what a run without the cache does.
TEST(BuiltinReduceReports, ServeOnlyWhereTheyFollowFromTheSameFacts) {
  const std::string builtins = R"(
import { defineConfig } from 'ostrivel'
import unused from 'ostrivel/no-unused-exports'
import circular from 'ostrivel/no-circular-imports'
export default defineConfig({
  include: ['src/**'],
  rules: [unused({ entryPoints: ['src/index.ts'] }), circular()],
})
)";
  const std::string mixed = R"(
import { defineConfig, defineRule } from 'ostrivel'
import unused from 'ostrivel/no-unused-exports'
import circular from 'ostrivel/no-circular-imports'
import { seen } from './state'
const counted = circular({ maxDepth: { valueOf() { seen.compared++; return 4 } } })
const plain = circular({ maxDepth: 3 })
function forged(ctx) { seen.forged++; plain.reduce(ctx) }
Object.defineProperty(forged, 'fileName', { value: 'ostrivel/no-circular-imports' })
export default defineConfig({
  include: ['src/**'],
  rules: [
    unused(),
    counted,
    { ...plain, id: 'local/borrowed' },
    { ...plain, id: 'local/wrapped', reduce(ctx) { seen.wrapped++; plain.reduce(ctx) } },
    { ...plain, id: 'local/forged', reduce: forged },
    defineRule({
      id: 'local/seen', query: '(program) @p',
      card: { message: 'm', remediation: 'r', examples: { bad: 'a', good: 'b' } },
      check(ctx, m) { ctx.emitFact({ kind: 'file' }) },
      reduce(ctx) {
        ctx.report({ file: 'src/a.ts', line: 1, column: 1 },
          `compared ${seen.compared} wrapped ${seen.wrapped} forged ${seen.forged}`)
      },
    }),
  ],
})
)";
  const std::string c = "import { a } from './a'\nexport const c = a\n";
  struct Step {
    const char* file;  // nothing: no edit
    std::string text;
    uint64_t reused_builtins;  // by the first config, then by the second
    uint64_t reused_mixed;
  };
  const Step steps[] = {
      {nullptr, "", 0, 0},
      {nullptr, "", 0, 0},                             // the whole phase is stored
      {"src/c.ts", c + "export const d = 1\n", 1, 1},  // only exports changed
      {"src/c.ts", c + "import { b } from './b'\nexport const d = b\n", 0, 0},
      {"src/c.ts", c, 0, 0},
      {"src/b.ts", "import { a } from './a'\nexport const b = a + 1\n", 0, 0},
      {"src/index.ts", "\nexport * from './c'\n", 1, 1},  // only an edge's line changed
  };
  for (const bool remembered : {true, false}) {
    for (const std::string* config : {&builtins, &mixed}) {
      SCOPED_TRACE(std::string(remembered ? "memo, " : "") +
                   (config == &builtins ? "built in" : "mixed"));
      ostrivel::testing::TempDir dir;
      dir.write("ostrivel.config.ts", *config);
      dir.write("state.ts", "export const seen = { compared: 0, wrapped: 0, forged: 0 }\n");
      dir.write("src/index.ts", "export * from './c'\n");
      dir.write("src/a.ts", "import { b } from './b'\nexport const a = 1\nexport const e = 2\n");
      dir.write("src/b.ts", "import { a } from './a'\nexport const b = a\n");
      dir.write("src/c.ts", c);
      auto loaded = load_project(dir.path(), std::nullopt, /*use_cache=*/false);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      Project project = std::move(loaded).value();
      RunMemo memo;
      int step = 0;
      for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        if (s.file != nullptr) dir.write(s.file, s.text);
        const std::vector<core::ProjectPath> files = core::discover_files(project.discovery);
        project.use_cache = true;
        const uint64_t before = builtin_reports_reused();
        auto cached = run_check_files_with(
            project, files, false, RunSettings{.threads = 0, .memo = remembered ? &memo : nullptr});
        ASSERT_TRUE(cached.has_value()) << cached.error().message();
        EXPECT_EQ(builtin_reports_reused() - before,
                  config == &builtins ? s.reused_builtins : s.reused_mixed);
        project.use_cache = false;
        auto plain = run_check_files(project, files, false);
        ASSERT_TRUE(plain.has_value()) << plain.error().message();
        EXPECT_EQ(cached->violations, plain->violations);
        EXPECT_FALSE(plain->violations.empty());
      }
    }
  }
}

}  // namespace
}  // namespace ostrivel::engine
