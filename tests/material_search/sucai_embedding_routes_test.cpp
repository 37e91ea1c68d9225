/*
 * Calls the forward and build handlers for material vectors against a local HTTP server that plays
 * the embedding service, then compares the JSON answer with the requests that server recorded. A
 * test puts a token and base URLs into the shared context, scripts the service's reply and calls
 * the handler. Build tests also seed a temporary SQLite database, which decides what is sent, and
 * read the stored vectors back afterwards. The last group reaches the same handlers through the
 * agent API server, so routing, origin and host checks and concurrency are covered too.
 */
#include "material_search/sucai_embedding_routes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_api/agent_context_commands.h"
#include "app/all_routes.h"
#include "base/guarded.h"
#include "base/hashing.h"
#include "base/paths.h"
#include "material_store/sucai_db.h"
#include "platform/http_client.h"
#include "shell/agent_context.h"
#include "support/agent_api_server/agent_api_fixture.h"
#include "support/http_server/http_server.h"
#include "support/inline_json.h"
#include "support/run_tool.h"
#include "support/sucai_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_search {
namespace embedding_routes_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent_api::JsonAnswer;
using testing::FixtureMaterial;
using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;
using testing::SucaiFixture;
using testing::inline_json;

// The handlers append this to a base URL. The local service registers its reply under exactly this
// target, so a doubled or missing slash would not reach it.
constexpr std::string_view kServicePath = "/api/sucai/embeddings";
constexpr std::string_view kLoginMessage = "请先在墨岚 Kanvo 客户端登录后再使用素材向量检索。";
constexpr std::string_view kNothingToDo = "没有需要更新索引的素材。";

// Long enough for a loaded machine, short enough that a wrong wait ends the test quickly.
constexpr auto kTestTimeout = 20s;
// For tests that must sit out the whole wait before the handler gives up.
constexpr auto kShortTimeout = 700ms;

// An address on which nothing listens: a port bound for a moment and let go again.
std::string refused_url() {
  // The port in addr stays 0, so bind lets the kernel pick a free one.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Writes the port the kernel chose back into addr; without this the URL would carry port 0.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));
}

// The service's vector answer for every item of a request, with chosen extra fields.
Reply vectors_for(const RecordedRequest& request, Json extra = Json::object()) {
  const Json sent = inline_json(request.body);
  Json embeddings = Json::array();
  // The reply gives every item the same two-number vector, so a test that cares about the numbers
  // has to script its own reply.
  for (const auto& item : sent["items"]) embeddings.push_back({{"id", item["id"]}, {"embedding", {0.25, 0.5}}});
  Json reply = {{"provider", "stub"}, {"model", "stub-1"}, {"embeddings", std::move(embeddings)}};
  // update replaces keys of the same name, so extra can override provider or model as well as add
  // billing fields.
  reply.update(extra);
  return Reply::json(200, reply);
}

// Holds the context, the local service and a database that is opened on first use. Opening it late
// matters: the list failure test must put a file in the material folder's place before anything
// has opened the database.
class SucaiEmbeddingRoutesTest : public testing::TempAppDirTest {
 protected:
  void TearDown() override {
    // The clock override lives outside the fixture. Left in place, it would give later tests in
    // the same process a fixed time.
    set_clock_for_testing(nullptr);
    TempAppDirTest::TearDown();
  }

  // Writes the fields directly instead of going through update_agent_api_context, which drops
  // plain http addresses such as the local service's. The lock is released when this helper
  // returns, so the handler called next can take it. A failed ASSERT_TRUE leaves this helper only,
  // not the calling test.
  void use_context(std::string token, std::vector<std::string> base_urls) {
    auto locked = context_->lock(shell::kAgentContextLockBroken);
    ASSERT_TRUE(locked.has_value());
    (*locked)->auth_token = std::move(token);
    (*locked)->api_base_urls = std::move(base_urls);
  }
  void use_service(std::string token = "tok-1") { use_context(std::move(token), {service_.url("")}); }

  JsonAnswer forward(std::string_view body, std::chrono::milliseconds timeout = kTestTimeout) {
    return forward_sucai_embeddings_from_agent_api(context_, body, timeout);
  }
  JsonAnswer build(std::string_view body, std::chrono::milliseconds timeout = kTestTimeout) {
    return build_sucai_embeddings_from_agent_api(context_, body, timeout);
  }

