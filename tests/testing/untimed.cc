// Linked into the test programs that load projects and into the test build of the executable:
// the time limits that no config chooses are lifted before anything loads a project (see
// `engine/testing_time_limits.h`), so that a test meets them only when they are its subject.
#include "engine/testing_time_limits.h"

namespace {

[[maybe_unused]] const bool kLifted =
    (ostrivel::engine::testing::lift_default_time_limits(true), true);

}  // namespace
