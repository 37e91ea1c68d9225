// The reader against archives from outside tools (every method) and hand-made layouts.
#include "zip/reader.h"

#include <map>

#include <gtest/gtest.h>
#include <lzma.h>
#include <nlohmann/json.hpp>

#include "support/temp_app_dir.h"
#include "zip/fixtures.h"
#include "support/skip.h"

namespace kanvo::zip {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using namespace kanvo::zip::testing;

// Bytes that do not compress, so matches reach back past 32 KiB only through repeats.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

std::map<std::string, std::string> method_sources() {
  // The second copy of these 40,000 bytes repeats from 40,000 back, beyond Deflate's 32 KiB window
  // but inside Deflate64's 64 KiB. The third copy follows 70,000 filler bytes, so it lies 110,000
  // bytes after the second and only methods with larger windows can reach it.
  std::string far = noise(40000, 3);
  return {
      {"empty.txt", ""},
      {"small.txt", "hello, archive\n"},
      {"text.bin", sample_data(300000, 11)},
      {"far.bin", far + far + std::string(70000, 'z') + far},
  };
}

// The ZIP form of an LZMA stream: version, properties size, properties, then the data.
std::string zip_lzma_payload(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) return {};
  // Half as much again plus 1 KiB leaves room for data that does not compress, because a single
  // lzma_code call must reach the end of the stream. If it stops short, the function returns an
  // empty payload.
  std::string alone(data.size() + data.size() / 2 + 1024, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(alone.data());
  stream.avail_out = alone.size();
  if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END) return {};
  alone.resize(stream.total_out);
  lzma_end(&stream);
  // .lzma: 5 bytes of properties, 8 bytes of size, then the stream with its end marker.
  return std::string("\x10\x02\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
}

// One way of producing an archive. The option is read differently for each tool: a method name for
// the Python helper, the -mm value for 7z, a command-line switch for zip, and for raw only
// "end-marker" has an effect.
struct MethodCase {
  std::string name;
  std::string tool;  // "python", "7z", "zip" or "raw"
  std::string option;
  std::uint16_t method;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name instead of a
// byte dump of the struct.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class MethodTest : public ::testing::TestWithParam<MethodCase> {};

// Writes the same sources to disk, packs them with the tool of the case, then reads each entry
// back and compares it with its source. Entries are matched by name, since a tool may store them
// in an order of its own.
TEST_P(MethodTest, DecodesByteForByte) {
  const MethodCase& c = GetParam();
  TempDir dir;
  auto sources = method_sources();
  fs::path archive = dir.path() / "out.zip";
  std::string names;
  for (const auto& [name, data] : sources) {
    write_file(dir.path() / name, data);
    names += " " + shell_quote(name);
  }
  std::string cd = "cd " + shell_quote(dir.path().string()) + " && ";
  if (c.tool == "python") {
    if (python().empty()) KANVO_SKIP_UNLESS_CI("python3 is not installed");
    auto request = nlohmann::json::array();
    for (const auto& [name, data] : sources) {
      request.push_back({{"name", name}, {"source", (dir.path() / name).string()}, {"method", c.option}});
    }
    write_file(dir.path() / "request.json", request.dump());
    auto r = run_command(python() + " " + shell_quote(zip_tool()) + " write " + shell_quote(archive.string()) + " < " +
                         shell_quote((dir.path() / "request.json").string()));
    ASSERT_EQ(r.status, 0);
  } else if (c.tool == "7z") {
    if (!have_program("7z")) KANVO_SKIP_UNLESS_CI("7z is not installed");
    auto r = run_command(cd + "7z a -bd -tzip -mm=" + c.option + " out.zip" + names + " >/dev/null");
    ASSERT_EQ(r.status, 0);
  } else if (c.tool == "zip") {
    if (!have_program("zip")) KANVO_SKIP_UNLESS_CI("zip is not installed");
    auto r = run_command(cd + "zip -q " + c.option + " out.zip" + names);
    ASSERT_EQ(r.status, 0);
  } else {
    std::vector<RawEntry> entries;
    for (const auto& [name, data] : sources) {
      // Any raw method other than Zstandard and XZ falls through to the LZMA payload, so a new raw
      // case with another method needs its own branch.
      std::string payload = c.method == kZstandard ? zstd_compress(data)
                            : c.method == kXz      ? xz_compress(data)
                                                   : zip_lzma_payload(data);
      RawEntry e = compressed(name, data, c.method, payload);
      // Bit 1 tells the reader that the LZMA data ends with an end marker. Both raw LZMA cases
      // carry the marker, but only this one announces it, so for the other the reader has just the
      // recorded size to go by.
      if (c.option == "end-marker") e.flags = 0x0002;
      entries.push_back(e);
    }
    write_file(archive, raw_zip(entries));
  }

  auto zip = open_archive(archive);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  ASSERT_EQ(zip->entries().size(), sources.size());
  for (std::size_t i = 0; i < zip->entries().size(); ++i) {
    const Entry& entry = zip->entries()[i];
    // This check has to come first: operator[] on the map would quietly add an empty source for an
    // unknown name.
    ASSERT_TRUE(sources.contains(entry.name)) << entry.name;
    // Tools store tiny files uncompressed; the large ones must use the method asked for.
    if (sources[entry.name].size() > 1000) {
      EXPECT_EQ(entry.method, c.method) << entry.name;
    }
    auto data = read_entry(*zip, i);
    ASSERT_TRUE(data.has_value()) << entry.name << ": " << data.error();
    // Comparing inside EXPECT_TRUE keeps contents of up to 300,000 bytes out of a failure message.
    EXPECT_TRUE(*data == sources[entry.name]) << entry.name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodTest,
                         ::testing::Values(MethodCase{"python_stored", "python", "stored", kStored},
                                           MethodCase{"python_deflate", "python", "deflate", kDeflate},
                                           MethodCase{"python_bzip2", "python", "bzip2", kBzip2},
                                           MethodCase{"python_lzma", "python", "lzma", kLzma},
                                           MethodCase{"sevenzip_deflate64", "7z", "Deflate64", kDeflate64},
                                           MethodCase{"sevenzip_xz", "7z", "XZ", kXz},
                                           MethodCase{"sevenzip_lzma", "7z", "LZMA", kLzma},
                                           MethodCase{"sevenzip_bzip2", "7z", "BZip2", kBzip2},
                                           MethodCase{"infozip_deflate", "zip", "-6", kDeflate},
                                           MethodCase{"raw_zstandard", "raw", "", kZstandard},
                                           MethodCase{"raw_xz", "raw", "", kXz},
                                           MethodCase{"raw_lzma_sized", "raw", "", kLzma},
                                           MethodCase{"raw_lzma_end_marker", "raw", "end-marker", kLzma}),
                         [](const auto& p) { return p.param.name; });

struct LayoutCase {
  std::string name;
  RawOptions options;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Each layout wraps the same three entries, two stored and one Zstandard, so a failure points at
// the layout rather than the contents.
TEST_P(LayoutTest, ReadsEntries) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  std::string big = sample_data(50000, 5);
  std::vector<RawEntry> entries = {stored("first.txt", "one"), stored("dir/second.bin", big),
                                   compressed("z.bin", big, kZstandard, zstd_compress(big))};
  write_file(dir.path() / "a.zip", raw_zip(entries, c.options));
  auto zip = open_archive(dir.path() / "a.zip");
  ASSERT_TRUE(zip.has_value()) << zip.error();
  ASSERT_EQ(zip->entries().size(), 3u);
  // For the comments that hold an end-record signature, this shows that the reader settled on the
  // real record and not on the one inside the comment.
  EXPECT_EQ(zip->comment(), c.options.comment);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(zip->entries()[i].name, entries[i].name);
    EXPECT_EQ(zip->entries()[i].uncompressed_size, entries[i].size);
    auto data = read_entry(*zip, i);
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(data->size(), entries[i].size);
  }
  EXPECT_EQ(*read_entry(*zip, 1), big);
}

// In the last case the signature's 4 bytes plus 18 zeros make up the 22 bytes of a complete end
// record, so signature and length alone cannot tell it from the real one.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{"plain", {}}, LayoutCase{"zip64_records", {.zip64 = true}},
                      LayoutCase{"data_descriptor", {.data_descriptor = true}},
                      LayoutCase{"zip64_with_descriptor", {.zip64 = true, .data_descriptor = true}},
                      LayoutCase{"prepended_data", {.prefix = std::string(1000, 'S')}},
                      LayoutCase{"zip64_prepended_data", {.zip64 = true, .prefix = "MZ stub"}},
                      // A comment that itself holds an end-record signature.
                      LayoutCase{"comment_with_signature", {.comment = std::string("PK\x05\x06 not a record")}},
                      LayoutCase{"comment_with_whole_fake_record",
                                 {.comment = std::string("PK\x05\x06", 4) + std::string(18, '\0') + "tail"}}),
    [](const auto& p) { return p.param.name; });

