// Linked into the test programs that load projects and into the test build of the executable:
// the bootstrap's time limits are lifted before anything loads a project (see
// `engine/testing_bootstrap.h`), so that a test meets them only when they are its subject.
#include "engine/testing_bootstrap.h"

namespace {

[[maybe_unused]] const bool kLifted =
    (ostrivel::engine::testing::lift_bootstrap_time_limits(true), true);

}  // namespace
