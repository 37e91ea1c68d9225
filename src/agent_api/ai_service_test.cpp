/*
 * Sends one small live request to an outside AI service with the user's parameters and turns the
 * outcome into a display message. The entry point picks a tester by service type; the tester looks
 * up its parameters by alias, checks the address, builds the request and hands it to a shared
 * exchange step. That step creates a client for the call and lets only 2xx answers through.
 * Failures travel as failed Results with a text, successes as an object with `message` and `ok`.
 * Some types and cases are answered without any request.
 */
#include "agent_api/ai_service_test.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "platform/web_address.h"

namespace kanvo::agent_api {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;

// The texts of one service: the request failed ({} the reason), the status was not 2xx ({} the
// status, {} the start of the body).
struct ServiceTexts {
  std::string_view request_failed;
  std::string_view status_failed;
};

// A 401 answer with the body "no" is reported as "豆包语音测试失败：HTTP 401 no". The order of the
// placeholders must stay status, then excerpt.
constexpr ServiceTexts kSpeechTexts{"豆包语音测试请求失败：{}", "豆包语音测试失败：HTTP {} {}"};
constexpr ServiceTexts kLlmTexts{"豆包大模型测试请求失败：{}", "豆包大模型测试失败：HTTP {} {}"};
constexpr ServiceTexts kPexelsTexts{"Pexels 测试请求失败：{}", "Pexels 测试失败：HTTP {} {}"};

Json success(std::string_view message) { return Json{{"message", message}, {"ok", true}}; }

// The first 160 Unicode scalars of the body read as lossy UTF-8.
std::string body_excerpt(std::string_view body) {
  // Decoding comes first so that the walk below meets whole scalars only. Counting scalars instead
  // of bytes keeps the cut from splitting a character: 200 three-byte characters are cut to 160,
  // which is 480 bytes.
  const std::string text = utf8_lossy(body);
  std::size_t pos = 0;
  for (int count = 0; count < 160 && pos < text.size(); ++count) next_scalar(text, pos);
  return text.substr(0, pos);
}

// A decimal number as the rate field accepts it: sign, digits with an optional fraction and
// exponent, or the words inf, infinity and nan in any case. Hexadecimal forms are refused.
std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    // The sign is taken off by hand because from_chars refuses a leading "+". A second sign, as in
    // "+-1", then fails for want of digits.
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::string lower = ascii_lower(text);
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return NAN;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // The count covers both sides of the point, so "5." and ".5" pass while "." and an empty text
  // are refused.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An exponent mark needs a digit after it: "1e" and "1e+" are refused.
    if (i == exponent_start) return std::nullopt;
  }
  // Anything left over refuses the whole text, which is how "1.5x" and "0x10" fail.
  if (i != text.size()) return std::nullopt;
  // from_chars reads "5." and ".5" as well, and never looks at the process locale.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves `value` unchanged in this case, so the result has to be chosen here: "1e999"
  // becomes infinity and "1e-999" becomes zero.
  if (error == std::errc::result_out_of_range) {
    // Beyond the double range: a negative exponent underflows to zero, any other overflows.
    value = lower.find("e-") != std::string::npos ? 0.0 : INFINITY;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// "https://host" or "http://127.0.0.1:port" plus the path; a setting pointing elsewhere over
// plain http would send the key unprotected.
Result<std::string> endpoint(const std::string& origin, std::string_view path) {
  std::string url = origin;
  while (url.ends_with('/')) url.pop_back();
  url += path;
  // The joined address is parsed, not the bare origin, so the check applies to exactly what will
  // be requested.
  auto address = platform::parse_web_address(url);
  if (!address) return fail(address.error());
  // Tests for "not https" and not for "http", so any other scheme is held to the loopback rule
  // too.
  if (address->scheme != "https" && !platform::is_loopback_host_name(address->host)) {
    return fail("plain http is allowed only to a loopback host");
  }
  return url;
}

// Sends the request and turns a failure to get a usable answer into the service's text.
Result<HttpResponse> exchange(const HttpRequest& request, std::chrono::milliseconds timeout,
                              const ServiceTexts& texts) {
  auto client = ai_service_test_client(timeout);
  if (!client) return fail(client.error());
  auto response = client->send(request);
  if (!response) return fail(fmt::format(fmt::runtime(texts.request_failed), response.error().detail));
  // Redirects are not followed: the key would travel on to wherever they point.
  if (response->status >= 300 && response->status <= 399) {
    return fail(fmt::format(fmt::runtime(texts.request_failed), platform::status_text(response->status)));
  }
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format(fmt::runtime(texts.status_failed), response->status, body_excerpt(response->body)));
  }
  return std::move(*response);
}

