// Archives from our writer, checked with Debian's unzip, Python's zipfile and our reader.
#include "zip/writer.h"

#include <chrono>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_app_dir.h"
#include "zip/extract.h"
#include "zip/fixtures.h"
#include "zip/reader.h"
#include "support/skip.h"

namespace kanvo::zip {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using namespace kanvo::zip::testing;

// The seconds are even, so the stamp survives DOS times, which count in steps of two seconds.
constexpr std::int64_t kStamp = 1714979290;  // 2024-05-06 07:08:10 UTC

struct Source {
  std::string name;
  std::string data;
};

// The names bring in nested folders, a space and non-ASCII characters, and the contents range from
// nothing to 300,000 bytes.
std::vector<Source> sources() {
  return {
      {"pack/preset_draft/draft_content.json", R"({"tracks": [], "materials": {}})"},
      {"pack/Resources/clip one.mp4", sample_data(300000, 21)},
      {"pack/字幕.srt", "1\n00:00:00,000 --> 00:00:01,000\n你好\n"},
      {"pack/empty", ""},
  };
}

// Writes the sources through files, as the packers do.
Status write_archive(const fs::path& archive, const fs::path& staging, const std::vector<Source>& items,
                     WriterOptions options, std::optional<std::uint64_t> forced_hint = std::nullopt) {
  auto file = File::create(archive);
  if (!file) return fail(file.error());
  Writer writer(std::move(*file), options);
  for (const auto& item : items) {
    fs::path src = staging / item.name;
    write_file(src, item.data);
    // A forced hint replaces the true size, so a case can announce far more than is then written.
    // Nothing closes an entry by hand: the next start_entry or finish simply follows.
    if (auto r = writer.start_entry(item.name, forced_hint ? forced_hint : fs::file_size(src)); !r) return r;
    auto in = File::open_read(src);
    if (!in) return fail(in.error());
    if (auto r = writer.write_from(*in); !r) return r;
  }
  // The central directory comes last in a ZIP file, so the early returns above leave an archive
  // that readers cannot open.
  return writer.finish();
}

struct WriterCase {
  std::string name;
  std::uint32_t mode;
  std::optional<std::uint64_t> hint;  // size hint given to every entry
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class WriterTest : public ::testing::TestWithParam<WriterCase> {};

// One archive goes through our reader, our extraction, Python's zipfile and unzip. The outside
// tools guard against a mistake that our writer and reader share, which a round trip through our
// own code would not show.
TEST_P(WriterTest, OpensWithOutsideReaders) {
  const WriterCase& c = GetParam();
  TempDir dir;
  fs::path archive = dir.path() / "out.zip";
  auto items = sources();
  ASSERT_TRUE(write_archive(archive, dir.path() / "src", items, {.unix_mode = c.mode, .modified_unix_seconds = kStamp},
                            c.hint)
                  .has_value());

  // Our own reader.
  auto zip = open_archive(archive);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  ASSERT_EQ(zip->entries().size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Entry& e = zip->entries()[i];
    EXPECT_EQ(e.name, items[i].name);
    EXPECT_EQ(e.method, kDeflate);
    EXPECT_EQ(e.host_system(), kHostUnix);
    EXPECT_EQ(e.unix_mode(), 0100000u | c.mode);
  }

  // Our own extraction restores the contents and the mode.
  fs::path extracted = dir.path() / "extracted";
  ASSERT_TRUE(extract_zip(archive, extracted).has_value());
  for (const auto& item : items) {
    EXPECT_EQ(read_file(extracted / item.name), item.data) << item.name;
    EXPECT_EQ(fs::status(extracted / item.name).permissions(), static_cast<fs::perms>(c.mode)) << item.name;
  }

  // Python's zipfile: names, modes, times, methods and contents.
  if (!python().empty()) {
    auto r = run_command(python() + " " + shell_quote(zip_tool()) + " dump " + shell_quote(archive.string()));
    ASSERT_EQ(r.status, 0);
    auto listing = nlohmann::json::parse(r.output);
    ASSERT_EQ(listing.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& info = listing[i];
      EXPECT_EQ(info["name"], items[i].name);
      EXPECT_EQ(info["create_system"], 3);
      EXPECT_EQ(info["external_attr"].get<std::uint32_t>() >> 16, 0100000u | c.mode);
      // zipfile returns the DOS fields as stored, without a time zone, so these numbers show that
      // the writer records UTC.
      EXPECT_EQ(info["date_time"], nlohmann::json::array({2024, 5, 6, 7, 8, 10}));
      EXPECT_EQ(info["method"], 8);
      std::string hex;
      // Sample data can hold bytes that are not valid text in JSON, so both sides are compared as
      // hex. The unsigned char matters: a negative char would format with a minus sign.
      for (unsigned char ch : items[i].data) hex += fmt::format("{:02x}", ch);
      EXPECT_TRUE(info["data_hex"] == hex) << items[i].name;
    }
  }

  // Debian's unzip: integrity test, then extraction with modes and times.
  if (!have_program("unzip")) KANVO_SKIP_UNLESS_CI("unzip is not installed");
  EXPECT_EQ(run_command("unzip -tq " + shell_quote(archive.string()) + " >/dev/null").status, 0);
  fs::path out = dir.path() / "unzipped";
  // unzip takes DOS times as local time. With TZ=UTC the file times can equal kStamp whatever the
  // zone of the machine.
  ASSERT_EQ(run_command("TZ=UTC unzip -q " + shell_quote(archive.string()) + " -d " + shell_quote(out.string())).status,
            0);
  for (const auto& item : items) {
    fs::path path = out / item.name;
    EXPECT_EQ(read_file(path), item.data) << item.name;
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << item.name;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << item.name;
    EXPECT_EQ(st.st_mtime, kStamp) << item.name;
  }
  // No folder entries: unzip created the folders itself.
  for (const auto& e : zip->entries()) EXPECT_FALSE(e.is_dir());
}

// 0xfffff000 is 4,096 bytes short of 4 GiB, while the real entries stay small. The case therefore
// also checks that a hint much too large leaves the contents intact.
INSTANTIATE_TEST_SUITE_P(Archives, WriterTest,
                         ::testing::Values(WriterCase{"mode_0644", 0644, std::nullopt},
                                           WriterCase{"mode_0755", 0755, std::nullopt},
                                           // Sources near 4 GiB get ZIP64 room in their local headers.
                                           WriterCase{"zip64_local_headers", 0644, 0xfffff000u}),
                         [](const auto& p) { return p.param.name; });

TEST(Writer, ManyEntriesUseZip64EndRecords) {
  TempDir dir;
  fs::path archive = dir.path() / "many.zip";
  constexpr std::size_t kCount = 70000;  // more than the 16-bit entry count holds
  {
    auto file = File::create(archive);
    ASSERT_TRUE(file.has_value());
    Writer writer(std::move(*file), {.modified_unix_seconds = kStamp});
    for (std::size_t i = 0; i < kCount; ++i) {
      // Each entry holds its own number, so reading the last one back shows that its directory
      // record leads to the right data.
      std::string data = std::to_string(i);
      ASSERT_TRUE(writer.start_entry(fmt::format("d/{}.txt", i)).has_value());
      ASSERT_TRUE(writer.write(data).has_value());
    }
    ASSERT_TRUE(writer.finish().has_value());
  }
  auto zip = open_archive(archive);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  // A count cut to 16 bits would be 70000 - 65536 = 4464 here.
  ASSERT_EQ(zip->entries().size(), kCount);
  EXPECT_EQ(read_entry(*zip, kCount - 1), std::to_string(kCount - 1));

  if (!python().empty()) {
    auto r = run_command(python() + " -c " +
                         shell_quote("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), "
                                     "z.read('d/69999.txt').decode())") +
                         " " + shell_quote(archive.string()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "70000 69999\n");
  }
  if (have_program("unzip")) {
    EXPECT_EQ(run_command("unzip -tq " + shell_quote(archive.string()) + " >/dev/null").status, 0);
  }
}

// Without ZIP64 the classic records must hold everything: 65,535 entries still fit (and open
// in outside readers without any ZIP64 record), the next one is refused.
TEST(Writer, ClassicArchiveStopsAtTheEntryLimit) {
  TempDir dir;
  const fs::path archive = dir.path() / "classic.zip";
  // 65,535 is 0xffff, which the ZIP format also uses to point at a ZIP64 record. Readers have to
  // take it as a plain count when no such record is present, and the outside tools below check
  // that it works.
  constexpr std::size_t kCount = 65535;
  {
    auto file = File::create(archive);
    ASSERT_TRUE(file.has_value());
    Writer writer(std::move(*file), {.modified_unix_seconds = kStamp, .allow_zip64 = false});
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_TRUE(writer.start_entry(fmt::format("d/{}", i)).has_value()) << i;
      ASSERT_TRUE(writer.write(std::string_view("x")).has_value());
    }
    auto refused = writer.start_entry("d/one-too-many");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("ZIP64"), std::string::npos) << refused.error();
    // A refused entry must leave the writer usable, so that the entries before it still get their
    // central directory.
    ASSERT_TRUE(writer.finish().has_value());
  }
  EXPECT_EQ(read_file(archive).find(std::string("PK\x06\x06", 4)), std::string::npos) << "ZIP64 end record written";
  if (!python().empty()) {
    auto r = run_command(python() + " -c " +
                         shell_quote("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), "
                                     "z.read('d/65534').decode())") +
                         " " + shell_quote(archive.string()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "65535 x\n");
  }
  if (have_program("unzip")) {
    EXPECT_EQ(run_command("unzip -tq " + shell_quote(archive.string()) + " >/dev/null").status, 0);
  }
}

// A sparse 4 GiB source is refused at once, before gigabytes are read and compressed; with the
// limits lowered, sizes growing past them while streaming are refused too.
TEST(Writer, ClassicArchiveRefusesEntriesOf4GiB) {
  TempDir dir;
  const fs::path big = dir.path() / "big.bin";
  { std::ofstream(big).put('\0'); }
  // Growing the file this way need not write its data. The size is 4294967296, one more than 32
  // bits can hold.
  fs::resize_file(big, std::uint64_t{4} << 30);
  auto file = File::create(dir.path() / "big.zip");
  ASSERT_TRUE(file.has_value());
  Writer writer(std::move(*file), {.allow_zip64 = false});
  // start_entry accepts the hint even though the size cannot fit; the refusal is expected from
  // write_from.
  ASSERT_TRUE(writer.start_entry("big.bin", fs::file_size(big)).has_value());
  auto source = File::open_read(big);
  ASSERT_TRUE(source.has_value());
  const auto started = std::chrono::steady_clock::now();
  auto refused = writer.write_from(*source);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("4 GiB"), std::string::npos) << refused.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the source was read";