// Just one of the two errors is set in each case. An open error ends the test early, as there is
// then no archive to read from.
struct DamageCase {
  std::string name;
  std::string bytes;
  std::string open_error;   // error of Archive::open, or empty
  std::string entry_error;  // error reading entry 0, or empty
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::vector<DamageCase> damage_cases() {
  std::string good = raw_zip({stored("a.txt", "alpha")});
  std::string bad_local = good;
  // Byte 0 belongs to the first local header. The central directory stays whole, so opening
  // succeeds and the fault shows only when the entry is read.
  bad_local[0] = 'X';
  std::string cut_cd = good;
  // 22 is the size of an end record without a comment, so this removes the last 10 bytes of the
  // central directory.
  cut_cd.erase(good.size() - 22 - 10, 10);  // the end record now points past a shortened directory
  std::string bad_crc = raw_zip({[] {
    RawEntry e = stored("a.txt", "alpha");
    e.crc ^= 1;
    return e;
  }()});
  RawEntry longer = stored("a.txt", "alpha");
  // The data "alpha" has 5 bytes: a recorded 3 makes it too long, and the 9 below makes it too
  // short.
  longer.size = 3;
  RawEntry shorter = stored("a.txt", "alpha");
  shorter.size = 9;
  return {
      {"empty_file", "", "not a zip archive: end of central directory not found", ""},
      {"plain_text", "just some text that is long enough to look", "not a zip archive: end of central directory not found",
       ""},
      {"shortened_directory", cut_cd, "invalid central directory", ""},
      {"bad_local_signature", bad_local, "", "invalid local header"},
      {"crc_mismatch", bad_crc, "", "CRC-32 mismatch"},
      {"data_longer_than_recorded", raw_zip({longer}), "", "entry data is longer than its recorded size"},
      {"data_shorter_than_recorded", raw_zip({shorter}), "", "entry data is shorter than its recorded size"},
      // The header asks for a 4 GiB dictionary: refused, not allocated.
      {"lzma_dictionary_too_large",
       raw_zip({compressed("l", "data", kLzma, std::string("\x09\x14\x05\x00\x5d\x00\x00\x00\xff", 9) + std::string(16, '\0'))}),
       "", "LZMA data needs more than 256 MiB to decode"},
      {"truncated_zstandard", raw_zip({compressed("z", "zzzzzzzz", kZstandard, zstd_compress("zzzzzzzz").substr(0, 6))}),
       "", "truncated Zstandard data"},
  };
}

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, ReportsReaderError) {
  const DamageCase& c = GetParam();
  TempDir dir;
  write_file(dir.path() / "a.zip", c.bytes);
  auto zip = open_archive(dir.path() / "a.zip");
  if (!c.open_error.empty()) {
    ASSERT_FALSE(zip.has_value());
    // The whole message is compared, so rewording an error in the reader needs a change in the
    // table too.
    EXPECT_EQ(zip.error(), c.open_error);
    return;
  }
  ASSERT_TRUE(zip.has_value()) << zip.error();
  auto data = read_entry(*zip, 0);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error(), c.entry_error);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageTest, ::testing::ValuesIn(damage_cases()),
                         [](const auto& p) { return p.param.name; });

