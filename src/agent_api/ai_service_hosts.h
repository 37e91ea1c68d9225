// Where the outside AI services live: scheme, host and port of each, without a path. The
// defaults are the public services; tests point them at a loopback server. Only https is
// accepted, or plain http to a loopback host.
#pragma once

#include <string>
#include <string_view>

namespace kanvo::agent_api {

inline constexpr std::string_view kDefaultSpeechOrigin = "https://openspeech.bytedance.com";
inline constexpr std::string_view kDefaultArkOrigin = "https://ark.cn-beijing.volces.com";
inline constexpr std::string_view kDefaultPexelsOrigin = "https://api.pexels.com";

struct AiServiceHosts {
  std::string speech = std::string(kDefaultSpeechOrigin);  // speech synthesis and recognition
  std::string ark = std::string(kDefaultArkOrigin);        // the ARK (Doubao) large-model service
  std::string pexels = std::string(kDefaultPexelsOrigin);  // the Pexels photo search
};

}  // namespace kanvo::agent_api
