/*
 * Checks JSON writing, parsing and member lookup by comparing results with fixed texts, with the
 * library's own `dump`, or with a slow reference written here. The writer tests start at single
 * floats and strings, then go on to whole trees, where compact text, pretty text, computed sizes
 * and chunked output have to agree with one another. Values held as ready-made text, plain or
 * compressed, go through the same outputs as the trees they stand for. The parser tests cover
 * repeated names, error texts and the nesting limit, and the last test covers typed lookups. Tests
 * share no state, and the random ones use fixed seeds, so a failure can be repeated.
 */
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_test_texts.h"

namespace kanvo {
namespace {

// One double and the exact text it must give. Comparing text rather than numbers is what tells
// 12.0 from 12 and -0.0 from 0.0.
struct FloatCase {
  double value;
  const char* text;
};

TEST(JsonWriter, FloatsUseShortestFormWithPlainAndExponentRanges) {
  // The values sit on both sides of each switch of form. Plain digits run from 1e-5 up to just
  // below 1e16: 1e-5 gives 0.00001 while 9.99e-6 keeps its exponent, and 9999999999999998.0 is
  // plain while 1e16 is not. Plain whole numbers end in ".0"; exponent forms need no point, as in
  // 1e-7.
  const FloatCase cases[] = {
      {12.0, "12.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "1e-7"},
      {1.5e16, "1.5e16"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e-5, "0.00001"},
      {0.000012345, "0.000012345"},
      {9.99e-6, "9.99e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {1e300, "1e300"},
      {-1.25e-300, "-1.25e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_float(out, c.value);
    EXPECT_EQ(out, c.text) << "value " << c.value;
  }
}

TEST(JsonWriter, NonFiniteFloatsBecomeNull) {
  std::string out;
  // Both calls write to the same string without clearing it, so "nullnull" also shows that the
  // function appends rather than replaces.
  append_json_float(out, std::nan(""));
  append_json_float(out, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "nullnull");
}

TEST(JsonWriter, FloatTextReadsBackToTheSameDouble) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, unlike random values from a range, reach tiny, huge and negative
    // doubles alike.
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN and the infinities are written as null, which cannot be read back as a number.
    if (!std::isfinite(d)) continue;
    std::string out;
    append_json_float(out, d);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), d) << out;
    // A point or an exponent has to be present even for whole values; without one, a reader that
    // separates number kinds would take the text for an integer.
    EXPECT_TRUE(out.find('.') != std::string::npos || out.find('e') != std::string::npos) << out;
  }
}

TEST(JsonWriter, EscapesOnlyTheListedCharacters) {
  std::string out;
  append_json_string(out, "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f 中");
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f 中\"");
}

// Strings are checked a word at a time: each kind of byte, at every place of strings shorter
// and longer than a word, is written as it is alone.
TEST(JsonWriter, EscapesAnywhereInLongerStrings) {
  // `in` is a single character or a stray byte, and `out` is what it must become between the
  // quotes, whatever stands around it.
  struct Byte {
    std::string in;
    std::string out;
  };
  // NUL is built with an explicit length because a literal would end at it. The lone 0xc3 opens a
  // two-byte sequence that never completes: it becomes one replacement character, and the 'z'
  // after it must survive rather than be swallowed.
  const std::vector<Byte> bytes = {
      {std::string(1, '\0'), "\\u0000"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {"\n", "\\n"},
      {"\"", "\\\""},                     {"\\", "\\\\"},       {" ", " "},               {"\x7f", "\x7f"},
      {"!", "!"},                           {"é", "é"},           {"中", "中"},             {"\xff", "\xef\xbf\xbd"},
      {"\xc3", "\xef\xbf\xbd"},
  };
  for (std::size_t length = 1; length <= 19; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Byte& b : bytes) {
        // The special character replaces one filler byte, so `at` = 0 puts it first and `at` =
        // `length` - 1 puts it last. With length 10 and at 8, eight plain bytes come before it and
        // one follows.
        const std::string before(at, 'a');
        const std::string after(length - at - 1, 'z');
        std::string out;
        append_json_string(out, before + b.in + after);
        EXPECT_EQ(out, "\"" + before + b.out + after + "\"") << length << " " << at << " " << b.out;
      }
    }
  }
}

