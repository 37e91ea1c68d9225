/*
 * Runs downloads against a test HTTP server that fails on request, and checks the finished file,
 * the requests received, the progress records and the pauses between attempts. A test serves the
 * body, injects faults that the following requests use up one by one, and then downloads. The
 * part, resume and finished files are named after the address, so a test can plant them beforehand
 * or look for them afterwards. The fixture's sleep hook notes each pause without waiting. Folder,
 * sink, pauses and request log carry over within a test, so loops reset what they check or count
 * from an earlier value.
 */
#include "engine_bridge/resource_download.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/text.h"
#include "support/http_server/http_server.h"
#include "support/temp_app_dir.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace faults = testing::faults;
using testing::HttpServer;
using testing::ServedFile;

// Every failure text starts with this label, so the expected messages below contain it literally.
constexpr std::string_view kLabel = "下载测试包";

// Keeps every progress record in the order sent. The mutex is needed because a download may run on
// another thread while the test reads. The filters work on the copy that records() returns and
// take no lock themselves; locking around that call would deadlock, as std::mutex is not
// recursive.
class RecordingSink final : public ProgressSink {
 public:
  void send(const DownloadProgress& progress) override {
    std::lock_guard lock(mutex_);
    records_.push_back(progress);
  }
  std::vector<DownloadProgress> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  // Merges neighbouring records of the same stage: Downloading, Downloading, Verifying becomes
  // Downloading, Verifying. A stage that comes back after another one is listed again, so a retry
  // stays visible.
  std::vector<DownloadStage> stages() const {
    std::vector<DownloadStage> out;
    for (const auto& r : records()) {
      if (out.empty() || out.back() != r.stage) out.push_back(r.stage);
    }
    return out;
  }
  std::vector<DownloadProgress> of_attempt(std::uint32_t attempt) const {
    std::vector<DownloadProgress> out;
    for (const auto& r : records()) {
      if (r.attempt == attempt) out.push_back(r);
    }
    return out;
  }
  std::vector<DownloadProgress> of(DownloadStage stage) const {
    std::vector<DownloadProgress> out;
    for (const auto& r : records()) {
      if (r.stage == stage) out.push_back(r);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DownloadProgress> records_;
};

// Gives the same bytes on every run. The unsigned product wraps at 32 bits by definition, and the
// top byte is used because the low bits of such a generator repeat quickly. The start value is
// fixed, so a smaller body is a prefix of a larger one: two bodies of different size differ in
// length only.
std::string make_body(std::size_t size) {
  std::string body(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : body) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return body;
}

using Stage = DownloadStage;

class ResourceDownloadTest : public testing::TempAppDirTest {
 protected:
  // Large enough to be cut in the middle: a drop after half leaves 1,500,000 bytes, and the valid
  // offsets end at 2,999,999.
  static constexpr std::size_t kSize = 3'000'000;

  void SetUp() override {
    TempAppDirTest::SetUp();
    body = make_body(kSize);
    digest = sha256_hex(body);
    folder = root() / "downloads" / "nested";
    // Pauses are stored, not slept, so a case that asks for a minute finishes at once and its
    // exact length can still be compared.
    settings.sleep = [this](std::chrono::nanoseconds pause) { pauses.push_back(pause); };
    settings.proxies = platform::ProxySettings{};
    // A fixed clock makes Retry-After dates repeatable: the date in the header is measured against
    // this moment and not against the day of the test run.
    settings.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797393600)); };
  }

  // The default is a strong ETag and no date, which allows resuming. The body is copied into the
  // served file, so the member stays usable for comparison.
  void serve(std::optional<std::string> etag = "\"v1\"", std::optional<std::string> last_modified = std::nullopt) {
    server.serve_file("/pkg.zip", ServedFile{.body = body, .etag = std::move(etag), .last_modified = std::move(last_modified)});
  }

  // A missing digest means that the content is not verified, which also changes when a partial
  // file may be finished. The digest is passed as a view, so its text must outlive the call.
  Result<fs::path> download(std::optional<std::string_view> sha = std::nullopt, std::string_view path = "/pkg.zip") {
    return download_inner(server.url(path), kLabel, sha, folder, sink, settings);
  }

  std::string id(std::string_view path = "/pkg.zip") const { return download_id(server.url(path)); }
  // The part file holds the bytes received so far, and the resume file holds the validator and
  // length that belong to them. After a success neither may be left beside the .zip.
  fs::path part() const { return folder / (id() + ".part"); }
  fs::path resume() const { return folder / (id() + ".resume.json"); }
  fs::path target() const { return folder / (id() + ".zip"); }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A folder listing has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> retry_messages() const {
    std::vector<std::string> out;
    // A retry record without a message turns into "<null>", so it shows up as a difference and not
    // as a crash.
    for (const auto& r : sink.of(Stage::Retrying)) out.push_back(r.message.value_or("<null>"));
    return out;
  }

  HttpServer server;
  RecordingSink sink;
  DownloadSettings settings;
  std::vector<std::chrono::nanoseconds> pauses;
  std::string body;
  std::string digest;
  fs::path folder;
};

