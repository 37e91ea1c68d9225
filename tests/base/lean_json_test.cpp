// The lean document is held against parse_json: the same texts taken with the same error for the
// rest, and for the texts taken the same values of the same kinds, members in the same order,
// the same compact text.
#include "base/lean_json.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <iterator>
#include <random>
#include <ranges>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "json_test_texts.h"

// A namespace of its own: the test programs compile their files together.
namespace kanvo::lean_json_test {
namespace {

LeanValue::Kind kind_of(const LeanValue& v) { return v.kind(); }
LeanValue::Kind kind_of(const Json& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::boolean: return LeanValue::Kind::Boolean;
    case value_t::number_integer: return LeanValue::Kind::Integer;
    case value_t::number_unsigned: return LeanValue::Kind::Unsigned;
    case value_t::number_float: return LeanValue::Kind::Float;
    case value_t::string: return LeanValue::Kind::String;
    case value_t::array: return LeanValue::Kind::Array;
    case value_t::object: return LeanValue::Kind::Object;
    default: return LeanValue::Kind::Null;
  }
}

// The first place where two values differ (kind, value, member name or order), empty when none;
// for a lean value also where looking a member up by its name does not find it.
template <class A>
std::string difference(const A& a, const Json& b, const std::string& at = "$") {
  if (kind_of(a) != kind_of(b)) return at + ": kind";
  switch (kind_of(a)) {
    case LeanValue::Kind::Null: return "";
    case LeanValue::Kind::Boolean: return a.template get<bool>() == b.get<bool>() ? "" : at + ": boolean";
    case LeanValue::Kind::Integer:
      return a.template get<std::int64_t>() == b.get<std::int64_t>() ? "" : at + ": integer";
    case LeanValue::Kind::Unsigned:
      return a.template get<std::uint64_t>() == b.get<std::uint64_t>() ? "" : at + ": unsigned";
    case LeanValue::Kind::Float:
      return std::bit_cast<std::uint64_t>(a.template get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>())
                 ? ""
                 : at + ": float bits";
    case LeanValue::Kind::String: return json_text(a) == json_text(b) ? "" : at + ": string";
    case LeanValue::Kind::Array: {
      const auto x = json_elements(a);
      const auto y = json_elements(b);
      if (x.size() != y.size() || a.size() != b.size()) return at + ": length";
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (auto d = difference(x[i], y[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
      }
      return "";
    }
    case LeanValue::Kind::Object: {
      if (a.size() != b.size()) return at + ": member count";
      auto y = json_members(b).begin();
      for (const auto& [name, value] : json_members(a)) {
        if (name != y->first) return at + ": member " + std::string(name) + " against " + y->first;
        if constexpr (std::is_same_v<A, LeanValue>) {
          if (json_get(a, name) != &value) return at + ": member " + std::string(name) + " not found by name";
        }
        if (auto d = difference(value, y->second, at + "." + std::string(name)); !d.empty()) return d;
        ++y;
      }
      return "";
    }
  }
  return at + ": unknown kind";
}

// The lean parse against parse_json on one text; with `threads`, read in pieces on that many
// threads whatever its size.
void expect_as_parse_json(std::string_view text, JsonDuplicates duplicates, const std::string& label,
                          std::size_t threads = 0) {
  const std::string name = label + (duplicates == JsonDuplicates::Refuse ? " (refuse)" : " (last wins)") +
                           (threads != 0 ? " on " + std::to_string(threads) + " threads" : "");
  const Result<Json> want = parse_json(text, duplicates);
  const Result<LeanDocument> got =
      threads == 0 ? LeanDocument::parse(std::string(text), duplicates)
                   : LeanDocument::parse(std::string(text), duplicates, {}, {.from_size = 0, .threads = threads});
  ASSERT_EQ(got.has_value(), want.has_value()) << name << ": " << (got ? want.error() : got.error());
  if (!got) {
    EXPECT_EQ(got.error(), want.error()) << name;
    return;
  }
  const LeanValue& root = got->root();
  EXPECT_EQ(difference(root, *want), "") << name;
  const std::string compact = to_compact(*want);
  EXPECT_EQ(to_compact(root), compact) << name;
  EXPECT_EQ(compact_size(root), compact.size()) << name;
  std::string appended = "x";
  append_compact(appended, root);
  EXPECT_EQ(appended, "x" + compact) << name;
  const Json copied = to_json(root);
  EXPECT_EQ(difference(copied, *want), "") << name;
}

void expect_as_parse_json_both_ways(std::string_view text, const std::string& label, std::size_t threads = 0) {
  for (const auto duplicates : {JsonDuplicates::LastWins, JsonDuplicates::Refuse}) {
    expect_as_parse_json(text, duplicates, label, threads);
  }
}

TEST(LeanJson, HandCasesAsParseJsonTakesThem) {
  for (const auto& c : json_test_texts::hand_cases()) {
    for (const std::size_t threads : {0, 2, 3, 8}) expect_as_parse_json_both_ways(c.text, c.name, threads);
  }
}

// Read in pieces too: cut at commas wherever the text puts them, inside strings with escaped
// quotes and backslashes, in documents that are damaged on either side of a cut.
TEST(LeanJson, DamagedDocumentsAsParseJsonTakesThem) {
  auto documents = json_test_texts::varied_damaged_documents(20261218);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = documents.next(round);
    const std::string label = "round " + std::to_string(round) + ": " + text;
    expect_as_parse_json_both_ways(text, label);
    if (round % 4 == 0) expect_as_parse_json_both_ways(text, label, 2 + round / 4 % 7);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(LeanJson, NamesAndStringsWithEscapes) {
  const std::vector<json_test_texts::TextCase> cases = {
      {"escaped names sort by their decoded text",
       R"({"\u00e9":1,"\ud83d\ude00":2,"a\nb":3,"\"":4,"\\":5,"\/":6,"a":7,"\u0061\u0062":8,"b":9})"},
      {"names that decode to characters written escaped", R"({"\u0001":1,"\t\b\f\r":2,"\u001f x":3})"},
      {"escaped and plain spelling of one name", R"({"\u0061":1,"a":2,"b":{"\u0062":3,"b":4}})"},
      {"escaped name, then the plain one, inner first", R"({"a":1,"x":{"\u0079":1,"y":2},"\u0061":2})"},
      {"strings with every escape next to plain ones",
       R"(["plain","a\"b","\\","\/","\b\f\n\r\t","\u0000","\u007f\u0080\u07ff\u0800\uffff",)"
       R"("\ud800\udc00\udbff\udfff"])"},
      {"escapes at both ends", R"(["\nabc\n","\u4e2d文\u5b57","é\u00e9é"])"},
      {"long string with an escape at the end", "[\"" + std::string(5000, 'x') + "\\n\"]"},
      {"escaped strings as member values", R"({"k":"\"quoted\"","l":"\ud83d\ude00","m":""})"},
      {"escaped names in a large object", [] {
         std::string text = "{";
         for (int i = 40; i > 0; --i) text += "\"\\u006b" + std::to_string(i) + "\":" + std::to_string(i) + ",";
         return text + "\"k7\":\"again\"}";
       }()},
  };
  for (const auto& c : cases) expect_as_parse_json_both_ways(c.text, c.name);
}

// Names of every length a member holds itself and past it (kept apart), plain and escaped, among
// names that sort around them, repeated and nested.
TEST(LeanJson, NamesOfEveryLength) {
  for (const std::size_t length : {0, 1, 65534, 65535, 65536, 1 << 20}) {
    const std::string name(length, 'n');
    const std::string label = std::to_string(length) + " bytes";
    const std::string q = "\"" + name + "\"";
    expect_as_parse_json_both_ways("{\"o\":1," + q + ":2,\"" + name + "a\":3,\"m\":4}", label + " among others");
    expect_as_parse_json_both_ways("{" + q + ":{" + q + ":[" + q + "]}," + q + ":null}", label + ", nested, repeated");
    if (length > 0) {
      // The last letter escaped: the raw name is 5 bytes longer than the decoded one.
      const std::string escaped = "\"" + name.substr(0, length - 1) + "\\u006e\"";
      expect_as_parse_json_both_ways("{" + escaped + ":1,\"m\":2," + q + ":3}", label + ", escaped, then plain");
      expect_as_parse_json_both_ways("{\"a\":{" + escaped + ":[]}}", label + ", escaped alone");
    }
    const auto doc = LeanDocument::parse("{\"~\":0," + q + ":1,\"\\u007e\":2}");
    ASSERT_TRUE(doc.has_value()) << label;
    const auto members = doc->root().members();
    ASSERT_EQ(members.size(), 2u) << label;
    EXPECT_EQ(members[0].name(), name) << label;
    EXPECT_EQ(members[0].value().get<int>(), 1) << label;
    EXPECT_EQ(members[1].name(), "~") << label;
    EXPECT_EQ(members[1].value().get<int>(), 2) << label;
    EXPECT_EQ(doc->root().find(name), &members[0].value()) << label;
  }
}

// A member reads as a name and a value, as Json's map entries do, by reference or by copy.
TEST(LeanJson, MembersReadAsNameAndValue) {
  const auto doc = LeanDocument::parse(R"({"b":[1],"a":"x","\u0063":null})");
  ASSERT_TRUE(doc.has_value());
  std::vector<std::string> seen;
  for (const auto& [name, value] : json_members(doc->root())) {
    static_assert(std::is_same_v<decltype(name), const std::string_view>);
    static_assert(std::is_same_v<decltype(value), const LeanValue>);
    seen.push_back(std::string(name) + "=" + to_compact(value));
    EXPECT_EQ(&value, doc->root().find(name));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a=\"x\"", "b=[1]", "c=null"}));
  static_assert(std::tuple_size_v<LeanMember> == 2);
  static_assert(std::forward_iterator<LeanMembers::iterator> && std::ranges::forward_range<LeanMembers>);
  const LeanMember& first = doc->root().members()[1];
  EXPECT_EQ(get<0>(first), "b");
  EXPECT_EQ(&get<1>(first), &first.value());
  auto [name, value] = first;
  static_assert(std::is_same_v<decltype(name), std::string_view>);
  static_assert(std::is_same_v<decltype(value), const LeanValue>);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(to_compact(value), "[1]");
}

