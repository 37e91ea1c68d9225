/*
 * Tests the records that let a download be resumed and reported. response_state() picks a
 * validator from the response headers, write_resume_state() turns such a state into JSON, and
 * read_resume_state() gets it back from a file. Beside that path stand the parsers for
 * Content-Range and Retry-After, the progress record and the file digest. Malformed text gives no
 * value rather than a partly filled one, and the parser tables list many such near misses.
 */
#include "engine_bridge/download_records.h"

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::engine_bridge {
namespace {

using namespace std::chrono_literals;
using platform::HttpHeaders;

TEST(ParseContentRange, AcceptsOnlyAWellFormedByteRange) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<ContentRange> expected;
  };
  // Both ends are inclusive, so start <= end < length must hold: 999-999/1000 is the last byte,
  // 0-1000/1000 is one too many. The numbers fill 64 bits, so a length of 18446744073709551615 is
  // accepted and one more is refused. A plus sign may stand before a number; a minus sign or a
  // blank may not.
  const std::vector<Case> cases = {
      {"plain", "bytes 100-199/1000", ContentRange{100, 199, 1000}},
      {"plus signs", "bytes +0-+0/+1", ContentRange{0, 0, 1}},
      {"last byte", "bytes 999-999/1000", ContentRange{999, 999, 1000}},
      {"largest", "bytes 0-18446744073709551614/18446744073709551615",
       ContentRange{0, 18446744073709551614ull, 18446744073709551615ull}},
      {"end below start", "bytes 200-199/1000", std::nullopt},
      {"end equal to length", "bytes 0-1000/1000", std::nullopt},
      {"unknown length", "bytes 0-99/*", std::nullopt},
      {"equals sign", "bytes=0-99/1000", std::nullopt},
      {"no blank", "bytes0-99/1000", std::nullopt},
      {"upper case unit", "Bytes 0-99/1000", std::nullopt},
      {"overflow", "bytes 0-1/18446744073709551616", std::nullopt},
      {"blank inside", "bytes 0 -99/1000", std::nullopt},
      {"minus sign", "bytes -1-99/1000", std::nullopt},
      {"no slash", "bytes 0-99", std::nullopt},
      {"unsatisfied form", "bytes */1000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.text), c.expected) << c.name;
}

// A whole number is a delay in seconds; otherwise the value must be a full HTTP date, whose
// distance from now is returned. A date already past gives zero, not a negative delay.
TEST(RetryAfterDelay, ReadsSecondsAndHttpDates) {
  // 2026-12-16 04:00:00 UTC.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797393600));
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::optional<std::chrono::nanoseconds> expected;
  };
  // From 04:00:00 to 04:01:30 is 90s. Dates are checked against the calendar: 29 February exists
  // in 2028 but not in 2100, a century year that 400 does not divide. The weekday has to be
  // present, yet "Xyz" passes.
  const std::vector<Case> cases = {
      {"seconds", "120", 120s},
      {"plus", "+5", 5s},
      {"blanks around", "  7 ", 7s},
      {"zero", "0", 0s},
      {"date ahead", "Wed, 16 Dec 2026 04:01:30 GMT", 90s},
      {"weekday not examined", "Xyz, 16 Dec 2026 04:00:10 GMT", 10s},
      {"date in the past", "Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"leap day", "Tue, 29 Feb 2028 00:00:00 GMT", std::chrono::seconds(1835395200 - 1797393600)},
      {"five fields", "16 Dec 2026 04:01:30 GMT", std::nullopt},
      {"lower-case month", "Wed, 16 dec 2026 04:01:30 GMT", std::nullopt},
      {"year 1969", "Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
      {"hour 24", "Wed, 16 Dec 2026 24:00:00 GMT", std::nullopt},
      {"30th of February", "Mon, 30 Feb 2026 00:00:00 GMT", std::nullopt},
      {"29th of February 2100", "Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},
      {"not GMT", "Wed, 16 Dec 2026 04:01:30 UTC", std::nullopt},
      {"negative", "-5", std::nullopt},
      {"fraction", "1.5", std::nullopt},
      {"control byte", std::string("5\x01"), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    HttpHeaders headers = {{"X-Other", "1"}};
    // The lower-case name and the header before it show that the lookup ignores case and searches
    // the list.
    if (c.value) headers.push_back({"retry-after", *c.value});
    EXPECT_EQ(retry_after_delay(headers, now), c.expected) << c.name;
  }
}

TEST(ResumeStateFile, WritesCompactlyAndReadsStrictly) {
  // The quotes are part of the ETag and stay in the validator, hence the escapes.
  EXPECT_EQ(write_resume_state({"\"v1\"", true, 1000}), R"({"validator":"\"v1\"","use_etag":true,"total_bytes":1000})");
  EXPECT_EQ(write_resume_state({"", false, std::nullopt}), R"({"validator":"","use_etag":false,"total_bytes":null})");

  struct Case {
    std::string name;
    std::string text;
    std::optional<ResumeState> expected;
  };
  // validator and use_etag are required with their exact types, while total_bytes may be missing
  // or null. Unknown members are ignored, but a repeated member is refused, as is 5.0 where a
  // whole number is expected. A torn file reads as no state.
  const std::vector<Case> cases = {
      {"round trip", R"({"validator":"a","use_etag":true,"total_bytes":5})", ResumeState{"a", true, 5}},
      {"extra member", R"({"validator":"a","use_etag":false,"total_bytes":5,"x":[1]})", ResumeState{"a", false, 5}},
      {"total missing", R"({"validator":"a","use_etag":false})", ResumeState{"a", false, std::nullopt}},
      {"white space around", " \n{\"validator\":\"a\",\"use_etag\":true,\"total_bytes\":null}\n ", ResumeState{"a", true, std::nullopt}},
      {"no use_etag", R"({"validator":"a","total_bytes":5})", std::nullopt},
      {"no validator", R"({"use_etag":true})", std::nullopt},
      {"total as string", R"({"validator":"a","use_etag":true,"total_bytes":"5"})", std::nullopt},
      {"total negative", R"({"validator":"a","use_etag":true,"total_bytes":-5})", std::nullopt},
      {"total fraction", R"({"validator":"a","use_etag":true,"total_bytes":5.0})", std::nullopt},
      {"use_etag as number", R"({"validator":"a","use_etag":1})", std::nullopt},
      {"duplicate member", R"({"validator":"a","use_etag":true,"validator":"b"})", std::nullopt},
      {"trailing text", R"({"validator":"a","use_etag":true} x)", std::nullopt},
      {"array", R"([{"validator":"a","use_etag":true}])", std::nullopt},
      {"torn", R"({"validator":"a","use_e)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_resume_state(c.text), c.expected) << c.name;

  testing::TempDir dir;
  EXPECT_EQ(read_resume_state(dir.path() / "missing.json"), std::nullopt);
  testing::write_file(dir.path() / "s.json", write_resume_state({"x", false, 3}));
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(read_resume_state(dir.path() / "s.json"), (ResumeState{"x", false, 3}));
}

TEST(ResponseState, PrefersAStrongEtagThenLastModified) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    std::string name;
    HttpHeaders headers;
    ResumeState expected;
  };
  // A strong ETag wins over the date. A weak one, marked by W/, or one with a control byte is
  // passed over for Last-Modified, and with neither the validator is empty. An empty ETag is not
  // treated as weak: it is taken, giving an empty validator with use_etag true.
  const std::vector<Case> cases = {
      {"strong etag", {{"ETag", "\"a\""}, {"Last-Modified", date}}, {"\"a\"", true, 9}},
      {"weak etag and date", {{"etag", "W/\"a\""}, {"Last-Modified", date}}, {date, false, 9}},
      {"weak etag alone", {{"ETag", "W/\"a\""}}, {"", false, 9}},
      {"empty etag", {{"ETag", ""}, {"Last-Modified", date}}, {"", true, 9}},
      {"etag with a control byte", {{"ETag", "\"a\x7f\""}, {"Last-Modified", date}}, {date, false, 9}},
      {"date alone", {{"Last-Modified", date}}, {date, false, 9}},
      {"date not header text", {{"Last-Modified", "\xe2\x80\x8b"}}, {"", false, 9}},
      {"nothing", {}, {"", false, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(response_state(c.headers, 9), c.expected) << c.name;
  EXPECT_EQ(response_state({}, std::nullopt).total_bytes, std::nullopt);
}

TEST(HeaderText, AcceptsOnlyVisibleAsciiAndTab) {
  // A tab, a blank and ~ are accepted. The two bytes of the accented letter and the control byte 1
  // are not, and such a header reads as absent.
  const HttpHeaders headers = {{"A", "x\ty ~"}, {"B", "caf\xc3\xa9"}, {"B", "second"}, {"C", "a\x01"}};
  EXPECT_EQ(header(headers, "a"), "x\ty ~");
  EXPECT_EQ(header(headers, "B"), std::nullopt);  // the first value decides
  EXPECT_EQ(header(headers, "C"), std::nullopt);
  EXPECT_EQ(header(headers, "D"), std::nullopt);
}

TEST(DownloadProgressRecord, AlwaysCarriesAllSevenMembersInOrder) {
  // An unknown total and a missing message are written as null, not left out.
  const DownloadProgress unknown{"id", "下载 AI 运行环境", 10, std::nullopt, 1, DownloadStage::Downloading, std::nullopt};
  EXPECT_EQ(to_compact(progress_json(unknown)),
            R"({"download_id":"id","label":"下载 AI 运行环境","downloaded_bytes":10,"total_bytes":null,)"
            R"("attempt":1,"stage":"downloading","message":null})");
  const DownloadProgress failed{"id", "L", 0, 5, 3, DownloadStage::Failed, "L失败：x"};
  EXPECT_EQ(to_compact(progress_json(failed)),
            R"({"download_id":"id","label":"L","downloaded_bytes":0,"total_bytes":5,"attempt":3,"stage":"failed","message":"L失败：x"})");
  // The exact words are checked above for two stages; here the other three just need a name.
  for (const auto stage : {DownloadStage::Retrying, DownloadStage::Verifying, DownloadStage::Completed}) {
    EXPECT_FALSE(stage_name(stage).empty());
  }
}

TEST(FileDigest, StreamsTheFileAndNamesFailures) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "abc", "abc");
  // The digest is spelled out, so hash_file() is checked against SHA-256 itself; the next line
  // then checks sha256_file() against hash_file().
  EXPECT_EQ(hash_file(dir.path() / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file(dir.path() / "abc"), hash_file(dir.path() / "abc"));
  const auto missing = sha256_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "读取资源包 SHA256 失败：No such file or directory");
  EXPECT_FALSE(hash_file(dir.path()));  // a folder cannot be read
}

}  // namespace
}  // namespace kanvo::engine_bridge