TEST_F(ResourceDownloadTest, FullDownloadLeavesOnlyTheFinishedFile) {
  serve();
  auto path = download(digest);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, target());
  EXPECT_EQ(testing::read_file(*path), body);
  EXPECT_EQ(folder_names(), std::vector<std::string>{id() + ".zip"});
  EXPECT_EQ(sink.stages(), (std::vector<Stage>{Stage::Downloading, Stage::Verifying, Stage::Completed}));

  const auto records = sink.records();
  // Two records open the download, at least one reports received bytes, and Verifying and
  // Completed close it, which makes five the smallest number.
  ASSERT_GE(records.size(), 5u);
  // The first record is sent before the server has answered, so the total is still unknown. The
  // second repeats 0 bytes but carries the length from the response head.
  EXPECT_EQ(records[0], (DownloadProgress{id(), std::string(kLabel), 0, std::nullopt, 1, Stage::Downloading, std::nullopt}));
  EXPECT_EQ(records[1], (DownloadProgress{id(), std::string(kLabel), 0, kSize, 1, Stage::Downloading, std::nullopt}));
  // The last Downloading record must report the full size, so a page shows 100 percent before
  // verification begins.
  EXPECT_EQ(records[records.size() - 3].downloaded_bytes, kSize);
  EXPECT_EQ(records[records.size() - 2], (DownloadProgress{id(), std::string(kLabel), kSize, kSize, 1, Stage::Verifying, std::nullopt}));
  EXPECT_EQ(records.back(), (DownloadProgress{id(), std::string(kLabel), kSize, kSize, 1, Stage::Completed, std::nullopt}));
  EXPECT_EQ(id(), sha256_hex(server.url("/pkg.zip")));

  const auto requests = server.requests("/pkg.zip");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // A compressed answer would make the byte counts and range offsets disagree with the stored
  // file.
  EXPECT_EQ(*requests[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(requests[0].header("Range"), nullptr);
  EXPECT_EQ(requests[0].header("If-Range"), nullptr);
}

TEST_F(ResourceDownloadTest, ResumesADroppedTransferWithRangeAndIfRange) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    std::string name;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    bool with_digest;
    std::string if_range;
  };
  // The first case offers both validators and expects the ETag to be used. The date takes its
  // place only in the last case, where no ETag is served.
  const std::vector<Case> cases = {
      {"etag with digest", "\"v1\"", date, true, "\"v1\""},
      {"etag without digest", "\"v1\"", std::nullopt, false, "\"v1\""},
      {"date with digest", std::nullopt, date, true, date},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    server.serve_file("/pkg.zip", ServedFile{.body = body, .etag = c.etag, .last_modified = c.last_modified});
    // One fault covers one request, so the first transfer breaks after 1,500,000 bytes and the
    // second is served normally.
    server.inject("/pkg.zip", {faults::drop_after(kSize / 2)});
    // The server's log grows over all cases, so the requests of this case are counted as a
    // difference.
    const auto before = server.requests("/pkg.zip").size();
    sink.clear();
    pauses.clear();
    auto path = download(c.with_digest ? std::optional<std::string_view>(digest) : std::nullopt);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(testing::read_file(*path), body);
    EXPECT_EQ(folder_names(), std::vector<std::string>{id() + ".zip"});

    const auto requests = server.requests("/pkg.zip");
    ASSERT_EQ(requests.size() - before, 2u);
    // Offsets start at 0, so with 1,500,000 bytes on disk the next missing byte is number
    // 1,500,000 and the header reads bytes=1500000-.
    EXPECT_EQ(*requests.back().header("Range"), fmt::format("bytes={}-", kSize / 2));
    EXPECT_EQ(*requests.back().header("If-Range"), c.if_range);
    EXPECT_EQ(retry_messages(), std::vector<std::string>{"接收文件中断，保留进度后重试；0.5 秒后重试（第 2/3 次）"});
    EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>{500ms});
    const auto retrying = sink.of(Stage::Retrying);
    EXPECT_EQ(retrying[0].downloaded_bytes, kSize / 2);
    // The retry record drops the total although the length is already known; the first record of
    // attempt 2 brings it back.
    EXPECT_EQ(retrying[0].total_bytes, std::nullopt);
    // Attempt 2 starts at the resume offset with the stored length.
    const auto second = sink.of_attempt(2);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].downloaded_bytes, kSize / 2);
    EXPECT_EQ(second[0].total_bytes, kSize);
  }
}

