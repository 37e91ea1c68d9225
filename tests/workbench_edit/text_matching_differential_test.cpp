// The C++ matcher against a separate python3 transcription of its steps, on generated
// speech-like cases: recognised text with dropped and inserted characters, repetitive text,
// and ranges that start late or end early.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/process.h"
#include "support/temp_app_dir.h"
#include "workbench_edit/text_matching.h"

namespace kanvo::workbench_edit {
namespace {

// One generated input for both matchers. start and end count characters, and they are deliberately
// allowed to be bad: start may lie one past the speech, end may lie up to three past it, and end
// may come before start.
struct GeneratedCase {
  std::u32string speech;
  std::u32string sub;
  std::size_t start = 0;
  std::size_t end = 0;
};

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

// One random engine feeds every draw, so adding, removing or reordering a draw changes all the
// cases that follow it. The standard leaves the output of uniform_int_distribution to the library,
// so a seed may give other cases elsewhere. The comparison still holds, because both matchers get
// the same input.
class CaseGenerator {
 public:
  explicit CaseGenerator(std::uint32_t seed) : rng_(seed) {}

  GeneratedCase next(std::size_t k) {
    GeneratedCase c;
    const std::u32string_view alphabet = pick_alphabet(k);
    const std::size_t n = uniform(0, 60);
    // Drawing by index makes a character that is repeated in the alphabet proportionally more
    // likely, which is how the laughter alphabet yields long equal runs.
    for (std::size_t i = 0; i < n; ++i) c.speech.push_back(alphabet[uniform(0, alphabet.size() - 1)]);
    c.sub = subtitle_from(c.speech, alphabet);
    c.start = c.speech.empty() ? 0 : uniform(0, c.speech.size() + 1);
    // One time in five the end falls anywhere from 0 to three past the speech. Otherwise it sits
    // at the speech's end or up to two beyond it.
    c.end = uniform(0, 4) == 0 ? uniform(0, c.speech.size() + 3) : c.speech.size() + uniform(0, 2);
    // One time in four the start is drawn again near the front, so that enough ranges leave room
    // for a match.
    if (uniform(0, 3) == 0) c.start = uniform(0, c.speech.size() / 3 + 1);
    return c;
  }

 private:
  std::size_t uniform(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }

  // Case numbers are dealt out by remainder: of four cases in a row, two use ordinary speech, one
  // laughter and one the mixed set, which has numbers that are not digits and a character beyond
  // the basic plane.
  static std::u32string_view pick_alphabet(std::size_t k) {
    static constexpr std::u32string_view kSpeech = U"今天我们来聊一聊这个视频的剪辑方法大家好";
    static constexpr std::u32string_view kLaughter = U"哈哈哈哈哈哈嘿";
    static constexpr std::u32string_view kMixed = U"AB12ab½Ⅻ\U00020000你好";
    switch (k % 4) {
      case 0: case 1: return kSpeech;
      case 2: return kLaughter;
      default: return kMixed;
    }
  }

  // A stretch of the speech with some characters made absent (extra ones in the subtitle)
  // and some recognised characters missing from it (inserted in the speech).
  std::u32string subtitle_from(std::u32string_view speech, std::u32string_view alphabet) {
    // The empty test must come first, since speech.size() - 1 below would wrap around. About one
    // speech in 21 also gets an unrelated subtitle of 0 to 12 characters, which may be empty.
    if (speech.empty() || uniform(0, 20) == 0) {
      std::u32string random;
      for (std::size_t i = uniform(0, 12); i > 0; --i) random.push_back(alphabet[uniform(0, alphabet.size() - 1)]);
      return random;
    }
    const std::size_t from = uniform(0, speech.size() - 1);
    const std::size_t length = uniform(1, std::min<std::size_t>(14, speech.size() - from));
    // Up to six characters past length are taken so the subtitle can run on. With 20 characters of
    // speech, from 10 and length 7, only three remain, so the stretch has ten.
    const std::u32string_view stretch = speech.substr(from, length + std::min<std::size_t>(6, speech.size() - from - length));
    std::u32string sub;
    for (std::size_t i = 0; i < stretch.size(); ++i) {
      const std::size_t roll = uniform(0, 11);
      if (roll == 0 && i > 0) {
        // The loop's own step adds one more, so a run of one to six characters is dropped. At i =
        // 2 with a draw of 3, characters 2 to 5 go and the next one considered is 6. The first
        // character is exempt.
        i += uniform(0, 5);  // a run recognised but not in the subtitle: the matcher must skip it
        continue;
      }
      if (roll == 1) sub.push_back(alphabet[uniform(0, alphabet.size() - 1)]);  // absent from speech
      sub.push_back(stretch[i]);
      // Once length characters have been passed, each kept character ends the subtitle with a
      // chance of one in three.
      if (i + 1 >= length && uniform(0, 2) == 0) break;
    }
    return sub;
  }

  std::mt19937 rng_;
};

TEST(SubtitleCharMatcherDifferential, AgreesWithTheStepByStepTranscription) {
  CaseGenerator generator(20240611);
  std::vector<GeneratedCase> cases;
  for (std::size_t k = 0; k < 400; ++k) cases.push_back(generator.next(k));

  Json input = Json::array();
  for (const GeneratedCase& c : cases) {
    // Texts travel as UTF-8, but the range stays in characters, which is also how Python indexes
    // its strings.
    input.push_back({{"chars", utf8(c.speech)}, {"sub", utf8(c.sub)}, {"start", c.start}, {"end", c.end}});
  }
  kanvo::testing::TempDir dir;
  const auto cases_file = dir.path() / "cases.json";
  testing::write_file(cases_file, input.dump());

  const auto outcome = platform::run_process({
      .program = "python3",
      .args = {(std::filesystem::path(KANVO_SOURCE_DIR) / "tests/support/subtitle_matcher.py").string(),
               cases_file.string()},
      .time_limit = std::chrono::seconds(60),
  });
  // A failure to launch and an unsuccessful run are told apart, so the message is either the
  // launch error or the script's own stderr.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  ASSERT_TRUE(outcome->succeeded()) << outcome->stderr_bytes;
  const auto expected = parse_json(outcome->stdout_bytes);
  ASSERT_TRUE(expected.has_value()) << expected.error();
  // Results are paired with cases by position below, so the counts must agree before indexing.
  ASSERT_EQ(expected->size(), cases.size());

  std::size_t matched = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const GeneratedCase& c = cases[i];
    std::vector<VideoTemplateCharTime> chars;
    // Only the character is set, since times play no part in the comparison.
    for (const char32_t ch : c.speech) chars.push_back({.ch = ch});
    const auto got = video_template_match_subtitle_chars_in_range(chars, c.sub, c.start, c.end);
    const Json& want = (*expected)[i];
    // No match becomes null and a match becomes [first, last], the form in which the script's
    // answers are compared.
    const Json mine = got ? Json::array({got->first, got->last}) : Json(nullptr);
    EXPECT_EQ(mine, want) << "case " << i << ": speech " << utf8(c.speech) << ", subtitle " << utf8(c.sub)
                          << ", range " << c.start << ".." << c.end;
    if (got) ++matched;
  }
  // The generated cases must exercise both outcomes, or the comparison proves little.
  EXPECT_GT(matched, cases.size() / 4);
  EXPECT_LT(matched, cases.size());
}

}  // namespace
}  // namespace kanvo::workbench_edit