// Short pieces are copied in overlapping steps of fixed size: names, strings and held texts of
// every length up to past the longest such step, each byte distinct, write as the library does.
TEST(JsonWriter, PiecesOfEveryLengthWriteAsTheLibraryWritesThem) {
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string text;
    // The sum stays between '!' (33) and '{' (33 + 89 + 1 = 123), so the text is printable ASCII.
    // Only the quote and the backslash in that range would need escaping.
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('!' + (i * 7 + length) % 90 + (i % 3 == 0));
    // Quotes and backslashes are swapped for letters so that no escape cuts the text into shorter
    // runs; the whole length is then one piece.
    std::replace(text.begin(), text.end(), '\\', 'b');
    std::replace(text.begin(), text.end(), '"', 'q');
    const Json value = {{text, text}, {"k", Json::array({text, 1})}};
    EXPECT_EQ(to_compact(value), value.dump()) << text;
    EXPECT_EQ(to_pretty(value), value.dump(2)) << text;
    // The same object now goes in as finished text inside an array, so its lines must come out one
    // level deeper than in its own pretty text. The plain string after it shows that writing
    // carries on correctly once the held text ends.
    const Json held = Json::array({prewritten_json(value.dump()), text});
    EXPECT_EQ(to_pretty(held), Json::array({value, text}).dump(2)) << text;
  }
}

TEST(JsonWriter, InvalidUtf8IsWrittenAsReplacementCharacters) {
  std::string out;
  // The quote between the two bad bytes must still be escaped, so replacing a byte may not disturb
  // the handling of the next one.
  append_json_string(out, "a\xff\"\xc3");
  EXPECT_EQ(out, "\"a\xef\xbf\xbd\\\"\xef\xbf\xbd\"");
  out.clear();
  // The valid three-byte character is kept, while the three bytes of the surrogate are replaced
  // one by one, giving three replacement characters rather than one.
  append_json_string(out, "\xe4\xb8\xad\xed\xa0\x80");
  EXPECT_EQ(out, "\"\xe4\xb8\xad\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"") << "an encoded surrogate is not UTF-8";
}

// The bound too: never below the text, whatever escapes its strings need.
TEST(JsonWriter, CompactSizeIsTheLengthOfTheCompactText) {
  // These strings change length when written: a control byte such as 0x01 grows from one byte to
  // six, a bad byte from one to three. Several put the special byte after eight or more plain
  // ones.
  Json strings = Json::array({"", "abc", "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f", "中文 é", "a\xff\xc3", std::string("\0x", 2),
                              "\xed\xa0\x80", "\x01\x02\x1f", "\xff\xfe\x80", "\xc3", "abcdefghijklmnopq",
                              "中文中文中文 é", "0123456789\x01", "abcdefgh\xff", "abcdefghi\"", "abcdefgh\xed\xa0\x80"});
  // Long float texts test the bound. -1.2345678901234567e-5 falls in the plain range and takes 24
  // bytes, seven for "-0.0000" and 17 digits, one more than the 23 of the largest negative double.
  // Infinity counts as the four bytes of null.
  Json numbers = Json::array({0, -1, 18446744073709551615ULL, INT64_MIN, 0.1, -0.0, 1.5e16, 1e-7, 12.0,
                              std::numeric_limits<double>::infinity(), -1.7976931348623157e308, -4.9406564584124654e-324,
                              -1.2345678901234567e-5, -0.00012345678901234567, -123456789012345.67});
  // The last case uses a newline and a bad byte as member names, so the size of a name has to
  // allow for escapes just as that of a string value does.
  const Json cases[] = {
      Json(),
      Json(true),
      Json::object(),
      Json::array(),
      strings,
      numbers,
      Json{{"z", strings}, {"\n", Json::object()}, {"\xff", numbers}, {"a", Json{{"b", Json::array({Json::array()})}}}},
  };
  for (const Json& value : cases) {
    EXPECT_EQ(compact_size(value), to_compact(value).size()) << to_compact(value);
    EXPECT_GE(compact_size_bound(value), to_compact(value).size()) << to_compact(value);
    // Items are also checked one at a time, because spare room in the bound of one item could hide
    // a shortfall in another when only the array is measured. For a value that is not an array the
    // loop runs over an empty one and does nothing.
    for (const Json& item : value.is_array() ? value : Json::array()) {
      EXPECT_GE(compact_size_bound(item), to_compact(item).size()) << to_compact(item);
    }
  }
}

TEST(JsonWriter, CompactTextSortsGenericKeysByBytesAndKeepsNumberKinds) {
  // Byte order puts "Z" (0x5a) before "a" (0x61), and "é", which starts with 0xc3, after every
  // ASCII name. 1.0 must stay a float, and the largest unsigned 64-bit value must not pass through
  // a double or a signed type.
  auto parsed = parse_json(R"({"b":1,"a":[1.0,-3,18446744073709551615,true,null],"é":"x","Z":{}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(to_compact(*parsed),
            R"({"Z":{},"a":[1.0,-3,18446744073709551615,true,null],"b":1,"é":"x"})");
}

TEST(JsonWriter, OrderedRecordsKeepDeclarationOrder) {
  // The names are added out of alphabetical order on purpose: sorting would put "errors" before
  // "valid".
  OrderedJson record;
  record["valid"] = true;
  record["errors"] = OrderedJson::array();
  record["warnings"] = OrderedJson::array({"w"});
  EXPECT_EQ(to_compact(record), R"({"valid":true,"errors":[],"warnings":["w"]})");
}

TEST(JsonWriter, PrettyUsesTwoSpacesAndKeepsEmptyContainersInline) {
  auto parsed = parse_json(R"({"b":{"c":[1,{}]},"a":[]})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(to_pretty(*parsed),
            "{\n  \"a\": [],\n  \"b\": {\n    \"c\": [\n      1,\n      {}\n    ]\n  }\n}");
}

// Pieces of any size join to the pretty text; an empty container never splits.
TEST(JsonWriter, PrettyPiecesJoinToThePrettyText) {
  auto parsed = parse_json(R"({"b":{"c":[1,{},[],"\u00e9\n"],"d":null},"a":[2.5,-0.0,{"x":[[[]]]}]})");
  ASSERT_TRUE(parsed.has_value());
  // The sizes stand for a piece limit smaller than most tokens, one that falls inside tokens and
  // indentation, and one larger than the whole text.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    std::string joined;
    std::size_t pieces = 0;
    // A piece is a view, so its bytes are copied into `joined` during the call rather than kept
    // for later.
    write_pretty_chunks(*parsed, chunk, [&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
      ++pieces;
    });
    EXPECT_EQ(joined, to_pretty(*parsed)) << chunk;
    // The two small sizes must really split the text and the 1 MiB size must deliver it in one
    // piece; joining alone would not notice a writer that ignored the size.
    EXPECT_EQ(pieces > 1, chunk < 8) << chunk;
  }
}

