#include "cli/watch_command.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "cli/check_command.h"
#include "cli/output.h"
#include "platform/channel.h"
#include "platform/watch.h"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kDebounce{150};

constexpr std::array<std::string_view, 11> kIgnoredFolders = {
    ".git",      "dist",        "build",       ".venv",        ".expo",        "target",
    ".ostrivel", "__pycache__", ".mypy_cache", "node_modules", ".pytest_cache"};

bool ignored_name(const fs::path& component) {
  const std::string& name = component.native();
  for (std::string_view ignored : kIgnoredFolders) {
    if (name == ignored) return true;
  }
  return false;
}

void write_status_line(const fs::path& path) {
  // A status line that cannot be written changes nothing: the loop goes on.
  (void)write_stderr("\nwatching " + path.native() + " \u2014 Ctrl-C to stop\n");
}

}  // namespace

bool triggers_rerun(const fs::path& changed, const fs::path& root) {
  auto it = changed.begin();
  // Only what lies below the root counts: the folders the project sits in are no part of it.
  auto root_it = root.begin();
  while (it != changed.end() && root_it != root.end() && *it == *root_it) ++it, ++root_it;
  if (root_it != root.end()) it = changed.begin();
  for (; it != changed.end(); ++it) {
    if (it->has_root_name() || it->has_root_directory() || *it == "." || *it == "..") continue;
    if (ignored_name(*it)) return false;
  }
  return true;
}

void rerun_check(const CheckArgs& args) {
  CommandResult result = run_check(args, selection_of(args));
  if (!result) (void)write_stderr("ostrivel: " + result.error().display() + "\n");
}

CommandResult run_watch(const CheckArgs& args) {
  auto [sender, receiver] = platform::make_channel<platform::WatchMessage>();
  auto watcher = platform::FileWatcher::create(kDebounce, std::move(sender));
  if (!watcher) return Unexpected(cannot_watch_error(args.path, watcher.error().message()));
  if (auto watched = watcher->watch(args.path); !watched) {
    return Unexpected(cannot_watch_error(args.path, watched.error().message()));
  }
  // The watcher reports canonical paths; the root is made canonical here for the same reason,
  // and only to tell what lies below it. Everything shown keeps the path as typed.
  std::error_code ec;
  fs::path root = fs::canonical(args.path, ec);
  if (ec) root = fs::absolute(args.path, ec).lexically_normal();

  rerun_check(args);
  write_status_line(args.path);
  while (std::optional<platform::WatchMessage> message = receiver.receive()) {
    if (const auto* error = std::get_if<platform::WatchError>(&*message)) {
      (void)write_stderr("watch: " + error->message() + "\n");
      continue;
    }
    const platform::WatchBatch& batch = std::get<platform::WatchBatch>(*message);
    bool rerun = false;
    for (const fs::path& changed : batch) rerun = rerun || triggers_rerun(changed, root);
    if (!rerun) continue;
    rerun_check(args);
    write_status_line(args.path);
  }
  return ExitStatus{0};
}

}  // namespace ostrivel::cli
