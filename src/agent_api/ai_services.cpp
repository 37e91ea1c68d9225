/*
 * Sorts user-entered API entries into speech, model and photo groups by type or name, looks up
 * parameters within each group, and folds the findings into one JSON block. The group tests are
 * independent, so a custom entry named "voice llm" counts as both speech and model. Groups hold
 * pointers into the caller's array, which must outlive them and stay unchanged. Keys are only
 * tested for presence: they choose the labels, flags and embedding URL, while voice, resource,
 * rate and volume are copied into the block.
 */
#include "agent_api/ai_services.h"

#include <vector>

#include "agent_api/agent_api_types.h"
#include "agent_api/ai_service_test.h"
#include "base/text.h"

namespace kanvo::agent_api {

namespace {

constexpr std::array<std::string_view, 1> kSpeechRateParams = {"speech_rate"};
constexpr std::array<std::string_view, 1> kVolumeParams = {"volume"};

std::string member_text(const Json& entry, std::string_view key) {
  const auto text = json_str(entry, key);
  return text ? std::string(*text) : std::string();
}

// The text from member_text lives until the end of this full expression, so the trimmed view is
// still valid while unicode_lower reads it.
std::string trimmed_lower(const Json& entry, std::string_view key) {
  return unicode_lower(trim_unicode(member_text(entry, key)));
}

// Matches substrings rather than whole words: "tts" is found in "mytts2". The text must already be
// lower-case, because the comparison is byte for byte.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// A number, boolean or null counts as no value. The trimmed view points into `value`, so a copy is
// returned.
std::optional<std::string> non_blank(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_pexels_api(const Json& entry) {
  // Neither is trimmed: " pexels" is some other type.
  return unicode_lower(member_text(entry, "type")) == "pexels" ||
         unicode_lower(member_text(entry, "name")).find("pexels") != std::string::npos;
}

}  // namespace

// Each name is tried in full, exact and then case-insensitive, before the next one: for the names
// "api_key", "key" and the members KEY=a, API_KEY=b the answer is b.
std::optional<std::string> third_party_api_param(const Json& entry, std::span<const std::string_view> names) {
  const Json* parameters = json_obj(entry, "parameters");
  if (parameters == nullptr) return std::nullopt;
  for (std::string_view name : names) {
    if (const Json* exact = json_get(*parameters, name)) {
      // A blank exact member does not end the search: with "key" blank and "Key" set to "abc", the
      // loop below still finds "abc".
      if (auto value = non_blank(*exact)) return value;
    }
    const std::string wanted = unicode_lower(name);
    // Json keeps its members in ascending byte order of their names.
    for (const auto& [member, value] : parameters->items()) {
      if (unicode_lower(member) != wanted) continue;
      if (auto found = non_blank(value)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> first_entry_param(const std::vector<const Json*>& entries,
                                             std::span<const std::string_view> names) {
  // Entry order outranks name order: an earlier entry holding only "voice" wins over a later one
  // holding "voice_id".
  for (const Json* entry : entries) {
    if (auto value = third_party_api_param(*entry, names)) return value;
  }
  return std::nullopt;
}

bool any_entry_key(const std::vector<const Json*>& entries) {
  for (const Json* entry : entries) {
    if (third_party_api_param(*entry, kApiKeyParams)) return true;
  }
  return false;
}

std::vector<const Json*> speech_entries(const Json& entries) {
  std::vector<const Json*> out;
  if (!entries.is_array()) return out;
  for (const Json& entry : entries) {
    if (is_doubao_speech_api(entry)) out.push_back(&entry);
  }
  return out;
}

bool is_doubao_speech_api(const Json& entry) {
  const std::string type = trimmed_lower(entry, "type");
  if (type == "asr" || type == "tts" || type == "doubao_speech") return true;
  // An explicit other type settles the matter before the name is read, so type "pexels" with a
  // name containing "voice" is not speech. A missing type reads as empty and goes on to the name.
  if (!type.empty() && type != "custom") return false;
  return contains_any(trimmed_lower(entry, "name"), {"tts", "asr", "识别", "转写", "配音", "语音", "voice"});
}

bool is_doubao_llm_api(const Json& entry) {
  const std::string type = trimmed_lower(entry, "type");
  if (type == "doubao_llm") return true;
  if (!type.empty() && type != "custom") return false;
  return contains_any(trimmed_lower(entry, "name"), {"大模型", "向量", "embedding", "vector", "llm", "ark"});
}

Json ai_services_context_from_third_party_apis(const Json& entries, std::string_view ark_origin) {
  const std::vector<const Json*> speech = speech_entries(entries);
  std::vector<const Json*> llm;
  bool pexels_key = false;
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      if (is_doubao_llm_api(entry)) llm.push_back(&entry);
      if (!pexels_key && is_pexels_api(entry) && third_party_api_param(entry, kApiKeyParams)) pexels_key = true;
    }
  }
  // Key and settings are looked up across the whole group, so the key may come from one entry and
  // the voice from another.
  const bool speech_key = any_entry_key(speech);
  const bool llm_key = any_entry_key(llm);

  Json embedding = {{"model", kEmbeddingModel}, {"provider", "volcengine"}};
  // With a user key the URL is the ARK origin plus the path, which is why the origin must not end
  // in a slash. Without one, agents are sent to the local agent API address instead.
  embedding["url"] = llm_key ? std::string(ark_origin) + "/api/v3/embeddings/multimodal"
                             : agent_api_base_url(agent_api_port()) + "/sucai/embeddings";
  Json doubao_llm = {{"api_key_source", llm_key ? "third_party_apis" : "molan_service"},
                     {"embedding", std::move(embedding)},
                     {"mode", llm_key ? "user_key" : "molan_service"}};

  // The voice, resource, rate and volume are filled in even without a key; "enabled" tells whether
  // speech can be used. Rate and volume stay text, as typed.
  Json tts = {{"default_voice_id", first_entry_param(speech, kVoiceParams).value_or(std::string(kDefaultVoice))},
              {"enabled", speech_key},
              {"resource_id", first_entry_param(speech, kTtsResourceParams).value_or(std::string(kDefaultTtsResource))},
              {"speech_rate", first_entry_param(speech, kSpeechRateParams).value_or("1.0")},
              {"volume", first_entry_param(speech, kVolumeParams).value_or("1.0")}};
  Json doubao_speech = {{"api_key_source", speech_key ? "third_party_apis" : "none"},
                        {"asr", {{"enabled", speech_key}, {"resource_id", kDefaultAsrResource}}},
                        {"configured", speech_key},
                        {"tts", std::move(tts)}};
  Json pexels = {{"api_key_source", pexels_key ? "third_party_apis" : "none"}, {"configured", pexels_key}};
  return Json{{"doubao_llm", std::move(doubao_llm)}, {"doubao_speech", std::move(doubao_speech)}, {"pexels", std::move(pexels)}};
}

}  // namespace kanvo::agent_api
