// The AI service key tests through the command bridge, against a fake service on 127.0.0.1:
// what is sent (byte for byte), how each answer is judged, and that no key reaches a message.
#include "agent_api/ai_service_test.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_api/commands.h"
#include "base/guarded.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "shell/agent_context.h"
#include "support/http_server/http_server.h"

namespace kanvo::agent_api {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;

constexpr std::string_view kSpeechPath = "/api/v3/tts/unidirectional";
constexpr std::string_view kLlmPath = "/api/v3/embeddings/multimodal";
constexpr std::string_view kPexelsPath = "/v1/search";

// The compact text python3 writes for a JSON literal with sorted keys and raw UTF-8.
std::string python_compact(const std::string& python_literal) {
  const std::string command = fmt::format(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps({}, sort_keys=True, separators=(\",\", \":\"), "
      "ensure_ascii=False))'",
      python_literal);
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_FALSE(out.empty()) << command;
  return out;
}

std::string python_hex32(const std::string& number) {
  const std::string command = fmt::format("python3 -c 'print(\"%032x\" % {}, end=\"\")'", number);
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class AiServiceTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.ai_services.hosts.speech = server_.url("");
    services_.ai_services.hosts.ark = server_.url("");
    services_.ai_services.hosts.pexels = server_.url("");
    services_.ai_services.speech_timeout = 5s;
    services_.ai_services.llm_timeout = 5s;
    services_.ai_services.pexels_timeout = 5s;
    register_agent_api_commands(registry_, services_);
    dispatcher_.emplace(registry_, runtime_,
                        bridge::InjectedState{&app_, std::make_shared<Guarded<shell::AgentApiRuntimeContext>>()});
  }
  void TearDown() override { set_clock_for_testing({}); }

  bridge::Answer call(const Json& input) { return dispatcher_->call("test_ai_service_api", Json{{"input", input}}); }

  // The service answers every path with this.
  void answer_all(int status, std::string body) {
    for (const auto path : {kSpeechPath, kLlmPath, kPexelsPath}) {
      server_.handle(std::string(path), [status, body](const RecordedRequest&) {
        return Reply::text(status, body, "application/json");
      });
    }
  }

  HttpServer server_;
  AgentApiCommandServices services_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  AppHandle app_;
  std::optional<bridge::Dispatcher> dispatcher_;
};

Json params(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Json list = Json::array();
  for (const auto& [key, value] : pairs) list.push_back(Json{{"key", key}, {"value", value}});
  return list;
}

TEST_F(AiServiceTestTest, RegistersOneLaneCommand) {
  const auto* entry = registry_.find("test_ai_service_api");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mode, bridge::ExecMode::Lane);
}

TEST_F(AiServiceTestTest, JudgesEachServiceAndItsAnswer) {
  const std::string long_body = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "错";
    return text;
  }();
  std::string first_160;
  for (int i = 0; i < 160; ++i) first_160 += "错";

