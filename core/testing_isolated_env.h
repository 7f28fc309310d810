#pragma once
/// Test helper: an environment in which git and ripgrep read no configuration of the user or the
/// system, with a fresh home folder.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrivel::core::testing {

/// Points HOME and XDG_CONFIG_HOME below `home` and sets GIT_CONFIG_NOSYSTEM=1 for the object's
/// lifetime; the earlier values come back on destruction.
class IsolatedEnv {
 public:
  explicit IsolatedEnv(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".config");
    set("HOME", home.string());
    set("XDG_CONFIG_HOME", (home / ".config").string());
    set("GIT_CONFIG_NOSYSTEM", "1");
  }
  ~IsolatedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  IsolatedEnv(const IsolatedEnv&) = delete;
  IsolatedEnv& operator=(const IsolatedEnv&) = delete;

  /// Sets one more variable, restored like the others.
  void set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ostrivel::core::testing