TEST_F(ResourceDownloadTest, RestartsFromZeroWhenARangedRequestGetsTheWholeFile) {
  serve();
  // The second fault meets the resumed request and answers it with the complete file. Appending
  // that to the part would give 4,500,000 bytes, so the part has to be emptied first.
  server.inject("/pkg.zip", {faults::drop_after(kSize / 2), faults::ignore_range()});
  auto path = download(digest);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::read_file(*path), body);
  const auto requests = server.requests("/pkg.zip");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].header("Range"), nullptr);
  // After the head of the 200 answer, progress starts again at 0.
  const auto second = sink.of_attempt(2);
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0].downloaded_bytes, kSize / 2);
  EXPECT_EQ(second[1].downloaded_bytes, 0u);
  EXPECT_EQ(second[1].total_bytes, kSize);
}

TEST_F(ResourceDownloadTest, FinishesWithoutABodyWhenTheServerSaysThePartIsWhole) {
  serve();
  fs::create_directories(folder);
  // Plants the state of an earlier run that received every byte but did not finish. The request
  // then starts at offset 3,000,000, one past the last byte, which no server can satisfy; the
  // given digest is what allows the part to be accepted.
  testing::write_file(part(), body);
  testing::write_file(resume(), write_resume_state({"\"v1\"", true, kSize}));
  auto path = download(digest);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::read_file(*path), body);
  EXPECT_EQ(*server.requests("/pkg.zip")[0].header("Range"), fmt::format("bytes={}-", kSize));
  EXPECT_EQ(sink.stages(), (std::vector<Stage>{Stage::Downloading, Stage::Verifying, Stage::Completed}));
  // One record fewer at the start than in a normal download: there is no body to announce, so
  // Verifying follows the first record directly.
  EXPECT_EQ(sink.records().size(), 3u);
  EXPECT_EQ(folder_names(), std::vector<std::string>{id() + ".zip"});

  // Without a digest the same answer cannot be trusted: reset and download again.
  fs::remove_all(folder);
  fs::create_directories(folder);
  testing::write_file(part(), body);
  testing::write_file(resume(), write_resume_state({"\"v1\"", true, kSize}));
  sink.clear();
  path = download();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::read_file(*path), body);
  EXPECT_EQ(retry_messages(), std::vector<std::string>{"服务器无法续传此文件，将重新下载；0.5 秒后重试（第 2/3 次）"});
}

