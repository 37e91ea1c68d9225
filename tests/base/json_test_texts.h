// Texts the JSON tests share: nesting to a chosen depth, and random documents with random damage
// for tests that hold a reader against the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kanvo::json_test_texts {

// `depth` levels of arrays and objects taking turns around `inner`.
inline std::string nested(std::size_t depth, std::string_view inner) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  return open + std::string(inner) + close;
}

// Documents of the given scalars and member names: mostly an object of up to four members,
// every fifth round any value; then up to two bytes erased, inserted or overwritten with JSON's
// punctuation, digits, letters, control bytes, broken UTF-8 or NUL.
class DamagedDocuments {
 public:
  DamagedDocuments(std::uint32_t seed, std::vector<std::string> atoms, std::vector<std::string> names)
      : random_(seed), atoms_(std::move(atoms)), names_(std::move(names)) {
    noise_.push_back('\0');
  }

  std::string next(int round) {
    std::string text = "{";
    const int members = static_cast<int>(random_() % 5);
    for (int i = 0; i < members; ++i) {
      if (i > 0) text += ",";
      text += "\"" + names_[random_() % names_.size()] + "\":" + value(1);
    }
    text += "}";
    if (round % 5 == 0) text = value(0);
    const int damage = static_cast<int>(random_() % 3);
    for (int d = 0; d < damage && !text.empty(); ++d) {
      const std::size_t at = random_() % text.size();
      switch (random_() % 3) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, noise_[random_() % noise_.size()]); break;
        default: text[at] = noise_[random_() % noise_.size()]; break;
      }
    }
    return text;
  }

 private:
  std::string value(int depth) {
    const int kind = depth > 3 ? 0 : static_cast<int>(random_() % 4);
    if (kind <= 1) return atoms_[random_() % atoms_.size()];
    const int count = static_cast<int>(random_() % 4);
    std::string out(1, kind == 2 ? '[' : '{');
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += random_() % 2 ? "," : " , ";
      if (kind == 3) out += "\"" + names_[random_() % names_.size()] + "\":";
      out += value(depth + 1);
    }
    out += kind == 2 ? ']' : '}';
    return out;
  }

  std::mt19937 random_;
  std::vector<std::string> atoms_;
  std::vector<std::string> names_;
  std::string noise_ = "{}[],:\"\\ \n\t-+.eE0123456789tfnaulsx\x01\x7f\xc3\xa9\xe5\xad\x97\xff\xed\xa0";
};

}  // namespace kanvo::json_test_texts