  struct Case {
    std::string name;
    Json input;
    int status = 200;
    std::string body = "{}";
    bool resolved;
    std::string text;  // the message, or the rejection (a prefix when `prefix`)
    std::size_t requests;
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"custom", Json{{"service_type", "custom"}}, 200, "{}", true, "自定义接口已保存参数，暂不做自动测试。", 0},
      {"padded pexels", Json{{"service_type", " pexels "}, {"parameters", params({{"KEY", "k"}})}}, 200,
       R"({"photos":[{"id":1}]})", true,
       "Pexels 接口连通正常，但官方搜索接口当前不会严格校验密钥，无法确认密钥是否正确。", 1},
      {"capital Pexels", Json{{"service_type", "Pexels"}}, 200, "{}", false, "暂不支持测试这个服务类型：Pexels", 0},
      {"tts", Json{{"service_type", " tts "}}, 200, "{}", false, "暂不支持测试这个服务类型：tts", 0},
      {"speech without parameters", Json{{"service_type", "doubao_speech"}}, 200, "{}", false,
       "请先填写豆包语音密钥。", 0},
      {"pexels without parameters", Json{{"service_type", "pexels"}}, 200, "{}", false, "请先填写 Pexels 密钥。", 0},
      {"llm without parameters", Json{{"service_type", "doubao_llm"}}, 200, "{}", true,
       "未填写豆包大模型密钥，将使用墨岚 Kanvo 内置模型服务。", 0},
      {"custom without parameters", Json{{"service_type", "custom"}, {"parameters", Json::array()}}, 200, "{}", true,
       "自定义接口已保存参数，暂不做自动测试。", 0},
      {"llm with a key", Json{{"service_type", "doubao_llm"}, {"parameters", params({{"API_KEY", "k"}})}}, 201, "x",
       true, "豆包大模型测试成功，doubao-embedding-vision-251215 可用于向量和素材语义匹配。", 1},
      {"speech 200 with any body", Json{{"service_type", "doubao_speech"}, {"parameters", params({{"KEY", "k"}})}},
       200, "not json at all", true, "豆包语音测试成功，可以用于 ASR 和 AI 配音。", 1},
      {"speech 500 keeps 160 characters",
       Json{{"service_type", "doubao_speech"}, {"parameters", params({{"KEY", "k"}})}}, 500, long_body, false,
       "豆包语音测试失败：HTTP 500 " + first_160, 1},
      {"llm 401", Json{{"service_type", "doubao_llm"}, {"parameters", params({{"KEY", "k"}})}}, 401,
       R"({"error":"bad key"})", false, R"(豆包大模型测试失败：HTTP 401 {"error":"bad key"})", 1},
      {"pexels 429", Json{{"service_type", "pexels"}, {"parameters", params({{"KEY", "k"}})}}, 429, "slow down",
       false, "Pexels 测试失败：HTTP 429 slow down", 1},
      {"pexels with empty photos", Json{{"service_type", "pexels"}, {"parameters", params({{"KEY", "k"}})}}, 200,
       R"({"photos":[]})", false, R"(Pexels 测试未返回素材结果：{"photos":[]})", 1},
      {"pexels without photos", Json{{"service_type", "pexels"}, {"parameters", params({{"KEY", "k"}})}}, 200,
       R"({"page":1})", false, R"(Pexels 测试未返回素材结果：{"page":1})", 1},
      {"pexels not JSON", Json{{"service_type", "pexels"}, {"parameters", params({{"KEY", "k"}})}}, 200,
       "<html>", false, "Pexels 返回内容不是有效 JSON：", 1, true},
      {"array forms", Json::array({"pexels", Json::array({Json::array({"KEY", "k"})})}), 200,
       R"({"photos":[1]})", true,
       "Pexels 接口连通正常，但官方搜索接口当前不会严格校验密钥，无法确认密钥是否正确。", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_all(c.status, c.body);
    const std::size_t before = server_.requests().size();
    const bridge::Answer answer = call(c.input);
    EXPECT_EQ(answer.resolved, c.resolved) << answer.message << answer.json;
    if (c.resolved) {
      EXPECT_EQ(answer.json, to_compact(Json{{"message", c.text}, {"ok", true}}));
    } else if (c.prefix) {
      EXPECT_TRUE(answer.message.starts_with(c.text)) << answer.message;
    } else {
      EXPECT_EQ(answer.message, c.text);
    }
    EXPECT_EQ(server_.requests().size() - before, c.requests);
  }
}