  // The first call opens the database through the store, then attaches the fixture to the same
  // path and adds two libraries and one collection. Later calls return the same fixture, so those
  // rows are added once.
  SucaiFixture& db() {
    if (!fixture_) {
      EXPECT_TRUE(material_store::open_sucai_db().has_value());
      fixture_.emplace(material_store::sucai_db_path());
      fixture_->library("lib_001").library("lib_002").collection("col_a", "lib_001");
    }
    return *fixture_;
  }

  // Adds materials that have no vector yet. Ids are zero-padded, so byte order equals creation
  // order, and updated_at falls from 1000, so the first one is the newest: m000 has 1000 and m519
  // has 481.
  void pending(int count, std::string_view prefix = "m", std::string library = "lib_001") {
    // One transaction for the whole batch spares SQLite a commit for each row.
    db().skill().exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      db().material({.id = fmt::format("{}{:03}", prefix, i), .library_id = library,
                     .summary = fmt::format("素材 {}", i), .updated_at = 1000 - i});
    }
    db().skill().exec("COMMIT");
  }

  std::vector<std::string> stored_vector_materials() {
    std::vector<std::string> ids;
    auto select = db().skill().db().prepare("SELECT material_id FROM material_embeddings ORDER BY material_id");
    EXPECT_TRUE(select.has_value());
    while (select->step().value_or(false)) ids.push_back(select->column_text(0));
    return ids;
  }

  // Returns the ids in the order in which the handler listed them in its request.
  std::vector<std::string> sent_ids(const RecordedRequest& request) {
    std::vector<std::string> ids;
    const Json sent = inline_json(request.body);
    for (const auto& item : sent["items"]) ids.push_back(item["id"]);
    return ids;
  }

  AgentContextHandle context_ = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
  HttpServer service_;
  // Empty until db() is first called.
  std::optional<SucaiFixture> fixture_;
};

// The shape of a refusal that the handlers write themselves. An answer passed on from the service
// keeps its own shape.
Json failure(std::string_view error, std::string_view message) {
  return Json{{"error", error}, {"message", message}, {"ok", false}};
}

// ---------------------------------------------------------------------------------------------
// Forward

TEST_F(SucaiEmbeddingRoutesTest, ForwardSendsTheBodyInCompactFormOrRefusesIt) {
  use_service();
  service_.handle(std::string(kServicePath), [](const RecordedRequest&) {
    return Reply::json(200, inline_json(R"({"data":[{"embedding":[1,2]}]})"));
  });
  // Balanced brackets are well-formed JSON, so it is the nesting depth alone that makes parse_json
  // refuse this body.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> sent;  // none: refused without a request
  };
  const std::vector<Case> cases = {
      {"Empty", "", std::nullopt},
      {"Array", " [1, 2 ,\n3] ", "[1,2,3]"},
      {"Number", " 42 ", "42"},
      {"KeysSorted", R"({"b":1,"a":{"d":"文本","c":[true,null]}})", R"({"a":{"c":[true,null],"d":"文本"},"b":1})"},
      {"NestedTooDeep", deep, std::nullopt},
      {"NotJson", "{\"a\":", std::nullopt},
  };
  for (const auto& c : cases) {
    // The service keeps recording across cases, so the check is on the growth of the list, not on
    // its length.
    const std::size_t before = service_.requests().size();
    const JsonAnswer answer = forward(c.body);
    if (c.sent) {
      EXPECT_EQ(answer.status, 200) << c.name;
      EXPECT_EQ(answer.value, inline_json(R"({"data":[{"embedding":[1,2]}]})")) << c.name;
      ASSERT_EQ(service_.requests().size(), before + 1) << c.name;
      // The body is parsed and written again before it is sent: blanks and line breaks go and
      // object keys are sorted, so " [1, 2 ,\n3] " arrives as "[1,2,3]".
      EXPECT_EQ(service_.requests().back().body, *c.sent) << c.name;
    } else {
      // The parser is asked for its own error text, so the expected message follows the parser's
      // wording.
      const auto parsed = parse_json(c.body);
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(answer.status, 400) << c.name;
      EXPECT_EQ(answer.value, failure("invalid_json", "解析素材向量请求失败：" + parsed.error())) << c.name;
      EXPECT_EQ(service_.requests().size(), before) << c.name;
    }
  }
}