TEST(LeanJson, RepeatedNames) {
  struct Case {
    const char* name;
    std::string text;
    const char* refused;  // the error under Refuse
  };
  const std::vector<Case> cases = {
      {"empty name", R"({"":1,"":2})", "duplicate field ``"},
      {"empty name among others", R"({"b":1,"":{"x":1},"a":2,"":null})", "duplicate field ``"},
      {"last of three kept", R"({"a":1,"a":[2],"a":{"v":3}})", "duplicate field `a`"},
      {"outer repeated before an inner one closes",
       R"({"a":1,"a":2,"c":{"x":1,"x":2}})", "duplicate field `a`"},
      {"inner repeated before the outer", R"({"c":{"x":1,"x":2},"a":1,"a":2})", "duplicate field `x`"},
      {"later name repeated first", R"({"b":1,"a":1,"a":2,"b":2})", "duplicate field `a`"},
      {"repeated in an array's object", R"([{"q":1},{"q":1,"r":2,"q":3}])", "duplicate field `q`"},
  };
  for (const auto& c : cases) {
    expect_as_parse_json_both_ways(c.text, c.name);
    const auto refused = LeanDocument::parse(c.text, JsonDuplicates::Refuse);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), c.refused) << c.name;
  }
  const auto kept = LeanDocument::parse(R"({"a":1,"a":[2],"a":{"v":3},"":1,"":"last"})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(to_compact(kept->root()), R"({"":"last","a":{"v":3}})");
  EXPECT_EQ(json_text(*json_get(kept->root(), "")), "last");
}