  struct LimitCase {
    std::string name;
    std::string data;
    bool fits;
  };
  const std::vector<LimitCase> cases = {
      {"at_limit", std::string(100, 'a'), true},
      {"past_limit", std::string(101, 'a'), false},
  };
  // The limits are set by a free function and not per writer, which is why the test ends with a
  // call that passes zeros before other tests run.
  set_classic_limits_for_testing(100, 0);
  for (const auto& c : cases) {
    auto out = File::create(dir.path() / (c.name + ".zip"));
    ASSERT_TRUE(out.has_value());
    Writer small(std::move(*out), {.allow_zip64 = false});
    ASSERT_TRUE(small.start_entry("e").has_value());
    // Either call may report the refusal, and finish is not tried after a failed write. Runs of
    // one letter deflate to far less than 100 bytes, so here it is the uncompressed size that
    // meets the limit: 100 passes and 101 does not.
    const bool wrote = small.write(c.data).has_value() && small.finish().has_value();
    EXPECT_EQ(wrote, c.fits) << c.name;
  }
  set_classic_limits_for_testing(20, 0);
  {
    auto out = File::create(dir.path() / "deflated.zip");
    ASSERT_TRUE(out.has_value());
    Writer small(std::move(*out), {.allow_zip64 = false});
    ASSERT_TRUE(small.start_entry("e").has_value());
    // No byte value repeats, so Deflate finds no matches. With its fixed codes each byte takes at
    // least 8 bits, and block framing adds 10: 170 bits, or 22 bytes, against a limit of 20.
    const std::string noise = "\x8f\x13\xa7\x5c\x02\xee\x91\x40\x3d\xb6\x7a\x18\xc4\x29\xf0\x55\x11\x62\xd9\x3a";
    // 20 bytes fit as input, yet their Deflate form is longer than 20.
    EXPECT_FALSE(small.write(noise).has_value() && small.finish().has_value());
  }
  set_classic_limits_for_testing(0, 0);
}

TEST(Writer, MarksNamesAsUtf8OnlyWhenTheyAre) {
  struct Case {
    std::string name;
    bool utf8_flag;
  };
  // An invalid name is still accepted and only goes without the flag. 0xff and 0xfe occur nowhere
  // in UTF-8, and 0xe5 opens a three-byte character of which just two bytes are there. Plain ASCII
  // reads the same with or without the flag, so it stays unmarked.
  const std::vector<Case> cases = {
      {"plain.txt", false},
      {"字幕.txt", true},
      {std::string("bad\xff\xfe.txt"), false},
      {std::string("\xe5\xad.txt"), false},  // cut short in the middle of a character
  };
  TempDir dir;
  const fs::path archive = dir.path() / "names.zip";
  {
    auto file = File::create(archive);
    ASSERT_TRUE(file.has_value());
    Writer writer(std::move(*file), {.modified_unix_seconds = kStamp});
    for (const auto& c : cases) {
      ASSERT_TRUE(writer.start_entry(c.name).has_value());
      ASSERT_TRUE(writer.write(std::string_view("x")).has_value());
    }
    ASSERT_TRUE(writer.finish().has_value());
  }
  auto zip = open_archive(archive);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  ASSERT_EQ(zip->entries().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((zip->entries()[i].flags & 0x0800) != 0, cases[i].utf8_flag) << i;
  }
}

// Pins the order of calls: write needs a started entry, and after finish neither a new entry nor a
// second finish is accepted. The failed write does no lasting damage, since finish then still
// succeeds with no entries at all.
TEST(Writer, MisuseFails) {
  TempDir dir;
  auto file = File::create(dir.path() / "x.zip");
  ASSERT_TRUE(file.has_value());
  Writer writer(std::move(*file), {});
  EXPECT_FALSE(writer.write("data").has_value());
  ASSERT_TRUE(writer.finish().has_value());
  EXPECT_FALSE(writer.start_entry("late").has_value());
  EXPECT_FALSE(writer.finish().has_value());
}

TEST(DosDateTime, FromUnixSeconds) {
  struct Case {
    std::int64_t seconds;
    std::uint16_t date;
    std::uint16_t time;
  };
  // The packed date has 7 bits of years since 1980, 4 of month and 5 of day: 2024-05-06 gives
  // 22528 + 160 + 6 = 22694.
  auto date = [](int y, int m, int d) { return static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d); };
  // Hours take 5 bits, minutes 6 and halved seconds 5: 07:08:10 gives 14336 + 256 + 5 = 14597.
  auto time = [](int h, int m, int s) { return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2)); };
  // Times outside 1980 to 2107 are clamped to the nearest end instead of wrapping the 7-bit year.
  // The last second of 2107 is 23:59:59, and 59 / 2 = 29 stores it as 58. The case from 2000
  // checks a leap day in a century year.
  const std::vector<Case> cases = {
      {kStamp, date(2024, 5, 6), time(7, 8, 10)},
      {kStamp + 1, date(2024, 5, 6), time(7, 8, 10)},  // two-second resolution
      {315532800, date(1980, 1, 1), time(0, 0, 0)},
      {0, date(1980, 1, 1), time(0, 0, 0)},  // before the DOS epoch
      {-5, date(1980, 1, 1), time(0, 0, 0)},
      {951782400, date(2000, 2, 29), time(0, 0, 0)},
      {4354819199, date(2107, 12, 31), time(23, 59, 58)},
      {4354819200 + 86400 * 365, date(2107, 12, 31), time(23, 59, 58)},  // after the last DOS year
  };
  for (const auto& c : cases) {
    DosDateTime t = dos_date_time(c.seconds);
    EXPECT_EQ(t.date, c.date) << c.seconds;
    EXPECT_EQ(t.time, c.time) << c.seconds;
  }
}

}  // namespace
}  // namespace kanvo::zip
