#pragma once
/// Test helper: the time limits that no config chooses. Every project load evaluates the config
/// in a bootstrap sandbox with fixed limits (1 s per call, 15 s in all), and a config that sets no
/// `timeouts` runs its rules with the defaults (1 s per call, 15 s for the run). They are
/// wall-clock limits, so a slow or busy machine (a sanitizer build on loaded cores) can make
/// JavaScript that ends in milliseconds meet them, and a test whose subject is not a budget must
/// never meet one: the test programs that load projects, and the test build of the executable
/// that the tests run, lift them before their first load (`tests/testing/untimed.cc`). A test
/// of those limits themselves restores them for its scope, or runs the shipped executable; a
/// test of a budget that a config sets needs neither.

#include "engine/project_loading.h"

namespace ostrivel::engine::testing {

/// The program's own time limits for a scope, in a test program that lifted them.
class DefaultTimeLimits {
 public:
  DefaultTimeLimits() { lift_default_time_limits(false); }
  ~DefaultTimeLimits() { lift_default_time_limits(true); }
  DefaultTimeLimits(const DefaultTimeLimits&) = delete;
  DefaultTimeLimits& operator=(const DefaultTimeLimits&) = delete;
};

}  // namespace ostrivel::engine::testing
