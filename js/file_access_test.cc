/*
 * Checks file reads mostly from inside the sandbox, by running handlers that call ctx.readFile and
 * ctx.fileExists. Each test builds a Project on disk and passes its FileAccess to the Harness, so
 * the test can look into the same cache the handlers fill. The first two tests compare the value
 * or error the handler sees and the keys the cache holds afterwards. The last one looks at whether
 * the handler is stopped for memory.
 */
#include "js/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "js/testing_harness.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::js {
namespace {

namespace fs = std::filesystem;

struct Project {
  ostrivel::testing::TempDir outside;
  ostrivel::testing::TempDir dir;
  std::shared_ptr<FileAccess> files = std::make_shared<FileAccess>();

  Project() {
    // The root is one level below the temporary directory, so `../x` still names a place the test
    // owns. It has to be set before the links below, which are built from it.
    files->root = dir.path() / "root";
    dir.write("root/src/a.ts", "export const a = 1;\n");
    dir.write("root/empty.txt", "");
    // The length is given because the literal ends in a NUL, which the plain constructor would
    // drop.
    dir.write("root/bin.dat", std::string("\xff\xfe\x00", 3));
    // A backslash is an ordinary character in a POSIX file name, so this and `a/b` are two files
    // and must get two keys.
    dir.write("root/a\\b", "backslash");
    dir.write("root/a/b", "slash");
    outside.write("secret.txt", "secret");
    fs::create_symlink(outside.path() / "secret.txt", files->root / "out-link");
    fs::create_symlink(outside.path(), files->root / "out-dir");
    fs::create_symlink(files->root / "src/a.ts", files->root / "in-link");
    ::mkfifo((files->root / "pipe").c_str(), 0600);
  }

