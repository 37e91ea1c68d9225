#include "base/json_kept.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/json_scanner.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo {

using json_scan::JsonScanner;

namespace {

// A member's name at the scanner's opening quote, decoded; nothing when it is not a string.
std::optional<std::string> member_name_at(JsonScanner& scan, std::string_view text) {
  if (scan.at_end() || scan.peek() != '"') return std::nullopt;
  const std::size_t start = scan.position();
  bool escaped = false;
  if (!scan.string(escaped)) return std::nullopt;
  const std::string_view quoted = text.substr(start, scan.position() - start);
  if (!escaped) return std::string(quoted.substr(1, quoted.size() - 2));
  auto decoded = parse_json(quoted);
  if (!decoded || !decoded->is_string()) return std::nullopt;
  return decoded->get<std::string>();
}

// The value at the scanner's position, inside `depth` open containers, given role `role`:
// skipped values are only checked; kept ones and scalars are parsed from their text; a
// container of another role is walked, its members and elements taking their own roles.
bool kept_value(JsonScanner& scan, std::string_view text, const JsonKeepRules& rules, JsonKeepRules::Role role,
                std::size_t depth, Json& out) {
  scan.skip_space();
  if (scan.at_end()) return false;
  const char c = scan.peek();
  if (role == JsonKeepRules::kSkip) return scan.value(depth);
  if (role == JsonKeepRules::kKeep || (c != '{' && c != '[')) {
    const std::size_t start = scan.position();
    if (!scan.value(depth)) return false;
    // Checked already, nested within the bound: the parser takes it as it stands.
    auto parsed = parse_json(text.substr(start, scan.position() - start));
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
  }
  if (depth + 1 > kMaxJsonDepth) return false;
  const bool object = c == '{';
  out = object ? Json::object() : Json::array();
  scan.advance();
  scan.skip_space();
  if (!scan.at_end() && scan.peek() == (object ? '}' : ']')) {
    scan.advance();
    return true;
  }
  while (true) {
    scan.skip_space();
    if (object) {
      auto name = member_name_at(scan, text);
      if (!name) return false;
      scan.skip_space();
      if (scan.at_end() || scan.peek() != ':') return false;
      scan.advance();
      const JsonKeepRules::Role member = rules.member ? rules.member(role, *name) : JsonKeepRules::kSkip;
      if (member == JsonKeepRules::kSkip) {
        scan.skip_space();
        if (!scan.value(depth + 1)) return false;
      } else {
        Json value;
        if (!kept_value(scan, text, rules, member, depth + 1, value)) return false;
        // A repeated member: the last one wins.
        out[*name] = std::move(value);
      }
    } else {
      const JsonKeepRules::Role element = rules.element ? rules.element(role) : JsonKeepRules::kSkip;
      if (element == JsonKeepRules::kSkip) {
        if (!scan.value(depth + 1)) return false;
      } else {
        Json value;
        if (!kept_value(scan, text, rules, element, depth + 1, value)) return false;
        out.push_back(std::move(value));
      }
    }
    scan.skip_space();
    if (scan.at_end()) return false;
    if (scan.peek() == ',') {
      scan.advance();
      continue;
    }
    if (scan.peek() != (object ? '}' : ']')) return false;
    scan.advance();
    return true;
  }
}

// The kept part of a whole document, checked to its end (a NUL byte ends it, as for the parser).
std::optional<Json> kept_document(JsonScanner& scan, std::string_view text, const JsonKeepRules& rules) {
  if (!scan.skip_bom()) return std::nullopt;
  scan.skip_space();
  if (scan.at_end()) return std::nullopt;
  Json out;
  if (!kept_value(scan, text, rules, rules.root, 0, out)) return std::nullopt;
  if (!scan.finished()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Json> parse_json_kept(std::string_view text, const JsonKeepRules& rules) {
  JsonScanner scan(text);
  return kept_document(scan, text, rules);
}

namespace {

// Checks a whole document as parse_json would, handing `member` each member of a top-level
// object: its name (decoded) and the text of its value. False for every text parse_json refuses
// and whenever `member` says false.
template <class Member>
bool walk_top_members(std::string_view text, const Member& member) {
  JsonScanner scan(text);
  if (!scan.skip_bom()) return false;
  scan.skip_space();
  if (scan.at_end()) return false;
  if (scan.peek() != '{') return scan.value(0) && scan.finished();
  scan.advance();
  scan.skip_space();
  if (!scan.at_end() && scan.peek() == '}') {
    scan.advance();
    return scan.finished();
  }
  std::string decoded;
  while (true) {
    scan.skip_space();
    if (scan.at_end() || scan.peek() != '"') return false;
    const std::size_t name_start = scan.position();
    bool escaped = false;
    if (!scan.string(escaped)) return false;
    const std::string_view quoted = text.substr(name_start, scan.position() - name_start);
    std::string_view name = quoted.substr(1, quoted.size() - 2);
    if (escaped) {
      auto parsed = parse_json(quoted);
      if (!parsed || !parsed->is_string()) return false;
      decoded = parsed->get<std::string>();
      name = decoded;
    }
    scan.skip_space();
    if (scan.at_end() || scan.peek() != ':') return false;
    scan.advance();
    scan.skip_space();
    const std::size_t value_start = scan.position();
    if (!scan.value(1)) return false;
    if (!member(name, text.substr(value_start, scan.position() - value_start))) return false;
    scan.skip_space();
    if (scan.at_end()) return false;
    if (scan.peek() == ',') {
      scan.advance();
      continue;
    }
    if (scan.peek() != '}') return false;
    scan.advance();
    return scan.finished();
  }
}

}  // namespace

std::optional<Json> parse_json_members(std::string_view text, std::span<const std::string_view> keys) {
  Json out = Json::object();
  const bool accepted = walk_top_members(text, [&](std::string_view name, std::string_view value) {
    if (std::find(keys.begin(), keys.end(), name) == keys.end()) return true;
    // Checked already, nested within the bound: the parser takes it as it stands.
    auto member = parse_json(value);
    if (!member) return false;
    out[std::string(name)] = std::move(*member);
    return true;
  });
  if (!accepted) return std::nullopt;
  return out;
}

bool scan_json_members(std::string_view text, std::span<const std::string_view> keys,
                       std::span<std::string_view> found) {
  std::fill(found.begin(), found.end(), std::string_view());
  return walk_top_members(text, [&](std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < keys.size() && i < found.size(); ++i) {
      if (keys[i] == name) found[i] = value;
    }
    return true;
  });
}

namespace {

// The text of a regular file, when it is UTF-8.
std::optional<std::string> json_file_text(const std::filesystem::path& path) {
  auto read = read_regular_file(path);
  if (!read || !is_valid_utf8(*read)) return std::nullopt;
  return std::move(*read);
}

// A regular file mapped for reading: an earlier manifest can be several times the size of its
// draft, and only what is kept of it need stay in memory.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    readable_ = true;
    if (st.st_size == 0) return;
    void* base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (base == MAP_FAILED) {
      readable_ = false;
      return;
    }
    base_ = static_cast<char*>(base);
    size_ = static_cast<std::size_t>(st.st_size);
    ::madvise(base_, size_, MADV_SEQUENTIAL);
  }
  ~MappedFile() {
    if (base_ != nullptr) ::munmap(base_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool readable() const { return readable_; }
  std::string_view text() const { return {base_, size_}; }
  // Gives back the pages before `end`: read again, they come back from the file.
  void release_before(std::size_t end) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t whole = end / page * page;
    if (whole > released_) {
      ::madvise(base_ + released_, whole - released_, MADV_DONTNEED);
      released_ = whole;
    }
  }

 private:
  bool readable_ = false;
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;
};

}  // namespace

std::optional<Json> json_file_kept(const std::filesystem::path& path, const JsonKeepRules& rules) {
  MappedFile file(path);
  if (!file.readable()) return std::nullopt;
  const std::string_view text = file.text();
  JsonScanner scan(text);
  constexpr std::size_t kReleaseStep = std::size_t{8} << 20;
  scan.on_progress([&](std::size_t position) { file.release_before(position); }, kReleaseStep);
  auto kept = kept_document(scan, text, rules);
  // The parser stops at a NUL byte; a reader of the whole file requires every byte to be UTF-8.
  if (!kept || !is_valid_utf8(text.substr(std::min(scan.position(), text.size())))) return std::nullopt;
  return kept;
}

std::optional<Json> json_file_members(const std::filesystem::path& path, std::span<const std::string_view> keys) {
  const auto text = json_file_text(path);
  return text ? parse_json_members(*text, keys) : std::nullopt;
}

}  // namespace kanvo