// Documents far larger than the writer's buffer, pieces of every length crossing its end: the
// library's own writer is the judge (it agrees with ours on text without floats and with
// only these escapes).
TEST(JsonWriter, LargeTreesWriteAsTheLibraryWritesThem) {
  std::mt19937 random(20261217);
  Json items = Json::array();
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 40, so items differ in size and the end of the buffer falls at varying
    // places within them.
    const std::string text(random() % 41, static_cast<char>('a' + random() % 26));
    Json item{{"id", i}, {"text", text}, {"quoted", text + "\"\n\\"}, {"list", Json::array({i, text, Json::object()})}};
    // Every 97th item also gets a string of 20,000 to 39,999 bytes, mixing very long copies with
    // the short ones.
    if (i % 97 == 0) item["long"] = std::string(20000 + random() % 20000, 'L');
    items.push_back(std::move(item));
  }
  Json deep = "bottom";
  // Each round wraps the previous value in an object, so "bottom" ends up 120 levels down and its
  // line is indented by 240 spaces.
  for (int i = 0; i < 120; ++i) deep = Json{{"level", deep}, {"n", i}};
  const Json documents[] = {items, Json{{"items", items}, {"deep", deep}}, Json::array({deep, items, deep})};
  for (const Json& value : documents) {
    EXPECT_EQ(to_compact(value), value.dump());
    EXPECT_EQ(to_pretty(value), value.dump(2));
    EXPECT_EQ(compact_size(value), value.dump().size());
    // Starting from a filled string shows that existing content stays in front and is not counted
    // or overwritten.
    std::string appended = "prefix";
    append_compact(appended, value);
    EXPECT_EQ(appended, "prefix" + value.dump());
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{16384}, std::size_t{100000}}) {
      std::string joined;
      write_pretty_chunks(value, chunk, [&](std::string_view piece) { joined += piece; });
      EXPECT_EQ(joined, value.dump(2)) << chunk;
    }
  }
}