  // The map's order makes the result sorted by key, so it does not depend on the order of the
  // calls.
  std::string keys() const {
    std::string out;
    for (const auto& [key, read] : files->cache) {
      out += key + (std::holds_alternative<FileRead::Missing>(read.value) ? "(missing) " : " ");
    }
    return out;
  }
};

TEST(FileAccess, ReadsThroughTheCtxAndRecordsEachKeyOnce) {
  Project p;
  testing::HarnessOptions options;
  options.files = p.files;
  testing::Harness h("x;", options);
  // `src/x` does not exist, so `src/x/../a.ts` can only succeed because the path is normalised as
  // text before the disk is touched.
  EXPECT_EQ(h.eval("return [ctx.readFile('src/a.ts'), ctx.readFile('./src/a.ts'),"
                   " ctx.fileExists('src//a.ts'), ctx.readFile('src/x/../a.ts'),"
                   " ctx.readFile('in-link'), ctx.readFile('empty.txt'), ctx.readFile('nope.ts'),"
                   " ctx.fileExists('nope.ts'), ctx.readFile('src'), ctx.fileExists(''),"
                   " ctx.fileExists('pipe'), ctx.fileExists('bin.dat'), ctx.readFile('a\\\\b'),"
                   " ctx.readFile('a/b')].map(v => v === undefined ? 'u' : v)"),
            "[\"export const a = 1;\\n\",\"export const a = 1;\\n\",true,"
            "\"export const a = 1;\\n\",\"export const a = 1;\\n\",\"\",\"u\",false,\"u\","
            "false,false,true,\"backslash\",\"slash\"]");
  // The 14 calls leave 10 keys: four spellings of `src/a.ts` share one, and `nope.ts` is asked for
  // twice. The directory, the pipe and the root itself (the empty key) count as missing, since
  // none is a regular file.
  EXPECT_EQ(p.keys(),
            "(missing) a/b a\\b bin.dat empty.txt in-link nope.ts(missing) pipe(missing) "
            "src(missing) src/a.ts ");
  // The first read is what every later question sees.
  p.dir.write("root/src/a.ts", "changed");
  EXPECT_EQ(h.eval("return ctx.readFile('src/a.ts')"), "\"export const a = 1;\\n\"");
}

TEST(FileAccess, RefusalsAreRaisedAndNotRecorded) {
  Project p;
  testing::HarnessOptions options;
  options.files = p.files;
  testing::Harness h("x;", options);
  const std::string outside =
      "\n  it resolves outside the project root, and rules may only read files within it";
  struct Case {
    const char* call;
    std::string expected;
  };
  const Case cases[] = {
      {"ctx.readFile('/etc/hosts')",
       "TypeError: cannot read `/etc/hosts`\n  reads are relative to the project root — an "
       "absolute path would make the rule depend on where the project happens to be checked out"},
      {"ctx.readFile('../x')", "TypeError: cannot read `../x`" + outside},
      // A NUL in the path is carried whole into the message, not cut there.
      {"ctx.readFile('/\\0x')",
       std::string("TypeError: cannot read `/\0x`\n  reads are relative to the project root — an "
                   "absolute path would make the rule depend on where the project happens to be "
                   "checked out",
                   164)},
      {"ctx.fileExists('src/../../x')", "TypeError: cannot read `src/../../x`" + outside},
      {"ctx.readFile('a/../../x')", "TypeError: cannot read `a/../../x`" + outside},
      {"ctx.readFile('out-link')", "TypeError: cannot read `out-link`" + outside},
      {"ctx.fileExists('out-dir/missing.txt')",
       "TypeError: cannot read `out-dir/missing.txt`" + outside},
      {"ctx.readFile('bin.dat')",
       "TypeError: cannot read `bin.dat` as text: it is not valid UTF-8\n  use ctx.fileExists if "
       "the question is whether it is there"},
      {"ctx.readFile()",
       "TypeError: Error calling function with 0 argument(s) while 1 where expected"},
      {"ctx.fileExists(1)", "TypeError: cannot convert number to a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(h.eval(std::string("return __err(() => ") + c.call + ")"),
              core::json_quote(c.expected));
  }
  // NotUtf8 is raised by readFile after the outcome is stored, so `bin.dat` has an entry. Refused
  // paths return before the insertion, and a bad argument list fails before the read.
  ASSERT_EQ(p.keys(), "bin.dat ");
  EXPECT_TRUE(std::holds_alternative<FileRead::NotText>(p.files->cache.at("bin.dat").value));

  // A long path: the message is cut to at most 255 bytes on a character boundary.
  const std::string long_path = "../" + std::string(236, 'x') + "éééé";
  auto refused = read_project_file(*p.files, long_path);
  ASSERT_FALSE(refused.has_value());
  const std::string full = refused.error().message();
  const std::string_view cut = core::cut_at_char_boundary(full, 255);
  // The message up to the first `é` takes 13 + 3 + 236 = 252 bytes. A cut at 255 would split the
  // second `é` (bytes 254 and 255, counting from 0), so it falls back to 254.
  ASSERT_LT(cut.size(), 255u);
  EXPECT_EQ(h.eval("return __err(() => ctx.readFile(" + core::json_quote(long_path) + "))"),
            core::json_quote("TypeError: " + std::string(cut)));
  EXPECT_EQ(p.keys(), "bin.dat ");
}

// The cache keeps every file read and every path asked for, found or not, for the rest of the
// file's check: that counts toward the sandbox's ceiling, once per path.
TEST(FileAccess, WhatTheCacheKeepsCountsTowardTheCeiling) {
  const std::string memory = JsError{JsError::MemoryLimit{SandboxLimits{}.memory_limit}}.message();
  struct Case {
    const char* body;
    std::optional<std::string> error;  // none: the handler succeeds
  };
  // The third case keeps no text, only 1000 keys of about 100 kB each, roughly 100 MB. The last
  // would add up to 1000 MiB if repeated reads were charged again.
  const Case cases[] = {
      // 80 links to one file of 1 MiB: 80 paths, 80 texts.
      {"for (let i = 0; i < 80; i++) ctx.readFile('big' + i);", memory},
      {"for (let i = 0; i < 80; i++) ctx.fileExists('big' + i);", memory},
      {"const far = 'gone/' + 'x'.repeat(100000);"
       "for (let i = 0; i < 1000; i++) ctx.fileExists(far + i);",
       memory},
      {"for (let i = 0; i < 1000; i++) ctx.readFile('big0');", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Project p;
    p.dir.write("root/big.txt", std::string(1 << 20, 'b'));
    for (int i = 0; i < 80; ++i) {
      fs::create_symlink(p.files->root / "big.txt", p.files->root / ("big" + std::to_string(i)));
    }
    testing::HarnessOptions options;
    options.files = p.files;
    // However slow the machine, the ceiling is what stops the handler.
    testing::Harness h("x;", options, testing::Harness::kUnreachableTimeout);
    EXPECT_EQ(h.run(c.body).error, c.error);
  }
}

}  // namespace
}  // namespace ostrivel::js
