/*
 * Passes embedding requests from the agent API to the service and, for a build, stores the vectors
 * that come back. Both routes copy the token and base URLs out of the shared context, create a
 * client for the call and try the URLs in order. The forward returns the first HTTP answer. The
 * build lists its items first and remembers each source hash by id, so the vectors in a 2xx reply
 * can be matched to what was asked. Failures of these steps travel as a JsonAnswer with a status,
 * which the caller returns unchanged.
 */
#include "material_search/sucai_embedding_routes.h"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/guarded.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "material_search/embeddings.h"
#include "platform/http_client.h"
#include "shell/agent_context.h"

namespace kanvo::material_search {
namespace {

using agent_api::JsonAnswer;
using std::chrono::milliseconds;

// The common failure shape: `error` is a fixed code a program can test, `message` the text for
// people.
JsonAnswer sucai_routes_failure(std::uint16_t status, std::string_view error, std::string message) {
  return {status, Json{{"error", error}, {"message", std::move(message)}, {"ok", false}}};
}

// What one call needs to reach the service, copied out of the shared context.
struct SucaiServiceAccess {
  // Trimmed and not empty once sucai_service_access has returned it.
  std::string token;
  // In the order they are tried, still as configured; trimming happens when each is used.
  std::vector<std::string> base_urls;
  platform::HttpClient client;
};

// The steps both routes take before anything is sent: the copy under the lock, the login check
// and the call's own client. A failure is the answer itself.
std::expected<SucaiServiceAccess, JsonAnswer> sucai_service_access(const AgentContextHandle& context,
                                                                   milliseconds timeout) {
  std::string token;
  std::vector<std::string> base_urls;
  {
    // The lock covers the two copies and ends with this block, so a request that takes up to the
    // full timeout does not block other users of the context.
    auto locked = context->lock(shell::kAgentContextLockBroken);
    if (!locked) return std::unexpected(JsonAnswer{500, Json{{"error", locked.error()}, {"ok", false}}});
    token = (*locked)->auth_token;
    base_urls = (*locked)->api_base_urls;
  }
  // Trimmed before the check so that a token of white space counts as not logged in. The new
  // string is built before the assignment because the view points into the old one.
  token = std::string(trim_unicode(token));
  if (token.empty()) {
    return std::unexpected(
        sucai_routes_failure(401, "not_authenticated", "请先在墨岚 Kanvo 客户端登录后再使用素材向量检索。"));
  }
  platform::HttpClientOptions options;
  // The limit holds for the whole exchange; a service that thinks long before its head is no
  // stall as long as the whole answer arrives in time.
  options.timeout = timeout;
  options.total_timeout = timeout;
  auto client = platform::HttpClient::create(std::move(options));
  if (!client) {
    return std::unexpected(
        sucai_routes_failure(500, "http_client_failed", fmt::format("创建请求客户端失败：{}", client.error().detail)));
  }
  return SucaiServiceAccess{std::move(token), std::move(base_urls), std::move(*client)};
}

// The answer's body as text; a body that breaks off, stalls past the limit or grows too long is
// unreadable and counts as empty.
std::string sucai_answer_text(platform::HttpStream& stream) {
  std::string body;
  std::array<char, 64 * 1024> piece{};
  for (;;) {
    auto n = stream.read(piece);
    // What was already read is dropped too. The empty text is not valid JSON, so the caller
    // answers non_json_response.
    if (!n) return {};
    if (*n == 0) break;
    // Tested before appending, so the body never grows past the limit; a body of exactly that size
    // is still accepted.
    if (body.size() + *n > kMaxEmbeddingAnswerBytes) return {};
    body.append(piece.data(), *n);
  }
  return utf8_lossy(body);
}

// Sends the bytes to each base URL in turn until one gives an HTTP answer.
JsonAnswer sucai_send_to_service(const SucaiServiceAccess& access, const std::string& body) {
  // Keeps the error of the latest URL that failed. It stays empty when the list is empty or holds
  // only blank entries, and the 502 then has an empty message.
  std::string last_error;
  for (const std::string& base_url : access.base_urls) {
    // The path below brings its own slash: "host//" is cut to "host" and gives
    // "host/api/sucai/embeddings". An entry of slashes alone ends up empty and is skipped.
    std::string_view base = trim_unicode(base_url);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty()) continue;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = fmt::format("{}/api/sucai/embeddings", base);
    request.bearer_token = access.token;
    request.body = body;
    request.content_type = "application/json";
    auto stream = access.client.open(request);
    // Only a request without an HTTP answer moves on to the next URL. An error status such as 503
    // is an answer and ends the loop.
    if (!stream) {
      last_error = stream.error().detail;
      continue;
    }
    const auto status = static_cast<std::uint16_t>(stream->status());
    std::string text = sucai_answer_text(*stream);
    if (auto value = parse_json(text)) return {status, std::move(*value)};
    // The service's status is kept and its text goes into the message, so an HTML error page with
    // status 502 still reaches the agent as JSON.
    return {status, Json{{"error", "non_json_response"}, {"message", std::move(text)}, {"ok", false}}};
  }
  return sucai_routes_failure(502, "embedding_proxy_failed", std::move(last_error));
}

// A text member, trimmed; none when absent, not a text or blank.
std::optional<std::string> sucai_trimmed_id(const Json& request, std::string_view key) {
  const auto text = json_str(request, key);
  if (!text) return std::nullopt;
  std::string trimmed(trim_unicode(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The vectors of the reply that belong to requested materials, with the hash each was listed
// under; entries for other ids or without a number are left out.
std::vector<SucaiEmbeddingSaveItem> sucai_reply_items(const Json& reply,
                                                      const std::map<std::string, std::string>& hashes) {
  std::vector<SucaiEmbeddingSaveItem> items;
  const Json* embeddings = json_arr(reply, "embeddings");
  if (embeddings == nullptr) return items;
  for (const Json& entry : *embeddings) {
    const auto id = json_str(entry, "id");
    if (!id) continue;
    // Matching against the sent ids keeps the service from adding vectors for materials nobody
    // asked about.
    const auto hash = hashes.find(std::string(*id));
    if (hash == hashes.end()) continue;
    const Json* values = json_arr(entry, "embedding");
    if (values == nullptr) continue;
    std::vector<double> numbers;
    for (const Json& value : *values) {
      if (const auto number = json_value_f64(value)) numbers.push_back(*number);
    }
    if (numbers.empty()) continue;
    // Id and hash come from the map, not from the reply. The hash is the one listed along with the
    // text, so the vector stays tied to the text it was computed from.
    items.push_back({hash->first, hash->second, std::move(numbers)});
  }
  return items;
}

}  // namespace

JsonAnswer forward_sucai_embeddings_from_agent_api(const AgentContextHandle& context, std::string_view body,
                                                   milliseconds timeout) {
  // Parsed before the login check, so a malformed body gets 400 even without a login, and nothing
  // is sent.
  auto value = parse_json(body);
  if (!value) return sucai_routes_failure(400, "invalid_json", fmt::format("解析素材向量请求失败：{}", value.error()));
  auto access = sucai_service_access(context, timeout);
  if (!access) return std::move(access.error());
  // Written once: every base URL receives the same bytes.
  const std::string bytes = to_compact(*value);
  return sucai_send_to_service(*access, bytes);
}

JsonAnswer build_sucai_embeddings_from_agent_api(const AgentContextHandle& context, std::string_view body,
                                                 milliseconds timeout) {
  // An empty body means no filter and the default limit, the same as an empty object.
  Json request = Json::object();
  if (!body.empty()) {
    auto parsed = parse_json(body);
    if (!parsed) {
      return sucai_routes_failure(400, "invalid_json", fmt::format("解析素材索引请求失败：{}", parsed.error()));
    }
    request = std::move(*parsed);
  }
  // A blank id or one that is not a text becomes nullopt here and is not reported as an error.
  const std::optional<std::string> library_id = sucai_trimmed_id(request, "library_id");
  const std::optional<std::string> collection_id = sucai_trimmed_id(request, "collection_id");
  const std::int64_t limit = json_i64(request, "limit").value_or(kDefaultEmbeddingListLimit);
  // Answers name the library as trimmed, or null when none was given.
  const Json library_value = library_id ? Json(*library_id) : Json(nullptr);

  // Listing comes before the login check, so a build with nothing to do answers 200 with saved 0
  // without a token or a request.
  auto listed = list_sucai_embedding_items(library_id, collection_id, limit);
  if (!listed) return sucai_routes_failure(400, "list_failed", std::move(listed.error()));
  const Json& listed_items = (*listed)["items"];
  if (listed_items.empty()) {
    return {200, Json{{"library_id", library_value},
                      {"message", "没有需要更新索引的素材。"},
                      {"ok", true},
                      {"saved", 0}}};
  }

  Json sent = Json::array();
  std::map<std::string, std::string> hashes;
  for (const Json& item : listed_items) {
    // Only id and text leave the machine; the source hash stays in the map until the reply is
    // matched.
    sent.push_back(Json{{"id", item["id"]}, {"text", item["text"]}});
    hashes[item["id"].get<std::string>()] = item["source_hash"].get<std::string>();
  }
  const UnixTime seconds_reading = current_unix_time();
  const UnixTime micros_reading = current_unix_time();
  const Json service_request{
      {"items", std::move(sent)},
      {"purpose", "material_index"},
      {"request_id", fmt::format("sucai-agent-{}-{}", seconds_reading.seconds, micros_reading.micros)}};
  const std::string bytes = to_compact(service_request);

  // Access is taken only now, so the token and URLs are those in the context after the listing.
  auto access = sucai_service_access(context, timeout);
  if (!access) return std::move(access.error());
  JsonAnswer reply = sucai_send_to_service(*access, bytes);
  // Anything outside 200 to 299 goes back to the agent as it came, and nothing is saved.
  if (reply.status < 200 || reply.status > 299) return reply;

  // A name missing from the reply is saved and reported as empty text.
  const std::string provider(json_str(reply.value, "provider").value_or(""));
  const std::string model(json_str(reply.value, "model").value_or(""));
  auto saved = save_sucai_embeddings(provider, model, sucai_reply_items(reply.value, hashes));
  if (!saved) return sucai_routes_failure(500, "save_failed", std::move(saved.error()));

  // `requested` counts the items sent and `saved` comes from the store, so the two can differ:
  // with 10 sent and vectors returned for 8, requested is still 10. Cost and wallet are passed
  // through, or null when the reply lacks them.
  return {200, Json{{"credit_cost", json_member_or(reply.value, "credit_cost", Json(nullptr))},
                    {"library_id", library_value},
                    {"model", model},
                    {"ok", true},
                    {"provider", provider},
                    {"requested", listed_items.size()},
                    {"saved", json_member_or((*saved), "saved", Json(0))},
                    {"wallet", json_member_or(reply.value, "wallet", Json(nullptr))}}};
}

void register_sucai_embedding_routes(agent_api::AgentApiRoutes& routes, milliseconds timeout) {
  // The timeout is captured by value because the handler runs long after this function has
  // returned.
  routes.sucai_embeddings = [timeout](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return forward_sucai_embeddings_from_agent_api(call.context, call.body, timeout);
  };
  routes.build_sucai_embeddings = [timeout](const agent_api::AgentApiCall& call) -> agent_api::AgentApiResponse {
    return build_sucai_embeddings_from_agent_api(call.context, call.body, timeout);
  };
}

}  // namespace kanvo::material_search
