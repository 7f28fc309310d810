// The file-system watcher on Linux, over inotify: one watch per folder, added as folders are
// created or moved in, and one thread that reads the events and runs the debouncer.
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/unique_fd.h"
#include "platform/debounce.h"
#include "platform/watch.h"

namespace ostrivel::platform {
namespace {

namespace fs = std::filesystem;
using Clock = Debouncer::Clock;

constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;

/// What the root's parent is watched for: its entry for the root going, or being replaced.
constexpr std::uint32_t kParentEvents = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

/// Why a folder cannot be watched, saying what to do where the user can do something.
std::string watch_failure(int errnum) {
  switch (errnum) {
    case ENOSPC:
      return "the inotify watch limit is reached \u2014 raise fs.inotify.max_user_watches";
    case ENOENT:
      return "no such file or directory \u2014 give the path of an existing project folder";
    case ENOTDIR:
      return "not a folder \u2014 give the path of the project's folder";
    case EACCES:
      return "permission denied \u2014 the folder must be readable";
    default:
      return core::os_error_text(errnum);
  }
}

using Fd = core::UniqueFd;

/// Whether `path` is `folder` or lies below it.
bool within(const std::string& path, const std::string& folder) {
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/' || folder == "/");
}

}  // namespace

struct FileWatcher::State {
  State(Fd inotify_fd, Fd stop_fd, Clock::duration timeout, Sender<WatchMessage> out)
      : inotify(std::move(inotify_fd)),
        stop(std::move(stop_fd)),
        debouncer(timeout),
        sender(std::move(out)) {}

  ~State() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      // The thread wakes on the stop descriptor; a failed write cannot happen on an eventfd
      // whose counter is far from its limit.
      (void)!::write(stop.get(), &one, sizeof one);
      thread.join();
    }
  }

  /// Watches `folder` and every folder below it, the watch of each added before it is listed so
  /// that nothing created meanwhile is missed. With `made_up`, every entry found is reported as
  /// changed: its own events came before its folder was watched. Returns the error that ends
  /// the walk (the watch limit reached); other failures are held as watcher errors.
  std::optional<int> add_tree(const fs::path& folder, bool made_up, Clock::time_point now);

  /// `add_tree` once watching has started: the limit reached is held as a watcher error.
  void extend(const fs::path& folder, bool made_up, Clock::time_point now);

  /// Records that `wd` watches `folder`, and nothing else.
  void remember(int wd, const std::string& folder);

  /// Drops the watches of `folder` and everything below it; with `remove`, also from the kernel.
  void forget_tree(const std::string& folder, bool remove);

  /// Reads and handles every queued event; false when the watcher cannot go on.
  bool drain(Clock::time_point now);
  void handle(const inotify_event& event, const char* name, std::size_t name_length,
              Clock::time_point now);
  void run();

  Fd inotify;
  Fd stop;
  Debouncer debouncer;
  std::optional<Sender<WatchMessage>> sender;
  fs::path root;
  int root_wd = -1;
  int parent_wd = -1;  // the root's parent, when it could be watched
  bool root_gone = false;
  std::unordered_map<int, std::string> folder_of;  // watch descriptor -> folder
  std::map<std::string, int> watch_of;             // folder -> watch descriptor
  std::thread thread;
};

std::optional<int> FileWatcher::State::add_tree(const fs::path& folder, bool made_up,
                                                Clock::time_point now) {
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    const int wd =
        ::inotify_add_watch(inotify.get(), current.c_str(), kFolderEvents | IN_DONT_FOLLOW);
    if (wd < 0) {
      const int error = errno;
      if (error == ENOSPC) return error;
      // A folder that is gone again, or was replaced by something else, has its own events.
      if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
        debouncer.add_error(WatchError(
            fmt::format("cannot watch `{}`: {}", current.native(), watch_failure(error))));
      }
      continue;
    }
    remember(wd, current.native());

    std::error_code ec;
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
      if (made_up) debouncer.add_path(it->path(), now);
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
        pending.push_back(it->path());
      }
    }
  }
  return std::nullopt;
}

void FileWatcher::State::remember(int wd, const std::string& folder) {
  // Either side may still name something else: a folder watched again under a new descriptor,
  // or a descriptor (one per folder) whose folder had another name before.
  if (auto old = watch_of.find(folder); old != watch_of.end() && old->second != wd) {
    folder_of.erase(old->second);
  }
  if (auto old = folder_of.find(wd); old != folder_of.end() && old->second != folder) {
    watch_of.erase(old->second);
  }
  folder_of[wd] = folder;
  watch_of[folder] = wd;
}

void FileWatcher::State::forget_tree(const std::string& folder, bool remove) {
  for (auto it = watch_of.lower_bound(folder); it != watch_of.end() && within(it->first, folder);) {
    if (remove) ::inotify_rm_watch(inotify.get(), it->second);
    folder_of.erase(it->second);
    it = watch_of.erase(it);
  }
}