TEST_F(AiServiceTestTest, ArgumentErrorsAreTheBridges) {
  for (const Json& input : {Json("pexels"), Json::array(), Json::array({"pexels", Json::array(), 1}),
                            Json{{"service_type", "pexels"}, {"parameters", Json::array({Json::array({"KEY"})})}},
                            Json{{"service_type", "pexels"}, {"parameters", Json::array({Json{{"key", "KEY"}}})}},
                            Json{{"service_type", 1}}}) {
    SCOPED_TRACE(input.dump());
    const bridge::Answer answer = call(input);
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(answer.message.starts_with("invalid args `input` for command `test_ai_service_api`"))
        << answer.message;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AiServiceTestTest, LooksUpParametersByNameOrder) {
  struct Case {
    const char* name;
    std::vector<AiServiceApiTestParam> params;
    // A vector, not an initializer_list: a list member's array ends with the row's initializer.
    std::vector<std::string_view> names;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"lower-case key with blanks", {{" api_key ", " v "}}, {"KEY", "API_KEY", "X-API-KEY"}, "v"},
      {"blank KEY beside API_KEY", {{"KEY", "  "}, {"API_KEY", "v2"}}, {"KEY", "API_KEY", "X-API-KEY"}, "v2"},
      {"earlier name wins over list order", {{"VOICE", "a"}, {"VOICE_ID", "b"}}, {"VOICE_ID", "VOICE", "SPEAKER"}, "b"},
      {"nothing found", {{"OTHER", "x"}}, {"KEY"}, ""},
      {"first of two equal keys", {{"key", "one"}, {"KEY", "two"}}, {"KEY"}, "one"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_service_param_value(c.params, c.names), c.expected) << c.name;
}

TEST_F(AiServiceTestTest, ConvertsTheSpeechRate) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"1.0", 0},   {"1.2", 20},  {"0.8", -20}, {"2", 100},     {"-20", -20},  {"10", 100},   {"0.3", -50},
      {"1.25", 25}, {"-20.5", -50}, {"NaN", 0}, {"nan", 0},     {"fast", 0},   {"0x1p0", 0},  {"", 0},
      {" 1.5 ", 50}, {"-0", 0},   {"-50", -50}, {"-51", -50},   {"inf", 100},  {"-Infinity", -50},
      {"1e0", 0},   {"5.", 100},  {".9", -10},  {"1e999", 100}, {"1e-999", 0}, {"1,5", 0},
  };
  for (const auto& [text, rate] : cases) EXPECT_EQ(speech_rate_from_text(text), rate) << '"' << text << '"';
}

TEST_F(AiServiceTestTest, SendsEachRequestByteForByte) {
  answer_all(200, R"({"photos":[{"id":1}]})");
  const auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789LL));
  set_clock_for_testing([now] { return now; });

  ASSERT_TRUE(call(Json{{"service_type", "doubao_speech"},
                        {"parameters", params({{"KEY", " speech-key "}, {"VOICE", "v1"}, {"SPEECH_RATE", "1.25"},
                                               {"RESOURCE_ID", "res-9"}})}})
                  .resolved);
  ASSERT_TRUE(call(Json{{"service_type", "doubao_speech"}, {"parameters", params({{"API_KEY", "k2"}})}}).resolved);
  ASSERT_TRUE(call(Json{{"service_type", "doubao_llm"}, {"parameters", params({{"X-API-KEY", "ark-key"}})}}).resolved);
  ASSERT_TRUE(call(Json{{"service_type", "pexels"}, {"parameters", params({{"KEY", "px-key"}})}}).resolved);

  const auto speech = server_.requests(std::string(kSpeechPath));
  ASSERT_EQ(speech.size(), 2u);
  const std::string id = python_hex32("1700000000123456789");
  EXPECT_EQ(id.size(), 32u);
  for (const auto& request : speech) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(*request.header("Content-Type"), "application/json");
    EXPECT_EQ(*request.header("X-Api-Request-Id"), id);
  }
  EXPECT_EQ(*speech[0].header("X-Api-Key"), "speech-key");
  EXPECT_EQ(*speech[0].header("X-Api-Resource-Id"), "res-9");
  EXPECT_EQ(speech[0].body, python_compact(
                                "{\"req_params\": {\"audio_params\": {\"format\": \"mp3\", \"sample_rate\": 24000, "
                                "\"speech_rate\": 25}, \"speaker\": \"v1\", \"text\": \"测试\"}, "
                                "\"user\": {\"uid\": \"molan-test\"}}"));
  // Without voice, rate and resource: the defaults.
  EXPECT_EQ(*speech[1].header("X-Api-Key"), "k2");
  EXPECT_EQ(*speech[1].header("X-Api-Resource-Id"), "seed-tts-2.0");
  EXPECT_EQ(speech[1].body, python_compact(
                                "{\"req_params\": {\"audio_params\": {\"format\": \"mp3\", \"sample_rate\": 24000, "
                                "\"speech_rate\": 0}, \"speaker\": \"zh_female_vv_uranus_bigtts\", \"text\": \"测试\"}, "
                                "\"user\": {\"uid\": \"molan-test\"}}"));

  const auto llm = server_.requests(std::string(kLlmPath));
  ASSERT_EQ(llm.size(), 1u);
  EXPECT_EQ(llm[0].method, "POST");
  EXPECT_EQ(*llm[0].header("Authorization"), "Bearer ark-key");
  EXPECT_EQ(*llm[0].header("Content-Type"), "application/json");
  EXPECT_EQ(llm[0].body, python_compact("{\"input\": [{\"text\": \"测试\", \"type\": \"text\"}], "
                                        "\"model\": \"doubao-embedding-vision-251215\"}"));

  const auto pexels = server_.requests(std::string(kPexelsPath));
  ASSERT_EQ(pexels.size(), 1u);
  EXPECT_EQ(pexels[0].method, "GET");
  EXPECT_EQ(pexels[0].query, "query=test&per_page=1");
  EXPECT_EQ(*pexels[0].header("Authorization"), "px-key");
  EXPECT_TRUE(pexels[0].body.empty());
}