// Checks the key before anything else, so no address is parsed and nothing is sent without one. A
// 2xx status is the whole test: the returned audio is not looked at.
Result<Json> test_speech(const std::vector<AiServiceApiTestParam>& params, const AiServiceTestSettings& settings) {
  const std::string key = ai_service_param_value(params, {"KEY", "API_KEY", "X-API-KEY"});
  if (key.empty()) return fail("请先填写豆包语音密钥。");
  std::string voice = ai_service_param_value(params, {"VOICE_ID", "VOICE", "SPEAKER"});
  if (voice.empty()) voice = kDefaultVoice;
  const int rate = speech_rate_from_text(ai_service_param_value(params, {"SPEECH_RATE"}));
  // The specific name comes first, so a general RESOURCE_ID counts only when TTS_RESOURCE_ID is
  // absent or blank.
  std::string resource = ai_service_param_value(params, {"TTS_RESOURCE_ID", "RESOURCE_ID"});
  if (resource.empty()) resource = kDefaultTtsResource;
  const std::string request_id = speech_request_id();

  auto url = endpoint(settings.hosts.speech, "/api/v3/tts/unidirectional");
  if (!url) return fail(fmt::format(fmt::runtime(kSpeechTexts.request_failed), url.error()));
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  // The voice is the user's own text and serialising can throw; the exception becomes a failed
  // Result like the other errors.
  try {
    const Json body{{"req_params",
                     {{"audio_params", {{"format", "mp3"}, {"sample_rate", 24000}, {"speech_rate", rate}}},
                      {"speaker", voice},
                      {"text", "测试"}}},
                    {"user", {{"uid", "molan-test"}}}};
    request.body = to_compact(body);
  } catch (const std::exception& error) {
    return fail(fmt::format("构建豆包语音测试内容失败：{}", error.what()));
  }
  request.content_type = "application/json";
  request.headers = {{"X-Api-Key", key}, {"X-Api-Resource-Id", resource}, {"X-Api-Request-Id", request_id}};
  auto response = exchange(request, settings.speech_timeout, kSpeechTexts);
  if (!response) return fail(response.error());
  return success("豆包语音测试成功，可以用于 ASR 和 AI 配音。");
}

Result<Json> test_llm(const std::vector<AiServiceApiTestParam>& params, const AiServiceTestSettings& settings) {
  const std::string key = ai_service_param_value(params, {"KEY", "API_KEY", "X-API-KEY"});
  // Unlike the other two testers, a missing key is a success here, and no request is made.
  if (key.empty()) return success("未填写豆包大模型密钥，将使用墨岚 Kanvo 内置模型服务。");
  auto url = endpoint(settings.hosts.ark, "/api/v3/embeddings/multimodal");
  if (!url) return fail(fmt::format(fmt::runtime(kLlmTexts.request_failed), url.error()));
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  try {
    // Json::array keeps the list around the single object: "input" becomes [{"text": "测试", "type":
    // "text"}].
    const Json body{{"input", Json::array({{{"text", "测试"}, {"type", "text"}}})}, {"model", kEmbeddingModel}};
    request.body = to_compact(body);
  } catch (const std::exception& error) {
    return fail(fmt::format("构建豆包大模型测试内容失败：{}", error.what()));
  }
  request.content_type = "application/json";
  request.headers = {{"Authorization", "Bearer " + key}};
  auto response = exchange(request, settings.llm_timeout, kLlmTexts);
  if (!response) return fail(response.error());
  return success("豆包大模型测试成功，doubao-embedding-vision-251215 可用于向量和素材语义匹配。");
}