// A part held as its compact text, plain or compressed, writes exactly as the part itself would,
// at any depth, in compact and pretty text, in pieces, and after a copy into an ordered record.
TEST(JsonWriter, PrewrittenValuesWriteAsTheirValue) {
  std::vector<std::string> documents = {
      R"({"b":{"c":[1,{},[],"\u00e9\n"],"d":null},"a":[2.5,-0.0,{"x":[[[]]]}]})",
      R"(["a,b:c","}]{[","q\"uote","back\\",{"k\":,":"v\\\""},-12,1e-7,true,false,null])",
      R"({})", R"([])", R"("just text")", R"(18446744073709551615)", R"([[[[{"deep":[{"x":{}}]}]]]])",
      R"({"\u0001\t":"\u001f","":""})",
      // Runs of backslashes, odd and even, before quotes.
      R"(["\\\\\"x\\\\\\\\","\"\"\"",{"\\":"\\\""}])",
      // Quotes and backslashes on either side of eight-byte steps.
      R"(["0123456\"89abcdef\\\"ghijklmn","abcdefgh\\\\","abcdefg\"","0123456789abcde\\","\\\\\\\\\\\\\\\\\"x"])",
  };
  // Longer than the writer's buffer, and deeper than its row of spaces.
  documents.push_back("[\"" + std::string(40000, 'x') + "\\\"" + std::string(9, 'y') + "\",{\"k\":[1,2]}]");
  documents.push_back(std::string(100, '[') + "{\"a\":[true,{}]}" + std::string(100, ']'));
  for (const std::string& text : documents) {
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    const Json& value = *parsed;
    const std::string compact = to_compact(value);
    const Json plain = prewritten_json(compact);
    ASSERT_EQ(prewritten_text(plain), std::optional<std::string_view>(compact)) << text;
    CompressingText compressing;
    compressing.add(compact);
    const Json compressed = compressing.finish();
    // Compressed text cannot be handed out as a view of its plain bytes, so the lookup answers
    // with nothing even though the value does hold text.
    EXPECT_EQ(prewritten_text(compressed), std::nullopt) << text;
    for (const Json& held : {plain, compressed}) {
      // Unlike the bound of an ordinary tree, which may exceed the text, the bound of a held text
      // must be exact, compressed or not.
      EXPECT_EQ(compact_size_bound(held), compact.size()) << "a held text is its own bound: " << text;
      // Each pair sets the real value beside its held form in the same surroundings: alone, as an
      // object member with another after it, and two arrays deep with a real copy following. This
      // covers indentation at levels 0, 1 and 2 and the separator after a held text.
      for (const auto& [whole, part] : {std::pair{value, held},
                                        std::pair{Json{{"m", value}, {"n", 1}}, Json{{"m", held}, {"n", 1}}},
                                        std::pair{Json::array({Json::array({value}), value}),
                                                  Json::array({Json::array({held}), held})}}) {
        EXPECT_EQ(to_compact(part), to_compact(whole)) << text;
        EXPECT_EQ(compact_size(part), to_compact(whole).size()) << text;
        EXPECT_GE(compact_size_bound(part), to_compact(whole).size()) << text;
        EXPECT_EQ(to_pretty(part), to_pretty(whole)) << text;
        // The ordered copy takes its members from an already sorted value, so its text can be
        // compared with the sorted one. The mark that makes a value a held text has to survive the
        // conversion.
        EXPECT_EQ(to_pretty(OrderedJson(part)), to_pretty(whole)) << text;
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
          std::string joined;
          write_pretty_chunks(part, chunk, [&](std::string_view piece) { joined += piece; });
          EXPECT_EQ(joined, to_pretty(whole)) << text << " " << chunk;
        }
      }
    }
  }
  // Held from pieces: the pieces' text joined, whatever their number and sizes.
  for (const std::vector<std::string_view>& pieces :
       {std::vector<std::string_view>{}, {"[1,", "", "2", "]"}, {R"({"a":)", R"(["中文",{"b":null}])", "}"}}) {
    std::string joined;
    for (const std::string_view piece : pieces) joined += piece;
    // Some pieces are empty and one list has none at all, so joining must accept zero-length input
    // and produce an empty held text.
    const Json held = prewritten_json(pieces);
    EXPECT_EQ(prewritten_text(held), std::optional<std::string_view>(joined));
    EXPECT_EQ(held, prewritten_json(joined));
    // Compressed as written, and read back in pieces; a text made after another starts afresh.
    CompressingText streamed;
    for (const std::string_view piece : pieces) streamed.add(piece);
    // With no pieces added, finishing still has to give a value that writes as the empty text.
    const Json streamed_held = streamed.finish();
    EXPECT_EQ(to_compact(streamed_held), joined);
    streamed.add("[3]");
    EXPECT_EQ(to_compact(streamed.finish()), "[3]");
    std::string back;
    EXPECT_TRUE(compressed_text_pieces(streamed_held, [&back](std::string_view piece) { back += piece; }));
    EXPECT_EQ(back, joined);
    // For text held uncompressed the function returns false and must not call back at all; a
    // single call would fail the test.
    EXPECT_FALSE(compressed_text_pieces(held, [](std::string_view) { FAIL() << "not compressed"; }));
  }
  // A text compressed in pieces larger and smaller than the steps it is read back in.
  {
    std::string large = "[";
    for (int i = 0; large.size() < (std::size_t{3} << 20) + 123; ++i) large += std::to_string(i) + ",";
    large += "0]";
    const std::string_view text = large;
    CompressingText compressing;
    // Each addition starts again from the beginning of `text`, so the joined result is not valid
    // JSON. That does no harm, since compact writing gives held bytes back unchanged and only the
    // bytes are compared.
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) compressing.add(text.substr(0, size));
    compressing.add(text);
    const std::string joined = std::string(text.substr(0, 1)) + std::string(text.substr(0, 7)) +
                               std::string(text.substr(0, std::size_t{1} << 20)) + large;
    const Json held = compressing.finish();
    // Compared whole, not printed: the texts are megabytes.
    EXPECT_TRUE(to_compact(held) == joined);
    EXPECT_EQ(compact_size_bound(held), joined.size());
  }
  // Only values made by prewritten_json hold text.
  EXPECT_EQ(prewritten_text(Json::binary({'[', ']'})), std::nullopt);
  EXPECT_EQ(prewritten_text(Json::binary({'[', ']'}, 7)), std::nullopt);
  EXPECT_EQ(prewritten_text(Json("[]")), std::nullopt);
  EXPECT_EQ(to_compact(Json::binary({'[', ']'})), "null");
}

