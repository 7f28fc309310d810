/*
 * Turns gitignore text into one RE2 set that finds the rule deciding a path, and locates the
 * user's global excludes file. IgnoreRules::parse translates each usable line through
 * glob_to_regex and stores its flags under the index the set gave the regex; match collects the
 * indexes that hit and walks them from the last rule back. global_excludes_file reads the git
 * config files from lowest to highest priority, a later setting replacing an earlier one.
 */
#include "core/ignore.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/file_io.h"
#include "core/glob_regex.h"
#include "core/text.h"

namespace ostrivel::core {

struct IgnoreRules::Impl {
  struct Rule {
    bool negated = false;
    bool dir_only = false;
  };
  explicit Impl(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
  RE2::Set set;
  // Entry i belongs to regex i of `set`, so the two must grow together.
  std::vector<Rule> rules;
};

namespace {

// Drops trailing spaces unless a backslash escapes them.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    size_t backslashes = 0;
    while (backslashes + 1 < end && line[end - 2 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) break;
    --end;
  }
  return line.substr(0, end);
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
  RE2::Options options;
  // Latin-1 makes RE2 treat each byte as one character, which must agree with `bytes = true` in
  // the syntax below.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(true);
  options.set_dot_nl(true);
  options.set_never_capture(true);
  options.set_log_errors(false);
  options.set_max_mem(int64_t{64} << 20);
  auto impl = std::make_shared<Impl>(options);
  const GlobSyntax syntax{.literal_separator = true, .alternates = false, .bytes = true};

  size_t start = 0;
  while (start <= text.size()) {
    size_t newline = text.find('\n', start);
    std::string_view line = text.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // Going one past the end stops the loop after a last line without a newline. For "a\nb", start
    // runs 0, 2, 4 and 4 exceeds the size 3.
    start = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    // The "\r" must go before the spaces are trimmed, or it would shield them.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    Impl::Rule rule;
    if (line.starts_with('!')) {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    // Tested after the trailing "/" is gone and before the leading one is, so "build/" floats to
    // any depth while "/top.txt" stays anchored.
    bool anchored = line.find('/') != std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    if (line.empty()) continue;
    auto regex = glob_to_regex(line, syntax);
    if (!regex) continue;
    std::string error;
    // An unanchored rule may sit below any directories: `*.log` gets the optional prefix and so
    // matches "deep/x.log". A rejected regex takes no index, so its flags must not be pushed
    // either.
    if (impl->set.Add(anchored ? *regex : "(?:.*/)?" + *regex, &error) < 0) continue;
    impl->rules.push_back(rule);
  }
  IgnoreRules out;
  // A non-null impl_ therefore means a compiled set with at least one rule, which match relies on.
  if (!impl->rules.empty() && impl->set.Compile()) out.impl_ = std::move(impl);
  return out;
}

IgnoreMatch IgnoreRules::match(std::string_view path, bool is_dir) const {
  // Passing no vector asks just for yes or no, which is cheaper for paths that no rule touches.
  if (impl_ == nullptr || !impl_->set.Match(path, nullptr)) return IgnoreMatch::None;
  std::vector<int> hits;
  impl_->set.Match(path, &hits);
  // RE2 does not promise sorted indexes, and the last line of the file has to be looked at first.
  std::sort(hits.begin(), hits.end());
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    const Impl::Rule& rule = impl_->rules[static_cast<size_t>(*it)];
    // Passing over, not returning, lets an earlier rule decide: with "*.log" then "!x.log/", the
    // file "x.log" is still ignored.
    if (rule.dir_only && !is_dir) continue;
    return rule.negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

namespace {

// Unset and empty variables both give "", so callers treat them alike.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The value of a git config line after "=": quotes removed, escapes resolved, comments cut.
std::string config_value(std::string_view raw) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < raw.size()) {
      char n = raw[++i];
      // An escaped quote lands here as a plain character and does not toggle `quoted`.
      out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n);
    } else if (!quoted && (c == '#' || c == ';')) {
      break;
    } else {
      out.push_back(c);
    }
  }
  return std::string(trim_ascii(out));
}

// Reads `core.excludesFile` from one git config file into `value`, the last setting winning.
void read_excludes_setting(const std::filesystem::path& file, std::optional<std::string>& value) {
  auto text = read_whole_file(file, /*follow_link=*/true);
  if (!text) return;
  std::istringstream lines(*text);
  std::string line;
  bool in_core = false;
  while (std::getline(lines, line)) {
    std::string_view l = trim_ascii(line);
    if (l.starts_with('[')) {
      size_t close = l.find(']');
      // Without a "]" the name becomes empty, which ends any core section.
      std::string section(trim_ascii(l.substr(1, close == std::string_view::npos ? 0 : close - 1)));
      in_core = ascii_lowercase(section) == "core";
      // A setting may follow the header on the same line, as in `[core] excludesFile = x`.
      l = close == std::string_view::npos ? std::string_view() : trim_ascii(l.substr(close + 1));
    }
    if (!in_core || l.empty()) continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    if (ascii_lowercase(trim_ascii(l.substr(0, eq))) != "excludesfile") continue;
    value = config_value(l.substr(eq + 1));
  }
}

}  // namespace

std::optional<std::filesystem::path> global_excludes_file() {
  std::string home = env("HOME");
  std::string xdg = env("XDG_CONFIG_HOME");
  std::filesystem::path config_dir;
  if (!xdg.empty()) {
    config_dir = std::filesystem::path(xdg) / "git";
  } else if (!home.empty()) {
    config_dir = std::filesystem::path(home) / ".config" / "git";
  }
  std::optional<std::string> setting;
  if (!config_dir.empty()) read_excludes_setting(config_dir / "config", setting);
  // Read second so that it overrides the value from the config directory.
  if (!home.empty()) read_excludes_setting(std::filesystem::path(home) / ".gitconfig", setting);
  if (setting && !setting->empty()) {
    if (setting->starts_with("~/") && !home.empty()) {
      // Both characters of "~/" are cut: a remaining "/mine" would be absolute and replace `home`
      // in the join.
      return std::filesystem::path(home) / setting->substr(2);
    }
    return std::filesystem::path(*setting);
  }
  if (config_dir.empty()) return std::nullopt;
  return config_dir / "ignore";
}

}  // namespace ostrivel::core