// A 2xx status is not enough here: the body must also parse as JSON and hold a non-empty `photos`
// array.
Result<Json> test_pexels(const std::vector<AiServiceApiTestParam>& params, const AiServiceTestSettings& settings) {
  const std::string key = ai_service_param_value(params, {"KEY", "API_KEY", "X-API-KEY"});
  if (key.empty()) return fail("请先填写 Pexels 密钥。");
  auto url = endpoint(settings.hosts.pexels, "/v1/search");
  if (!url) return fail(fmt::format(fmt::runtime(kPexelsTexts.request_failed), url.error()));
  HttpRequest request = HttpRequest::get(std::move(*url));
  request.query = {{"query", "test"}, {"per_page", "1"}};
  // The key is sent bare, without the "Bearer " prefix that the large-model request uses.
  request.headers = {{"Authorization", key}};
  auto response = exchange(request, settings.pexels_timeout, kPexelsTexts);
  if (!response) return fail(response.error());
  auto value = parse_json(utf8_lossy(response->body));
  if (!value) return fail(fmt::format("Pexels 返回内容不是有效 JSON：{}", value.error()));
  const Json* photos = json_arr(*value, "photos");
  if (photos == nullptr || photos->empty()) {
    return fail(fmt::format("Pexels 测试未返回素材结果：{}", body_excerpt(response->body)));
  }
  return success("Pexels 接口连通正常，但官方搜索接口当前不会严格校验密钥，无法确认密钥是否正确。");
}

}  // namespace

std::string ai_service_param_value(const std::vector<AiServiceApiTestParam>& parameters,
                                   const std::vector<std::string_view>& names) {
  // The outer loop runs over the names, so their order beats the order of the parameters: for
  // {"KEY", "API_KEY"}, a filled KEY wins even when API_KEY is listed first. A blank value is
  // passed over, letting a later duplicate or alias supply it. An empty result means that none had
  // a value.
  for (const std::string_view name : names) {
    for (const auto& param : parameters) {
      if (ascii_lower(trim_unicode(param.key)) != ascii_lower(name)) continue;
      const std::string_view value = trim_unicode(param.value);
      if (!value.empty()) return std::string(value);
    }
  }
  return {};
}

// Accepts two scales. A whole number from -50 to 0 is already a service rate and is returned as it
// is; any other value is a speed factor, clamped to 0.5 to 2.0 and mapped to -50 to 100. So "-20"
// gives -20, "1.2" gives 20, "30" gives 100 and "-0.5" gives -50.
int speech_rate_from_text(std::string_view text) {
  const std::optional<double> parsed = parse_decimal(trim_unicode(text));
  // Empty or unreadable text counts as normal speed, 1.0, which ends as rate 0.
  const double value = parsed.value_or(1.0);
  // Tested before any conversion: NaN has no integer value.
  if (std::isnan(value)) return 0;
  if (value >= -50.0 && value <= 0.0 && std::trunc(value) == value) return static_cast<int>(value);
  const double clamped = std::clamp(value, 0.5, 2.0);
  // Rounding matters: (1.2 - 1.0) * 100.0 falls just below 20 in binary, and a plain cast would
  // give 19.
  return static_cast<int>(std::round((clamped - 1.0) * 100.0));
}

std::string speech_request_id() {
  const uint128 nanos = current_unix_time_nanos();
  // The high half is printed first, each half padded to 16 digits, so the id always has 32. It is
  // only the clock reading, so two calls within one tick get the same id.
  return fmt::format("{:016x}{:016x}", static_cast<std::uint64_t>(nanos >> 64), static_cast<std::uint64_t>(nanos));
}

Result<platform::HttpClient> ai_service_test_client(std::chrono::milliseconds total_timeout) {
  platform::HttpClientOptions options;
  options.total_timeout = total_timeout;
  // `exchange` depends on this to see a 3xx answer itself and report it.
  options.max_redirects = 0;
  auto client = platform::HttpClient::create(std::move(options));
  if (!client) return fail(fmt::format("创建测试请求失败：{}", client.error().detail));
  return std::move(*client);
}

// The type is trimmed but compared with its case: " pexels " is accepted, "Pexels" ends in the
// unsupported text.
Result<Json> test_ai_service_api(const AiServiceApiTestInput& input, const AiServiceTestSettings& settings) {
  const std::string type(trim_unicode(input.service_type));
  if (type == "custom") return success("自定义接口已保存参数，暂不做自动测试。");
  if (type == "doubao_llm") return test_llm(input.parameters, settings);
  if (type == "doubao_speech") return test_speech(input.parameters, settings);
  if (type == "pexels") return test_pexels(input.parameters, settings);
  return fail(fmt::format("暂不支持测试这个服务类型：{}", type));
}

}  // namespace kanvo::agent_api