// A held text re-indented the plain way, one byte after another, at `depth`: a string copied
// up to the quote no backslash escapes, a number or literal up to the next ',', '}' or ']', an
// empty pair of brackets kept together, a line break and indentation after any other opening
// bracket, before a closing one and after a comma, and ": " for a colon.
std::string reindented_plainly(std::string_view text, int depth) {
  std::string out;
  // `at` must not be negative, since the cast would turn it into an enormous count. The caller has
  // to pass a starting depth that covers every unmatched closing bracket.
  const auto newline = [&out](int at) {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * at), ' ');
  };
  // Each branch moves `i` forward by at least one byte, so the loop ends on damaged text too.
  // Starting at depth 1, "1,2" gives "1,", a line break, two spaces and "2". In "x:y" the run that
  // starts at x takes the colon along, so no space is added there.
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out += c;
      for (++i; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '"') {
          ++i;
          break;
        }
        // The byte after a backslash is copied together with it and never examined, so an escaped
        // quote does not close the string. A backslash at the very end has nothing to take along
        // and the string simply stays open.
        if (text[i] == '\\' && i + 1 < text.size()) out += text[++i];
      }
    } else if ((c == '{' || c == '[') && i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
      // The two brackets need not match: "[}" is kept together just like "[]", and the depth does
      // not change.
      out += text.substr(i, 2);
      i += 2;
    } else if (c == '{' || c == '[') {
      out += c;
      // The depth rises before the break, so the content is indented one level further; a closing
      // bracket lowers it first, so it lines up with the line that opened it.
      newline(++depth);
      ++i;
    } else if (c == '}' || c == ']') {
      newline(--depth);
      out += c;
      ++i;
    } else if (c == ',') {
      out += c;
      newline(depth);
      ++i;
    } else if (c == ':') {
      out += ": ";
      ++i;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']') out += text[i++];
    }
  }
  return out;
}

