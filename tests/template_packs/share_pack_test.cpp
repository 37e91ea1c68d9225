// Light share packages: the filtered copy, stills (Debian's ffmpeg and the runtime stub),
// rewritten references, the two resource roots, failures and what each build leaves behind.
#include "template_packs/share_pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/json.h"
#include "base/paths.h"
#include "support/run_tool.h"
#include "support/skip.h"
#include "support/temp_app_dir.h"
#include "runtime_stub_fixture.h"

namespace kanvo::template_packs {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::ScopedEnv;
using kanvo::testing::write_file;

// The tools are named by absolute path because the fixture points PATH at an empty folder. A test
// can start them itself while the code under test still finds no ffmpeg.
constexpr const char* kSharePython = "/usr/bin/python3";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";
// The expected -vf value, compared as one string. The longer side becomes 480 and -2 lets the
// other side follow the aspect ratio, rounded to an even number, so 1920x1080 gives 480x270. A
// square fails gt(iw,ih) and takes the second branch, height 480. The commas inside if() and gt()
// carry a backslash because ffmpeg would otherwise read them as separators between filters.
constexpr std::string_view kScale = "scale=if(gt(iw\\,ih)\\,480\\,-2):if(gt(iw\\,ih)\\,-2\\,480)";

// Used with regex_match, so the whole name must be 32 lower-case hex digits and .jpg. The static
// keeps the pattern from being compiled again on each call.
const std::regex& still_pattern() {
  static const std::regex pattern("[0-9a-f]{32}\\.jpg");
  return pattern;
}

// Every file below a folder with its SHA-256, links not followed.
std::map<std::string, std::string> tree_digest(const fs::path& dir) {
  // Keyed by relative path in a sorted map, so two digests compare with == whatever order the file
  // system lists the entries in.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    // Links are tested first because is_regular_file() follows them. A link to a file would
    // otherwise be hashed as its target, and swapping the link for a copy would go unnoticed.
    if (entry.is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[rel] = sha256_hex(read_file(entry.path()));
    } else {
      // Folders get an entry too, so adding or removing an empty folder changes the digest.
      out[rel] = "dir";
    }
  }
  return out;
}

// Entry name -> content, read with Python's zipfile; also checks the archive conventions.
std::map<std::string, std::string> unzip_all(const fs::path& archive) {
  // A broken convention raises an assertion and ends the script with a nonzero exit code. The
  // asserts demand no folder entries, method 8 (deflate), a regular file with mode 0644 in the
  // upper 16 bits of external_attr, no extra field and one timestamp shared by the entries.
  // Contents are printed as hex because JSON strings cannot hold arbitrary bytes.
  const std::string script =
      "import sys, json, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "out = {}\n"
      "times = set()\n"
      "for i in z.infolist():\n"
      "    assert not i.is_dir(), i.filename\n"
      "    assert i.compress_type == 8, i.filename\n"
      "    assert i.external_attr >> 16 == 0o100644, i.filename\n"
      "    assert i.extra == b'', i.filename\n"
      "    times.add(i.date_time)\n"
      "    out[i.filename] = z.read(i).hex()\n"
      "assert len(times) <= 1\n"
      "print(json.dumps(out))\n";
  const auto run = kanvo::testing::run_tool(kSharePython, {"-c", script, archive.string()});
  // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function returning a map
  // cannot do. After a failed run the output normally does not parse and the caller gets an empty
  // map.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::map<std::string, std::string> out;
  auto parsed = parse_json(run.output);
  if (!parsed) return out;
  for (const auto& [name, hex] : parsed->items()) {
    std::string bytes;
    const std::string h = hex.get<std::string>();
    // Two hex digits make one byte, so "504b" becomes "PK". The condition i + 1 < size keeps
    // substr on whole pairs and skips the loop for an empty entry.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    out[name] = bytes;
  }
  return out;
}