TEST_F(SucaiEmbeddingRoutesTest, RequestCarriesTheTrimmedTokenAndTheJsonType) {
  use_context(" \t tok-1 \n", {service_.url("")});
  service_.handle(std::string(kServicePath), [](const RecordedRequest&) { return Reply::json(200, Json::object()); });
  EXPECT_EQ(forward(R"({"input":["海边"]})").status, 200);
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kServicePath);
  ASSERT_NE(requests[0].header("Authorization"), nullptr);
  EXPECT_EQ(*requests[0].header("Authorization"), "Bearer tok-1");
  ASSERT_NE(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
}

TEST_F(SucaiEmbeddingRoutesTest, NoLoginAnswers401BeforeAnyRequest) {
  // The last token ends in an ideographic space, so trimming has to know more than the ASCII
  // blanks.
  for (const std::string token : {"", "   ", "\t\n　"}) {
    use_context(token, {service_.url("")});
    EXPECT_EQ(forward("{}").value, failure("not_authenticated", kLoginMessage)) << '"' << token << '"';
    EXPECT_EQ(forward("{}").status, 401);
    // A waiting material gives build something to do; with an empty database the nothing-to-do
    // answer could hide a missing login check. The token's byte length (0, 3 and 5) keeps the ids
    // of the three rounds apart.
    pending(1, fmt::format("t{}", token.size()));
    EXPECT_EQ(build("").status, 401);
    EXPECT_EQ(build("").value, failure("not_authenticated", kLoginMessage));
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SucaiEmbeddingRoutesTest, BaseUrlsAreTrimmedAndTriedInOrderUntilOneAnswers) {
  HttpServer third;
  service_.inject(std::string(kServicePath), {testing::faults::none()});
  service_.handle(std::string(kServicePath),
                  [](const RecordedRequest&) { return Reply::json(503, inline_json(R"({"error":"busy","retry":2})")); });
  third.handle(std::string(kServicePath), [](const RecordedRequest&) { return Reply::json(200, Json::object()); });

  // The first three entries are empty once blanks and slashes are cut, and the fourth refuses the
  // connection, so the fifth is the first that can answer.
  use_context("tok", {"  ", "/", "", refused_url(), "  " + service_.url("//") + " ", third.url("")});
  const JsonAnswer answer = forward("{}");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.value, inline_json(R"({"error":"busy","retry":2})"));
  ASSERT_EQ(service_.requests().size(), 1u);
  // "//" at the end still gives one slash before "api".
  EXPECT_EQ(service_.requests()[0].target, kServicePath);
  // A 503 is still an answer. A transport failure moves the handler on to the next URL; an error
  // status does not.
  EXPECT_TRUE(third.requests().empty());
}

TEST_F(SucaiEmbeddingRoutesTest, NoUsableBaseUrlAnswers502WithAnEmptyMessage) {
  // An empty list and a list whose entries all trim to nothing end the same way. No request was
  // attempted, so there is no transport error to report and the message stays empty.
  for (const auto& urls : std::vector<std::vector<std::string>>{{}, {"  ", "/", "", "///"}}) {
    use_context("tok", urls);
    const JsonAnswer answer = forward("{}");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.value, failure("embedding_proxy_failed", ""));
  }
}

TEST_F(SucaiEmbeddingRoutesTest, EveryUrlRefusedGivesTheLastTransportError) {
  const std::string first = refused_url();
  const std::string last = refused_url();
  use_context("tok", {first, last});
  const JsonAnswer answer = forward("{}");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.value["error"], "embedding_proxy_failed");
  const std::string message = answer.value["message"];
  EXPECT_NE(message.find(last.substr(last.rfind(':') + 1)), std::string::npos) << message;
}

TEST_F(SucaiEmbeddingRoutesTest, TheServiceStatusAndJsonPassThroughUnchanged) {
  use_service();
  // 401 and 502 are in the list because the handler also produces them itself; coming from the
  // service they must keep the service's body.
  for (const int status : {200, 201, 401, 418, 502, 503}) {
    const Json body = {{"code", status}, {"wallet", {{"balance", 3}}}};
    // The reply function holds references to this round's status and body, so it is registered
    // anew in each round.
    service_.handle(std::string(kServicePath), [&](const RecordedRequest&) { return Reply::json(status, body); });
    const JsonAnswer answer = forward("{}");
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.value, body) << status;
  }
}

