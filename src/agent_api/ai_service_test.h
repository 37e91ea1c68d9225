// The key test of one AI service entry of the settings screen: one small real request with
// the typed values, judged into a short text. Nothing is stored, and no key ever reaches a
// message: keys go only into request headers for the configured host.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agent_api/ai_service_hosts.h"
#include "base/json.h"
#include "base/result.h"
#include "bridge/bridge_args.h"
#include "platform/http_client.h"

namespace kanvo::agent_api {

struct AiServiceApiTestParam {
  std::string key;
  std::string value;
};

struct AiServiceApiTestInput {
  std::string service_type;
  std::vector<AiServiceApiTestParam> parameters;
};

// The hosts and the whole-request limits of the three requests.
struct AiServiceTestSettings {
  AiServiceHosts hosts;
  std::chrono::milliseconds speech_timeout{15'000};
  std::chrono::milliseconds llm_timeout{20'000};
  std::chrono::milliseconds pexels_timeout{15'000};
};

inline constexpr std::string_view kDefaultVoice = "zh_female_vv_uranus_bigtts";
inline constexpr std::string_view kDefaultTtsResource = "seed-tts-2.0";
inline constexpr std::string_view kEmbeddingModel = "doubao-embedding-vision-251215";

// The trimmed value of the first name (in list order) that a parameter with a non-blank value
// answers; keys match trimmed and ignoring ASCII case. Empty when none does.
std::string ai_service_param_value(const std::vector<AiServiceApiTestParam>& parameters,
                                   const std::vector<std::string_view>& names);

// The integer rate the speech service takes, from the typed SPEECH_RATE (empty: 1.0).
int speech_rate_from_text(std::string_view text);

// 32 lower-case hexadecimal digits of the clock in nanoseconds since the epoch.
std::string speech_request_id();

// A client with one whole-request limit that follows no redirect: a key must reach only the
// configured host. "创建测试请求失败：{}" when it cannot be made.
Result<platform::HttpClient> ai_service_test_client(std::chrono::milliseconds total_timeout);

// The command: the success answer {message, ok: true}, or the text to show.
Result<Json> test_ai_service_api(const AiServiceApiTestInput& input, const AiServiceTestSettings& settings = {});

}  // namespace kanvo::agent_api

namespace kanvo::bridge {

struct AiServiceApiTestParamSpec {
  static constexpr std::string_view name = "AiServiceApiTestParam";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    using P = agent_api::AiServiceApiTestParam;
    return std::tuple{required_field("key", &P::key), required_field("value", &P::value)};
  }
};
template <>
struct ArgCodec<agent_api::AiServiceApiTestParam>
    : RecordCodec<agent_api::AiServiceApiTestParam, AiServiceApiTestParamSpec> {};

struct AiServiceApiTestInputSpec {
  static constexpr std::string_view name = "AiServiceApiTestInput";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    using I = agent_api::AiServiceApiTestInput;
    return std::tuple{required_field("service_type", &I::service_type), field("parameters", &I::parameters)};
  }
};
template <>
struct ArgCodec<agent_api::AiServiceApiTestInput>
    : RecordCodec<agent_api::AiServiceApiTestInput, AiServiceApiTestInputSpec> {};

}  // namespace kanvo::bridge
