#include "server/uri.h"

#include <algorithm>

#include "core/text.h"
#include "report/sarif.h"

namespace ostrivel::server {
namespace {

constexpr std::string_view kFileScheme = "file://";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape that is cut short or has a wrong digit is copied as it stands, so `x%4` stays
    // `x%4`; the bound keeps both digits inside the text.
    if (text[i] == '%' && i + 2 < text.size() && core::hex_digit_value(text[i + 1]) >= 0 &&
        core::hex_digit_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(core::hex_digit_value(text[i + 1]) * 16 +
                                        core::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

}  // namespace

std::optional<std::string> path_of_file_uri(std::string_view uri) {
  if (!uri.starts_with(kFileScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kFileScheme.size());
  // Tested before decoding, so `/C:/x` loses its slash while `/c%3A/x` keeps it.
  if (rest.size() >= 3 && rest[0] == '/' && is_ascii_letter(rest[1]) && rest[2] == ':') {
    rest.remove_prefix(1);
  }
  return core::decode_utf8_lossy(percent_decode(rest));
}

std::string file_uri(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (!slashed.starts_with('/')) slashed.insert(slashed.begin(), '/');
  return std::string(kFileScheme) + report::path_to_uri(slashed);
}

// The pieces are views into `path` and are valid only as long as its characters are.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  if (path.starts_with('/')) {
    components.push_back(path.substr(0, 1));
    start = 1;
  }
  // After a trailing slash `start` equals the size and yields one empty piece, which is dropped;
  // the step after that goes past the end and stops the loop.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    const bool leading_dot = start == 0 && piece == ".";
    if (!piece.empty() && (piece != "." || leading_dot)) components.push_back(piece);
    start = end + 1;
  }
  return components;
}

bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

}  // namespace ostrivel::server