TEST_F(SucaiEmbeddingRoutesTest, AnAnswerThatIsNotJsonKeepsItsStatusWithItsText) {
  use_service();
  // The trailing newline is part of the expected message: the text is passed on untrimmed.
  const std::string page = "<html><body>维护中</body></html>\n";
  service_.handle(std::string(kServicePath), [&](const RecordedRequest&) {
    return Reply::text(200, page, "text/html; charset=utf-8");
  });
  JsonAnswer answer = forward("{}");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.value, failure("non_json_response", page));

  // An answer with no body at all is not JSON either.
  service_.handle(std::string(kServicePath), [&](const RecordedRequest&) { return Reply::text(500, ""); });
  answer = forward("{}");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.value, failure("non_json_response", ""));
}

TEST_F(SucaiEmbeddingRoutesTest, AHeadWithABodyThatStallsGivesTheStatusWithAnEmptyText) {
  use_service();
  service_.handle(std::string(kServicePath),
                  [](const RecordedRequest&) { return Reply::json(200, inline_json(R"({"provider":"stub"})")); });
  service_.inject(std::string(kServicePath), {testing::faults::stall_body(5)});
  // The body never completes, so the call ends by timeout. The status from the head is kept and
  // the text is left empty.
  const JsonAnswer answer = forward("{}", kShortTimeout);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.value, failure("non_json_response", ""));
  // The head was an answer: nothing else is tried.
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(SucaiEmbeddingRoutesTest, SilenceOnEveryUrlGives502WithTheClientsTimeoutText) {
  service_.inject("/a/api/sucai/embeddings", {testing::faults::silent()});
  // Two silent replies are queued because this path is asked twice: once by the handler and once
  // by the probe below.
  service_.inject("/b/api/sucai/embeddings", {testing::faults::silent(), testing::faults::silent()});
  use_context("tok", {service_.url("/a"), service_.url("/b/")});
  const JsonAnswer answer = forward("{}", kShortTimeout);

  // The text the client itself gives for such a wait.
  auto client = platform::HttpClient::create({.timeout = kShortTimeout, .total_timeout = kShortTimeout});
  ASSERT_TRUE(client.has_value());
  platform::HttpRequest probe;
  probe.method = "POST";
  probe.url = service_.url("/b/api/sucai/embeddings");
  probe.body = "{}";
  const auto direct = client->send(probe);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, platform::HttpErrorKind::Timeout);

  EXPECT_EQ(answer.status, 502);
  // The last URL's failure is reported, and its text is the client's own detail, unchanged.
  // Comparing with a live probe avoids fixing that wording here.
  EXPECT_EQ(answer.value, failure("embedding_proxy_failed", direct.error().detail));
  EXPECT_EQ(service_.requests("/a/api/sucai/embeddings").size(), 1u);
  EXPECT_EQ(service_.requests("/b/api/sucai/embeddings").size(), 2u);
}