// Held texts are re-indented in runs, not byte by byte: the writer must agree with the plain
// way on any text, also damaged ones (brackets, quotes and backslashes where JSON has none,
// strings left open, runs crossing eight-byte steps), at any depth and in pieces of any size.
TEST(JsonWriter, HeldTextsReindentAsThePlainWayDoes) {
  // The fragments are joined at random with no regard for grammar, which yields mismatched
  // brackets, stray escapes and cut-off strings that no parser would have produced.
  const std::string_view pieces[] = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", "\\\"", "\\\\", "a", "1", "-2.5e-7", "true", " ", "\t",
      "\xc3\xa9", "\xe5\xad\x97", "\xff", "[]", "{}", "[}", "\"\"", "\"k\":", "abcdefghijklmnopq", "1234567890123"};
  std::mt19937 random(20261218);
  std::vector<std::string> texts = {"", "\"open", "\"open\\", "1,2", "x:y", "[\"a\\\\\"]", "{\"a\":\"b\\\":\"}",
                                    std::string(90, '[') + "1" + std::string(90, ']'),
                                    "[" + std::string(70000, 'n') + ",\"" + std::string(20000, 's') + "\"]"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    // Deep enough that no closing bracket of the text leaves the value it is held in.
    const auto closers = std::count_if(text.begin(), text.end(), [](char c) { return c == '}' || c == ']'; });
    // Each closing bracket lowers the depth by at most one, so starting at their number keeps it
    // at zero or above. For "]]" the start is 2, and the breaks come at depths 1 and 0.
    const int depth = static_cast<int>(closers);
    Json value = prewritten_json(text);
    std::string opened;
    std::string closed;
    for (int level = 0; level < depth; ++level) {
      // Each round adds one array around the value and the matching text around the expectation.
      // At depth 2, `opened` holds a bracket, a break and two spaces, then a bracket, a break and
      // four spaces; `closed` is built from the inside out, so the outermost bracket ends up last.
      value = Json::array({std::move(value)});
      opened += "[\n" + std::string(static_cast<std::size_t>(2 * (level + 1)), ' ');
      closed = "\n" + std::string(static_cast<std::size_t>(2 * level), ' ') + "]" + closed;
    }
    const std::string want = opened + reindented_plainly(text, depth) + closed;
    EXPECT_EQ(to_pretty(value), want) << text;
    // Compact output does not interpret a held text, so even damaged text comes back byte for
    // byte.
    EXPECT_EQ(to_compact(prewritten_json(text)), text);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
      std::string joined;
      write_pretty_chunks(value, chunk, [&](std::string_view piece) { joined += piece; });
      EXPECT_EQ(joined, want) << text << " " << chunk;
    }
    // One bad text is enough: going on could print thousands of similar failures, some of them for
    // very long texts.
    if (HasFailure()) break;
  }
}