// Looking a name up finds each member and no name between or around them, in objects small
// enough to be walked and large enough to be searched.
TEST(LeanJson, FindAnswersEveryMemberAndNothingElse) {
  for (int size = 0; size <= 20; ++size) {
    std::string text = "{";
    for (int i = size - 1; i >= 0; --i) text += "\"k" + std::to_string(i * 2 + 10) + "\":" + std::to_string(i) + ",";
    if (size > 0) text.pop_back();
    text += "}";
    const auto doc = LeanDocument::parse(text);
    ASSERT_TRUE(doc.has_value()) << text;
    const LeanValue& root = doc->root();
    EXPECT_EQ(root.size(), static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
      const LeanValue* member = root.find("k" + std::to_string(i * 2 + 10));
      ASSERT_NE(member, nullptr) << text << " " << i;
      EXPECT_EQ(member->get<int>(), i);
      EXPECT_EQ(root.find("k" + std::to_string(i * 2 + 11)), nullptr) << text << " " << i;
    }
    for (const char* absent : {"", "k", "k0", "k9", "k99", "l"}) EXPECT_EQ(root.find(absent), nullptr) << absent;
  }
  const auto array = LeanDocument::parse(R"([{"a":1}])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->root().find("a"), nullptr);
  EXPECT_NE(array->root().elements()[0].find("a"), nullptr);
}

// Objects of many members, in order, in reverse, shuffled and with repeated names: sorted and
// kept without a step per pair of names.
TEST(LeanJson, LargeObjects) {
  constexpr int kMembers = 200000;
  std::vector<int> order(kMembers);
  for (int i = 0; i < kMembers; ++i) order[static_cast<std::size_t>(i)] = i;
  const auto object_of = [](const std::vector<int>& ids, const std::string& tail) {
    std::string text = "{";
    for (const int id : ids) text += "\"m" + std::to_string(id) + "\":" + std::to_string(id) + ",";
    return text + tail;
  };
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::pair<std::string, int>> names;
  for (const int id : order) names.emplace_back("m" + std::to_string(id), id);
  std::sort(names.begin(), names.end());
  std::vector<int> sorted_names;
  for (const auto& [name, id] : names) sorted_names.push_back(id);
  texts.emplace_back("in name order", object_of(sorted_names, "\"z\":0}"));
  std::vector<int> reversed(sorted_names.rbegin(), sorted_names.rend());
  texts.emplace_back("in reverse order", object_of(reversed, "\"a\":0}"));
  std::vector<int> shuffled = order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  texts.emplace_back("shuffled", object_of(shuffled, "\"m0\":\"again\"}"));
  for (const auto& [label, text] : texts) expect_as_parse_json_both_ways(text, label);
  // Refused at its very end: the error is the parser's, whatever the names.
  expect_as_parse_json(object_of(shuffled, "\"end\":1"), JsonDuplicates::LastWins, "cut");

  const auto last_wins = LeanDocument::parse(texts[2].second);
  ASSERT_TRUE(last_wins.has_value());
  const LeanValue& root = last_wins->root();
  EXPECT_EQ(root.size(), static_cast<std::size_t>(kMembers));
  EXPECT_EQ(json_text(*json_get(root, "m0")), "again");
  for (int id = 1; id < kMembers; id += 997) {
    const LeanValue* member = json_get(root, "m" + std::to_string(id));
    ASSERT_NE(member, nullptr) << id;
    EXPECT_EQ(member->get<int>(), id);
  }
  EXPECT_EQ(json_get(root, "m" + std::to_string(kMembers)), nullptr);
  const auto refused = LeanDocument::parse(texts[2].second, JsonDuplicates::Refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "duplicate field `m0`");
}

// Objects of one kind share the list of their names: each reads its own values by name and in
// order, whatever order its text lists them in, with repeated and escaped names among them; a
// hostile draft of ever new names is read right past every bound of the tables.
TEST(LeanJson, ObjectsOfOneKindShareTheirNames) {
  constexpr int kObjects = 20000;
  std::string same = "[";
  for (int i = 0; i < kObjects; ++i) {
    same += i ? "," : "";
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: same += "{\"a\":" + n + ",\"b\":1,\"c\":2,\"d\":3,\"e\":4}"; break;
      case 1: same += "{\"e\":4,\"d\":3,\"c\":2,\"b\":1,\"a\":" + n + "}"; break;
      case 2: same += "{\"a\":0,\"b\":1,\"c\":2,\"d\":3,\"e\":4,\"a\":" + n + "}"; break;
      default: same += "{\"\\u0061\":" + n + ",\"b\":1,\"c\":2,\"d\":3,\"e\":4}"; break;
    }
  }
  same += "]";
  for (const std::size_t threads : {0, 3}) expect_as_parse_json(same, JsonDuplicates::LastWins, "one kind", threads);
  const auto doc = LeanDocument::parse(same);
  ASSERT_TRUE(doc.has_value());
  for (int i = 0; i < kObjects; i += 1999) {
    const LeanValue& object = doc->root().elements()[static_cast<std::size_t>(i)];
    ASSERT_EQ(object.size(), 5u) << i;
    EXPECT_EQ(json_get(object, "a")->get<int>(), i);
    EXPECT_EQ(json_get(object, "e")->get<int>(), 4);
    EXPECT_EQ(json_get(object, "f"), nullptr);
  }
  // Each object holds its five values and the list of where they are; the names are held once
  // for all the objects whose names were not escaped (a list of its own each would be 16 bytes a
  // member more). Chunks may end unused.
  const std::size_t values = kObjects * (1 + 5) * sizeof(LeanValue) + kObjects * sizeof(void*);
  const std::size_t escaped_lists = kObjects / 4 * 5 * 16;
  EXPECT_LT(doc->bytes_held(), values + escaped_lists + (std::size_t{1} << 19));

  // 70,000 objects of names never seen before: more names and more lists than the tables keep.
  std::string fresh = "[";
  for (int i = 0; i < 70000; ++i) {
    const std::string n = std::to_string(i);
    fresh += (i ? ",{\"k" : "{\"k") + n + "\":" + n + ",\"z\":[{\"k" + n + "\":true}],\"y" + n + "\":\"v\"}";
  }
  fresh += "]";
  for (const std::size_t threads : {0, 4}) expect_as_parse_json(fresh, JsonDuplicates::LastWins, "fresh names", threads);
}