void FileWatcher::State::handle(const inotify_event& event, const char* name,
                                std::size_t name_length, Clock::time_point now) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    // Events were lost: everything may have changed, and folders may be unwatched.
    debouncer.add_path(root, now);
    extend(root, /*made_up=*/false, now);
    return;
  }
  if (event.wd == parent_wd) {
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0 &&
        root.filename().native() == std::string_view(name, name_length)) {
      root_gone = true;
    }
    return;
  }
  const auto folder = folder_of.find(event.wd);
  if (folder == folder_of.end()) return;  // a watch already dropped
  if (name_length == 0) {
    // An event on a watched folder itself; its parent reports the change by name.
    if (event.wd == root_wd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
      root_gone = true;
    } else if ((event.mask & IN_IGNORED) != 0) {
      // The folder's path may be watched again by now, under a new descriptor.
      if (auto by_path = watch_of.find(folder->second);
          by_path != watch_of.end() && by_path->second == event.wd) {
        watch_of.erase(by_path);
      }
      folder_of.erase(folder);
    }
    return;
  }
  const fs::path path = fs::path(folder->second) / std::string(name, name_length);
  debouncer.add_path(path, now);
  if ((event.mask & IN_ISDIR) == 0) return;
  if ((event.mask & (IN_MOVED_FROM | IN_DELETE)) != 0) {
    forget_tree(path.native(), /*remove=*/(event.mask & IN_MOVED_FROM) != 0);
  } else if ((event.mask & IN_MOVED_TO) != 0) {
    // A folder moved in may replace one that was watched under the same name.
    forget_tree(path.native(), /*remove=*/false);
    extend(path, /*made_up=*/true, now);
  } else if ((event.mask & IN_CREATE) != 0 && !watch_of.contains(path.native())) {
    // A folder already watched was found by the walk of a new folder above it.
    extend(path, /*made_up=*/true, now);
  }
}

void FileWatcher::State::extend(const fs::path& folder, bool made_up, Clock::time_point now) {
  if (add_tree(folder, made_up, now)) {
    debouncer.add_error(
        WatchError(fmt::format("cannot watch `{}`: {}", folder.native(), watch_failure(ENOSPC))));
  }
}

bool FileWatcher::State::drain(Clock::time_point now) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      debouncer.add_error(
          WatchError("cannot read file-system events: " + core::os_error_text(errno)));
      return false;
    }
    const auto size = static_cast<std::size_t>(n);
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
      inotify_event event;
      std::memcpy(&event, buffer + offset, sizeof event);
      const char* name = buffer + offset + sizeof event;
      const std::size_t room = std::min<std::size_t>(event.len, size - offset - sizeof event);
      handle(event, name, ::strnlen(name, room), now);
      offset += sizeof event + room;
    }
  }
}

void FileWatcher::State::run() {
  bool going = true;
  while (going) {
    for (WatchMessage& message : debouncer.take(Clock::now())) sender->send(std::move(message));
    if (root_gone) {
      // What is still held lies in a folder that is gone; the error says all there is.
      sender->send(WatchError(fmt::format(
          "the watched folder `{}` was removed or moved away \u2014 start the watch again",
          root.native())));
      sender.reset();
      return;
    }
    timespec wait{};
    const timespec* timeout = nullptr;
    if (const std::optional<Clock::time_point> due = debouncer.next_due()) {
      const Clock::time_point now = Clock::now();
      const Clock::duration left = *due <= now ? Clock::duration::zero() : *due - now;
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
      timeout = &wait;
    }
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    if (::ppoll(fds, 2, timeout, nullptr) < 0) {
      if (errno == EINTR) continue;
      debouncer.add_error(
          WatchError("cannot wait for file-system events: " + core::os_error_text(errno)));
      going = false;
    } else if (fds[1].revents != 0) {
      return;
    } else if (fds[0].revents != 0) {
      going = drain(Clock::now());
    }
  }
  for (WatchMessage& message : debouncer.take(Clock::time_point::max())) {
    sender->send(std::move(message));
  }
  sender.reset();  // nothing more will come: the receiver sees the channel close
}

Result<FileWatcher, WatchError> FileWatcher::create(std::chrono::milliseconds timeout,
                                                    Sender<WatchMessage> sender) {
  Fd inotify_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify_fd.get() < 0) {
    const int error = errno;
    if (error == EMFILE) {
      return Unexpected(
          WatchError("the inotify instance limit or the open-file limit is reached \u2014 raise "
                     "fs.inotify.max_user_instances or the open-file limit"));
    }
    return Unexpected(WatchError("cannot start watching: " + core::os_error_text(error)));
  }
  Fd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_fd.get() < 0) {
    return Unexpected(WatchError("cannot start watching: " + core::os_error_text(errno)));
  }
  return FileWatcher(std::make_unique<State>(std::move(inotify_fd), std::move(stop_fd), timeout,
                                             std::move(sender)));
}

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;
FileWatcher& FileWatcher::operator=(FileWatcher&&) noexcept = default;
FileWatcher::~FileWatcher() = default;

Result<void, WatchError> FileWatcher::watch(const fs::path& root) {
  State& state = *state_;
  if (state.thread.joinable() || !state.sender) {
    return Unexpected(WatchError("the watcher already watches a folder"));
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return Unexpected(WatchError(watch_failure(ec.value())));
  // Watched first on its own, so that what fails on the root itself ends the set-up.
  const int wd = ::inotify_add_watch(state.inotify.get(), canonical.c_str(), kFolderEvents);
  if (wd < 0) return Unexpected(WatchError(watch_failure(errno)));
  state.root = std::move(canonical);
  state.root_wd = wd;
  // While anything holds the root (a process working in it, this one included), its removal
  // raises no event on the root itself; the parent's entry for it goes all the same. A parent
  // that cannot be watched leaves the root's own events.
  if (state.root.has_relative_path()) {
    state.parent_wd =
        ::inotify_add_watch(state.inotify.get(), state.root.parent_path().c_str(), kParentEvents);
  }
  if (const std::optional<int> failed =
          state.add_tree(state.root, /*made_up=*/false, Clock::now())) {
    return Unexpected(WatchError(watch_failure(*failed)));
  }
  state.thread = std::thread([&state] { state.run(); });
  return Ok{};
}

}  // namespace ostrivel::platform