// Expected texts computed independently with python3's json module:
//   inp = json.dumps(obj, ensure_ascii=True)
//   exp = json.dumps(obj, separators=(',', ':'), sort_keys=True, ensure_ascii=False)
// (integers only: python's float text differs from ours by design).
TEST(JsonWriter, CompactTextMatchesIndependentlyComputedVectors) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Some inputs rule out particular shortcuts. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold. U+FFFF must sort before U+1F600, as UTF-8 bytes do (0xef before 0xf0), while UTF-16
  // units would put the surrogate first. "a" followed by NUL sorts between "a" and "aa", so
  // comparison may not stop at the NUL.
  const std::vector<Case> cases = {
      {"plain string",
       "\"abc\"",
       "\"abc\""},
      {"quote and backslash",
       "\"a\\\"b\\\\c\"",
       "\"a\\\"b\\\\c\""},
      {"slash not escaped",
       "\"a/b\"",
       "\"a/b\""},
      {"short escapes",
       "\"\\b\\f\\n\\r\\t\"",
       "\"\\b\\f\\n\\r\\t\""},
      {"other controls",
       "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u000b\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"",
       "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u000b\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\""},
      {"delete and line separators",
       "\"\\u007f\\u2028\\u2029\\u0085\"",
       "\"\x7f\xe2\x80\xa8\xe2\x80\xa9\xc2\x85\""},
      {"non-ascii raw",
       "\"\\u00e9\\u4e2d\\u6587\\u3000\"",
       "\"\xc3\xa9\xe4\xb8\xad\xe6\x96\x87\xe3\x80\x80\""},
      {"astral from a surrogate pair",
       "\"\\ud83d\\ude00x\"",
       "\"\xf0\x9f\x98\x80x\""},
      {"empty string",
       "\"\"",
       "\"\""},
      {"integers",
       "[0, 1, -1, 42, 9007199254740993, 9223372036854775807, -9223372036854775808, 18446744073709551615]",
       "[0,1,-1,42,9007199254740993,9223372036854775807,-9223372036854775808,18446744073709551615]"},
      {"literals and empties",
       "[true, false, null, [], {}, [[]], {\"\": {}}]",
       "[true,false,null,[],{},[[]],{\"\":{}}]"},
      {"keys in code point order",
       "{\"b\": 1, \"a\": 2, \"B\": 3, \"\": 4, \"\\u00e9\": 5, \"z\": 6, \"\\u4e2d\": 7, \"\\ud83d\\ude00\": 8, \"\\uffff\": 9, \"a\\u0000\": 10, \"aa\": 11}",
       "{\"\":4,\"B\":3,\"a\":2,\"a\\u0000\":10,\"aa\":11,\"b\":1,\"z\":6,\"\xc3\xa9\":5,\"\xe4\xb8\xad\":7,\"\xef\xbf\xbf\":9,\"\xf0\x9f\x98\x80\":8}"},
      {"nested keys sorted",
       "{\"z\": {\"y\": [1, {\"b\": 2, \"a\": 3}], \"x\": \"\\n\"}, \"a\": [{\"d\": null, \"c\": true}]}",
       "{\"a\":[{\"c\":true,\"d\":null}],\"z\":{\"x\":\"\\n\",\"y\":[1,{\"a\":3,\"b\":2}]}}"},
      {"escaped keys",
       "{\"\\n\": 1, \"\\\"\": 2, \"\\\\\": 3, \"\\u001f\": 4}",
       "{\"\\n\":1,\"\\u001f\":4,\"\\\"\":2,\"\\\\\":3}"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.input);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    EXPECT_EQ(to_compact(*parsed), c.expected) << c.name;
    // The expected text is already sorted, so the ordered kind, which keeps members as they come,
    // must return it unchanged. Both kinds are thus held to the same escapes and number texts.
    auto ordered = parse_ordered_json(c.expected);
    ASSERT_TRUE(ordered.has_value()) << c.name;
    EXPECT_EQ(to_compact(*ordered), c.expected) << c.name << " (sorted text read back as a record)";
  }
}

TEST(JsonParse, DuplicateMembersRefusedOnlyInStrictMode) {
  const char* text = R"({"a":1,"b":{"a":2,"c":3},"a":4})";
  auto lenient = parse_json(text);
  ASSERT_TRUE(lenient.has_value());
  // Without strict mode the last of the repeated members wins, so 4 replaces 1.
  EXPECT_EQ((*lenient)["a"], 4);
  auto strict = parse_json(text, JsonDuplicates::Refuse);
  ASSERT_FALSE(strict.has_value());
  EXPECT_NE(strict.error().find("`a`"), std::string::npos);
  // Names are compared within one object only, so "x" in two sibling objects is no duplicate.
  EXPECT_TRUE(parse_json(R"({"a":{"x":1},"b":{"x":2}})", JsonDuplicates::Refuse).has_value());
  // The empty name is a name like any other.
  for (const char* repeated_empty : {R"({"":1,"":2})", R"({"":1,"":2,"z":1,"z":2})"}) {
    // In the second text both "" and "z" repeat, and the error must name the empty one, which
    // repeats first. An implementation that used an empty string to mean "no duplicate found"
    // would report "z" or nothing.
    auto generic = parse_json(repeated_empty, JsonDuplicates::Refuse);
    auto ordered = parse_ordered_json(repeated_empty, JsonDuplicates::Refuse);
    ASSERT_FALSE(generic.has_value()) << repeated_empty;
    ASSERT_FALSE(ordered.has_value()) << repeated_empty;
    EXPECT_EQ(generic.error(), "duplicate field ``") << repeated_empty;
    EXPECT_EQ(ordered.error(), "duplicate field ``") << repeated_empty;
  }
}