// A document whose blocks fill many chunks, with arrays and objects larger than a chunk.
TEST(LeanJson, ADocumentOfManyBlocks) {
  std::mt19937 random(11);
  std::string text = "{\"numbers\":[";
  for (int i = 0; i < 300000; ++i) text += (i ? "," : "") + std::to_string(random() % 100000);
  text += "],\"records\":[";
  for (int i = 0; i < 40000; ++i) {
    text += i ? "," : "";
    text += "{\"id\":\"r" + std::to_string(i) + "\",\"at\":" + std::to_string(i * 0.25) + ",\"tags\":[\"t" +
            std::to_string(random() % 7) + "\"],\"empty\":{},\"none\":[],\"s\":\"\\u4e2d" + std::to_string(i) +
            "\",";
    // Commas, escaped quotes and runs of backslashes inside a string, at every alignment.
    text += R"("q":"{\"k\":\"a\\\"b,\\\\\"},)" + std::string(i % 9, ',') + R"(\\\\\\\"x")";
    text += "}";
  }
  text += "],\"wide\":{";
  for (int i = 0; i < 50000; ++i) text += (i ? ",\"w" : "\"w") + std::to_string(i * 31 % 50000) + "\":null";
  text += "}}";
  for (const std::size_t threads : {0, 2, 4, 16}) {
    expect_as_parse_json(text, JsonDuplicates::LastWins, "many blocks", threads);
  }
  const auto doc = LeanDocument::parse(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_GT(doc->bytes_held(), text.size());
  // Cut wherever a piece begins (inside the long array, the records, a string, the wide object),
  // every thread given a piece at least.
  for (const std::size_t threads : {2, 3, 4, 16}) {
    const auto cut = LeanDocument::parse(text, JsonDuplicates::LastWins, {}, {.from_size = 0, .threads = threads});
    ASSERT_TRUE(cut.has_value());
    EXPECT_GE(cut->pieces_read(), threads) << threads;
    EXPECT_EQ(to_compact(cut->root()), to_compact(doc->root())) << threads;
  }
}

// Read in pieces that give the text back as they go: the same document, each piece's pages gone
// only once the reader beside the parse (a digest, in the analysis) has passed them, and a text
// refused after pages went answered as spent, for the caller to read again.
TEST(LeanJson, PiecesGiveTheTextBackAsTheyGo) {
  std::string text = "{\"list\":[";
  for (int i = 0; i < 60000; ++i) {
    text += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + R"(","v":[1.5,true,null],"t":"a\"b,c"})";
  }
  text += "],\"end\":1}";
  const auto want = parse_json(text);
  ASSERT_TRUE(want.has_value());

  for (const bool damaged : {false, true}) {
    std::string handed = text;
    if (damaged) handed.back() = ']';
    std::uint64_t handed_sum = 0;
    for (const char c : handed) handed_sum = handed_sum * 31 + static_cast<unsigned char>(c);
    // A reader beside the parse, a step at a time, that starts late (once a piece would give
    // pages back) and, for the damaged text, reads its last step only once the parse calls back
    // (the text must still be there); what it reads must be the text as handed over.
    std::atomic<bool> late{false};
    std::atomic<bool> heard{false};
    std::atomic<std::size_t> passed{0};
    std::uint64_t sum = 0;
    const std::string_view seen = handed;
    std::thread reader([&] {
      late.wait(false);
      for (std::size_t at = 0; at < seen.size(); at += 4096) {
        const std::size_t step = std::min<std::size_t>(4096, seen.size() - at);
        // Bounded: a piece that waits for this step would wait for ever.
        for (int waited = 0; damaged && at + step == seen.size() && !heard && waited < 2000; ++waited) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const char c : seen.substr(at, step)) sum = sum * 31 + static_cast<unsigned char>(c);
        passed.store(at + step);
        passed.notify_all();
        std::this_thread::yield();
      }
    });
    std::atomic<int> released{0};
    LeanDocument::Pieces pieces{.from_size = 0, .threads = 4};
    pieces.release = [&](std::size_t end) {
      late = true;
      late.notify_all();
      for (std::size_t v; (v = passed.load()) < end;) passed.wait(v);
      ++released;
    };
    auto parsed = LeanDocument::parse(std::move(handed), JsonDuplicates::LastWins, [&] {
      late = true;
      late.notify_all();
      heard = true;
      reader.join();
    }, pieces);
    if (damaged) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), LeanDocument::kSpentText);
    } else {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(to_compact(parsed->root()), to_compact(*want));
      EXPECT_GE(parsed->pieces_read(), 4U);
    }
    EXPECT_GE(released.load(), 4);
    EXPECT_EQ(sum, handed_sum) << "the reader beside the parse read given-back pages";
  }
}

