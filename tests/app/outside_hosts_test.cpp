// The test build's stand-in service origins: loopback http with a port, nothing else.
#include "app/outside_hosts.h"

#include <gtest/gtest.h>

namespace kanvo {
namespace {

// Accepted rows must come back in the order of the text, and the blank after a comma is not part
// of an origin.
TEST(TestServiceOrigins, AcceptOnlyLoopbackHttpOriginsWithAPort) {
  struct Case {
    std::string text;
    std::vector<std::string> origins;  // empty: refused
  };
  // Ports 1 and 65535 pass while 0 and 65536 are refused, so the range includes both ends; 08080
  // is refused for its leading zero although 8080 passes. One bad entry refuses the whole list,
  // even after a good origin.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", {"http://127.0.0.1:8080"}},
      {"http://127.0.0.1:1, http://127.0.0.1:65535", {"http://127.0.0.1:1", "http://127.0.0.1:65535"}},
      {"", {}},
      {"https://127.0.0.1:8080", {}},
      {"http://localhost:8080", {}},
      {"http://example.com:80", {}},
      {"http://127.0.0.1", {}},
      {"http://127.0.0.1:", {}},
      {"http://127.0.0.1:8080/", {}},
      {"http://127.0.0.1:8080/api", {}},
      {"http://127.0.0.1:65536", {}},
      {"http://127.0.0.1:0", {}},
      {"http://127.0.0.1:08080", {}},
      {"http://127.0.0.1:80@evil.example", {}},
      {"http://127.0.0.1:8080,", {}},
      {"http://127.0.0.1:8080,https://a.example", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_test_service_origins(c.text);
    if (c.origins.empty()) {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      // Whatever was wrong, the refusal has to name the setting it came from.
      EXPECT_NE(parsed.error().find("KANVO_TEST_SERVICE_ORIGIN"), std::string::npos) << parsed.error();
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, c.origins) << c.text;
    }
  }
}

}  // namespace
}  // namespace kanvo
