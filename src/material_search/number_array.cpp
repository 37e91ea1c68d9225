/*
 * Parses a JSON array of numbers in one forward pass, without building a tree. The outer loop
 * handles brackets and commas, while a cursor class checks each number against the grammar and
 * then leaves the conversion to std::from_chars. A failed number leaves the cursor partway through
 * the text, so a failure ends the whole parse.
 */
#include "material_search/number_array.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace kanvo::material_search {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Holds only a view, so the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // Moves on only when the next character is c; at the end of the text it returns false.
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // One number by the JSON grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(double& value) {
    const std::size_t start = pos_;
    const bool negative = take('-');
    const std::size_t int_start = pos_;
    // For "01" this consumes just the zero and number() succeeds; the array loop then refuses the
    // "1", which is neither a bracket nor a comma.
    if (take('0')) {
      // "01" is not a number: the zero stands alone.
    } else {
      if (pos_ >= text_.size() || text_[pos_] < '1' || text_[pos_] > '9') return false;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const std::string_view integer = text_.substr(int_start, pos_ - int_start);
    std::string_view fraction;
    if (take('.')) {
      const std::size_t frac_start = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      if (pos_ == frac_start) return false;
      fraction = text_.substr(frac_start, pos_ - frac_start);
    }
    std::int64_t exponent = 0;
    if (take('e') || take('E')) {
      const bool exp_negative = take('-');
      if (!exp_negative) take('+');
      const std::size_t exp_start = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) {
        // Saturates far beyond any double's range; only the sign of the order matters then.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[pos_] - '0');
        ++pos_;
      }
      if (pos_ == exp_start) return false;
      if (exp_negative) exponent = -exponent;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // The scan above has to come first, since from_chars alone would also accept forms such as
    // "inf", "nan" or "01".
    const auto parsed = std::from_chars(first, last, value, std::chars_format::general);
    if (parsed.ptr != last) return false;
    if (parsed.ec == std::errc()) return true;
    if (parsed.ec != std::errc::result_out_of_range) return false;
    // Out of range either way: below the smallest subnormal it is a zero of the number's sign,
    // above the largest double it is refused. The decimal order tells which.
    std::int64_t order = 0;
    if (integer != "0") {
      // Power of ten of the leading digit: 25e-400 gives 2 - 1 - 400 = -399, so it becomes zero;
      // 1e400 gives 400 and is refused.
      order = static_cast<std::int64_t>(integer.size()) - 1 + exponent;
    } else {
      std::size_t zeros = 0;
      while (zeros < fraction.size() && fraction[zeros] == '0') ++zeros;
      // Zeros after the point push the order down: 0.001e-400 has two of them, giving -2 - 1 - 400
      // = -403.
      order = -static_cast<std::int64_t>(zeros) - 1 + exponent;
    }
    if (order >= 0) return false;
    // from_chars leaves value untouched when out of range, so it is set here.
    value = negative ? -0.0 : 0.0;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool parse_number_array(std::string_view text, std::vector<double>& out, std::size_t max_elements) {
  out.clear();
  Reader reader(text);
  reader.skip_space();
  if (!reader.take('[')) return false;
  reader.skip_space();
  if (!reader.take(']')) {
    for (;;) {
      // Checked before reading, so out never grows past max_elements; an empty array passes even
      // with a limit of 0.
      if (out.size() >= max_elements) return false;
      double value = 0;
      if (!reader.number(value)) return false;
      out.push_back(value);
      reader.skip_space();
      if (reader.take(']')) break;
      // After a comma the loop demands another number, which refuses "[1,]".
      if (!reader.take(',')) return false;
      reader.skip_space();
    }
  }
  reader.skip_space();
  return reader.at_end();
}

}  // namespace kanvo::material_search