TEST_F(SucaiEmbeddingRoutesTest, ARedirectToAnotherPortArrivesWithoutTheToken) {
  HttpServer other;
  other.handle(std::string(kServicePath), [](const RecordedRequest&) { return Reply::json(200, Json{{"moved", true}}); });
  // A 307 keeps the method and the body, which is why the second server can check for the same
  // JSON.
  service_.redirect(std::string(kServicePath), other.url(kServicePath), 307);
  use_service("secret-token");
  const JsonAnswer answer = forward(R"({"q":1})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.value, Json({{"moved", true}}));
  ASSERT_EQ(service_.requests().size(), 1u);
  ASSERT_NE(service_.requests()[0].header("Authorization"), nullptr);
  const auto arrived = other.requests();
  ASSERT_EQ(arrived.size(), 1u);
  // Another port is another origin, so the client drops the Authorization header on the second hop
  // although the first hop carried it.
  EXPECT_EQ(arrived[0].header("Authorization"), nullptr);
  EXPECT_EQ(arrived[0].body, R"({"q":1})");
}

TEST_F(SucaiEmbeddingRoutesTest, ABrokenContextLockAnswersItsTextWithoutAMessage) {
  // With a material waiting, build would have work to do if it got past the lock.
  pending(1);
  try {
    // The exception unwinds while the guard is held, and that is what marks the context as broken.
    auto locked = context_->lock(shell::kAgentContextLockBroken);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(context_->is_broken());
  // This refusal has no "message" key, so failure() cannot build it.
  const Json expected = {{"error", shell::kAgentContextLockBroken}, {"ok", false}};
  for (const JsonAnswer& answer : {forward("{}"), build("")}) {
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.value, expected);
  }
  EXPECT_TRUE(service_.requests().empty());
}

// The context keeps only https addresses, so a login never reaches a plain http service.
TEST_F(SucaiEmbeddingRoutesTest, ContextUpdatedWithOnlyAnHttpUrlSendsNothing) {
  // Goes through the real update, unlike use_context, so the address filter is applied. No address
  // is left, and the answer is the one for an empty list.
  agent_api::AgentApiContextInput input;
  input.auth_token = "tok";
  input.api_base_urls = {service_.url(""), service_.url("/v2")};
  ASSERT_TRUE(agent_api::update_agent_api_context(context_, input).has_value());
  const JsonAnswer answer = forward("{}");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.value, failure("embedding_proxy_failed", ""));
  EXPECT_TRUE(service_.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Build

TEST_F(SucaiEmbeddingRoutesTest, BuildBodyChoosesWhatIsListed) {
  use_service();
  // More than the 500 that one request may carry, so the upper bound shows in the count.
  pending(520);
  pending(3, "x", "lib_002");
  // The oldest material of all. It is beyond the reach of the default limit, so finding it proves
  // the collection filter.
  db().material({.id = "c001", .collection_id = "col_a", .summary = "合集里的素材", .updated_at = 5});
  // The service refuses, so nothing is stored and every case lists the same materials.
  service_.handle(std::string(kServicePath), [](const RecordedRequest&) {
    return Reply::json(503, inline_json(R"({"error":"busy"})"));
  });
  struct Case {
    const char* name;
    std::string body;
    std::size_t sent;
    std::string includes;
  };
  // A limit that is not a whole number in range of a 64-bit integer falls back to 100, while a
  // whole number is clamped to 1..500: -3 gives 1 and 900 gives 500. m000 and x000 share
  // updated_at 1000, and m000 wins the single place. x002 has 998, so seeing it with a blank or
  // non-text library_id shows that no library filter was applied.
  const std::vector<Case> cases = {
      {"Empty", "", 100, "m000"},
      {"EmptyObject", "{}", 100, "m000"},
      {"NotAnObject", "[1,2]", 100, "m000"},
      {"FractionalLimit", R"({"limit":2.5})", 100, "m000"},
      {"TextLimit", R"({"limit":"20"})", 100, "m000"},
      {"LimitBeyond64Bits", R"({"limit":18446744073709551615})", 100, "m000"},
      {"NegativeLimit", R"({"limit":-3})", 1, "m000"},
      {"ZeroLimit", R"({"limit":0})", 1, "m000"},
      {"LargeLimit", R"({"limit":900})", 500, "m000"},
      {"Library", R"({"library_id":"  lib_002 ","limit":50})", 3, "x000"},
      {"BlankLibrary", R"({"library_id":"   ","limit":600})", 500, "x002"},
      {"LibraryNotAText", R"({"library_id":2,"limit":600})", 500, "x002"},
      {"Collection", R"({"collection_id":" col_a"})", 1, "c001"},
  };
  for (const auto& c : cases) {
    const std::size_t before = service_.requests().size();
    const JsonAnswer answer = build(c.body);
    EXPECT_EQ(answer.status, 503) << c.name;
    EXPECT_EQ(answer.value, inline_json(R"({"error":"busy"})")) << c.name;
    ASSERT_EQ(service_.requests().size(), before + 1) << c.name;
    const auto ids = sent_ids(service_.requests().back());
    EXPECT_EQ(ids.size(), c.sent) << c.name;
    EXPECT_NE(std::find(ids.begin(), ids.end(), c.includes), ids.end()) << c.name;
  }

  // Malformed JSON is refused, whereas a well-formed body that is not an object simply gets the
  // defaults.
  const JsonAnswer bad = build("{\"limit\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.value, failure("invalid_json", "解析素材索引请求失败：" + parse_json("{\"limit\":").error()));
}

TEST_F(SucaiEmbeddingRoutesTest, BuildWithNothingToDoAsksNoService) {
  use_service();
  db();
  struct Case {
    std::string body;
    Json library_id;
  };
  // The answer repeats the library filter as it was used: blank becomes null and " lib_002 "
  // becomes "lib_002".
  for (const auto& c : std::vector<Case>{{"", nullptr}, {R"({"library_id":"  "})", nullptr},
                                         {R"({"library_id":" lib_002 "})", "lib_002"}}) {
    const JsonAnswer answer = build(c.body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.value, Json({{"library_id", c.library_id}, {"message", kNothingToDo}, {"ok", true}, {"saved", 0}}))
        << c.body;
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SucaiEmbeddingRoutesTest, BuildBodyIsWhatPythonWritesForTheSameValue) {
  use_service();
  // The fixed time is 1,700,000,000.25 seconds. The request id contains it twice, as whole seconds
  // and as microseconds, which gives 1700000000 and 1700000000250000.
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(1'700'000'000'250'000us); });
  // Quotes, a backslash, control characters and an emoji are where JSON writers tend to differ in
  // escaping.
  db().material({.id = "m1", .summary = "海边 \"日落\" \\ 路径\n第二行\t\x01 😀",
                 .keywords_json = R"(["海浪","/斜线/"])", .updated_at = 3});
  db().material({.id = "m2", .summary = "<b>&amp;</b>", .updated_at = 2});
  service_.handle(std::string(kServicePath), [](const RecordedRequest& r) { return vectors_for(r); });
  ASSERT_EQ(build("").status, 200);

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  const fs::path file = root() / "sent.json";
  testing::write_file(file, body);
  // Python reads the body and writes it back with sorted keys, no blanks and unescaped UTF-8.
  // Equal bytes mean that the handler's writer follows the same form.
  const auto python = testing::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
       "sys.stdout.buffer.write(json.dumps(d, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode())",
       file.string()});
  ASSERT_EQ(python.exit_code, 0) << python.output;
  EXPECT_EQ(body, python.output);

  const Json sent = inline_json(body);
  EXPECT_EQ(sent["purpose"], "material_index");
  EXPECT_EQ(sent["request_id"], "sucai-agent-1700000000-1700000000250000");
  // The text is the summary, then a fixed label, then the keywords joined by a list comma. m2 has
  // no keywords, so its text is the bare summary without the label.
  EXPECT_EQ(sent["items"][0], Json({{"id", "m1"},
                                    {"text", "海边 \"日落\" \\ 路径\n第二行\t\x01 😀。关键词：海浪、/斜线/"}}));
  EXPECT_EQ(sent["items"][1], Json({{"id", "m2"}, {"text", "<b>&amp;</b>"}}));
}

TEST_F(SucaiEmbeddingRoutesTest, BuildStoresOnlyTheVectorsOfRequestedMaterials) {
  use_service();
  pending(4);  // m000 .. m003
  service_.handle(std::string(kServicePath), [](const RecordedRequest&) {
    // One usable entry among six. m000 loses its non-number and keeps [0.5, 1]; m001 has no number
    // left; m002 has no vector; the others carry an id that was not asked for, an id that is not
    // text, or no object at all.
    return Reply::json(200, inline_json(R"({"provider":"ark","model":"doubao-1","embeddings":[
      {"id":"m000","embedding":[0.5,"x",1]},
      {"id":"unrequested","embedding":[1,2]},
      {"id":"m001","embedding":["a","b"]},
      {"id":"m002"},
      {"id":3,"embedding":[1]},
      "not an object"]})"));
  });
  const JsonAnswer answer = build("");
  EXPECT_EQ(answer.status, 200);
  // "requested" counts the materials sent, not the entries returned. Billing fields the service
  // leaves out become null.
  EXPECT_EQ(answer.value, inline_json(R"({"credit_cost":null,"library_id":null,"model":"doubao-1","ok":true,
    "provider":"ark","requested":4,"saved":1,"wallet":null})"));
  EXPECT_EQ(stored_vector_materials(), std::vector<std::string>{"m000"});
  auto stored = db().skill().db().prepare(
      "SELECT provider, model, embedding_json, dimension, source_hash FROM material_embeddings");
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->step().value_or(false));
  EXPECT_EQ(stored->column_text(0), "ark");
  EXPECT_EQ(stored->column_text(1), "doubao-1");
  EXPECT_EQ(inline_json(stored->column_text(2)), Json({0.5, 1.0}));
  // The dimension counts the numbers that were kept: two, although the reply held three elements.
  EXPECT_EQ(stored->column_int64(3), 2);
  // The hash is taken over the text that was sent, which for a material without keywords is its
  // summary.
  EXPECT_EQ(stored->column_text(4), sha256_hex("素材 0"));
}