// Reduces an archive to its entry names, for tests that care which files were packed but not what
// they hold.
std::set<std::string> keys_of(const std::map<std::string, std::string>& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

// Presets are built under the temporary root's "w" folder and packages are expected under the data
// folder, so a test can check both sides separately: the source stays as it was, and the share
// folder holds just what the build should leave.
class SharePackTest : public testing::RuntimeStubTest {
 protected:
  void TearDown() override {
    // Drops the fixed clock that the still-name test installs, so it cannot reach into a later
    // test in the same process.
    set_clock_for_testing({});
    RuntimeStubTest::TearDown();
  }

  fs::path work() const { return root() / "w"; }
  fs::path share() const { return app_data() / "presets" / "share_uploads"; }

  // This overload hides the two-argument one of the base class, so the call has to be qualified.
  // It fixes the tool to ffmpeg, the one these tests replace.
  fs::path install_stub(const std::string& mode) { return RuntimeStubTest::install_stub("ffmpeg", mode); }
  // Replaces the empty PATH for the rest of the test. TearDown in the base class restores the
  // variable.
  void use_system_ffmpeg() { set_path("/usr/bin"); }

  // Writes the draft that makes a folder count as a preset, then the extra files, whose names are
  // relative to the preset folder. It returns the folder so that a test can build and name it in
  // one statement.
  fs::path make_preset(const fs::path& dir, const Json& draft, const std::map<std::string, std::string>& files = {}) {
    write_file(dir / "preset_draft" / "draft_content.json", to_compact(draft));
    for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
    return dir;
  }

  // Reads with an error_code, so a share folder that was never created gives an empty list instead
  // of an exception. The names are sorted because directory order is unspecified.
  std::vector<std::string> share_entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(share(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SharePackTest, ZipFilesAndBadInput) {
  // The extension is matched without regard to letter case, and two bytes are enough: a zip is
  // handed back under its own path without its contents being checked.
  write_file(work() / "X.Zip", "PK");
  write_file(work() / "notes.txt", "x");
  fs::create_directories(work() / "no_draft");
  auto zip = prepare_share_upload_zip(work() / "X.Zip");
  ASSERT_TRUE(zip.has_value()) << zip.error();
  EXPECT_EQ(*zip, work() / "X.Zip");
  struct Case {
    fs::path path;
    std::string message;
  };
  // A missing path and a file of another type share one message. Only an existing folder gets as
  // far as the check for its draft.
  const std::vector<Case> cases = {
      {work() / "missing", "只支持上传预设文件夹或 zip 文件。"},
      {work() / "notes.txt", "只支持上传预设文件夹或 zip 文件。"},
      {work() / "no_draft", "预设文件夹中缺少 preset_draft/draft_content.json。"},
  };
  for (const Case& c : cases) {
    auto result = prepare_share_upload_zip(c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), c.message) << c.path;
  }
  // Neither handing back a zip nor refusing an input may create the share folder.
  EXPECT_FALSE(fs::exists(app_data() / "presets"));
}

TEST_F(SharePackTest, CopiesThePresetWithoutItsSkippedNames) {
  // The expected set below shows how names are matched. Resources, .git, .svn and the .zip
  // extension are skipped in any letter case and at any depth, and "sub/RESOURCES" shows that a
  // plain file with such a name goes too. __pycache__ is skipped only in exactly that spelling, so
  // deep/__PYCACHE__/kept.txt stays.
  const fs::path preset = make_preset(work() / "MyPreset", {{"text", "no references"}},
                                      {{"preset.json", R"({"a":1})"},
                                       {"Resources/own.png", "skip"},
                                       {"sub/resources/x.txt", "skip"},
                                       {"sub/RESOURCES", "skip as a file too"},
                                       {".git/config", "skip"},
                                       {"deep/.SVN/entries", "skip"},
                                       {"deep/__pycache__/m.pyc", "skip"},
                                       {"deep/old.ZIP", "skip"},
                                       {"deep/__PYCACHE__/kept.txt", "kept"},
                                       {"deep/keep.bin", "kept"}});
  // Folders without files leave no trace in the package, since it holds file entries only.
  fs::create_directories(preset / "empty" / "inner");
  const auto before = tree_digest(preset);
  // No ffmpeg anywhere: without references none is needed.
  auto package = prepare_share_upload_zip(preset);
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_TRUE(std::regex_match(package->filename().string(), std::regex("share_[0-9]+\\.zip")));
  EXPECT_EQ(package->parent_path(), share());
  // The finished package is the only entry, so the folder the light copy was made in has been
  // removed by now.
  EXPECT_EQ(share_entries(), std::vector<std::string>{package->filename().string()});
  EXPECT_EQ(keys_of(unzip_all(*package)),
            (std::set<std::string>{"MyPreset/preset_draft/draft_content.json", "MyPreset/preset.json",
                                   "MyPreset/deep/__PYCACHE__/kept.txt", "MyPreset/deep/keep.bin"}));
  // The build works on a copy: the source preset must come out with the same files, bytes and
  // folders.
  EXPECT_EQ(tree_digest(preset), before);
}

TEST_F(SharePackTest, MakesStillsWithFfmpeg) {
  if (!fs::exists(kFfmpeg) || !fs::exists(kFfprobe)) KANVO_SKIP_UNLESS_CI("ffmpeg is not installed");
  use_system_ffmpeg();
  const fs::path combination = work() / "Combination";
  const fs::path preset = combination / "Presets" / "MyPreset";
  // Draws a test pattern of the given size: one second at five frames a second for a video, a
  // single frame for a picture. The ASSERT inside leaves only this lambda, so after a failure the
  // test body still runs on.
  auto make_media = [](const fs::path& out, const std::string& size, bool video) {
    fs::create_directories(out.parent_path());
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=5:duration=1"};
    if (video) {
      args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    } else {
      args.insert(args.end(), {"-frames:v", "1"});
    }
    args.push_back(out.string());
    const auto run = kanvo::testing::run_tool(kFfmpeg, args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
  };
  // One video lies in the preset's own Resources and the other files in the Combination folder's,
  // so this one package has to draw on both roots.
  make_media(preset / "Resources" / "land.mp4", "1920x1080", true);
  make_media(combination / "Resources" / "clips" / "port.mov", "1080x1920", true);
  make_media(combination / "Resources" / "square.png", "300x300", false);
  write_file(combination / "Resources" / "audio" / "a.mp3", "sound bytes");
  write_file(combination / "Resources" / "fonts" / "f.ttf", "font bytes");
  // The references come in the spellings a draft may hold: an absolute path from another machine,
  // a Windows path with backslashes, a relative path, and a bare string in an array instead of a
  // "path" value. The part after "Resources" is what ties each of them to a file here.
  const Json draft = {{"materials",
                       {{"videos",
                         {{{"path", "/Users/u/Combination/Resources/land.mp4"}},
                          {{"path", "C:\\u\\Combination\\Resources\\clips\\port.mov"}}}},
                        {"images", {{{"path", "Resources/square.png"}}}},
                        {"audios", {{{"path", "/Users/u/Combination/Resources/audio/a.mp3"}}}},
                        {"fonts", {"Resources/fonts/f.ttf"}}}}};
  make_preset(preset, draft);
  auto package = prepare_share_upload_zip(preset);
  ASSERT_TRUE(package.has_value()) << package.error();
  const auto files = unzip_all(*package);
  EXPECT_EQ(files.at("MyPreset/Resources/audio/a.mp3"), "sound bytes");
  EXPECT_EQ(files.at("MyPreset/Resources/fonts/f.ttf"), "font bytes");

  const Json rewritten = parse_json(files.at("MyPreset/preset_draft/draft_content.json")).value();
  // Read from the rewritten draft rather than from the archive listing, so the checks below prove
  // that each reference leads to a file that is really packed.
  const std::map<std::string, std::string> stills = {
      {"land", rewritten["materials"]["videos"][0]["path"]},
      {"port", rewritten["materials"]["videos"][1]["path"]},
      {"square", rewritten["materials"]["images"][0]["path"]},
  };
  // Width and height as ffprobe prints them. The 300x300 picture becomes 480x480, so small sources
  // are enlarged as well.
  const std::map<std::string, std::string> sizes = {{"land", "480,270"}, {"port", "270,480"}, {"square", "480,480"}};
  const fs::path out = root() / "stills";
  fs::create_directories(out);
  for (const auto& [key, text] : stills) {
    ASSERT_TRUE(text.starts_with("Resources/")) << key << " " << text;
    // "Resources/" is 10 characters long; what remains is the bare still name.
    const std::string name = text.substr(10);
    EXPECT_TRUE(std::regex_match(name, still_pattern())) << name;
    ASSERT_TRUE(files.contains("MyPreset/Resources/" + name)) << name;
    // ffprobe reads from disk, so the packed bytes are written out first.
    write_file(out / name, files.at("MyPreset/Resources/" + name));
    const auto probe = kanvo::testing::run_tool(
        kFfprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                   (out / name).string()});
    EXPECT_EQ(probe.output, sizes.at(key) + "\n") << key;
  }
  // Audio keeps its original reference although its bytes are packed under Resources/audio. Only
  // media turned into stills gets a new name and therefore a new reference.
  EXPECT_EQ(rewritten["materials"]["audios"][0]["path"], "/Users/u/Combination/Resources/audio/a.mp3");
  // The package holds the light copy: no original media.
  for (const auto& [name, bytes] : files) {
    EXPECT_FALSE(name.ends_with(".mp4") || name.ends_with(".mov") || name.ends_with(".png")) << name;
  }
}

TEST_F(SharePackTest, RunsFfmpegWithTheStillCommandLine) {
  install_stub("jpeg");
  const fs::path log = root() / "ffmpeg.log";
  // Makes the stub record its command lines. The variable is set for the whole test because
  // ScopedEnv lives until the end of this scope.
  ScopedEnv log_env("KANVO_RUNTIME_STUB_LOG", log.string());
  // The capitals in v.MP4 show that the kind of media is found without regard to letter case: the
  // file is still treated as a video below.
  const fs::path preset = make_preset(work() / "P", {{"v", "Resources/v.MP4"}, {"w", "Resources/p.webp"}},
                                      {{"Resources/v.MP4", "video"}, {"Resources/p.webp", "picture"}});
  auto package = prepare_share_upload_zip(preset);
  ASSERT_TRUE(package.has_value()) << package.error();
  const std::string text = read_file(log);
  std::vector<std::vector<std::string>> runs;
  // Splits the log into runs, one per line, with arguments separated by tabs: "x\t-y\t-ss" gives
  // three. The loop relies on each line ending in a newline. For the last argument no tab is
  // found, and substr cuts the oversized count at the end of the line.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    std::vector<std::string> args;
    const std::string line = text.substr(start, end - start);
    for (std::size_t a = 0;;) {
      const std::size_t tab = line.find('\t', a);
      args.push_back(line.substr(a, tab - a));
      if (tab == std::string::npos) break;
      a = tab + 1;
    }
    runs.push_back(args);
    start = end + 1;
  }
  ASSERT_EQ(runs.size(), 2u) << text;
  // References in list order: the draft's values by key, "v" before "w".
  const auto& video = runs[0];
  // Thirteen entries: index 0, which is not compared, then the twelve arguments checked one by
  // one. ASSERT stops here if the size differs, because the checks below index without bounds
  // checks.
  ASSERT_EQ(video.size(), 13u) << text;
  EXPECT_EQ(video[1], "-y");
  EXPECT_EQ(video[2], "-ss");
  EXPECT_EQ(video[3], "0");
  EXPECT_EQ(video[4], "-i");
  EXPECT_EQ(video[5], (preset / "Resources" / "v.MP4").string());
  EXPECT_EQ(video[6], "-frames:v");
  EXPECT_EQ(video[7], "1");
  EXPECT_EQ(video[8], "-vf");
  EXPECT_EQ(video[9], kScale);
  EXPECT_EQ(video[10], "-q:v");
  EXPECT_EQ(video[11], "5");
  // The output path has to be absolute so that it does not depend on the folder ffmpeg is started
  // in.
  EXPECT_TRUE(fs::path(video[12]).is_absolute()) << video[12];
  EXPECT_TRUE(std::regex_match(fs::path(video[12]).filename().string(), still_pattern())) << video[12];
  // A picture gets the same command without "-ss 0", hence 11 entries instead of 13. The
  // comparison covers indexes 1 to 9 and leaves out the generated output name at index 10.
  const auto& picture = runs[1];
  ASSERT_EQ(picture.size(), 11u) << text;
  EXPECT_EQ(std::vector<std::string>(picture.begin() + 1, picture.begin() + 10),
            (std::vector<std::string>{"-y", "-i", (preset / "Resources" / "p.webp").string(), "-frames:v", "1", "-vf",
                                      std::string(kScale), "-q:v", "5"}));
}

TEST_F(SharePackTest, RewritesReferencesInJsonAndText) {
  // "a.mp4" is a prefix of "a.mp4.bak" and stands before it, which makes the effect of list order
  // visible.
  const std::vector<StillReplacement> pairs = {{"a.mp4", "A.jpg"}, {"dir/b.mov", "B.jpg"}, {"a.mp4.bak", "X.jpg"}};
  struct JsonCase {
    std::string name;
    Json input;
    Json output;
    bool changed;
  };
  // In JSON a matching string is replaced as a whole, not just in the matching part.
  // "/Users/u/Combination/Resources/a.mp4" loses its leading folders, and "Resources/a.mp4.bak"
  // becomes "Resources/A.jpg" without a leftover ".bak". The match respects letter case, and
  // object keys are left alone even when they look like references.
  const std::vector<JsonCase> cases = {
      {"absolute path", "/Users/u/Combination/Resources/a.mp4", "Resources/A.jpg", true},
      {"windows path", "C:\\u\\Resources\\dir\\b.mov", "Resources/B.jpg", true},
      {"case differs", "/x/Resources/A.MP4", "/x/Resources/A.MP4", false},
      {"first pair in list order wins", "Resources/a.mp4.bak", "Resources/A.jpg", true},
      {"keys never change", Json{{"Resources/a.mp4", 1}}, Json{{"Resources/a.mp4", 1}}, false},
      {"numbers and others stay", Json::array({1, 0.5, nullptr, true}), Json::array({1, 0.5, nullptr, true}), false},
      {"nested", Json{{"k", Json::array({Json{{"p", "Resources/dir/b.mov"}}})}},
       Json{{"k", Json::array({Json{{"p", "Resources/B.jpg"}}})}}, true},
  };
  for (const JsonCase& c : cases) {
    // The rewrite changes its argument in place, so it works on a copy of the constant case.
    Json value = c.input;
    EXPECT_EQ(rewrite_json_resource_refs(value, pairs), c.changed) << c.name;
    EXPECT_EQ(value, c.output) << c.name;
  }
  // With the longer name first the same string gets the other still, so the result follows the
  // list and not the length of the match.
  const std::vector<StillReplacement> reversed = {{"a.mp4.bak", "X.jpg"}, {"a.mp4", "A.jpg"}};
  Json value = "Resources/a.mp4.bak";
  rewrite_json_resource_refs(value, reversed);
  EXPECT_EQ(value, "Resources/X.jpg");

  const fs::path dir = root() / "copy";
  // Numbers that a careless round trip would change: 1.0 could turn into the integer 1, and
  // 18446744073709551615 is the largest unsigned 64-bit value, too big for a signed one.
  const std::string numbers = R"({"n":[1.0,0.1,1e-7,18446744073709551615,-1],"p":"/x/Resources/a.mp4"})";
  // The odd spacing and the key order would not survive being parsed and written again, so equal
  // bytes afterwards show that a file without a match keeps its text.
  const std::string untouched = "{\n\"z\": 1,   \"a\": \"Resources/none.png\"}";
  write_file(dir / "draft.json", numbers);
  write_file(dir / "plain.JSON", untouched);
  // The closing brace is missing, so this cannot be parsed and is handled as plain text. The
  // doubled backslashes stay as two characters there and do not match the single-backslash
  // spelling, which is why "q" keeps its value.
  write_file(dir / "broken.json", "{\"p\": \"Resources/a.mp4\", \"q\": \"Resources\\\\dir\\\\b.mov\"");
  // Plain text is replaced piece by piece and keeps the separator it used: the backslash spelling
  // becomes Resources\B.jpg.
  write_file(dir / "sub" / "info.xml", "<p>Resources/a.mp4</p><q>Resources\\dir\\b.mov</q>");
  write_file(dir / "sub" / "info.plist", "<string>Resources\\a.mp4</string>");
  // The byte 0xff is never valid UTF-8. Such a file is left as it is, even though it contains a
  // matching reference.
  write_file(dir / "sub" / "bad.txt", std::string("Resources/a.mp4 \xff"));
  // The .bin extension is not among the rewritten ones, and the next file shows that the copy's
  // Resources folder is passed over as well.
  write_file(dir / "sub" / "other.bin", "Resources/a.mp4");
  write_file(dir / "Resources" / "keep.txt", "Resources/a.mp4");
  ASSERT_TRUE(rewrite_resource_refs_in_dir(dir, pairs).has_value());
  const Json draft = parse_json(read_file(dir / "draft.json")).value();
  EXPECT_EQ(draft["p"], "Resources/A.jpg");
  const Json original = parse_json(numbers).value();
  EXPECT_EQ(to_compact(draft["n"]), to_compact(original["n"]));
  EXPECT_TRUE(draft["n"][0].is_number_float());
  EXPECT_TRUE(draft["n"][3].is_number_unsigned());
  EXPECT_EQ(draft["n"][3].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(draft["n"][4].get<std::int64_t>(), -1);
  // A changed JSON file is written out again with two-space indentation and a final newline,
  // unlike the compact text it had before.
  EXPECT_TRUE(read_file(dir / "draft.json").ends_with("}\n"));
  EXPECT_NE(read_file(dir / "draft.json").find("\n  \"n\": ["), std::string::npos);
  EXPECT_EQ(read_file(dir / "plain.JSON"), untouched);
  EXPECT_EQ(read_file(dir / "broken.json"), "{\"p\": \"Resources/A.jpg\", \"q\": \"Resources\\\\dir\\\\b.mov\"");
  EXPECT_EQ(read_file(dir / "sub" / "info.xml"), "<p>Resources/A.jpg</p><q>Resources\\B.jpg</q>");
  EXPECT_EQ(read_file(dir / "sub" / "info.plist"), "<string>Resources\\A.jpg</string>");
  EXPECT_EQ(read_file(dir / "sub" / "bad.txt"), std::string("Resources/a.mp4 \xff"));
  EXPECT_EQ(read_file(dir / "sub" / "other.bin"), "Resources/a.mp4");
  EXPECT_EQ(read_file(dir / "Resources" / "keep.txt"), "Resources/a.mp4");
}

TEST_F(SharePackTest, EverySpellingOfAStillIsRewritten) {
  install_stub("jpeg");
  // Both references mean one file on disk, although only "/x/Resources/a.mp4" has its exact letter
  // case. The text file repeats both spellings to show that each of them needs its own
  // replacement.
  const fs::path preset = make_preset(work() / "P", {{"a", "Resources/A.MP4"}, {"b", "/x/Resources/a.mp4"}},
                                      {{"Resources/a.mp4", "only the lower-case file exists"},
                                       {"notes.txt", "see Resources/A.MP4 and Resources/a.mp4"}});
  auto package = prepare_share_upload_zip(preset);
  ASSERT_TRUE(package.has_value()) << package.error();
  const auto files = unzip_all(*package);
  std::vector<std::string> stills;
  for (const auto& [name, bytes] : files) {
    // "P/Resources/" is 12 characters long.
    if (name.starts_with("P/Resources/")) stills.push_back(name.substr(12));
  }
  // One file gives one still, however many spellings point to it.
  ASSERT_EQ(stills.size(), 1u);
  const Json draft = parse_json(files.at("P/preset_draft/draft_content.json")).value();
  EXPECT_EQ(draft["a"], "Resources/" + stills[0]);
  EXPECT_EQ(draft["b"], "Resources/" + stills[0]);
  EXPECT_EQ(files.at("P/notes.txt"), "see Resources/" + stills[0] + " and Resources/" + stills[0]);
}

TEST_F(SharePackTest, FindsResourcesInThePresetThenTheSharedRoot) {
  install_stub("jpeg");
  struct Case {
    std::string name;
    fs::path preset;
    std::map<std::string, std::string> files;  // relative to the work folder
    std::optional<std::string> carried;        // bytes of Resources/s.mp3 in the package
  };
  // Each case has its own top folder, so files from one cannot answer for another. In c1 both
  // roots hold s.mp3 with different bytes, which tells them apart. In c3 no folder is called
  // Combination, so the search goes from c3/a/P two levels up to c3/Resources. In c4 nothing is
  // found, and that is no error: the package is built without the file.
  const std::vector<Case> cases = {
      {"own resources first", work() / "c1" / "Combination" / "Presets" / "P",
       {{"c1/Combination/Presets/P/Resources/s.mp3", "own"}, {"c1/Combination/Resources/s.mp3", "shared"}}, "own"},
      {"combination ancestor", work() / "c2" / "Combination" / "Presets" / "P", {{"c2/Combination/Resources/s.mp3", "shared"}},
       "shared"},
      {"grandparent", work() / "c3" / "a" / "P", {{"c3/Resources/s.mp3", "grand"}}, "grand"},
      {"nowhere", work() / "c4" / "a" / "P", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    for (const auto& [rel, bytes] : c.files) write_file(work() / rel, bytes);
    make_preset(c.preset, {{"s", "/Users/u/Resources/s.mp3"}});
    auto package = prepare_share_upload_zip(c.preset);
    ASSERT_TRUE(package.has_value()) << c.name << ": " << package.error();
    const auto files = unzip_all(*package);
    if (c.carried) {
      ASSERT_TRUE(files.contains("P/Resources/s.mp3")) << c.name;
      EXPECT_EQ(files.at("P/Resources/s.mp3"), *c.carried) << c.name;
    } else {
      EXPECT_EQ(keys_of(files), std::set<std::string>{"P/preset_draft/draft_content.json"}) << c.name;
    }
    // Audio references keep their text whether or not the file was found.
    EXPECT_EQ(parse_json(files.at("P/preset_draft/draft_content.json")).value()["s"], "/Users/u/Resources/s.mp3");
    fs::remove(*package);
  }
}

TEST_F(SharePackTest, FailuresKeepThePresetAndTheWorkFolder) {
  struct Case {
    std::string name;
    std::optional<std::string> stub_mode;  // none: no ffmpeg at all
    bool executable = true;
    std::string message;
  };
  // The messages are compared as prefixes. When ffmpeg fails, the last line it printed is
  // reported, so "first line" must not appear; when it printed nothing, a fixed text takes its
  // place. A stub that cannot be started gives a third message, which ends in whatever reason the
  // system supplies.
  const std::vector<Case> cases = {
      {"no ffmpeg", std::nullopt, true, "请先在素材库页面安装视频组件 FFmpeg，再上传预设。"},
      {"last line of the complaint", "exit 1 first line\\nInvalid data found\\n", true, "生成轻量图片失败：Invalid data found"},
      {"silent failure", "exit 1", true, "生成轻量图片失败：FFmpeg 执行失败"},
      {"not executable", "jpeg", false, "执行 FFmpeg 生成轻量图片失败："},
  };
  const fs::path preset = make_preset(work() / "P", {{"p", "Resources/pic.png"}}, {{"Resources/pic.png", "png"}});
  const auto before = tree_digest(preset);
  for (const Case& c : cases) {
    // Without this a stub from the previous case would still be installed, and the count of one
    // entry below would include that case's leftover folder.
    fs::remove_all(app_data() / "runtime");
    fs::remove_all(share());
    if (c.stub_mode) {
      const fs::path stub = install_stub(*c.stub_mode);
      // Takes away every execute bit. Linux then refuses to run the file even for root, so the
      // case holds for any user.
      if (!c.executable) fs::permissions(stub, fs::perms::owner_read | fs::perms::owner_write);
    }
    auto result = prepare_share_upload_zip(preset);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
    // A message ending in the full-width colon promises a reason after it. The prefix test alone
    // would accept an empty one.
    if (c.message.ends_with("：")) {
      EXPECT_GT(result.error().size(), c.message.size()) << c.name;
    }
    // A failed build leaves its working folder in place and no zip, in contrast to a successful
    // one, which leaves only the zip.
    const auto left = share_entries();
    ASSERT_EQ(left.size(), 1u) << c.name;
    EXPECT_TRUE(left[0].starts_with("share_light_")) << c.name;
    EXPECT_EQ(tree_digest(preset), before) << c.name;
  }
}

TEST_F(SharePackTest, StillNamesRunOutAfter32) {
  // Still names depend on the current time in microseconds. Fixing it at 1700000000123456 makes
  // them predictable.
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456)); });
  const fs::path dir = root() / "light";
  fs::create_directories(dir);
  auto first = choose_still_name(dir, "clips/a.mp4");
  ASSERT_TRUE(first.has_value());
  // The name is the first 32 hex digits of a SHA-256 over the relative path, the microseconds and
  // a counter, joined without separators. The counter starts at 0.
  EXPECT_EQ(*first, sha256_hex("clips/a.mp41700000000123456" "0").substr(0, 32) + ".jpg");
  // Occupies the candidate names one by one. After the first is taken the next call must move on
  // to counter 1; after the loop counters 0 to 31 are all in use.
  for (int n = 0; n < 32; ++n) {
    write_file(dir / (sha256_hex("clips/a.mp41700000000123456" + std::to_string(n)).substr(0, 32) + ".jpg"), "");
    if (n == 0) {
      auto second = choose_still_name(dir, "clips/a.mp4");
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(*second, sha256_hex("clips/a.mp41700000000123456" "1").substr(0, 32) + ".jpg");
    }
  }
  // With the last candidate taken the call gives up with an error instead of returning a name that
  // would overwrite a still.
  auto none = choose_still_name(dir, "clips/a.mp4");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "生成轻量资源文件名失败。");
}