TEST_F(AiServiceTestTest, RequestIdBeforeTheEpochIsZeros) {
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(-std::chrono::seconds(5)); });
  EXPECT_EQ(speech_request_id(), std::string(32, '0'));
}

TEST_F(AiServiceTestTest, FailuresNeverCarryTheKey) {
  const std::string key = "sk-Very-Secret-123";
  HttpServer elsewhere;
  const Json with_key = params({{"API_KEY", key.c_str()}});

  // A redirect to another host is not followed: nothing arrives there.
  server_.redirect(std::string(kLlmPath), elsewhere.url("/steal"), 302);
  const bridge::Answer redirected = call(Json{{"service_type", "doubao_llm"}, {"parameters", with_key}});
  EXPECT_FALSE(redirected.resolved);
  EXPECT_TRUE(redirected.message.starts_with("豆包大模型测试请求失败：")) << redirected.message;
  EXPECT_TRUE(elsewhere.requests().empty());

  // A service that never answers fails within the whole-request limit.
  services_.ai_services.pexels_timeout = 300ms;
  bridge::CommandRegistry short_registry;
  register_agent_api_commands(short_registry, services_);
  bridge::TaskRuntime short_runtime;
  bridge::Dispatcher short_dispatcher(
      short_registry, short_runtime,
      bridge::InjectedState{&app_, std::make_shared<Guarded<shell::AgentApiRuntimeContext>>()});
  server_.inject(std::string(kPexelsPath), {testing::faults::silent()});
  const bridge::Answer stalled = short_dispatcher.call(
      "test_ai_service_api", Json{{"input", Json{{"service_type", "pexels"}, {"parameters", with_key}}}});
  EXPECT_FALSE(stalled.resolved);
  EXPECT_TRUE(stalled.message.starts_with("Pexels 测试请求失败：")) << stalled.message;

  // A host setting over plain http to a non-loopback host is refused before anything is sent.
  services_.ai_services.hosts.speech = "http://speech.example";
  bridge::CommandRegistry plain_registry;
  register_agent_api_commands(plain_registry, services_);
  bridge::Dispatcher plain_dispatcher(
      plain_registry, short_runtime,
      bridge::InjectedState{&app_, std::make_shared<Guarded<shell::AgentApiRuntimeContext>>()});
  const bridge::Answer plain = plain_dispatcher.call(
      "test_ai_service_api", Json{{"input", Json{{"service_type", "doubao_speech"}, {"parameters", with_key}}}});
  EXPECT_FALSE(plain.resolved);
  EXPECT_TRUE(plain.message.starts_with("豆包语音测试请求失败：")) << plain.message;

  answer_all(500, R"({"error":"denied"})");
  std::vector<std::string> texts = {redirected.message, stalled.message, plain.message};
  for (const char* type : {"doubao_speech", "doubao_llm", "pexels"}) {
    texts.push_back(call(Json{{"service_type", type}, {"parameters", with_key}}).message);
  }
  answer_all(200, "[]");
  texts.push_back(call(Json{{"service_type", "pexels"}, {"parameters", with_key}}).message);
  answer_all(200, "{");
  texts.push_back(call(Json{{"service_type", "pexels"}, {"parameters", with_key}}).message);
  for (const auto& text : texts) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find("Very-Secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kanvo::agent_api