TEST(LeanJson, DepthAtAndPastTheBound) {
  using json_test_texts::nested;
  std::string commas;
  for (int i = 0; i < 20000; ++i) commas += "0,";
  for (const auto& [label, text] : std::vector<std::pair<std::string, std::string>>{
           {"512 levels", nested(512, "\"\\n\"")},
           {"512 levels, innermost empty", nested(511, "{}")},
           {"513 levels", nested(513, "1")},
           {"513 levels, innermost empty", nested(512, "[]")},
           {"513 levels, cut", nested(513, "1").substr(0, 600)},
           {"far too deep", std::string(100000, '[')},
           // Read in pieces, the deep part lies in a later piece, below levels an earlier one opened.
           {"512 levels after commas", "[[" + commas + nested(509, "[]") + "]]"},
           {"513 levels after commas", "[[" + commas + nested(510, "[]") + "]]"},
           {"513 levels after commas, innermost full", "[[" + commas + nested(511, "1") + "]]"},
       }) {
    for (const std::size_t threads : {0, 2, 5}) expect_as_parse_json_both_ways(text, label, threads);
  }
}

// The caller hears once that the text is read, before a byte of it changes or goes, whichever way
// the parse ends; the buffer handed over is the one read. A text read beside the parse (the digest
// of a draft) relies on it.
TEST(LeanJson, TheTextIsReadThroughBeforeItChangesOrGoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"escapes", R"({"a
":"é	","b":[""x"",1]})" + std::string(70000, ' ')},
      {"nothing to decode", "[" + std::string(70000, '1') + "]"},
      {"refused at its start", "}" + std::string(70000, 'x')},
      {"refused at its end", R"({"a":"
")" + std::string(70000, ' ') + ","},
      {"too deep", std::string(70000, '[')},
      {"short and escaped", R"(["
"])"},
  };
  for (const auto& [label, text] : cases) {
    std::string handed = text;
    const char* const buffer = handed.data();
    const bool moved_whole = text.size() > 1000;  // a short string may be copied when moved
    int calls = 0;
    auto parsed = LeanDocument::parse(std::move(handed), JsonDuplicates::LastWins, [&] {
      ++calls;
      if (moved_whole) {
        EXPECT_EQ(std::string_view(buffer, text.size()), text) << label;
      }
    });
    EXPECT_EQ(calls, 1) << label;
    EXPECT_EQ(parsed.has_value(), parse_json(text).has_value()) << label;
  }
}

// Values point into the document's blocks: a moved document keeps them, one parsed from a short
// text (held inside the string itself) too.
TEST(LeanJson, AMovedDocumentKeepsItsValues) {
  for (const std::string& text : {std::string(R"({"a":"b"})"), std::string(R"(["\n"])"),
                                 R"({"name":")" + std::string(1000, 'n') + R"(","list":[1,2.5,"\u00e9"]})"}) {
    auto parsed = LeanDocument::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    const std::string want = to_compact(*parse_json(text));
    const LeanValue* root = &parsed->root();
    LeanDocument moved(std::move(*parsed));
    EXPECT_EQ(&moved.root(), root) << text;
    EXPECT_EQ(to_compact(moved.root()), want) << text;
    std::vector<LeanDocument> documents;
    documents.push_back(std::move(moved));
    for (int i = 0; i < 8; ++i) documents.push_back(std::move(*LeanDocument::parse("[" + std::to_string(i) + "]")));
    LeanDocument assigned;
    assigned = std::move(documents.front());
    EXPECT_EQ(to_compact(assigned.root()), want) << text;
  }
}

}  // namespace
}  // namespace kanvo::lean_json_test