TEST_F(ResourceDownloadTest, ResetsWhenTheFileChangedOnTheServer) {
  serve();
  // A 206 whose ETag no longer matches, then a server that honours If-Range and sends it whole.
  server.inject("/pkg.zip", {faults::drop_after(kSize / 2), faults::set_header("ETag", "\"v2\"")});
  auto path = download(digest);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::read_file(*path), body);
  EXPECT_EQ(retry_messages(), (std::vector<std::string>{"接收文件中断，保留进度后重试；0.5 秒后重试（第 2/3 次）",
                                                        "服务器文件或续传区间已变化，将重新下载；1.5 秒后重试（第 3/3 次）"}));
  const auto requests = server.requests("/pkg.zip");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("Range"), nullptr);

  // A file replaced on the server: If-Range no longer matches, so the answer is the new file.
  const std::string replaced = make_body(kSize / 3);
  fs::remove_all(folder);
  server.serve_file("/pkg.zip", ServedFile{.body = body, .etag = "\"v1\""});
  server.inject("/pkg.zip", {faults::drop_after(kSize / 2)});
  sink.clear();
  // No digest is passed because the content changes on purpose during the download.
  auto first = download_inner(server.url("/pkg.zip"), kLabel, std::nullopt, folder, sink, [&] {
    // Copies the settings and replaces only the pause. The pause lies between attempt 1 and
    // attempt 2, so swapping the served file there lets the first attempt see the old file and the
    // second the new one.
    DownloadSettings s = settings;
    s.sleep = [&](std::chrono::nanoseconds) {
      server.serve_file("/pkg.zip", ServedFile{.body = replaced, .etag = "\"v2\""});
    };
    return s;
  }());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(testing::read_file(*first), replaced);
  // The resumed request still names the old validator. It no longer matches, so the server sends
  // the whole new file and not a range of it.
  EXPECT_EQ(*server.requests("/pkg.zip").back().header("If-Range"), "\"v1\"");
}

TEST_F(ResourceDownloadTest, NeverResumesWithoutAStrongValidator) {
  // The W/ prefix marks a weak ETag, which does not promise identical bytes and which HTTP does
  // not allow in If-Range. The half already received is dropped and the second request asks for
  // everything.
  serve("W/\"weak\"");
  server.inject("/pkg.zip", {faults::drop_after(kSize / 2)});
  auto path = download(digest);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::read_file(*path), body);
  const auto requests = server.requests("/pkg.zip");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), nullptr);
  EXPECT_EQ(requests[1].header("If-Range"), nullptr);
}

