// What a test run replaces of the production wiring of the commands: the login key's store and
// the maker's service, which tests point at a stand-in on 127.0.0.1.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/platform_ports.h"

namespace kanvo {

// Read only by test builds; production keeps its build settings.
inline constexpr std::string_view kTestServiceOriginVariable = "KANVO_TEST_SERVICE_ORIGIN";

struct CommandOverrides {
  // Absent: the desktop's Secret Service.
  std::shared_ptr<KeyStore> key_store;
  // Absent: the production origins. The first one serves everything the maker's service and
  // the outside AI services serve; all of them are accepted as service base URLs.
  std::vector<std::string> service_origins;
};

// "http://127.0.0.1:<port>[,…]": a comma-separated list of loopback http origins (blanks
// around an entry ignored). Anything else, an empty list included, is refused.
Result<std::vector<std::string>> parse_test_service_origins(std::string_view text);

// The variable's origins in a test build; none when it is unset or in a production build.
Result<std::vector<std::string>> test_service_origins_from_environment();

}  // namespace kanvo