TEST(EntryMode, FromHostAndAttributes) {
  struct Case {
    std::uint8_t host;
    std::uint32_t external;
    std::optional<std::uint32_t> mode;
  };
  // Host 3 keeps a Unix mode in the upper 16 bits, and zero there means no mode. Host 0 is derived
  // from DOS bits, 0x10 for a folder and 0x01 for read-only: 0x10 gives 040775, while 0x11 gives
  // 0555 without write or type bits. Hosts 19 and 10 yield no mode, even where the upper half
  // holds one.
  const std::vector<Case> cases = {
      {3, 0, std::nullopt},
      {3, 0100755u << 16, 0100755u},
      {3, 0120777u << 16, 0120777u},
      {3, 0x10, std::nullopt},  // Unix host but no mode bits
      {0, 0x20, 0100664u},
      {0, 0x10, 040775u},
      {0, 0x01, 0444u},
      {0, 0x11, 0555u},
      {0, 0, std::nullopt},
      {19, 0100755u << 16, std::nullopt},
      {10, 0x20, std::nullopt},
  };
  for (const auto& c : cases) {
    Entry e;
    // The host goes in the high byte: host 3 gives 0x0314.
    e.version_made_by = static_cast<std::uint16_t>(c.host << 8 | 20);
    e.external_attributes = c.external;
    EXPECT_EQ(e.unix_mode(), c.mode) << int(c.host) << " " << std::oct << c.external;
  }
}

TEST(ArchiveOpen, ExposesRawNamesAndAttributes) {
  TempDir dir;
  // These bytes are not valid UTF-8, so a conversion on the way would change the name and fail the
  // comparison below.
  std::string gbk_name = "\xd6\xd0\xce\xc4.txt";  // bytes of a legacy code page, kept as they are
  RawEntry e = stored(gbk_name, "x", 0, 0x21);
  e.flags = 0x0008;
  write_file(dir.path() / "a.zip", raw_zip({e}));
  auto zip = open_archive(dir.path() / "a.zip");
  ASSERT_TRUE(zip.has_value()) << zip.error();
  const Entry& entry = zip->entries()[0];
  EXPECT_EQ(entry.name, gbk_name);
  EXPECT_EQ(entry.host_system(), 0);
  EXPECT_EQ(entry.external_attributes, 0x21u);
  EXPECT_EQ(entry.flags & kFlagDataDescriptor, kFlagDataDescriptor);
  EXPECT_FALSE(entry.is_dir());
}

}  // namespace
}  // namespace kanvo::zip
