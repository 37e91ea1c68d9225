#include "base/json_kept.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo {

namespace {

using Role = JsonKeepRules::Role;

class KeepingSax final : public nlohmann::json_sax<Json> {
 public:
  explicit KeepingSax(const JsonKeepRules& rules) : rules_(rules) {}

  Json take() { return std::move(result_); }

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override { return put(Json(value)); }
  bool string(string_t& value) override {
    if (role_here() == JsonKeepRules::kSkip) return true;
    return put(Json(std::move(value)));
  }
  // JSON text holds no binary values.
  bool binary(binary_t& /*value*/) override { return false; }
  bool start_object(std::size_t /*elements*/) override { return open(Json::value_t::object); }
  bool key(string_t& name) override {
    Frame& top = frames_.back();
    if (top.container == nullptr) {
      top.member_role = JsonKeepRules::kSkip;
    } else if (top.role == JsonKeepRules::kKeep) {
      top.member_role = JsonKeepRules::kKeep;
    } else {
      top.member_role = rules_.member ? rules_.member(top.role, name) : JsonKeepRules::kSkip;
    }
    if (top.member_role != JsonKeepRules::kSkip) top.key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::value_t::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  struct Frame {
    Json* container;  // null: skipped
    Role role;
    Role member_role = JsonKeepRules::kSkip;
    std::string key;
  };

  Role role_here() const {
    if (frames_.empty()) return rules_.root;
    const Frame& top = frames_.back();
    if (top.container == nullptr) return JsonKeepRules::kSkip;
    if (top.container->is_object()) return top.member_role;
    if (top.role == JsonKeepRules::kKeep) return JsonKeepRules::kKeep;
    return rules_.element ? rules_.element(top.role) : JsonKeepRules::kSkip;
  }

  // Where the next value goes; a repeated member replaces the earlier one.
  Json* place(Json value) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return &result_;
    }
    Frame& top = frames_.back();
    if (top.container->is_object()) {
      Json& slot = (*top.container)[top.key];
      slot = std::move(value);
      return &slot;
    }
    top.container->push_back(std::move(value));
    return &top.container->back();
  }

  bool put(Json value) {
    if (role_here() != JsonKeepRules::kSkip) place(std::move(value));
    return true;
  }

  bool open(Json::value_t type) {
    // The same bound as parse_json.
    if (++depth_ > kMaxJsonDepth) return false;
    const Role role = role_here();
    Json* container = role == JsonKeepRules::kSkip ? nullptr : place(Json(type));
    frames_.push_back(Frame{container, role});
    return true;
  }

  bool close() {
    --depth_;
    frames_.pop_back();
    return true;
  }