TEST_F(SucaiEmbeddingRoutesTest, BuildPassesTheBillingFieldsOn) {
  use_service();
  pending(2);
  service_.handle(std::string(kServicePath), [](const RecordedRequest& r) {
    return vectors_for(r, inline_json(R"({"credit_cost":1.5,"wallet":{"balance":98,"unit":"点"}})"));
  });
  const JsonAnswer answer = build(R"({"library_id":"lib_001"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.value, inline_json(R"({"credit_cost":1.5,"library_id":"lib_001","model":"stub-1","ok":true,
    "provider":"stub","requested":2,"saved":2,"wallet":{"balance":98,"unit":"点"}})"));
  // Stored vectors are current: a second build has nothing to do.
  EXPECT_EQ(build("").value["message"], kNothingToDo);
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(SucaiEmbeddingRoutesTest, BuildSaveFailuresStoreNothing) {
  use_service();
  pending(2);
  struct Case {
    const char* name;
    Reply reply;
  };
  // A 200 or 201 leads on to the save step whatever the body is. A page of HTML or an array yields
  // no provider and no model, so it fails with the same text as a reply that leaves them blank.
  const std::vector<Case> cases = {
      {"NoProvider", Reply::json(200, inline_json(R"({"model":"m","embeddings":[{"id":"m000","embedding":[1]}]})"))},
      {"BlankModel",
       Reply::json(200, inline_json(R"({"provider":"p","model":" ","embeddings":[{"id":"m000","embedding":[1]}]})"))},
      {"HtmlWith200", Reply::text(200, "<html>ok</html>", "text/html")},
      {"ReplyNotAnObject", Reply::json(201, inline_json("[1,2]"))},
  };
  for (const auto& c : cases) {
    service_.handle(std::string(kServicePath), [&](const RecordedRequest&) { return c.reply; });
    // No case stores a vector, so each round finds the same two materials waiting.
    const JsonAnswer answer = build("");
    EXPECT_EQ(answer.status, 500) << c.name;
    EXPECT_EQ(answer.value, failure("save_failed", "向量 provider 和 model 不能为空。")) << c.name;
  }
  EXPECT_TRUE(stored_vector_materials().empty());
}

TEST_F(SucaiEmbeddingRoutesTest, BuildPassesServiceFailuresOnUnchanged) {
  use_service();
  pending(1);
  struct Case {
    const char* name;
    Reply reply;
    JsonAnswer expected;
  };
  // A status outside the 2xx range skips the save. A JSON body is returned as it came, and a text
  // body is wrapped in the non-JSON failure with its status kept.
  const std::vector<Case> cases = {
      {"Unauthorised", Reply::json(401, inline_json(R"({"detail":"token expired"})")),
       {401, inline_json(R"({"detail":"token expired"})")}},
      {"NotJsonWith502", Reply::text(502, "Bad Gateway"), {502, failure("non_json_response", "Bad Gateway")}},
      {"Redirect", Reply::text(302, "see elsewhere"), {302, failure("non_json_response", "see elsewhere")}},
  };
  for (const auto& c : cases) {
    service_.handle(std::string(kServicePath), [&](const RecordedRequest&) { return c.reply; });
    const JsonAnswer answer = build("");
    EXPECT_EQ(answer.status, c.expected.status) << c.name;
    EXPECT_EQ(answer.value, c.expected.value) << c.name;
  }
  // Without a base URL the 502 is the handler's own and no longer the service's.
  use_context("tok", {});
  EXPECT_EQ(build("").status, 502);
  EXPECT_TRUE(stored_vector_materials().empty());
}

TEST_F(SucaiEmbeddingRoutesTest, AMaterialEditedWhileTheServiceWorksKeepsNoOldVector) {
  use_service();
  pending(3);
  // Runs while build is waiting for its reply. Build must not keep a write transaction open during
  // the request, or this update would run into SQLite's lock.
  service_.handle(std::string(kServicePath), [this](const RecordedRequest& r) {
    // The analysis skill rewrites one material between the list and the save.
    db().skill().exec("UPDATE materials SET summary = '新的描述', updated_at = 5000 WHERE id = 'm001'");
    return vectors_for(r);
  });
  const JsonAnswer answer = build("");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.value["requested"], 3);
  // m001 was sent, but its text has changed since, so its vector is dropped while the other two
  // are stored.
  EXPECT_EQ(answer.value["saved"], 2);
  EXPECT_EQ(stored_vector_materials(), (std::vector<std::string>{"m000", "m002"}));
}

TEST_F(SucaiEmbeddingRoutesTest, BuildAnswers400WhenTheListFails) {
  use_service();
  // A file where the material folder belongs: the database cannot be opened.
  testing::write_file(app_data() / "sucai", "not a folder");
  // Opened here to learn the exact error text, which build then has to repeat in its answer.
  const auto opened = material_store::open_sucai_db();
  ASSERT_FALSE(opened.has_value());
  const JsonAnswer answer = build("");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.value, failure("list_failed", opened.error()));
  EXPECT_TRUE(service_.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Through the agent API server, with the application's route table.

class SucaiEmbeddingServerTest : public testing::AgentApiServerTest {
 protected:
  // The base set-up comes first because context_ belongs to the base fixture. The fields are
  // written directly so that the local http address is kept.
  void SetUp() override {
    AgentApiServerTest::SetUp();
    auto locked = context_->lock(shell::kAgentContextLockBroken);
    ASSERT_TRUE(locked.has_value());
    (*locked)->auth_token = "tok";
    (*locked)->api_base_urls = {service_.url("")};
  }

  HttpServer service_;
};

TEST_F(SucaiEmbeddingServerTest, BothRoutesAnswerOverTheServer) {
  service_.handle(std::string(kServicePath), [](const RecordedRequest& r) {
    return Reply::json(200, Json{{"echo", inline_json(r.body)}});
  });
  start_server(build_all_agent_api_routes());
  // The query string must not take part in matching the route.
  auto answer = request("POST", "/sucai/embeddings?x=1", R"({"texts":["a"]})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(), inline_json(R"({"echo":{"texts":["a"]}})"));

  // An empty body is valid for build, and with no materials stored it answers without asking the
  // service.
  answer = request("POST", "/sucai/embeddings/build", "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["message"], kNothingToDo);

  // A status the writer has no phrase for keeps its number.
  service_.handle(std::string(kServicePath), [](const RecordedRequest&) { return Reply::json(401, Json::object()); });
  answer = request("POST", "/sucai/embeddings", "{}");
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.reason, "Internal Server Error");
}

TEST_F(SucaiEmbeddingServerTest, ForeignPagesAndNamesAreRefusedBeforeTheService) {
  service_.handle(std::string(kServicePath), [](const RecordedRequest&) { return Reply::json(200, Json::object()); });
  start_server(build_all_agent_api_routes());
  for (const std::string path : {"/sucai/embeddings", "/sucai/embeddings/build"}) {
    auto answer = request("POST", path, "{}", {"Origin: https://evil.example"});
    EXPECT_EQ(answer.status, 403) << path;
    // Sent as raw bytes so that the Host header can name a foreign host. The doubled braces come
    // out as "{}", which is the two bytes Content-Length promises.
    answer = testing::raw_exchange(
        port(), fmt::format("POST {} HTTP/1.1\r\nHost: attacker.example:{}\r\nContent-Length: 2\r\n\r\n{{}}", path, port()));
    EXPECT_EQ(answer.status, 403) << path;
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SucaiEmbeddingServerTest, AStalledServiceHoldsOnlyItsOwnConnection) {
  std::promise<void> release;
  service_.handle(std::string(kServicePath), [](const RecordedRequest&) { return Reply::json(200, Json{{"late", true}}); });
  // The service records the request at once but holds its reply until the promise is set.
  service_.inject(std::string(kServicePath), {testing::faults::wait_for(release.get_future().share())});
  start_server(build_all_agent_api_routes());

  testing::RawConnection waiting(port());
  ASSERT_TRUE(waiting.send(testing::http_request("POST", "/sucai/embeddings", port(), "{}")));
  // Waits until the request has reached the service; otherwise the health check could run before
  // anything is stalled.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (service_.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(service_.requests().size(), 1u);

  // Answered while the first connection is still blocked, which a server handling one connection
  // at a time could not do.
  const auto health = request("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json()["ok"], true);

  // Must come before the read below, which would otherwise wait for a reply that is still being
  // held.
  release.set_value();
  const auto answer = waiting.read_to_close();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(), Json({{"late", true}}));
}

}  // namespace
}  // namespace embedding_routes_test
}  // namespace kanvo::material_search