TEST_F(SharePackTest, OddPathsLoopsAndTheDataFolderStayBounded) {
  // "/x/p/.." names x, whose copy is called preset_share; earlier packages survive.
  const fs::path x = make_preset(work() / "x", {{"a", 1}}, {{"p/inner.txt", "i"}});
  write_file(share() / "share_1.zip", "earlier");
  // The last component of this path is "..", which cannot serve as a folder name inside the
  // archive.
  auto package = prepare_share_upload_zip(x / "p" / "..");
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_EQ(read_file(share() / "share_1.zip"), "earlier");
  EXPECT_EQ(keys_of(unzip_all(*package)),
            (std::set<std::string>{"preset_share/preset_draft/draft_content.json", "preset_share/p/inner.txt"}));

  const fs::path looped = make_preset(work() / "L", {{"a", 1}}, {{"sub/f.txt", "f"}});
  // The link target is relative to sub, so "loop" leads back to the preset itself. A copy that
  // followed it would descend without end.
  fs::create_symlink("..", looped / "sub" / "loop");
  auto bounded = prepare_share_upload_zip(looped);
  ASSERT_TRUE(bounded.has_value()) << bounded.error();
  // The draft and sub/f.txt: the link is neither followed nor packed.
  EXPECT_EQ(unzip_all(*bounded).size(), 2u);

  // The preset holds the data folder, and with it the share folder.
  const fs::path holder = local_app_data();
  // The copy is made inside the folder being copied. Unless the share folder is left out, the copy
  // would take in itself and the earlier packages; the check on "share_" covers share_uploads and
  // everything named share_ below it.
  make_preset(holder, {{"a", 1}});
  auto held = prepare_share_upload_zip(holder);
  ASSERT_TRUE(held.has_value()) << held.error();
  for (const auto& [name, bytes] : unzip_all(*held)) EXPECT_EQ(name.find("share_"), std::string::npos) << name;
}

}  // namespace
}  // namespace kanvo::template_packs
