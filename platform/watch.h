#pragma once
/// A recursive file-system watcher with a debouncer: changes below one folder, reported as
/// absolute paths in batches, and the watcher's errors, sent on a channel the caller owns.
/// One implementation per operating system (`watch_<system>.cc`).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/channel.h"

namespace ostrivel::platform {

/// A watcher error; `message()` is its display text.
class WatchError {
 public:
  explicit WatchError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  friend bool operator==(const WatchError&, const WatchError&) = default;

 private:
  std::string message_;
};

/// Changed paths, absolute, each once, in the order they were first seen; never empty.
using WatchBatch = std::vector<std::filesystem::path>;

/// What the watcher sends: a batch, or one error.
using WatchMessage = std::variant<WatchBatch, WatchError>;

/// Watches one folder and everything below it. A changed path is held back until `timeout`
/// has passed since it was first seen (so a path that keeps changing is still delivered);
/// paths that fall due close together go out as one batch. When the watcher stops for good
/// (it is destroyed, or the watched folder is removed) it drops its sender.
class FileWatcher {
 public:
  /// Starts the watcher's resources; nothing is watched yet.
  static Result<FileWatcher, WatchError> create(std::chrono::milliseconds timeout,
                                                Sender<WatchMessage> sender);

  FileWatcher(FileWatcher&&) noexcept;
  FileWatcher& operator=(FileWatcher&&) noexcept;
  ~FileWatcher();

  /// Watches `root` recursively; changes are reported from the moment this returns. Errors on
  /// folders below the root are sent on the channel; an error on the root itself, or a
  /// system limit reached, is returned with a text that says what to do. Called once.
  Result<void, WatchError> watch(const std::filesystem::path& root);

 private:
  struct State;
  explicit FileWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrivel::platform
