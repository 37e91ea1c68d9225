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
  // The two halves grow in step, so closers match openers in reverse. A depth of 3 around `1`
  // gives `[{"k":[1]}]`, and a depth of 0 gives `inner` alone.
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    // Even levels are arrays, so the outermost one is an array. An object level needs a member
    // name before what it holds, or the text would not be valid JSON.
    open += i % 2 == 0 ? "[" : "{\"k\":";
    // Each closer goes in front of the earlier ones, because the level opened last has to close
    // first.
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  return open + std::string(inner) + close;
}

// Puts one NUL byte before index `at`. An index equal to the length appends it, so `{}` with 2
// becomes three bytes, and a larger index makes `insert` throw. A literal with a NUL in it would
// be cut there on its way into a `std::string`, hence the helper.
inline std::string with_nul(std::string text, std::size_t at) {
  text.insert(at, 1, '\0');
  return text;
}

// A text with the label a failing test prints. Labels need not be unique: the byte loops in
// `hand_cases` reuse one label for many texts.
struct TextCase {
  // Not owned, so it has to outlive the case; the cases built here point at string literals.
  const char* name;
  // Holds its own length, so NUL bytes inside or at the end count as part of the text.
  std::string text;
};

// Texts at the edges of what the parser takes: numbers of every kind, escapes, broken UTF-8,
// NUL bytes, structure, repeated names and depth.
inline std::vector<TextCase> hand_cases() {
  std::vector<TextCase> cases = {
      // Numbers at the edges of their kinds.
      {"zero", "0"},
      {"minus zero", "-0"},
      {"minus zero float", "-0.0"},
      {"largest unsigned", "18446744073709551615"},
      {"one past unsigned", "18446744073709551616"},
      {"far past unsigned", "123456789012345678901234567890"},
      {"largest signed", "9223372036854775807"},
      {"one past signed, positive", "9223372036854775808"},
      {"most negative", "-9223372036854775808"},
      {"one below most negative", "-9223372036854775809"},
      {"far below most negative", "-123456789012345678901234567890"},
      {"underflow", "1e-400"},
      {"negative underflow", "-1e-400"},
      {"smallest denormal", "4.9e-324"},
      {"below half the smallest denormal", "2e-324"},
      {"largest double", "1.7976931348623157e308"},
      {"overflow", "1e400"},
      {"negative overflow", "-1e400"},
      {"overflow by rounding", "1.7976931348623159e308"},
      {"overflow without exponent", std::string(400, '9')},
      {"long fraction", "0." + std::string(400, '0') + "1"},
      {"one point zero", "1.0"},
      {"capital exponent with sign", "1E+2"},
      {"negative exponent", "25e-1"},
      {"halfway rounding", "9007199254740993"},
      {"halfway rounding as float", "9007199254740993.0"},
      {"leading zero", "01"},
      {"leading zeros", "-007"},
      {"lone minus", "-"},
      {"minus letter", "-a"},
      {"plus", "+1"},
      {"point without digits", "1."},
      {"point first", ".5"},
      {"exponent without digits", "1e"},
      {"exponent sign only", "1e+"},
      {"numbers in an array", "[0,-0,1.5,-2,1e2,18446744073709551616,-9223372036854775809]"},
      // Strings and escapes.
      {"empty string", "\"\""},
      {"every simple escape", R"("a\"b\\c\/d\be\ff\ng\rh\ti")"},
      {"escaped NUL", R"("\u0000")"},
      {"escaped NUL inside", R"("a\u0000b")"},
      {"escapes of one, two and three bytes", R"("\u0041\u00e9\u4e2d\uFFFF")"},
      {"surrogate pair", R"("\uD83D\uDE00")"},
      {"surrogate pair in lower case", R"("x\ud83d\ude00y")"},
      {"lone high surrogate", R"("\uD83D")"},
      {"lone low surrogate", R"("\uDE00")"},
      {"high surrogate before another escape", R"("\uD83D\u0041")"},
      {"high surrogate before a letter", R"("\uD83Dx")"},
      {"short hex", R"("\u12")"},
      {"bad hex", R"("\u12G4")"},
      {"unknown escape", R"("\x41")"},
      {"backslash at the end", "\"abc\\"},
      {"unclosed string", "\"abc"},
      {"characters of every length", "\"é中😀\""},
      {"overlong slash", "\"\xC0\xAF\""},
      {"overlong three bytes", "\"\xE0\x80\xAF\""},
      {"encoded surrogate", "\"\xED\xA0\x80\""},
      {"past the last character", "\"\xF4\x90\x80\x80\""},
      {"cut character", "\"\xE4\xB8\""},
      {"delete character", "\"\x7f\""},
      {"escaped key", R"({"\u0061\n":1,"\"":2})"},
      // NUL bytes: inside a string, ending the document, alone.
      {"NUL inside a string", with_nul("\"ab\"", 2)},
      {"NUL after the document", with_nul("{}", 2)},
      {"NUL then garbage", with_nul("{}garbage", 2)},
      {"NUL then too deep", with_nul("[1]" + std::string(600, '['), 3)},
      {"NUL alone", std::string(1, '\0')},
      {"NUL inside an array", with_nul("[1,]", 3)},
      {"NUL after a number", with_nul("12", 2)},
      // Structure.
      {"empty input", ""},
      {"white space only", " \n\t\r "},
      {"white space around", " \n{ \"a\" :\t[ 1 , 2 ] }\r\n"},
      {"trailing comma in an array", "[1,]"},
      {"trailing comma in an object", R"({"a":1,})"},
      {"leading comma", "[,1]"},
      {"comma only", "{,}"},
      {"trailing garbage", "[] x"},
      {"extra closing bracket", "[]]"},
      {"two documents", "{} {}"},
      {"two literals", "true false"},
      {"cut literal", "nul"},
      {"literal running on", "truex"},
      {"missing comma", "[1 2]"},
      {"missing colon", R"({"a" 1})"},
      {"missing value", R"({"a":})"},
      {"name not a string", "{1:2}"},
      {"missing comma between members", R"({"a":1 "b":2})"},
      {"mismatched brackets", "[}"},
      {"byte order mark", "\xEF\xBB\xBF{\"a\":1}"},
      {"cut byte order mark", "\xEF\xBB{}"},
      {"byte order mark after space", " \xEF\xBB\xBF{}"},
      {"every literal", "[true,false,null]"},
      {"names in descending order", R"({"c":1,"b":2,"a":3})"},
      // Repeated members.
      {"repeated member", R"({"a":1,"b":2,"a":3})"},
      {"repeated member replaced by null", R"({"a":{"x":1},"a":null})"},
      {"repeated container replaced", R"({"b":[1],"a":{"x":1},"b":{"y":[2]}})"},
      {"repeated in a nested object", R"({"a":{"x":1,"x":2},"b":{"x":3}})"},
      {"same name in different objects", R"({"a":{"x":1},"b":{"x":2}})"},
      {"repeated under another spelling", R"({"\u0061":1,"a":2})"},
      {"two repeated names, second first repeated", R"({"a":1,"b":1,"b":2,"a":2})"},
      {"repeated empty name", R"({"":1,"":2})"},
      {"repeated empty name, then another", R"({"":1,"":2,"z":1,"z":2})"},
      {"repeated member in a refused text", R"({"a":1,"a":2,)"},
      // Depth.
      {"512 levels", nested(512, "1")},
      {"513 levels", nested(513, "1")},
      {"513 levels, innermost empty", nested(512, "[]")},
  };
  // Every byte that is not ASCII alone in a string, and every control character.
  for (int b = 0x80; b <= 0xFF; ++b) {
    // The neighbours `a` and `b` are ASCII, so a byte that would start a longer character finds no
    // continuation after it, and a continuation byte has no start before it.
    cases.push_back({"lone byte", "\"a" + std::string(1, static_cast<char>(b)) + "b\""});
  }
  // Starts at 1 because the NUL cases above cover 0, and stops before 0x20, the space, which a
  // string may hold unescaped.
  for (int b = 0x01; b < 0x20; ++b) {
    cases.push_back({"control character", "[\"" + std::string(1, static_cast<char>(b)) + "\"]"});
  }
  // Objects large enough that records find repeated names through an index.
  std::string many = "{";
  // 7 and 100 share no factor, so `i * 7 % 100` meets each number from 0 to 99 once: the names are
  // distinct but out of order, starting with k93, k86, k79. The text ends in a comma, so whatever
  // is appended must add a last member and the closing brace.
  for (int i = 99; i >= 0; --i) many += "\"k" + std::to_string(i * 7 % 100) + "\":" + std::to_string(i) + ",";
  cases.push_back({"100 members", many + "\"last\":[]}"});
  // k50 already came with the value 50 (50 * 7 % 100 is 50), so the last member replaces a number
  // with an object.
  cases.push_back({"100 members, one repeated at the end", many + "\"k50\":{\"again\":true}}"});
  // k3 and k4 are both in `many`. The k3 in the tail is the first repeat in text order, and where
  // the last one wins, k3 ends as null and k4 as 2.
  cases.push_back({"100 members, one repeated twice", many + "\"k3\":1,\"k3\":null,\"k4\":2}"});
  return cases;
}

