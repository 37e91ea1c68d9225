// The AI services block of the agent context file and the parameter look-up and entry tests
// that the file's speech section shares.
#include "agent_api/ai_services.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"

namespace kanvo::agent_api {
namespace {

using testing::inline_json;

// These tables check how a list of third-party API entries becomes the services block, and the two
// helpers beneath that result: the parameter look-up and the speech and model tests. Entries are
// written as JSON text and parsed in the loops. Expected blocks come from block_with, so a case
// states only what differs from the block for an empty list. This host is passed in as the model
// service's base, and its port shows up in the embedding address once a model key is present.
constexpr std::string_view kArk = "https://ark.test:8443";

// The block for an empty list, with `changes` merged in (members at any depth).
Json block_with(std::string_view changes) {
  // With no usable entry the model service still has a mode and a local embedding address, while
  // speech and Pexels are off with source "none". A new default in the block has to be added here,
  // or every case fails.
  Json block = inline_json(R"({
    "doubao_llm":{"api_key_source":"molan_service","embedding":{"model":"doubao-embedding-vision-251215",
      "provider":"volcengine","url":"http://127.0.0.1:17651/sucai/embeddings"},"mode":"molan_service"},
    "doubao_speech":{"api_key_source":"none","asr":{"enabled":false,"resource_id":"volc.seedasr.auc"},
      "configured":false,"tts":{"default_voice_id":"zh_female_vv_uranus_bigtts","enabled":false,
      "resource_id":"seed-tts-2.0","speech_rate":"1.0","volume":"1.0"}},
    "pexels":{"api_key_source":"none","configured":false}})");
  // A merge patch descends into objects: changing tts.default_voice_id to "s1" leaves speech_rate
  // at "1.0". A null in `changes` would remove the member instead of setting it to null.
  block.merge_patch(inline_json(changes));
  return block;
}

// `entries` is the JSON text of the API list and `changes` the patch on the default block, so "{}"
// expects the defaults untouched.
struct BlockCase {
  std::string name;
  std::string entries;
  std::string changes;
};

// Keys and settings are gathered separately. A key in one speech entry enables both tts and asr,
// whatever its type, while voice, rate, volume and resource_id are taken even from entries without
// a key. With "k1" in the first entry and rate "1.5" in the second, the block is configured and
// speaks at 1.5.
TEST(AiServicesBlockTest, SaysWhichServicesHoldAKeyAndHowToReachThem) {
  // "Dark Voice" is a custom entry, so its name decides: it contains "ark" for the model and
  // "voice" for speech, and one key serves both. The type doubao_speech settles the matter before
  // the name "my llm" is looked at. Pexels differs: its name counts beside another type such as
  // "photos", and its type is not trimmed, so " pexels" does not match.
  const std::vector<BlockCase> cases = {
      {"empty list", "[]", "{}"},
      {"not a list", R"({"type":"tts"})", "{}"},
      {"capital SPEAKER with a padded value",
       R"([{"type":"tts","name":"配音","parameters":{"SPEAKER":"  zh_male_a  "}}])",
       R"({"doubao_speech":{"tts":{"default_voice_id":"zh_male_a"}}})"},
      {"blank voice_id beside speaker", R"([{"type":"tts","name":"x","parameters":{"voice_id":" ","speaker":"s1"}}])",
       R"({"doubao_speech":{"tts":{"default_voice_id":"s1"}}})"},
      {"a keyless speech entry still gives its settings",
       R"([{"type":"doubao_speech","name":"x","parameters":{"voice":"v","speech_rate":"1.2","volume":"0.8",
          "resource_id":"r"}}])",
       R"({"doubao_speech":{"tts":{"default_voice_id":"v","speech_rate":"1.2","volume":"0.8","resource_id":"r"}}})"},
      {"the rate of the second entry",
       R"([{"type":"tts","name":"a","parameters":{"api_key":"k1"}},
           {"type":"asr","name":"b","parameters":{"speech_rate":"1.5"}}])",
       R"({"doubao_speech":{"api_key_source":"third_party_apis","asr":{"enabled":true},"configured":true,
           "tts":{"enabled":true,"speech_rate":"1.5"}}})"},
      {"speech type named llm is no LLM entry",
       R"([{"type":"doubao_speech","name":"my llm","parameters":{"key":"k"}}])",
       R"({"doubao_speech":{"api_key_source":"third_party_apis","asr":{"enabled":true},"configured":true,
           "tts":{"enabled":true}}})"},
      {"custom Dark Voice counts twice", R"([{"type":"custom","name":"Dark Voice","parameters":{"x-api-key":"k"}}])",
       R"({"doubao_llm":{"api_key_source":"third_party_apis","embedding":{"url":"https://ark.test:8443/api/v3/embeddings/multimodal"},
           "mode":"user_key"},
           "doubao_speech":{"api_key_source":"third_party_apis","asr":{"enabled":true},"configured":true,
           "tts":{"enabled":true}}})"},
      {"another type named Pexels with a key", R"([{"type":"photos","name":"My PEXELS","parameters":{"api_key":"p"}}])",
       R"({"pexels":{"api_key_source":"third_party_apis","configured":true}})"},
      {"a padded pexels type is not Pexels", R"([{"type":" pexels","name":"photos","parameters":{"api_key":"p"}}])",
       "{}"},
      {"a Pexels entry without key does not end the walk",
       R"([{"type":"pexels","name":"a","parameters":{}},{"type":"Pexels","name":"b","parameters":{"key":"p"}}])",
       R"({"pexels":{"api_key_source":"third_party_apis","configured":true}})"},
      {"parameters as an array give nothing",
       R"([{"type":"doubao_llm","name":"ark","parameters":[{"key":"api_key","value":"k"}]}])", "{}"},
      {"an untyped entry is judged by its name",
       R"([{"name":"豆包大模型","parameters":{"api_key":"k"}},{"name":"语音识别","parameters":{"voice_id":"v2"}}])",
       R"({"doubao_llm":{"api_key_source":"third_party_apis","embedding":{"url":"https://ark.test:8443/api/v3/embeddings/multimodal"},
           "mode":"user_key"},"doubao_speech":{"tts":{"default_voice_id":"v2"}}})"},
      {"other types are neither", R"([{"type":"openai","name":"tts llm","parameters":{"api_key":"k"}}])", "{}"},
  };
  // The whole block is compared, so each case also shows that its entries leave the other services
  // alone.
  for (const auto& c : cases) {
    EXPECT_EQ(ai_services_context_from_third_party_apis(inline_json(c.entries), kArk), block_with(c.changes))
        << c.name;
  }
}

