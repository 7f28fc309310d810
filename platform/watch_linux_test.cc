// The inotify watcher on real temporary trees: what it reports, and how, for saves, trees made
// in one go, folders moved in, out and around, a root reached through a link, and the root
// removed, moved away or replaced, also while held open; set-up errors.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "platform/watch.h"
#include "tests/testing/temp_dir.h"

namespace ostrivel::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout{150};
constexpr auto kPatience = std::chrono::seconds(10);

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

/// A watcher on `root` and what it has sent so far.
class Watched {
 public:
  explicit Watched(const fs::path& root) {
    auto [sender, receiver] = make_channel<WatchMessage>();
    receiver_.emplace(std::move(receiver));
    auto created = FileWatcher::create(kTimeout, std::move(sender));
    EXPECT_TRUE(created.has_value());
    if (!created) return;
    watcher_.emplace(std::move(created).value());
    auto watched = watcher_->watch(root);
    EXPECT_TRUE(watched.has_value()) << watched.error().message();
  }

  /// Receives until `path` has been reported, or the patience runs out.
  bool saw(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!paths_.contains(path.string())) {
      if (std::chrono::steady_clock::now() >= deadline || !receive_one(deadline)) return false;
    }
    return true;
  }

  /// Receives until the channel closes; false if it stays open.
  bool closes() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (receive_one(deadline)) {
    }
    return receiver_->senders_gone();
  }

  const std::set<std::string>& paths() const { return paths_; }
  void forget_paths() { paths_.clear(); }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  bool receive_one(std::chrono::steady_clock::time_point deadline) {
    auto message = receiver_->receive_for(deadline - std::chrono::steady_clock::now());
    if (!message) return false;
    if (const auto* error = std::get_if<WatchError>(&*message)) {
      errors_.push_back(error->message());
    } else {
      for (const fs::path& path : std::get<WatchBatch>(*message)) {
        EXPECT_TRUE(path.is_absolute()) << path;
        paths_.insert(path.string());
      }
    }
    return true;
  }

  std::optional<Receiver<WatchMessage>> receiver_;
  std::optional<FileWatcher> watcher_;
  std::set<std::string> paths_;
  std::vector<std::string> errors_;
};

TEST(WatchLinuxTest, ReportsChangesEverywhereBelowTheRoot) {
  ostrivel::testing::TempDir dir;
  const fs::path& root = dir.path();
  dir.write("src/deep/er/a.ts", "a\n");
  dir.write("node_modules/pkg/index.js", "x\n");
  Watched watched(root);

  write(root / "src/deep/er/a.ts", "b\n");
  EXPECT_TRUE(watched.saw(root / "src/deep/er/a.ts"));
  write(root / "node_modules/pkg/index.js", "y\n");
  EXPECT_TRUE(watched.saw(root / "node_modules/pkg/index.js"));

  // A tree made faster than watches can be added: the files already inside are reported too,
  // and later changes in it are seen.
  ASSERT_EQ(std::system(("cd '" + root.string() + "' && mkdir -p a/b && echo > a/b/c.ts").c_str()),
            0);
  EXPECT_TRUE(watched.saw(root / "a/b/c.ts"));
  write(root / "a/b/d.ts", "d\n");
  EXPECT_TRUE(watched.saw(root / "a/b/d.ts"));

  // A folder moved in from outside, with files in it.
  ostrivel::testing::TempDir outside;
  outside.write("pkg/lib/x.ts", "x\n");
  fs::rename(outside.path() / "pkg", root / "moved-in");
  EXPECT_TRUE(watched.saw(root / "moved-in/lib/x.ts"));
  write(root / "moved-in/lib/y.ts", "y\n");
  EXPECT_TRUE(watched.saw(root / "moved-in/lib/y.ts"));

  // A folder moved over an empty one of the same name is watched in its place.
  fs::create_directories(root / "slot");
  EXPECT_TRUE(watched.saw(root / "slot"));
  outside.write("replacement/n.ts", "n\n");
  fs::rename(outside.path() / "replacement", root / "slot");
  EXPECT_TRUE(watched.saw(root / "slot/n.ts"));
  write(root / "slot/m.ts", "m\n");
  EXPECT_TRUE(watched.saw(root / "slot/m.ts"));

  // A folder renamed inside the tree reports under its new name only; one moved out is quiet.
  fs::rename(root / "src/deep", root / "src/shallow");
  EXPECT_TRUE(watched.saw(root / "src/shallow"));
  watched.forget_paths();
  write(root / "src/shallow/er/a.ts", "c\n");
  EXPECT_TRUE(watched.saw(root / "src/shallow/er/a.ts"));
  fs::rename(root / "moved-in", outside.path() / "gone");
  write(outside.path() / "gone/lib/x.ts", "z\n");
  write(root / "last.ts", "l\n");
  EXPECT_TRUE(watched.saw(root / "last.ts"));
  for (const std::string& path : watched.paths()) {
    EXPECT_TRUE(path.starts_with(root.string() + "/")) << path;
    EXPECT_FALSE(path.starts_with((root / "src/deep").string())) << path;
  }
  EXPECT_EQ(watched.errors(), std::vector<std::string>{});
}

