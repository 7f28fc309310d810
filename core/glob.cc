/*
 * Compiles a list of globs into one RE2 set and words the errors. `GlobSetBuilder::build`
 * translates each pattern with `glob_to_regex`, adds it to the set and compiles the set once at
 * the end; `compile_globs` wraps a failure with the kind of list and the pattern at fault.
 */
#include "core/glob.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>
#include <re2/set.h>

#include "core/glob_regex.h"

namespace ostrivel::core {

struct GlobSet::Impl {
  // The translated patterns carry no anchors of their own, so anchoring both ends is what makes a
  // glob cover the whole path.
  explicit Impl(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
  RE2::Set set;
};

struct GlobSetBuilder {
  static Result<GlobSet, GlobListError> build(const std::vector<std::string>& patterns) {
    GlobSet out;
    out.size_ = patterns.size();
    // Returning early leaves `impl_` null, which `matches` reads as matching nothing.
    if (patterns.empty()) return out;
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(true);
    // `*` and `?` can become `.`, which must also match a newline in a file name.
    options.set_dot_nl(true);
    options.set_never_capture(true);
    options.set_log_errors(false);
    options.set_max_mem(int64_t{256} << 20);
    auto impl = std::make_shared<GlobSet::Impl>(options);
    for (size_t i = 0; i < patterns.size(); ++i) {
      auto regex = glob_to_regex(patterns[i], GlobSyntax{});
      std::string error;
      // Add reports a rejected expression through `error`, so the check below covers both
      // translation and RE2 failures.
      if (regex) impl->set.Add(*regex, &error);
      if (!regex || !error.empty()) {
        return Unexpected(GlobListError{i, fmt::format("error parsing glob '{}': {}", patterns[i],
                                                       regex ? error : regex.error())});
      }
    }
    // An RE2 set must be compiled before it can match, and takes no more patterns afterwards.
    if (!impl->set.Compile()) {
      return Unexpected(GlobListError{std::nullopt, "the glob set is too large to compile"});
    }
    out.impl_ = std::move(impl);
    return out;
  }
};

bool GlobSet::matches(std::string_view path) const {
  return impl_ != nullptr && impl_->set.Match(path, nullptr);
}

Result<GlobSet, GlobListError> build_globs(const std::vector<std::string>& patterns) {
  return GlobSetBuilder::build(patterns);
}

std::string failed_pattern(const GlobListError& error, const std::vector<std::string>& patterns) {
  if (error.index) return patterns[*error.index];
  return fmt::format("{}", fmt::join(patterns, ", "));
}

std::string DiscoverError::message() const {
  const auto& bad = std::get<BadPattern>(error);
  return fmt::format("invalid {} pattern `{}`: {}", bad.kind, bad.pattern, bad.detail);
}

Result<GlobSet, DiscoverError> compile_globs(const std::vector<std::string>& patterns,
                                             std::string_view kind) {
  auto set = build_globs(patterns);
  if (!set) {
    return Unexpected(DiscoverError{DiscoverError::BadPattern{
        kind, failed_pattern(set.error(), patterns), std::move(set.error().detail)}});
  }
  return std::move(set).value();
}

}  // namespace ostrivel::core
