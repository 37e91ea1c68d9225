#include "platform/shell_ops.h"

#include <cctype>

#include "base/text.h"

namespace kanvo::platform {

bool opener_url_allowed(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("mailto:") || lower.starts_with("tel:") || lower.starts_with("http://") ||
         lower.starts_with("https://");
}

std::string extension_pattern(std::string_view extension) {
  std::string out = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kanvo::platform