// Failures that end an attempt, and how many attempts and which records follow.
TEST_F(ResourceDownloadTest, HandlesEachFailureAsItsKindRequires) {
  // The table fixes the kind of each failure: final, retried with the part kept, or retried from
  // zero. The retry texts and pauses have one entry for each repeated attempt, so empty lists mean
  // a single attempt.
  struct Case {
    std::string name;
    std::vector<testing::Fault> faults;
    bool with_digest;
    std::string expected_error;  // empty: the download succeeds
    std::vector<std::string> retries;
    std::vector<std::chrono::nanoseconds> pauses;
  };
  // It has the right length and only hex digits, so it passes the format check and fails only
  // against the downloaded content.
  const std::string wrong_digest(64, 'a');
  // The default pauses are 0.5 s and then 1.5 s. Retry-After overrides them: 120 s is cut to 60, a
  // past date gives 0, and a date with hour 24 is invalid and falls back to 0.5. The bad
  // Content-Range has the right numbers but an equals sign where a blank belongs, so it cannot be
  // read. Cases that start with a drop after 1000 bytes need it to make the second request a
  // ranged one.
  const std::vector<Case> cases = {
      {"404 is final", {faults::status(404)}, true, "下载测试包失败：服务器返回 HTTP 404 Not Found", {}, {}},
      {"204 is final", {faults::status(204)}, true, "下载测试包失败：服务器未返回可下载文件：HTTP 204 No Content", {}, {}},
      {"503 asks for 120 s, paused 60 s",
       {faults::status(503, {{"Retry-After", "120"}})}, true, "",
       {"服务器返回 HTTP 503 Service Unavailable；60.0 秒后重试（第 2/3 次）"}, {60s}},
      {"429 with a past date retries at once",
       {faults::status(429, {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}})}, true, "",
       {"服务器返回 HTTP 429 Too Many Requests；0.0 秒后重试（第 2/3 次）"}, {0s}},
      {"408 with an hour of 24 uses the default pause",
       {faults::status(408, {{"Retry-After", "Wed, 16 Dec 2026 24:00:00 GMT"}})}, true, "",
       {"服务器返回 HTTP 408 Request Timeout；0.5 秒后重试（第 2/3 次）"}, {500ms}},
      {"bad content range", {faults::drop_after(1000), faults::set_header("Content-Range", "bytes=1000-2999999/3000000")}, true, "",
       {"接收文件中断，保留进度后重试；0.5 秒后重试（第 2/3 次）", "服务器续传区间无效，将重新下载；1.5 秒后重试（第 3/3 次）"},
       {500ms, 1500ms}},
      {"more bytes than the range announced", {faults::drop_after(1000), faults::long_body("extra")}, true, "",
       {"接收文件中断，保留进度后重试；0.5 秒后重试（第 2/3 次）", "服务器响应长度异常，将重新下载；1.5 秒后重试（第 3/3 次）"},
       {500ms, 1500ms}},
      {"fewer bytes than the range announced", {faults::drop_after(1000), faults::short_body(10)}, true, "",
       {"接收文件中断，保留进度后重试；0.5 秒后重试（第 2/3 次）", "下载响应不完整，保留进度后重试；1.5 秒后重试（第 3/3 次）"},
       {500ms, 1500ms}},
      {"body cut short without a length is caught by the digest", {faults::short_body(10)}, true, "",
       {"下载包 SHA256 校验不一致，将重新下载；0.5 秒后重试（第 2/3 次）"}, {500ms}},
      {"empty body never completes",
       {faults::replace_body(""), faults::replace_body(""), faults::replace_body("")}, false,
       "下载测试包失败：下载文件未完整接收，保留进度后重试",
       {"下载文件未完整接收，保留进度后重试；0.5 秒后重试（第 2/3 次）", "下载文件未完整接收，保留进度后重试；1.5 秒后重试（第 3/3 次）"},
       {500ms, 1500ms}},
      {"digest mismatch three times", {}, false, "下载测试包失败：下载包 SHA256 校验不一致，将重新下载",
       {"下载包 SHA256 校验不一致，将重新下载；0.5 秒后重试（第 2/3 次）", "下载包 SHA256 校验不一致，将重新下载；1.5 秒后重试（第 3/3 次）"},
       {500ms, 1500ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A finished file left from the previous case would match the digest and be reused without a
    // request, and the injected faults would never be met.
    fs::remove_all(folder);
    sink.clear();
    pauses.clear();
    server.serve_file("/pkg.zip", ServedFile{.body = body, .etag = "\"v1\""});
    server.inject("/pkg.zip", c.faults);
    // The case is recognised by the beginning of its name. Under another name it would run without
    // a digest, because its with_digest is false, and would succeed.
    const bool mismatch = c.name.starts_with("digest mismatch");
    const std::string& sha = mismatch ? wrong_digest : digest;
    auto result = download((c.with_digest || mismatch) ? std::optional<std::string_view>(sha) : std::nullopt);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(testing::read_file(*result), body);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected_error);
      const auto failed = sink.of(Stage::Failed);
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].message, c.expected_error);
      // Each retry record announces one more attempt: no retries means the failure came on attempt
      // 1, two retries mean attempt 3.
      EXPECT_EQ(failed[0].attempt, c.retries.size() + 1);
      EXPECT_EQ(failed[0].total_bytes, std::nullopt);
      EXPECT_EQ(sink.records().back().stage, Stage::Failed);
    }
    EXPECT_EQ(retry_messages(), c.retries);
    EXPECT_EQ(pauses, c.pauses);
    if (mismatch) {
      // Content that failed the digest must not stay behind, or a later download could continue
      // from wrong bytes.
      EXPECT_FALSE(fs::exists(part()));
    }
  }
}