// Documents of the given scalars and member names: mostly an object of up to four members,
// every fifth round any value; then up to two bytes erased, inserted or overwritten with JSON's
// punctuation, digits, letters, control bytes, broken UTF-8 or NUL.
class DamagedDocuments {
 public:
  // Neither list may be empty, since picks are taken modulo its size. Both are pasted in
  // unchanged: atoms must be complete JSON scalars, and names the inside of a quoted string with
  // any escapes already written.
  DamagedDocuments(std::uint32_t seed, std::vector<std::string> atoms, std::vector<std::string> names)
      : random_(seed), atoms_(std::move(atoms)), names_(std::move(names)) {
    // The initializer of `noise_` is a C string and would end at a NUL, so that byte is added
    // here.
    noise_.push_back('\0');
  }

  // `round` only selects the shape. The random state moves on with each call, so a text depends on
  // all the calls before it and cannot be had from its round number alone.
  std::string next(int round) {
    std::string text = "{";
    const int members = static_cast<int>(random_() % 5);
    for (int i = 0; i < members; ++i) {
      if (i > 0) text += ",";
      text += "\"" + names_[random_() % names_.size()] + "\":" + value(1);
    }
    text += "}";
    // The object built above is dropped here, but its draws have already advanced the generator.
    if (round % 5 == 0) text = value(0);
    const int damage = static_cast<int>(random_() % 3);
    // Erasing can empty a one-byte text such as `0`; the check then stops before `random_() %
    // text.size()` divides by zero.
    for (int d = 0; d < damage && !text.empty(); ++d) {
      // Always an existing byte, so an insertion lands before some byte and never after the last.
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
  // Builds a random value by recursion. Past depth 3 only scalars are chosen, which ends it:
  // starting from 0, or from 1 inside the object of `next`, at most four containers nest.
  std::string value(int depth) {
    const int kind = depth > 3 ? 0 : static_cast<int>(random_() % 4);
    // Kinds 0 and 1 both mean a scalar, so half the draws above the depth limit end the branch; 2
    // is an array and 3 an object.
    if (kind <= 1) return atoms_[random_() % atoms_.size()];
    const int count = static_cast<int>(random_() % 4);
    std::string out(1, kind == 2 ? '[' : '{');
    for (int i = 0; i < count; ++i) {
      // Both spacings occur, so readers meet white space around commas as well as none.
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
  // Bytes are drawn one at a time, so those above 0x7f usually land without the rest of their
  // character and break the UTF-8.
  std::string noise_ = "{}[],:\"\\ \n\t-+.eE0123456789tfnaulsx\x01\x7f\xc3\xa9\xe5\xad\x97\xff\xed\xa0";
};

// Damaged documents of scalars of every kind (escapes, number edges) and names that repeat,
// also under another spelling.
inline DamagedDocuments varied_damaged_documents(std::uint32_t seed) {
  return DamagedDocuments(
      seed,
      {"0", "-0", "12.5", "1e3", "-0.0", "1e999", "true", "false", "null", "\"s\"", "\"\"", "\"\\n\"", "\"字\"",
       "\"\\uD83D\\uDE00\"", "\"\\u00e9\"", "18446744073709551616", "3.0e-5", "-9223372036854775808",
       "\"a\\\"b\""},
      {"a", "b", "\\u0061", "é", "\\u00e9", "", "long name of a member"});
}

}  // namespace kanvo::json_test_texts