// Each service gets a key under a different parameter name, so all three take the path where a key
// is present. The tts entry has a voice_id as well: its settings are copied into the block, its
// key must not be.
TEST(AiServicesBlockTest, NeverHoldsAKey) {
  const Json entries = inline_json(R"([
    {"type":"doubao_llm","name":"ark","parameters":{"api_key":"SECRET-llm-1"}},
    {"type":"tts","name":"tts","parameters":{"key":"SECRET-tts-2","voice_id":"v"}},
    {"type":"pexels","name":"p","parameters":{"x-api-key":"SECRET-px-3"}}])");
  // Searching the serialized block covers every member at any depth, including ones added later.
  const std::string text = to_compact(ai_services_context_from_third_party_apis(entries, kArk));
  for (const char* key : {"SECRET-llm-1", "SECRET-tts-2", "SECRET-px-3"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
}

// `names` is ordered by preference. An `expected` of std::nullopt means that no usable value was
// found, as for the number 5 or for parameters given as an array.
struct ParamCase {
  std::string name;
  std::string entry;
  std::vector<std::string_view> names;
  std::optional<std::string> expected;
};

// The look-up tries the wanted names in the order given, not in the order of the JSON members:
// with voice_id absent, speaker wins over voice. Values are trimmed, so " k " gives "k", and a
// blank one counts as absent.
TEST(ThirdPartyApiParamTest, PrefersAnExactNameThenAnyLetterCase) {
  // Upper-case letters sort before lower-case ones in bytes, so "Key" is tried before "kEY" and
  // gives "first". "KEY" also sorts before "kEy", but its blank value is passed over and "v" is
  // returned. The Kelvin sign U+212A lower-cases to a plain k in Unicode only; ASCII lower-casing
  // would miss it.
  const std::vector<ParamCase> cases = {
      {"exact", R"({"parameters":{"key":" k "}})", {"key"}, "k"},
      {"Kelvin sign only full lower-casing matches", R"({"parameters":{"\u212AEY":"kelvin"}})", {"key"}, "kelvin"},
      {"exact beats a case variant", R"({"parameters":{"KEY":"upper","key":"exact"}})", {"key"}, "exact"},
      {"variants in ascending byte order", R"({"parameters":{"kEY":"second","Key":"first"}})", {"key"}, "first"},
      {"a blank variant does not hide a later one", R"({"parameters":{"KEY":" ","kEy":"v"}})", {"key"}, "v"},
      {"names in their order", R"({"parameters":{"voice":"c","speaker":"b"}})", {"voice_id", "speaker", "voice"}, "b"},
      {"not a string", R"({"parameters":{"key":5}})", {"key"}, std::nullopt},
      {"no parameters object", R"({"parameters":[{"key":"key","value":"v"}]})", {"key"}, std::nullopt},
      {"entry not an object", R"("key")", {"key"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(third_party_api_param(inline_json(c.entry), c.names), c.expected) << c.name;
  }
}

// The type is trimmed and compared without regard to case. A known type decides alone; the name is
// consulted when the type is missing, custom or not a string. Some other type, such as "other",
// makes the entry neither, even when its name is "voice llm".
TEST(ThirdPartyApiParamTest, TellsSpeechAndModelEntries) {
  // Two separate flags, since an entry can be both or neither.
  struct EntryCase {
    std::string entry;
    bool speech;
    bool llm;
  };
  // "ASR" named "ark" stays speech only, because its type has already decided. "Embedding 转写" has
  // a word for each kind in its name and is both. The type 5 is not a string, so the name 识别 makes
  // that entry speech.
  const std::vector<EntryCase> cases = {
      {R"({"type":" TTS "})", true, false},
      {R"({"type":"ASR","name":"ark"})", true, false},
      {R"({"type":"Doubao_LLM","name":"voice"})", false, true},
      {R"({"type":"","name":"Embedding 转写"})", true, true},
      {R"({"name":"Vector"})", false, true},
      {R"({"type":"custom","name":"配音"})", true, false},
      {R"({"type":"custom","name":"plain"})", false, false},
      {R"({"type":5,"name":"识别"})", true, false},
      {R"({"type":"other","name":"voice llm"})", false, false},
  };
  for (const auto& c : cases) {
    // Both tests run on the same entry, so a word that wrongly starts to match the other kind
    // fails here as well.
    EXPECT_EQ(is_doubao_speech_api(inline_json(c.entry)), c.speech) << c.entry;
    EXPECT_EQ(is_doubao_llm_api(inline_json(c.entry)), c.llm) << c.entry;
  }
}

}  // namespace
}  // namespace kanvo::agent_api
