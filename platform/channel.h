#pragma once
/// An unbounded channel from any number of senders to one receiver. Sending never blocks; the
/// receiver sleeps until a message arrives or the last sender is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrivel::platform {

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace channel_detail {

template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 0;
};

}  // namespace channel_detail

/// The sending side. Copies send into the same channel; the channel closes when the last copy
/// is destroyed.
template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  /// Queues `message`; never blocks.
  void send(T message) const {
    {
      std::lock_guard lock(state_->mutex);
      state_->queue.push_back(std::move(message));
    }
    state_->arrived.notify_one();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool closed = false;
    {
      std::lock_guard lock(state_->mutex);
      closed = --state_->senders == 0;
    }
    if (closed) state_->arrived.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

/// The receiving side.
template <typename T>
class Receiver {
 public:
  /// The next message, in the order sent, waiting without a time limit; none once the channel
  /// is empty and every sender is gone.
  std::optional<T> receive() const {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [this] { return ready(); });
    return pop();
  }

  /// Like `receive`, but waits at most `limit`; none also when the time is up.
  template <typename Rep, typename Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> limit) const {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_for(lock, limit, [this] { return ready(); });
    return pop();
  }

  /// Whether every sender is gone; messages they sent may still wait.
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  // Both with the mutex held.
  bool ready() const { return !state_->queue.empty() || state_->senders == 0; }
  std::optional<T> pop() const {
    if (state_->queue.empty()) return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

/// A new channel's two sides.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ostrivel::platform
