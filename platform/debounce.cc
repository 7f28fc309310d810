/*
 * Gathers changed paths and errors and hands them over once due. The path list and the name set
 * must change together: the set turns away a path already held, the list keeps the order of
 * arrival. The due times are read from the two ends of that list. Nothing here locks, so calls
 * must not overlap.
 */
#include "platform/debounce.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace ostrivel::platform {

void Debouncer::add_path(const std::filesystem::path& path, Clock::time_point now) {
  if (!held_names_.insert(path.native()).second) return;
  // Callers pass a clock that never goes back; keep the order by time even if one does.
  if (!paths_.empty()) now = std::max(now, paths_.back().first_seen);
  paths_.push_back(Held{path, now});
}

void Debouncer::add_error(WatchError error) { errors_.push_back(std::move(error)); }

std::optional<Debouncer::Clock::time_point> Debouncer::next_due() const {
  if (!errors_.empty()) return Clock::time_point::min();
  if (paths_.empty()) return std::nullopt;
  const Clock::time_point all_due = paths_.back().first_seen + timeout_;
  // Taking the larger value keeps a timeout above one second from being cut short by the hold.
  const Clock::time_point longest = paths_.front().first_seen + std::max(kLongestHold, timeout_);
  return std::min(all_due, longest);
}

std::vector<WatchMessage> Debouncer::take(Clock::time_point now) {
  std::vector<WatchMessage> messages;
  for (WatchError& error : errors_) messages.emplace_back(std::move(error));
  errors_.clear();
  if (paths_.empty()) return messages;

  std::size_t due = 0;
  // Times never decrease along the list, so once the newest path is due, all are.
  if (now >= paths_.back().first_seen + timeout_) {
    due = paths_.size();
  } else if (now >= paths_.front().first_seen + std::max(kLongestHold, timeout_)) {
    while (due < paths_.size() && now >= paths_[due].first_seen + timeout_) ++due;
  }
  if (due == 0) return messages;

  WatchBatch batch;
  batch.reserve(due);
  for (std::size_t i = 0; i < due; ++i) {
    // The name must go before the path is moved from below; left in the set, it would block later
    // changes of that path.
    held_names_.erase(paths_[i].path.native());
    batch.push_back(std::move(paths_[i].path));
  }
  paths_.erase(paths_.begin(), paths_.begin() + static_cast<std::ptrdiff_t>(due));
  messages.emplace_back(std::move(batch));
  return messages;
}

}  // namespace ostrivel::platform