TEST(WatchLinuxTest, ReportsCanonicalPathsForARootReachedThroughALink) {
  ostrivel::testing::TempDir dir;
  ostrivel::testing::TempDir links;
  fs::create_symlink(dir.path(), links.path() / "project");
  Watched watched(links.path() / "project");
  write(dir.path() / "a.ts", "a\n");
  EXPECT_TRUE(watched.saw(dir.path() / "a.ts"));
}

TEST(WatchLinuxTest, EndsWithAnErrorWhenTheRootGoes) {
  // Held open, the root raises no event of its own when it is removed: its parent tells.
  enum class Held { kNo, kOpen };
  enum class Goes { kRemoved, kMovedAway, kReplaced };
  const struct {
    Held held;
    Goes goes;
  } cases[] = {
      {Held::kNo, Goes::kRemoved},    {Held::kNo, Goes::kMovedAway},
      {Held::kOpen, Goes::kRemoved},  {Held::kOpen, Goes::kMovedAway},
      {Held::kOpen, Goes::kReplaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held) * 10 + static_cast<int>(c.goes));
    ostrivel::testing::TempDir dir;
    const fs::path root = dir.path() / "project";
    fs::create_directories(root / "src");
    const core::UniqueFd holder(c.held == Held::kOpen ? ::open(root.c_str(), O_RDONLY | O_DIRECTORY)
                                                      : -1);
    Watched watched(root);
    switch (c.goes) {
      case Goes::kRemoved:
        fs::remove_all(root);
        break;
      case Goes::kMovedAway:
        fs::rename(root, dir.path() / "elsewhere");
        break;
      case Goes::kReplaced:
        // A folder moved onto the root's name takes the place of the (emptied) root.
        fs::remove(root / "src");
        fs::create_directories(dir.path() / "other");
        fs::rename(dir.path() / "other", root);
        break;
    }
    EXPECT_TRUE(watched.closes());
    EXPECT_EQ(watched.errors(),
              std::vector<std::string>{"the watched folder `" + root.string() +
                                       "` was removed or moved away \u2014 start the watch again"});
  }
}

TEST(WatchLinuxTest, SetUpErrorsSayWhatToDo) {
  ostrivel::testing::TempDir dir;
  dir.write("file.ts", "x\n");
  const struct {
    fs::path root;
    std::string message;
  } cases[] = {
      {dir.path() / "missing",
       "no such file or directory \u2014 give the path of an existing project folder"},
      {dir.path() / "file.ts", "not a folder \u2014 give the path of the project's folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto [sender, receiver] = make_channel<WatchMessage>();
    auto watcher = FileWatcher::create(kTimeout, std::move(sender));
    ASSERT_TRUE(watcher.has_value());
    auto watched = watcher->watch(c.root);
    ASSERT_FALSE(watched.has_value());
    EXPECT_EQ(watched.error().message(), c.message);
  }
}

}  // namespace
}  // namespace ostrivel::platform
