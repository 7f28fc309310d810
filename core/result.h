/*
 * Holds a value or an error in a variant whose index is the state: 0 for success, 1 for failure.
 * Functions return a plain value or an Unexpected, and the implicit constructors turn either into
 * a Result. Callers test the state before reading, since std::get throws std::bad_variant_access
 * for the side that is not held.
 */
#pragma once
/// A small `Result<T, E>` spelled like `std::expected`: a value or an error, never both.

#include <type_traits>
#include <utility>
#include <variant>

namespace ostrivel {

/// Wraps an error for construction of a failed `Result`, like `std::unexpected`.
template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }
  const E& error() const& { return error_; }

 private:
  E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

/// The value of a successful `Result<void, E>`.
struct Ok {};

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  // Choosing the slot by index, not by type, keeps T and E apart even when they are the same, as
  // in Result<std::string, std::string>.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  // G may differ from E as long as E can be built from it.
  template <typename G>
  Result(Unexpected<G> error)  // NOLINT
      : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // Moving the value out does not change the index, so has_value() stays true afterwards.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  // Returns a copy of the held value; the fallback argument is evaluated by the caller in either
  // case.
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

/// `Result<void, E>`: success carries nothing.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() : state_(std::in_place_index<0>) {}
  Result(Ok) : state_(std::in_place_index<0>) {}  // NOLINT
  template <typename G>
  Result(Unexpected<G> error)  // NOLINT
      : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  // Ok fills slot 0 because a variant cannot hold void.
  std::variant<Ok, E> state_;
};

}  // namespace ostrivel
