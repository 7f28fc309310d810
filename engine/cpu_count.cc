/*
 * Works out how many CPUs this process may use: the CPUs in its affinity mask, lowered to the
 * tightest cgroup quota, and at least one. The quota search reads the process's cgroup list, walks
 * from each relevant group's folder up to the mount, and has the quota files' text turned into a
 * CPU count. A file that can't be read or parsed sets no limit. The answer is computed once and
 * then reused.
 */
#include "engine/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"

namespace ostrivel::engine {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::optional<int64_t> integer(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters make the whole text invalid, so "100 x" gives none rather than 100.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::string& path) {
  auto text = core::read_whole_file(path, /*follow_link=*/true);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

unsigned affinity_cpus() {
  // The kernel answers EINVAL when the mask is smaller than its own, so the size doubles from 1024
  // up to 65536; another error goes straight to the fallback.
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 1u;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  // hardware_concurrency() may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

// The folder itself and each of its ancestors up to `mount`: a quota anywhere above applies.
std::vector<std::string> folders_up(const std::string& mount, std::string_view path) {
  std::vector<std::string> out;
  std::string relative(path);
  // With "/a/b" this adds the mount plus "/a/b", then plus "/a", then the bare mount.
  while (true) {
    out.push_back(mount + relative);
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos || relative.empty() || relative == "/") break;
    relative.resize(slash);
  }
  // For the path "/" the loop stops at the mount with a trailing slash, so the bare mount is still
  // added.
  if (out.back() != mount) out.push_back(mount);
  return out;
}

std::optional<unsigned> cgroup_cpus() {
  const std::optional<std::string> groups = read_small_file("/proc/self/cgroup");
  if (!groups) return std::nullopt;
  std::optional<unsigned> best;
  auto lower = [&](std::optional<unsigned> limit) {
    if (limit && (!best || *limit < *best)) best = limit;
  };
  std::istringstream lines(*groups);
  std::string line;
  while (std::getline(lines, line)) {
    // "<id>:<controllers>:<path>"
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    // An empty controller list marks the cgroup v2 line, such as "0::/a/b", whose quota and period
    // share one file.
    if (controllers.empty()) {
      for (const std::string& folder : folders_up("/sys/fs/cgroup", path)) {
        if (auto text = read_small_file(folder + "/cpu.max")) lower(quota_cpus(*text));
      }
      continue;
    }
    bool has_cpu = false;
    std::istringstream names(controllers);
    // Names are compared whole, so "cpuset" or "cpuacct" alone does not count.
    for (std::string name; std::getline(names, name, ',');) has_cpu = has_cpu || name == "cpu";
    if (!has_cpu) continue;
    for (const std::string& mount :
         {"/sys/fs/cgroup/" + controllers, std::string("/sys/fs/cgroup/cpu")}) {
      for (const std::string& folder : folders_up(mount, path)) {
        auto quota = read_small_file(folder + "/cpu.cfs_quota_us");
        auto period = read_small_file(folder + "/cpu.cfs_period_us");
        if (quota && period) lower(quota_cpus(*quota, *period));
      }
    }
  }
  return best;
}

}  // namespace

std::optional<unsigned> quota_cpus(std::string_view quota, std::string_view period) {
  quota = trimmed(quota);
  // An empty period means the first argument holds both numbers, as in "150000 100000".
  if (period.empty()) {
    const size_t space = quota.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    period = quota.substr(space + 1);
    quota = quota.substr(0, space);
  }
  period = trimmed(period);
  if (quota == "max") return std::nullopt;
  const std::optional<int64_t> q = integer(quota);
  const std::optional<int64_t> p = integer(period);
  // Cgroup v1 writes -1 for no quota, which ends here as no limit.
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  // Rounds up: 150000 over 100000 gives 1 with a remainder, hence 2 CPUs.
  const int64_t cpus = *q / *p + (*q % *p != 0 ? 1 : 0);
  return static_cast<unsigned>(std::clamp<int64_t>(cpus, 1, 1 << 16));
}

unsigned usable_cpus() {
  // Initialised on the first call only, so later affinity or quota changes go unnoticed.
  static const unsigned cpus = [] {
    unsigned n = affinity_cpus();
    if (auto quota = cgroup_cpus()) n = std::min(n, *quota);
    return std::max(1u, n);
  }();
  return cpus;
}

}  // namespace ostrivel::engine