TEST_F(ResourceDownloadTest, GivesUpAfterThreeTimeouts) {
  // No file is served here. Each of the three attempts uses up one silent fault, so a fourth
  // request would get a different answer.
  server.inject("/pkg.zip", {faults::silent(), faults::silent(), faults::silent()});
  // Each attempt waits this long in real time, and the pauses are only recorded, so the test takes
  // about 0.3 s and not several seconds.
  settings.request_timeout = 100ms;
  auto result = download(digest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "下载测试包失败：连接服务器超时");
  EXPECT_EQ(retry_messages(), (std::vector<std::string>{"连接服务器超时；0.5 秒后重试（第 2/3 次）", "连接服务器超时；1.5 秒后重试（第 3/3 次）"}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{500ms, 1500ms}));
  const auto failed = sink.of(Stage::Failed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].attempt, 3u);
  EXPECT_EQ(failed[0].downloaded_bytes, 0u);
}

TEST_F(ResourceDownloadTest, DoesNotRetryRequestsThatCannotSucceed) {
  server.redirect("/loop", "/loop");
  struct Case {
    std::string name;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"not a url", "::not a url::"},
      {"redirect loop", server.url("/loop")},
      {"redirect to plain http elsewhere", server.url("/away")},
  };
  // The table above holds only the address, so this redirect may be set up after it, as long as
  // that is before the loop.
  server.redirect("/away", "http://example.invalid/pkg.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    auto result = download_inner(c.url, kLabel, std::nullopt, folder, sink, settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "下载测试包失败：连接服务器失败");
    // No Retrying stage appears: repeating a malformed address or a refused redirect would give
    // the same result, so the first attempt is the last.
    EXPECT_EQ(sink.stages(), (std::vector<Stage>{Stage::Downloading, Stage::Failed}));
    EXPECT_EQ(sink.records().size(), 2u);
  }
}

TEST_F(ResourceDownloadTest, ChecksTheDigestFormatBeforeCreatingAnything) {
  serve();
  struct Case {
    std::string name;
    std::string sha;
    bool accepted;
  };
  // The second text has 64 characters but ends in a letter that is not a hex digit. Blanks around
  // the digest are removed and letter case is ignored, while a blank inside is an error. A text of
  // blanks alone counts as no digest and not as a wrong one.
  const std::vector<Case> cases = {
      {"63 digits", std::string(63, 'a'), false},
      {"a g", std::string(63, 'a') + "g", false},
      {"65 digits", std::string(65, 'a'), false},
      {"inner blank", std::string(32, 'a') + " " + std::string(32, 'a'), false},
      {"blank only is absent", "   ", true},
      {"upper case with blanks", "  " + ascii_upper(digest) + "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the parent as well, so the check below also notices if only the outer folder was
    // created.
    fs::remove_all(root() / "downloads");
    sink.clear();
    auto result = download(c.sha);
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "下载测试包失败：SHA256 配置格式错误");
      EXPECT_FALSE(fs::exists(root() / "downloads"));
      // A rejected digest is reported through the return value alone; not even a Failed record is
      // sent.
      EXPECT_TRUE(sink.records().empty());
    }
  }
}