TEST(JsonParse, ErrorTextHasNoLibraryPrefix) {
  auto bad = parse_json("{");
  ASSERT_FALSE(bad.has_value());
  // The library's own exception messages start with a tag in square brackets, so a first character
  // other than '[' shows that the tag was removed.
  EXPECT_NE(bad.error().front(), '[');
}

using json_test_texts::nested;

TEST(JsonParse, NestingIsBoundedForBothValueKinds) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // An empty container counts as a level of its own, which is why 512 levels around "[]" are
  // refused and 511 around "{}" pass. In the sibling case each branch reaches 401 levels with the
  // outer array; a counter that never went down would see 801.
  const std::vector<Case> cases = {
      {"512 levels", nested(512, "1"), true},
      {"513 levels", nested(513, "1"), false},
      {"513 levels, innermost empty", nested(512, "[]"), false},
      {"512 levels, innermost empty", nested(511, "{}"), true},
      {"brackets inside strings do not count", nested(511, R"(["[[[[{{{{\"[[[[\\"])"), true},
      {"closed levels do not add up", "[" + nested(400, "1") + "," + nested(400, "2") + "]", true},
      {"200,000 levels", std::string(200000, '[') + std::string(200000, ']'), false},
  };
  for (const auto& c : cases) {
    auto generic = parse_json(c.text);
    auto ordered = parse_ordered_json(c.text, JsonDuplicates::Refuse);
    EXPECT_EQ(generic.has_value(), c.accepted) << c.name;
    EXPECT_EQ(ordered.has_value(), c.accepted) << c.name;
    // The results are tested again here because the expectations above do not stop the test, and
    // an empty result must not be dereferenced.
    if (c.accepted && generic) {
      // What parses also writes back and reads again.
      EXPECT_EQ(to_compact(*parse_json(to_pretty(*generic))), to_compact(*generic)) << c.name;
      EXPECT_EQ(to_compact(*ordered), to_compact(*parse_ordered_json(to_compact(*ordered)))) << c.name;
    } else if (!c.accepted && !generic) {
      EXPECT_NE(generic.error().find("nesting deeper than 512 levels"), std::string::npos) << c.name;
      EXPECT_TRUE(generic.error().starts_with("parse error at line 1, column ")) << c.name;
    }
  }
}

TEST(JsonParse, DepthErrorNamesWhereTheDeepLevelOpens) {
  // The object is level 1, so the 512th bracket opens level 513. On the second line the name, the
  // colon and the space fill columns 1 to 5, the first bracket stands at column 6, and the 512th
  // at 6 + 511 = 517.
  const std::string text = "{\n\"a\": " + std::string(513, '[');
  auto parsed = parse_json(text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "parse error at line 2, column 517: nesting deeper than 512 levels");
}

TEST(JsonReaders, MistypedMembersReadAsAbsent) {
  // The number kind is decided by how it is written: 2.0 and 1e2 are whole in value but are
  // floats, so the integer readers refuse them. The other way round is allowed, and the integer 5
  // reads as 5.0. A negative integer is absent for the unsigned reader and present for the signed
  // one.
  auto v = *parse_json(R"({"s":"x","n":5,"neg":-1,"f":2.0,"e":1e2,"b":true,"o":{},"a":[]})");
  EXPECT_EQ(json_str(v, "s"), "x");
  EXPECT_EQ(json_str(v, "n"), std::nullopt);
  EXPECT_EQ(json_u64(v, "n"), 5u);
  EXPECT_EQ(json_u64(v, "neg"), std::nullopt);
  EXPECT_EQ(json_u64(v, "f"), std::nullopt);
  EXPECT_EQ(json_u64(v, "e"), std::nullopt);
  EXPECT_EQ(json_i64(v, "neg"), -1);
  EXPECT_EQ(json_f64(v, "n"), 5.0);
  EXPECT_EQ(json_bool(v, "b"), true);
  EXPECT_EQ(json_bool(v, "s"), std::nullopt);
  // The object and array readers return pointers, so a member of another type shows as null rather
  // than as an empty container.
  EXPECT_NE(json_obj(v, "o"), nullptr);
  EXPECT_EQ(json_obj(v, "a"), nullptr);
  EXPECT_NE(json_arr(v, "a"), nullptr);
  // Looking up a name in something that is not an object also gives null, so the caller need not
  // check the type first.
  EXPECT_EQ(json_get(Json::array(), "s"), nullptr);
}

}  // namespace
}  // namespace kanvo
