#pragma once
/// A rule's card: what a violation means, how to fix it, and a bad and a good example.

#include <string>

namespace ostrivel::core {

struct Card {
  std::string message;
  std::string remediation;
  std::string bad;
  std::string good;
  friend bool operator==(const Card&, const Card&) = default;
};

}  // namespace ostrivel::core
