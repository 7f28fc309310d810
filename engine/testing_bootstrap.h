#pragma once
/// Test helper: the time limits of the bootstrap sandbox, in which every project load evaluates
/// the config (1 s per call, 15 s in all). They are wall-clock limits, so a slow or busy machine
/// (a sanitizer build on loaded cores) can make a config that ends in milliseconds meet them,
/// and a test whose subject is not that budget must never meet it: the test programs that load
/// projects, and the test build of the executable that the tests run, lift them before their
/// first load (`tests/testing/untimed_bootstrap.cc`). A test of the budget itself restores
/// them for its scope, or runs the shipped executable.

#include "engine/project_loading.h"

namespace ostrivel::engine::testing {

/// The fixed limits for a scope, in a test program that lifted them.
class BootstrapTimeLimits {
 public:
  BootstrapTimeLimits() { lift_bootstrap_time_limits(false); }
  ~BootstrapTimeLimits() { lift_bootstrap_time_limits(true); }
  BootstrapTimeLimits(const BootstrapTimeLimits&) = delete;
  BootstrapTimeLimits& operator=(const BootstrapTimeLimits&) = delete;
};

}  // namespace ostrivel::engine::testing
