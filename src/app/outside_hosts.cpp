/*
 * Reads the service origins a test run may substitute. The environment value is split at commas,
 * and each trimmed entry must pass a strict loopback check. A single bad entry refuses the whole
 * list, so no partial result is returned.
 */
#include "app/outside_hosts.h"

#include <cstdlib>

#include "base/text.h"

namespace kanvo {

namespace {

bool loopback_http_origin(std::string_view origin) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!origin.starts_with(prefix)) return false;
  const std::string_view port = origin.substr(prefix.size());
  // Five digits at most keep the sum below 100000, so it cannot overflow; the ban on a leading
  // zero also rules out port 0.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  for (const char c : port) {
    // A trailing slash or path fails here too, as everything after the prefix must be digits.
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Five digits can still be too many: 65536 passes the loop and is refused here.
  return value <= 65535;
}

}  // namespace

Result<std::vector<std::string>> parse_test_service_origins(std::string_view text) {
  std::vector<std::string> origins;
  std::string_view rest = text;
  for (;;) {
    const auto comma = rest.find(',');
    // Without a comma, find gives npos and substr takes all that is left.
    const std::string_view entry = trim_unicode(rest.substr(0, comma));
    if (!loopback_http_origin(entry)) {
      return fail_fmt("{} takes only http://127.0.0.1:<port> origins separated by commas, not \"{}\"",
                      kTestServiceOriginVariable, text);
    }
    origins.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    // After a trailing comma the rest is empty, and the next round refuses that empty entry.
    rest.remove_prefix(comma + 1);
  }
  return origins;
}

Result<std::vector<std::string>> test_service_origins_from_environment() {
#ifdef KANVO_TEST_BUILD
  const std::string name(kTestServiceOriginVariable);
  // A variable that is set but empty is parsed as well and gives an error, unlike an unset one.
  if (const char* value = std::getenv(name.c_str())) return parse_test_service_origins(value);
#endif
  return std::vector<std::string>{};
}

}  // namespace kanvo
