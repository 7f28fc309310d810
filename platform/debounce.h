#pragma once
// Private to its folder.
/// The debouncer behind `FileWatcher`: it gathers changed paths and errors and says when they
/// are due. It reads no clock itself; its owner passes the time in.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/watch.h"

namespace ostrivel::platform {

class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;

  /// The longest a path waits for later paths to join its batch, so that a tree that never
  /// stops gaining new paths still gets its batches.
  static constexpr Clock::duration kLongestHold = std::chrono::seconds(1);

  explicit Debouncer(Clock::duration timeout) : timeout_(timeout) {}

  /// A change of `path` seen at `now`. A path already held keeps its place and its time.
  void add_path(const std::filesystem::path& path, Clock::time_point now);

  /// An error, due at once.
  void add_error(WatchError error);

  /// When `take` next has something to deliver; none while nothing is held.
  std::optional<Clock::time_point> next_due() const;

  /// What is due at `now`: every held error, each as a message of its own, then at most one
  /// batch. A path falls due `timeout` after it was first seen; the held paths go out together
  /// once all of them are due, or, once the first has waited `kLongestHold`, those that are
  /// due go out and the rest wait on.
  std::vector<WatchMessage> take(Clock::time_point now);

  /// How many paths are held.
  std::size_t held() const { return paths_.size(); }

 private:
  struct Held {
    std::filesystem::path path;
    Clock::time_point first_seen;
  };

  Clock::duration timeout_;
  std::vector<Held> paths_;  // in the order first seen, hence by first_seen
  std::unordered_set<std::string> held_names_;
  std::vector<WatchError> errors_;
};

}  // namespace ostrivel::platform
