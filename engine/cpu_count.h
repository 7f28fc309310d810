#pragma once
// Private to its folder.
/// How many processors this process may really use: the CPUs of its affinity mask, lowered by
/// a CPU-time quota of its control group (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us`).

#include <optional>
#include <string_view>

namespace ostrivel::engine {

/// The CPU count the quota text allows: `cpu.max` ("<quota> <period>" or "max <period>") when
/// `period` is empty, else v1's quota and period files; rounded up, at least 1. Nothing for no
/// quota or a text that is not one.
std::optional<unsigned> quota_cpus(std::string_view quota, std::string_view period = {});

/// The processors this process may run on (affinity mask and quota), at least 1; computed once.
unsigned usable_cpus();

}  // namespace ostrivel::engine