  const JsonKeepRules& rules_;
  Json result_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> parse_json_kept(std::string_view text, const JsonKeepRules& rules) {
  KeepingSax sax(rules);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return sax.take();
}

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts exactly the JSON texts the parser accepts (no comments, nothing after the value,
// non-finite numbers refused, strings in well-formed UTF-8 with paired surrogate escapes),
// without building anything.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : t_(text) {}

  std::size_t position() const { return i_; }
  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  void advance() { ++i_; }

  // The parser skips one UTF-8 byte order mark before the document.
  bool skip_bom() {
    if (t_.empty() || static_cast<unsigned char>(t_[0]) != 0xEF) return true;
    if (t_.size() < 3 || static_cast<unsigned char>(t_[1]) != 0xBB || static_cast<unsigned char>(t_[2]) != 0xBF) {
      return false;
    }
    i_ = 3;
    return true;
  }

  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  // At an opening quote: past the closing one. `escaped` tells whether the text held escapes.
  bool string(bool& escaped) {
    escaped = false;
    ++i_;
    while (true) {
      while (i_ < t_.size()) {
        const auto b = static_cast<unsigned char>(t_[i_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++i_;
      }
      if (i_ >= t_.size()) return false;
      const auto b = static_cast<unsigned char>(t_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
  }

  bool number() {
    const std::size_t start = i_;
    if (t_[i_] == '-') ++i_;
    if (i_ >= t_.size()) return false;
    if (t_[i_] == '0') {
      ++i_;
    } else if (t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    } else {
      return false;
    }
    bool exponent = false;
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return false;
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      exponent = true;
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return false;
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    // Without an exponent a token this short cannot overflow a double; the parser refuses any
    // number whose value does.
    if (!exponent && i_ - start <= 300) return true;
    const std::string token(t_.substr(start, i_ - start));
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // One whole value, inside `outer_depth` open arrays and objects.
  bool value(std::size_t outer_depth) {
    std::vector<char> open;  // '{' or '[' per open container
    while (true) {
      skip_space();
      if (i_ >= t_.size()) return false;
      const char c = t_[i_];
      bool done = true;  // a whole value was read
      if (c == '{' || c == '[') {
        if (outer_depth + open.size() + 1 > kMaxJsonDepth) return false;
        ++i_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        if (i_ < t_.size() && t_[i_] == close) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{' && !member_name()) return false;
          done = false;
        }
      } else if (c == '"') {
        bool escaped = false;
        if (!string(escaped)) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number()) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else {
        return false;
      }
      if (!done) continue;
      // After a value: close containers until one continues with another element.
      while (true) {
        if (open.empty()) return true;
        skip_space();
        if (i_ >= t_.size()) return false;
        const char top = open.back();
        if (t_[i_] == ',') {
          ++i_;
          if (top == '{' && !member_name()) return false;
          break;
        }
        if (t_[i_] != (top == '{' ? '}' : ']')) return false;
        ++i_;
        open.pop_back();
      }
    }
  }

  // Only space after the document; the parser reads a NUL byte as the end of its input.
  bool finished() {
    skip_space();
    return i_ >= t_.size() || t_[i_] == '\0';
  }

  // A member's name and the colon after it.
  bool member_name() {
    skip_space();
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    bool escaped = false;
    if (!string(escaped)) return false;
    skip_space();
    if (i_ >= t_.size() || t_[i_] != ':') return false;
    ++i_;
    return true;
  }

 private:
  bool hex4(unsigned& code) {
    if (i_ + 4 > t_.size()) return false;
    const char* first = t_.data() + i_;
    const auto [end, error] = std::from_chars(first, first + 4, code, 16);
    if (error != std::errc() || end != first + 4) return false;
    i_ += 4;
    return true;
  }

  bool escape() {
    ++i_;
    if (i_ >= t_.size()) return false;
    const char e = t_[i_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': break;
      default: return false;
    }
    unsigned code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code < 0xD800 || code > 0xDBFF) return true;
    if (t_.substr(i_, 2) != "\\u") return false;
    i_ += 2;
    unsigned low = 0;
    return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
  }

  // One multi-byte character, well-formed as RFC 3629 has it.
  bool utf8_sequence() {
    const auto at = [&](std::size_t k) -> unsigned {
      return i_ + k < t_.size() ? static_cast<unsigned char>(t_[i_ + k]) : 0u;
    };
    const unsigned b0 = at(0);
    const auto cont = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
      const unsigned b = at(k);
      return b >= low && b <= high;
    };
    std::size_t length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = cont(1) ? 2 : 0;
    } else if (b0 == 0xE0) {
      length = cont(1, 0xA0) && cont(2) ? 3 : 0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      length = cont(1) && cont(2) ? 3 : 0;
    } else if (b0 == 0xED) {
      length = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    } else if (b0 == 0xF0) {
      length = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
      length = cont(1) && cont(2) && cont(3) ? 4 : 0;
    } else if (b0 == 0xF4) {
      length = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    i_ += length;
    return length > 0;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<Json> parse_json_members(std::string_view text, std::span<const std::string_view> keys) {
  JsonScanner scan(text);
  if (!scan.skip_bom()) return std::nullopt;
  scan.skip_space();
  Json out = Json::object();
  if (scan.at_end()) return std::nullopt;
  if (scan.peek() != '{') {
    if (!scan.value(0)) return std::nullopt;
    return scan.finished() ? std::optional<Json>(std::move(out)) : std::nullopt;
  }
  scan.advance();
  scan.skip_space();
  if (!scan.at_end() && scan.peek() == '}') {
    scan.advance();
  } else {
    while (true) {
      scan.skip_space();
      if (scan.at_end() || scan.peek() != '"') return std::nullopt;
      const std::size_t name_start = scan.position();
      bool escaped = false;
      if (!scan.string(escaped)) return std::nullopt;
      const std::string_view quoted = text.substr(name_start, scan.position() - name_start);
      std::string name;
      if (escaped) {
        auto decoded = parse_json(quoted);
        if (!decoded || !decoded->is_string()) return std::nullopt;
        name = decoded->get<std::string>();
      } else {
        name = std::string(quoted.substr(1, quoted.size() - 2));
      }
      scan.skip_space();
      if (scan.at_end() || scan.peek() != ':') return std::nullopt;
      scan.advance();
      scan.skip_space();
      const std::size_t value_start = scan.position();
      if (!scan.value(1)) return std::nullopt;
      if (std::find(keys.begin(), keys.end(), name) != keys.end()) {
        // Checked already, nested within the bound: the parser takes it as it stands.
        auto member = parse_json(text.substr(value_start, scan.position() - value_start));
        if (!member) return std::nullopt;
        out[name] = std::move(*member);
      }
      scan.skip_space();
      if (scan.at_end()) return std::nullopt;
      if (scan.peek() == ',') {
        scan.advance();
        continue;
      }
      if (scan.peek() != '}') return std::nullopt;
      scan.advance();
      break;
    }
  }
  if (!scan.finished()) return std::nullopt;
  return out;
}

namespace {

// The text of a regular file, when it is UTF-8.
std::optional<std::string> json_file_text(const std::filesystem::path& path) {
  auto read = read_regular_file(path);
  if (!read || !is_valid_utf8(*read)) return std::nullopt;
  return std::move(*read);
}

// A file read in pieces as the parser asks for its bytes: only the kept values are held, never
// the whole text (an earlier manifest can be several times the size of its draft).
class FileChunks {
 public:
  explicit FileChunks(int fd) : fd_(fd), buffer_(kChunk) {}

  // At least one unread byte is available; false at the end of the file or after a failed read.
  bool fill() {
    if (pos_ < len_) return true;
    while (!done_) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : 0;
        done_ = true;
        break;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
    return false;
  }
  const char& current() const { return buffer_[pos_]; }
  void advance() { ++pos_; }
  int error() const { return error_; }

  // Whether the bytes the parser left unread (it stops at a NUL byte) are UTF-8, as a reader of
  // the whole file requires of every byte.
  bool rest_is_utf8() {
    if (!fill()) return error_ == 0;
    std::string rest(buffer_.data() + pos_, len_ - pos_);
    pos_ = len_;
    if (posix_io::read_all(fd_, rest) != 0) return false;
    return is_valid_utf8(rest);
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  int fd_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool done_ = false;
  int error_ = 0;
};

// The parser's view of FileChunks: an input iterator, equal to the default one at the end.
class ChunkIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ChunkIterator() = default;
  explicit ChunkIterator(FileChunks& chunks) : chunks_(&chunks) {}

  reference operator*() const { return chunks_->current(); }
  ChunkIterator& operator++() {
    chunks_->advance();
    return *this;
  }
  ChunkIterator operator++(int) {
    ChunkIterator before = *this;
    chunks_->advance();
    return before;
  }
  bool operator==(const ChunkIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return chunks_ == nullptr || !chunks_->fill(); }
  FileChunks* chunks_ = nullptr;
};

}  // namespace

std::optional<Json> json_file_kept(const std::filesystem::path& path, const JsonKeepRules& rules) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileChunks chunks(fd.get());
  KeepingSax sax(rules);
  try {
    if (!Json::sax_parse(ChunkIterator(chunks), ChunkIterator(), &sax)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (chunks.error() != 0 || !chunks.rest_is_utf8()) return std::nullopt;
  return sax.take();
}

std::optional<Json> json_file_members(const std::filesystem::path& path, std::span<const std::string_view> keys) {
  const auto text = json_file_text(path);
  return text ? parse_json_members(*text, keys) : std::nullopt;
}

}  // namespace kanvo
