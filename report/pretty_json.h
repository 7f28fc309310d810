#pragma once
// Private to its folder.
/// A streaming JSON writer with the reports' layout: two-space indentation, one member or
/// element per line, ": " after each key, "[]" and "{}" for empty containers, and the
/// reports' string escaping. It checks nothing: callers pair the calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::report {

class PrettyJsonWriter {
 public:
  /// Appends to `out`, which must outlive the writer.
  explicit PrettyJsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// The next member's key; the member's value follows.
  void key(std::string_view name);
  void string(std::string_view text);
  void number(uint64_t value);
  void boolean(bool value);

 private:
  /// What comes before a value or key: a comma and a new line inside containers.
  void separate();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  std::vector<bool> has_items_;  ///< per open container: whether it holds anything yet
  bool after_key_ = false;
};

}  // namespace ostrivel::report
