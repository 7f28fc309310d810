// Which changed paths ask the watch loop for a re-run.
#include "cli/watch_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrivel::cli {
namespace {

TEST(WatchCommandTest, OnlyIgnoredFolderNamesBelowTheRootHoldARunBack) {
  const std::string root = "/home/dev/build/app";
  const struct {
    std::string changed;
    bool reruns;
  } cases[] = {
      // The folders the project lies in do not count, even when one has an ignored name.
      {root + "/src/a.ts", true},
      {root, true},
      {root + "/", true},
      {root + "/node_modules/pkg/index.js", false},
      {root + "/.git/index", false},
      {root + "/.ostrivel/cache", false},
      {root + "/src/target/out.ts", false},
      {root + "/dist", false},
      {root + "/py/__pycache__/m.pyc", false},
      {root + "/.venv/lib/x.py", false},
      {root + "/src/build", false},  // a file named like an ignored folder: names only count
      // Whole components, byte for byte.
      {root + "/src/Build/a.ts", true},
      {root + "/builds/a.ts", true},
      {root + "/node_modules.txt", true},
      {root + "/my.git/a.ts", true},
      {root + "/src/\xff\xfe/a.ts", true},
      // Outside the root every component is tested; a shared text prefix is not "below".
      {"/home/dev/build/application/src/a.ts", false},
      {"/elsewhere/src/a.ts", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed);
    EXPECT_EQ(triggers_rerun(c.changed, root), c.reruns);
  }
  EXPECT_FALSE(triggers_rerun("/build/a.ts", "/"));
  EXPECT_TRUE(triggers_rerun("/srv/dist/app/a.ts", "/srv/dist/app"));
}

}  // namespace
}  // namespace ostrivel::cli