TEST_F(ResourceDownloadTest, RefusesASecondDownloadOfTheSameTarget) {
  serve();
  // The server holds back its answer to the first request until this promise is fulfilled, which
  // keeps that download running for as long as the test needs.
  std::promise<void> release;
  server.inject("/pkg.zip", {faults::wait_for(release.get_future().share())});
  std::optional<Result<fs::path>> first;
  RecordingSink first_sink;
  // The first download has its own sink, so anything in the fixture's sink comes from the refused
  // calls. When its request shows up at the server it is under way, and the next call cannot
  // overtake it.
  std::thread runner([&] { first = download_inner(server.url("/pkg.zip"), kLabel, digest, folder, first_sink, settings); });
  while (server.requests("/pkg.zip").empty()) std::this_thread::sleep_for(1ms);

  auto second = download(digest);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "下载测试包正在进行，请等待当前下载完成。");
  EXPECT_TRUE(sink.records().empty());
  // The same target through another spelling of the folder is the same download.
  auto respelled = download_inner(server.url("/pkg.zip"), kLabel, digest, folder / ".." / "nested", sink, settings);
  ASSERT_FALSE(respelled);
  // The folder nested/../nested leads to the same place, so the check for a running download must
  // compare resolved paths and not the text it was given.
  EXPECT_EQ(respelled.error(), second.error());

  // The same address into another folder is another download.
  auto elsewhere = download_inner(server.url("/pkg.zip"), kLabel, digest, root() / "other", sink, settings);
  // The only fault was taken by the first request, so this one is answered at once, even while the
  // first still waits.
  ASSERT_TRUE(elsewhere) << elsewhere.error();

  // This has to come before join, since the thread cannot end while the server withholds the
  // answer.
  release.set_value();
  runner.join();
  // The result is read only after join, which guarantees that the thread has finished writing it.
  ASSERT_TRUE(*first) << first->error();
  // Once the first has ended the target can be downloaded again.
  sink.clear();
  EXPECT_TRUE(download(digest));
}

TEST_F(ResourceDownloadTest, ReusesAVerifiedFileWithoutARequest) {
  serve();
  ASSERT_TRUE(download(digest));
  // Taken after the first download, so an unchanged count shows that the second call did not
  // contact the server.
  const auto requests = server.requests().size();
  sink.clear();
  auto again = download(ascii_upper(digest));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(sink.records(),
            (std::vector<DownloadProgress>{{id(), std::string(kLabel), kSize, kSize, 1, Stage::Completed, "复用已校验的下载文件"}}));

  // A finished file that no longer matches is downloaded again and replaced.
  testing::write_file(target(), "stale");
  sink.clear();
  auto replaced = download(digest);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(testing::read_file(*replaced), body);
  EXPECT_EQ(server.requests().size(), requests + 1);
}

TEST_F(ResourceDownloadTest, RestartsCleanlyFromAnUnreadableResumeState) {
  serve();
  fs::create_directories(folder);
  // Resuming from this part would keep the wrong bytes after offset 1000, so only a start from
  // zero can give the right body.
  testing::write_file(part(), body.substr(0, 1000) + "garbage");
  // The key validator appears twice with different values. Such a state is treated as unreadable,
  // and without a usable validator the request carries no Range.
  testing::write_file(resume(), R"({"validator":"\"v1\"","use_etag":true,"validator":"x"})");
  auto path = download(digest);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testing::read_file(*path), body);
  EXPECT_EQ(server.requests("/pkg.zip")[0].header("Range"), nullptr);
}

TEST_F(ResourceDownloadTest, PushesRecordsToThePagesAsTheProgressEvent) {
  // Stores each payload as compact text, so the comparison below covers the order of the fields
  // and the explicit nulls as well as the values.
  struct Pages final : PageEvents {
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, const OrderedJson& payload) override {
      events.emplace_back(std::string(event), to_compact(payload));
    }
  } pages;
  // An address that cannot be requested gives one attempt without a pause.
  auto result = download_file_with_retry_and_sha256(pages, "not a url", kLabel, std::nullopt, folder);
  ASSERT_FALSE(result);
  // One event for the start and one for the failure. This entry point uses its own settings, so an
  // address that allowed retries would bring real pauses into the test.
  ASSERT_EQ(pages.events.size(), 2u);
  EXPECT_EQ(pages.events[0].first, "resource-download-progress");
  EXPECT_EQ(pages.events[0].second,
            fmt::format(R"({{"download_id":"{}","label":"下载测试包","downloaded_bytes":0,"total_bytes":null,)"
                        R"("attempt":1,"stage":"downloading","message":null}})",
                        download_id("not a url")));
  // Only the end of the payload is compared, which is enough to show that the final error text
  // reaches the pages.
  EXPECT_NE(pages.events[1].second.find(R"("stage":"failed","message":"下载测试包失败：连接服务器失败")"), std::string::npos);
}

}  // namespace
}  // namespace kanvo::engine_bridge
