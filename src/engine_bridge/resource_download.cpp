// One resumable download: validation before any request, then up to three attempts that each
// decide from the files on disk whether to resume, and a finish that verifies and publishes.
#include "engine_bridge/resource_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/guarded.h"
#include "base/hashing.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::engine_bridge {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using platform::HttpErrorKind;

namespace {

// Downloads one URL into a partial file, resumes it across attempts and publishes it under its
// final name after checking it. download_inner validates the digest, registers the partial path
// and then loops over Download::attempt, which picks an offset from the files on disk, sends the
// request and passes the body to receive and then finish. Errors travel back as a Failure that
// says whether another attempt makes sense and how long to wait. The partial file and its resume
// record belong together: the record is written before the body arrives, and whatever invalidates
// one removes both.
constexpr std::uint32_t kAttempts = 3;
// Size of each read and of each pooled hash buffer; with 16 buffers in the pool, hashing holds at
// most 1 MiB.
constexpr std::size_t kReadPiece = 65536;
// 8 << 20 is 8 MiB, or 128 full read pieces.
constexpr std::uint64_t kWritebackPiece = 8 << 20;
constexpr auto kRecordSpacing = std::chrono::milliseconds(200);
// Also caps the pause a server asks for, so a long Retry-After cannot stall the download for
// hours.
constexpr auto kLongestPause = std::chrono::seconds(60);

using posix_io::errno_text;
std::string error_text(const std::error_code& ec) { return ec.message(); }

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Uses the overload that does not throw: a missing file and an unreadable one both give none,
// which callers treat as nothing to resume.
std::optional<std::uint64_t> file_size_if_any(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// Removes a file; a missing one counts as removed. Returns the error text otherwise.
std::optional<std::string> remove_file(const fs::path& path) {
  // unlink removes a symbolic link itself, not the file it points to.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return errno_text(errno);
}

// The process-wide set of partial files being downloaded.
Guarded<std::set<fs::path>>& active_downloads() {
  // A local static is constructed on first use, and the language makes that safe between threads.
  static Guarded<std::set<fs::path>> downloads;
  return downloads;
}

constexpr std::string_view kLockBroken = "下载任务锁不可用，请稍后重试。";

// Holds a partial file's path in the set of active downloads for the download's lifetime.
class ActiveDownload {
 public:
  static Result<ActiveDownload> acquire(const fs::path& part_path, std::string_view label) {
    auto set = active_downloads().lock(kLockBroken);
    if (!set) return fail(set.error());
    // insert reports false when the path is already there, so a second download of the same file
    // fails at once instead of waiting. The lock covers the insertion, not the download.
    if (!(*set)->insert(part_path).second) return fail_fmt("{}正在进行，请等待当前下载完成。", label);
    return ActiveDownload(part_path);
  }
  // exchange empties the source, so its destructor skips the erase. A plain move of the optional
  // would leave it engaged, and the path would be unregistered while the new holder still needs
  // it.
  ActiveDownload(ActiveDownload&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
  ActiveDownload& operator=(ActiveDownload&&) = delete;
  ActiveDownload(const ActiveDownload&) = delete;
  ActiveDownload& operator=(const ActiveDownload&) = delete;
  ~ActiveDownload() {
    if (!path_) return;
    // With a broken lock the path stays registered: the set can no longer be trusted.
    if (auto set = active_downloads().lock(kLockBroken)) (*set)->erase(*path_);
  }

 private:
  explicit ActiveDownload(fs::path path) : path_(std::move(path)) {}
  std::optional<fs::path> path_;
};

// What one attempt reports to the retry loop. retry_after has an effect only when retryable is
// true and attempts remain; without it the loop uses its own pause.
struct Failure {
  std::string message;
  std::optional<nanoseconds> retry_after;
  bool retryable = false;
  bool standalone = false;  // the message is reported as it is, without the label

  static Failure retry(std::string text) { return {std::move(text), std::nullopt, true}; }
  static Failure fatal(std::string text) { return {std::move(text), std::nullopt, false}; }
  static Failure fatal(std::string_view text, const std::string& error) {
    return fatal(fmt::format("{}：{}", text, error));
  }
};

// Either the published path or the reason this attempt ended.
template <class T>
using Outcome = std::expected<T, Failure>;

// Hashes the pieces of a body on a second thread, so that hashing overlaps receiving and
// writing. The pieces are a small pool of buffers handed back and forth, never copied.
class BackgroundHash {
 public:
  BackgroundHash() : worker_([this] { run(); }) {}
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;
  ~BackgroundHash() { stop(); }

  // A buffer of kReadPiece bytes to receive the next piece into.
  std::string take_buffer() {
    std::unique_lock lock(mutex_);
    // Waiting here slows the receiver down when hashing falls behind: once 16 buffers exist, the
    // next piece needs one that the worker has returned. Buffers are allocated on demand, so a
    // short body uses few.
    changed_.wait(lock, [&] { return !free_.empty() || allocated_ < kPoolSize; });
    if (free_.empty()) {
      ++allocated_;
      return std::string(kReadPiece, '\0');
    }
    std::string buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  // Hashes the first `size` bytes of a buffer from take_buffer, then reuses it.
  void submit(std::string buffer, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      // The length travels beside the buffer, which keeps its full kReadPiece size and can be
      // reused without resizing.
      queue_.emplace_back(std::move(buffer), size);
    }
    changed_.notify_all();
  }

  std::string finish_hex() {
    // The worker must be joined before the digest is taken, since it may still be hashing queued
    // pieces. Submit nothing after this call.
    stop();
    return hash_.finish_hex();
  }

 private:
  static constexpr std::size_t kPoolSize = 16;

  void stop() {
    {
      std::lock_guard lock(mutex_);
      // Closing does not discard work: the worker leaves once the queue is empty. The joinable
      // test lets the destructor call stop again after finish_hex.
      closed_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void run() {
    for (;;) {
      std::pair<std::string, std::size_t> piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        // The wait ended with nothing queued, so closed_ must be set and all pieces are hashed.
        if (queue_.empty()) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the mutex so the receiver can queue more meanwhile. This thread alone touches
      // hash_ until it is joined, and a single worker taking from the front keeps the pieces in
      // file order.
      hash_.update(std::string_view(piece.first.data(), piece.second));
      {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(piece.first));
      }
      // Both sides wait on one condition variable, hence notify_all: this wakes a receiver waiting
      // for a free buffer.
      changed_.notify_all();
    }
  }

  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, std::size_t>> queue_;
  std::vector<std::string> free_;
  std::size_t allocated_ = 0;
  bool closed_ = false;
  // Declared last so that the mutex, queue and flags are constructed before the thread starts
  // using them.
  std::thread worker_;
};

class Download {
 public:
  // url_ is declared before id_, so the id is computed from the member after the move, and the
  // three paths follow from it. sink and settings are kept by reference and must outlive this
  // object.
  Download(std::string url, std::string label, const fs::path& folder, ProgressSink& sink,
           std::optional<std::string> expected_sha256, const DownloadSettings& settings)
      : url_(std::move(url)),
        id_(download_id(url_)),
        part_path_(folder / fmt::format("{}.part", id_)),
        resume_path_(folder / fmt::format("{}.resume.json", id_)),
        target_path_(folder / fmt::format("{}.zip", id_)),
        label_(std::move(label)),
        sink_(sink),
        expected_sha256_(std::move(expected_sha256)),
        settings_(settings) {}

  const fs::path& part_path() const { return part_path_; }
  const fs::path& target_path() const { return target_path_; }

  void emit(std::uint32_t number, DownloadStage stage, std::uint64_t downloaded, std::optional<std::uint64_t> total,
            std::optional<std::string> message = std::nullopt) {
    sink_.send({id_, label_, downloaded, total, number, stage, std::move(message)});
  }

  std::uint64_t part_size() const { return file_size_if_any(part_path_).value_or(0); }

  // Reuses an earlier finished file that matches the expected digest.
  std::optional<fs::path> reuse_verified() {
    // Without an expected digest an earlier file cannot be verified, so it is downloaded again.
    if (!expected_sha256_) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(target_path_, ec)) return std::nullopt;
    const auto digest = hash_file(target_path_);
    if (!digest || !same_digest(*digest, *expected_sha256_)) return std::nullopt;
    const std::uint64_t size = file_size_if_any(target_path_).value_or(0);
    emit(1, DownloadStage::Completed, size, size, "复用已校验的下载文件");
    return target_path_;
  }

  std::optional<Failure> reset() {
    // The partial file goes first: if removing the record then fails, a record without a partial
    // file is never resumed from.
    if (auto error = remove_file(part_path_)) return Failure::fatal("清理失效下载缓存失败", *error);
    if (auto error = remove_file(resume_path_)) return Failure::fatal("清理失效下载缓存失败", *error);
    return std::nullopt;
  }

  // A reset followed by a retryable failure, unless the reset itself fails.
  Failure reset_and_retry(std::string_view message) {
    // A failed clean-up is fatal, because a retry would meet the same stale files.
    if (auto failed = reset()) return *failed;
    return Failure::retry(std::string(message));
  }

  Outcome<fs::path> attempt(const platform::HttpClient& client, std::uint32_t number);
  Outcome<fs::path> finish(std::uint32_t number, std::optional<std::uint64_t> total,
                           std::optional<std::string> streamed_digest);

  Outcome<fs::path> receive(platform::HttpStream& stream, std::uint32_t number, posix_io::UniqueFd& file, std::uint64_t offset,
                            std::optional<std::uint64_t> expected_length, std::optional<std::uint64_t> full_length,
                            bool hash_while_receiving);

 private:
  std::string url_;
  std::string id_;
  fs::path part_path_;
  fs::path resume_path_;
  fs::path target_path_;
  std::string label_;
  ProgressSink& sink_;
  std::optional<std::string> expected_sha256_;
  const DownloadSettings& settings_;
};

Outcome<fs::path> Download::attempt(const platform::HttpClient& client, std::uint32_t number) {
  // 1. Resume only a non-empty partial file whose state names a validator and fits its length.
  const auto state = read_resume_state(resume_path_);
  const auto size = file_size_if_any(part_path_);
  std::uint64_t offset = 0;
  std::optional<ResumeState> stored;
  // With 1000 bytes on disk and a recorded total of 5000, the offset becomes 1000. A file of
  // exactly 5000 bytes is also accepted, and the 416 branch below can finish it; 6000 bytes cannot
  // belong to that file, so both files are removed and the offset stays 0. From here on, stored is
  // set exactly when offset is above 0.
  if (state && size && *size > 0 && !state->validator.empty() && (!state->total_bytes || *size <= *state->total_bytes)) {
    offset = *size;
    stored = state;
  } else if (auto failed = reset()) {
    return std::unexpected(*failed);
  }
  emit(number, DownloadStage::Downloading, offset, stored ? stored->total_bytes : std::nullopt);

  platform::HttpRequest request = platform::HttpRequest::get(url_);
  // Offsets, lengths and the digest all refer to the file's own bytes, so a compressed transfer
  // must be ruled out.
  request.headers.push_back({"Accept-Encoding", "identity"});
  if (offset > 0) {
    request.headers.push_back({"Range", fmt::format("bytes={}-", offset)});
    // If the file has changed on the server, If-Range makes it answer 200 with the whole file
    // instead of 206 with a piece that does not fit.
    request.headers.push_back({"If-Range", stored->validator});
  }
  // Hands the address rule to the client for redirects; a refusal comes back as RedirectRefused.
  request.redirect_allowed = settings_.address_allowed;
  auto opened = client.open(request);
  if (!opened) {
    const auto kind = opened.error().kind;
    if (kind == HttpErrorKind::RedirectRefused) {
      Failure refused = Failure::fatal(settings_.address_refused);
      refused.standalone = true;
      return std::unexpected(refused);
    }
    if (kind == HttpErrorKind::Timeout) return std::unexpected(Failure::retry("连接服务器超时"));
    // A bad request or redirect ends the download; other connection errors leave the partial file
    // for the next attempt to resume.
    const bool retryable = kind != HttpErrorKind::InvalidRequest && kind != HttpErrorKind::Redirect;
    return std::unexpected(Failure{"连接服务器失败", std::nullopt, retryable});
  }
  platform::HttpStream& stream = *opened;
  const int status = stream.status();
  const auto& headers = stream.headers();

  if (status == 416) {
    const auto range = header(headers, "Content-Range");
    std::optional<std::uint64_t> whole;
    if (range && range->starts_with("bytes */")) whole = parse_decimal_u64(std::string_view(*range).substr(8));
    // Equal lengths do not prove equal content, so this shortcut needs an expected digest. Passing
    // no streamed digest makes finish hash the file from disk.
    if (whole && *whole == offset && expected_sha256_ && offset > 0) return finish(number, offset, std::nullopt);
    return std::unexpected(reset_and_retry("服务器无法续传此文件，将重新下载"));
  }
  if (status < 200 || status > 299) {
    // Timeouts, rate limits and server errors may pass, so they are retried with the partial file
    // kept; other statuses such as 404 end the download.
    const bool retryable = status == 408 || status == 429 || (status >= 500 && status <= 599);
    Failure failure{fmt::format("服务器返回 HTTP {}", platform::status_text(status)), std::nullopt, retryable};
    const auto now = settings_.now ? settings_.now() : std::chrono::system_clock::now();
    failure.retry_after = retry_after_delay(headers, now);
    return std::unexpected(failure);
  }
  // Other 2xx answers, such as 204, do not carry the file.
  if (status != 200 && status != 206) {
    return std::unexpected(Failure::fatal(fmt::format("服务器未返回可下载文件：HTTP {}", platform::status_text(status))));
  }

  std::optional<std::uint64_t> full_length;
  std::optional<std::uint64_t> expected_length;
  ResumeState new_state;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  const auto content_length = [&]() -> std::optional<std::uint64_t> {
    const auto text = header(headers, "Content-Length");
    return text ? parse_decimal_u64(*text) : std::nullopt;
  }();
  // A 200 carries the whole file even when a range was requested, so the offset returns to 0 and
  // the old bytes are truncated.
  if (status == 200) {
    full_length = content_length;
    new_state = response_state(headers, full_length);
    offset = 0;
    expected_length = content_length;
    flags |= O_TRUNC;
  } else {
    const auto range_text = header(headers, "Content-Range");
    const auto range = range_text ? parse_content_range(*range_text) : std::nullopt;
    if (!range) return std::unexpected(reset_and_retry("服务器续传区间无效，将重新下载"));
    const auto current = stored ? header(headers, stored->use_etag ? "ETag" : "Last-Modified") : std::nullopt;
    // Testing offset == 0 first also protects the later uses of stored, which is empty in that
    // case. A missing validator is tolerated only when a digest will check the result. For offset
    // 1000 and "bytes 1000-4999/5000", Content-Length must be 4999 - 1000 + 1 = 4000 if it is
    // given.
    const bool changed = offset == 0 || range->start != offset || (current && *current != stored->validator) ||
                         (!current && !expected_sha256_) ||
                         (stored->total_bytes && *stored->total_bytes != range->total) ||
                         (content_length && *content_length != range->end - offset + 1);
    if (changed) return std::unexpected(reset_and_retry("服务器文件或续传区间已变化，将重新下载"));
    // Keeps the validator of the answer that began the file, and now records the total even if it
    // was unknown before.
    new_state = {stored->validator, stored->use_etag, range->total};
    full_length = range->total;
    expected_length = range->end - offset + 1;
    flags |= O_APPEND;
  }

  // Opened before the record is written: on a restart the old bytes are gone before a new
  // validator is stored, so the two can never be paired. A stop in between leaves an empty file,
  // which the next attempt resets.
  posix_io::UniqueFd file(::open(part_path_.c_str(), flags, 0666));
  if (!file.valid()) {
    return std::unexpected(Failure::fatal("写入下载缓存失败，请检查磁盘空间和权限", errno_text(errno)));
  }
  // Saved before any of the body is received, so an interruption at any later point can be
  // resumed.
  if (const int error = posix_io::write_file(resume_path_, write_resume_state(new_state), 0666); error != 0) {
    return std::unexpected(Failure::fatal("保存断点信息失败", errno_text(error)));
  }
  emit(number, DownloadStage::Downloading, offset, full_length);
  // A body written from the first byte is hashed as it arrives, so finishing needs no second read.
  return receive(stream, number, file, offset, expected_length, full_length, offset == 0 && expected_sha256_);
}

Outcome<fs::path> Download::receive(platform::HttpStream& stream, std::uint32_t number, posix_io::UniqueFd& file,
                                    std::uint64_t offset, std::optional<std::uint64_t> expected_length,
                                    std::optional<std::uint64_t> full_length, bool hash_while_receiving) {
  const auto monotonic = [&] {
    return settings_.monotonic_now ? settings_.monotonic_now() : std::chrono::steady_clock::now();
  };
  std::optional<BackgroundHash> hash;
  if (hash_while_receiving) hash.emplace();
  // Without hashing, this one buffer is moved into piece and back on each round.
  std::string own(kReadPiece, '\0');
  std::uint64_t received = 0;
  std::uint64_t unsynced = 0;
  auto last_record = monotonic();
  for (;;) {
    std::string piece = hash ? hash->take_buffer() : std::move(own);
    auto n = stream.read(std::span(piece.data(), piece.size()));
    // What was written stays on disk, and the next attempt continues from the file's actual size.
    if (!n) return std::unexpected(Failure::retry("接收文件中断，保留进度后重试"));
    if (*n == 0) break;
    received += *n;
    // Checked before writing. Surplus bytes mean the answer does not match its own headers, so
    // nothing of it is kept.
    if (expected_length && received > *expected_length) {
      file.reset();
      return std::unexpected(reset_and_retry("服务器响应长度异常，将重新下载"));
    }
    if (const int error = posix_io::write_all(file.get(), std::string_view(piece.data(), *n)); error != 0) {
      return std::unexpected(Failure::fatal("写入下载文件失败，请检查磁盘空间和权限", errno_text(error)));
    }
    if (hash) {
      hash->submit(std::move(piece), *n);
    } else {
      own = std::move(piece);
    }
    unsynced += *n;
    if (unsynced >= kWritebackPiece) {
      // Starts writing back what has arrived so that the final flush does not wait for all of it.
      ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      unsynced = 0;
    }
    // Limits progress events to one per 200 ms; the event after the loop reports the final count.
    if (const auto now = monotonic(); now - last_record >= kRecordSpacing) {
      emit(number, DownloadStage::Downloading, offset + received, full_length);
      last_record = now;
    }
  }
  // Flushed before the length check, so a short body is on disk for resuming and a complete one
  // before it is renamed.
  if (::fsync(file.get()) != 0) return std::unexpected(Failure::fatal("保存下载文件失败", errno_text(errno)));
  file.reset();
  emit(number, DownloadStage::Downloading, offset + received, full_length);
  // If 4000 bytes were announced and 3000 came, the partial file is kept and the retry asks for
  // the rest.
  if (expected_length && received != *expected_length) {
    return std::unexpected(Failure::retry("下载响应不完整，保留进度后重试"));
  }
  std::optional<std::string> digest;
  // Covers the whole file, because hashing is enabled only when the body starts at byte 0.
  if (hash) digest = hash->finish_hex();
  return finish(number, full_length, std::move(digest));
}

Outcome<fs::path> Download::finish(std::uint32_t number, std::optional<std::uint64_t> total,
                                   std::optional<std::string> streamed_digest) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(part_path_, ec);
  if (ec) return std::unexpected(Failure::fatal("读取下载文件失败", error_text(ec)));
  // Measures the file itself rather than trusting the count of received bytes; an empty file is
  // never published.
  if ((total && size != *total) || size == 0) {
    return std::unexpected(Failure::retry("下载文件未完整接收，保留进度后重试"));
  }
  emit(number, DownloadStage::Verifying, size, size);
  if (expected_sha256_) {
    std::string digest;
    if (streamed_digest) {
      digest = std::move(*streamed_digest);
    } else {
      // A resumed file has bytes from earlier attempts that were not hashed in this one, so it is
      // read again in full.
      auto hashed = hash_file(part_path_);
      if (!hashed) return std::unexpected(Failure::fatal("校验下载文件失败", hashed.error()));
      digest = std::move(*hashed);
    }
    // A mismatch does not show which bytes are wrong, so resuming would be pointless and both
    // files are removed.
    if (!same_digest(digest, *expected_sha256_)) {
      return std::unexpected(reset_and_retry("下载包 SHA256 校验不一致，将重新下载"));
    }
  }
  // symlink_status does not follow links, so a dangling link at the target also counts as
  // existing.
  if (fs::exists(fs::symlink_status(target_path_, ec))) {
    if (auto error = remove_file(target_path_)) return std::unexpected(Failure::fatal("替换下载缓存失败", *error));
  }
  // Both names lie in the same folder, so the finished file appears under its final name in one
  // step. The record is removed afterwards; if that fails, it is harmless without a partial file.
  if (::rename(part_path_.c_str(), target_path_.c_str()) != 0) {
    return std::unexpected(Failure::fatal("保存下载文件失败", errno_text(errno)));
  }
  (void)remove_file(resume_path_);
  emit(number, DownloadStage::Completed, size, size);
  return target_path_;
}

// Turns progress records into page events; it borrows pages, which must outlive it.
class PageSink final : public ProgressSink {
 public:
  explicit PageSink(PageEvents& pages) : pages_(pages) {}
  void send(const DownloadProgress& progress) override { pages_.emit(kProgressEvent, progress_json(progress)); }

 private:
  PageEvents& pages_;
};

}  // namespace

// The same URL text gives the same file names in every run, which is how an earlier partial file
// is found again.
std::string download_id(std::string_view url) { return sha256_hex(url); }

Result<fs::path> download_inner(std::string_view url, std::string_view label,
                                std::optional<std::string_view> expected_sha256, const fs::path& folder,
                                ProgressSink& sink, const DownloadSettings& settings) {
  std::optional<std::string> expected;
  if (expected_sha256) {
    const std::string_view trimmed = trim_unicode(*expected_sha256);
    // A blank digest counts as none, which turns off verification and reuse; a malformed one fails
    // before any folder is created.
    if (!trimmed.empty()) {
      if (!is_hex_digest(trimmed)) return fail_fmt("{}失败：SHA256 配置格式错误", label);
      expected = std::string(trimmed);
    }
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("{}失败：创建下载缓存目录失败：{}", label, error_text(ec));

  Download download(std::string(url), std::string(label), folder, sink, expected, settings);
  // Two spellings of one folder must not share a partial file, so the set holds resolved paths.
  const fs::path resolved = fs::weakly_canonical(download.part_path(), ec);
  // If the path cannot be resolved, the plain one is registered. The entry stays until this
  // function returns, so it covers the reuse check, all attempts and the pauses between them.
  auto active = ActiveDownload::acquire(ec ? download.part_path() : resolved, label);
  if (!active) return fail(active.error());

  // Done after registration, so no other download of this path in the process can replace the file
  // while it is being hashed.
  if (auto reused = download.reuse_verified()) return *reused;

  platform::HttpClientOptions options;
  options.connect_timeout = settings.connect_timeout;
  options.timeout = settings.request_timeout;
  options.proxies = settings.proxies;
  auto client = platform::HttpClient::create(options);
  if (!client) return fail_fmt("{}失败：初始化下载连接失败", label);

  // number counts from 1, and the loop is left only through a return.
  for (std::uint32_t number = 1;; ++number) {
    auto outcome = download.attempt(*client, number);
    if (outcome) return *outcome;
    const Failure& failure = outcome.error();
    std::string last_message = failure.standalone ? failure.message : fmt::format("{}失败：{}", label, failure.message);
    if (number >= kAttempts || !failure.retryable) {
      // Reports the bytes still on disk, which is 0 after a reset.
      download.emit(number, DownloadStage::Failed, download.part_size(), std::nullopt, last_message);
      return fail(std::move(last_message));
    }
    // The default pauses are 0.5 s after the first failure and 1.5 s after the second. A
    // Retry-After of 120 seconds replaces them and is then cut to 60.
    nanoseconds pause = failure.retry_after.value_or(number == 1 ? nanoseconds(500'000'000) : nanoseconds(1'500'000'000));
    pause = std::min<nanoseconds>(pause, kLongestPause);
    const double seconds = static_cast<double>(pause.count()) / 1e9;
    // Names the coming attempt: after the first failure the text ends in 第 2/3 次. The label is
    // left out because the event has its own member for it.
    download.emit(number, DownloadStage::Retrying, download.part_size(), std::nullopt,
                  fmt::format("{}；{:.1f} 秒后重试（第 {}/{} 次）", failure.message, seconds, number + 1, kAttempts));
    // A supplied sleep function replaces the real wait and receives the capped pause.
    if (settings.sleep) {
      settings.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
}

Result<fs::path> download_file_with_retry_and_sha256(PageEvents& pages, std::string_view url, std::string_view label,
                                                     std::optional<std::string_view> expected_sha256,
                                                     const fs::path& folder, const DownloadSettings& settings) {
  // The sink can live on the stack because the whole download runs inside this call.
  PageSink sink(pages);
  return download_inner(url, label, expected_sha256, folder, sink, settings);
}

}  // namespace kanvo::engine_bridge
