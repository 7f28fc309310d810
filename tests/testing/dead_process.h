#pragma once
/// A test helper: the id of a process that no longer runs. Header-only.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrivel::testing {

/// The id of a process that has exited and been reaped, as the name of a temporary file that a
/// writer killed before its rename left holds it; 0 when none could be made.
inline pid_t dead_process_id() {
  const pid_t child = ::fork();
  if (child < 0) return 0;
  if (child == 0) ::_exit(0);
  return ::waitpid(child, nullptr, 0) == child ? child : 0;
}

}  // namespace ostrivel::testing
