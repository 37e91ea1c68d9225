// The `ai_services` block of the agent context file: for the ARK model service, the speech
// service and the Pexels photo search, whether the user holds a key (never the key itself) and
// how agents reach the service; plus the parameter look-up and entry tests the file's speech
// section shares. Pure functions: no file, setting or network access.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::agent_api {

// Parameter names, each list tried in its order.
inline constexpr std::array<std::string_view, 3> kApiKeyParams = {"api_key", "key", "x-api-key"};
inline constexpr std::array<std::string_view, 3> kVoiceParams = {"voice_id", "speaker", "voice"};
inline constexpr std::array<std::string_view, 2> kTtsResourceParams = {"tts_resource_id", "resource_id"};
inline constexpr std::array<std::string_view, 2> kAsrResourceParams = {"asr_resource_id", "resource_id"};

inline constexpr std::string_view kDefaultAsrResource = "volc.seedasr.auc";

// The trimmed, non-blank value of the first name in order: an exact member first, then the
// members in ascending byte order whose fully lower-cased name equals the lower-cased name.
// Nothing when `entry.parameters` is no object or no name yields a value.
std::optional<std::string> third_party_api_param(const Json& entry, std::span<const std::string_view> names);

// The value of the first entry, in order, that yields one for the names; whether any entry
// yields an API key.
std::optional<std::string> first_entry_param(const std::vector<const Json*>& entries,
                                             std::span<const std::string_view> names);
bool any_entry_key(const std::vector<const Json*>& entries);

// The entries of the list that pass is_doubao_speech_api, in order (none for a non-array).
std::vector<const Json*> speech_entries(const Json& entries);

// By the trimmed, lower-cased type ("asr", "tts", "doubao_speech"), or for an empty or
// "custom" type by words in the lower-cased name.
bool is_doubao_speech_api(const Json& entry);
// By the type "doubao_llm", or for an empty or "custom" type by words in the name.
bool is_doubao_llm_api(const Json& entry);

// The block over the normalised entries (any value that is not an array counts as none).
// `ark_origin` is the ARK host setting ("https://host[:port]", no path).
Json ai_services_context_from_third_party_apis(const Json& entries, std::string_view ark_origin);

}  // namespace kanvo::agent_api
