#pragma once
/// Glob sets: a list of glob patterns compiled into one matcher, and the include/exclude form
/// with its error.
///
/// The dialect: matching is case-sensitive and covers the whole path; `?` is any one character and
/// `*` any run of characters, "/" included; `**` as a whole component spans directories
/// ("**/a.ts", "src/**", "a/**/b", "**"), elsewhere it is `*`; `[a-z]` is a class, negated by a
/// leading "!" or "^"; `{a,b}` groups nest and lose their empty alternatives; a backslash makes
/// the next character literal.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ostrivel::core {

/// An immutable set of globs. Copies share the compiled matcher; `matches` takes no lock and may
/// be called from many threads at once. A default-constructed set is empty and matches nothing.
class GlobSet {
 public:
  GlobSet() = default;

  /// Whether `path` matches any glob of the set.
  bool matches(std::string_view path) const;
  /// The number of globs in the set.
  size_t size() const { return size_; }

 private:
  struct Impl;
  friend struct GlobSetBuilder;
  std::shared_ptr<const Impl> impl_;
  size_t size_ = 0;
};

/// Why a list of globs did not compile.
struct GlobListError {
  /// The index of the pattern that failed, or none when the set as a whole failed.
  std::optional<size_t> index;
  /// The matcher's message, e.g. "error parsing glob 'src/[': unclosed character class; missing
  /// ']'".
  std::string detail;
};

/// Compiles every pattern, in order, into one set; the first pattern that fails stops the work.
/// An empty list gives an empty set.
Result<GlobSet, GlobListError> build_globs(const std::vector<std::string>& patterns);

/// The pattern text that an error of `build_globs` over `patterns` names: the failing pattern, or
/// all of them joined with ", " when the set as a whole failed.
std::string failed_pattern(const GlobListError& error, const std::vector<std::string>& patterns);

/// Why the config's include or exclude list does not compile.
struct DiscoverError {
  struct BadPattern {
    std::string_view kind;  ///< "include" or "exclude"
    std::string pattern;
    std::string detail;
    friend bool operator==(const BadPattern&, const BadPattern&) = default;
  };
  std::variant<BadPattern> error;

  /// "invalid {kind} pattern `{pattern}`: {detail}".
  std::string message() const;
  friend bool operator==(const DiscoverError&, const DiscoverError&) = default;
};

/// Compiles the config's include or exclude list (`kind` is "include" or "exclude", a static
/// text). An empty list gives an empty set, which matches nothing.
Result<GlobSet, DiscoverError> compile_globs(const std::vector<std::string>& patterns,
                                             std::string_view kind);

}  // namespace ostrivel::core
