// Runtime package checks: manifest, name normalisation, executable architecture and the
// runtime path guard; and the resource install guard.
#include "engine_bridge/runtime_checks.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine_bridge/install_guard.h"
#include "engine_bridge/runtime_paths.h"
#include "platform/executable.h"
#include "support/temp_app_dir.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::TempAppDirTest;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;

// Trimming goes beyond ASCII, since U+3000 and a newline are removed as well as spaces, and letter
// case is dropped. A name without an alias comes back trimmed and lowercased: "X86-64" becomes
// "x86-64", which with its hyphen is not equal to "x86_64".
TEST(NormalizeRuntimeNames, BringsAliasesToOneForm) {
  const std::vector<std::pair<std::string, std::string>> platforms = {
      {"win32", "windows"}, {" Windows ", "windows"}, {"DARWIN", "macos"}, {"macOS", "macos"},
      {"\u3000Linux\n", "linux"}, {"FreeBSD", "freebsd"}, {"", ""},
  };
  for (const auto& [in, out] : platforms) EXPECT_EQ(normalize_runtime_platform(in), out) << in;
  const std::vector<std::pair<std::string, std::string>> arches = {
      {"x64", "x86_64"}, {"AMD64", "x86_64"}, {" x86_64 ", "x86_64"}, {"arm64", "aarch64"},
      {"AArch64", "aarch64"}, {"i686", "i686"}, {"X86-64", "x86-64"},
  };
  for (const auto& [in, out] : arches) EXPECT_EQ(normalize_runtime_arch(in), out) << in;
  // The suite expects a Linux x86_64 host; the mismatch messages in the manifest and ELF tables
  // below name these two values literally.
  EXPECT_EQ(current_runtime_platform(), "linux");
  EXPECT_EQ(current_runtime_arch(), "x86_64");
}

// An error held in expected is the third outcome: validation must fail with that complete message.
struct ManifestCase {
  std::string name;
  std::optional<std::string> text;  // none: no manifest file
  Result<bool> expected;            // true: the manifest comes back; false: nothing comes back
};

// The order of the checks shows in WindowsPackage: both its platform and its arch are wrong, yet
// the platform message is expected. Comparison uses normalised names, so " LINUX " passes, but
// messages quote the manifest's own spelling, such as win32 or Darwin. A kind that is absent or
// not text is reported as empty, whereas a platform or arch that is not text is not checked.
TEST(ValidateRuntimePackageManifest, ChecksKindPlatformAndArchitecture) {
  const std::vector<ManifestCase> cases = {
      {"NoManifest", std::nullopt, false},
      {"AliasesWithBlanks", R"({"runtime":"python39","platform":" LINUX ","arch":"AMD64","extra":1})", true},
      {"KindOnly", R"({"runtime":"python39"})", true},
      {"KindIsExact", R"({"runtime":"Python39"})", fail("运行组件类型不匹配：需要 python39，实际为 Python39。")},
      {"KindMissing", R"({"platform":"linux"})", fail("运行组件类型不匹配：需要 python39，实际为 。")},
      {"KindNotText", R"({"runtime":39})", fail("运行组件类型不匹配：需要 python39，实际为 。")},
      {"NotAnObject", R"(["python39"])", fail("运行组件类型不匹配：需要 python39，实际为 。")},
      {"WindowsPackage", R"({"runtime":"python39","platform":"win32","arch":"arm64"})",
       fail("运行组件系统不匹配：当前为 linux，安装包为 win32。")},
      {"MacPackage", R"({"runtime":"python39","platform":"Darwin"})",
       fail("运行组件系统不匹配：当前为 linux，安装包为 Darwin。")},
      {"ArmPackage", R"({"runtime":"python39","platform":"linux","arch":"arm64"})",
       fail("运行组件架构不匹配：当前为 x86_64，安装包为 arm64。")},
      {"NonTextPlatformAndArchPass", R"({"runtime":"python39","platform":7,"arch":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a manifest written by one case from being found by the
    // next.
    TempDir dir;
    const fs::path file = dir.path() / "velarino-runtime.json";
    if (c.text) write_file(file, *c.text);
    auto result = validate_runtime_package_manifest(file, "python39");
    if (!c.expected) {
      // The two Result types hold different values, so the error is wrapped again before the
      // comparison.
      EXPECT_EQ(result, fail(c.expected.error()));
    } else if (*c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The manifest must come back as written, with the unknown "extra" key and the spellings "
      // LINUX " and "AMD64" still in it.
      EXPECT_EQ(*result, std::optional(*parse_json(*c.text)));
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_FALSE(result->has_value());
    }
  }
}

// Broken JSON and bytes that are not UTF-8 fail with different messages. Just the prefix is
// compared, which leaves the detail after it open.
TEST(ValidateRuntimePackageManifest, UnreadableOrBrokenManifestFails) {
  TempDir dir;
  write_file(dir.path() / "broken.json", "{\"runtime\":");
  auto broken = validate_runtime_package_manifest(dir.path() / "broken.json", "ffmpeg");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("解析运行组件清单失败：")) << broken.error();
  // A lone 0xE9 followed by a quote is not valid UTF-8, so this fails as a read error before JSON
  // parsing matters. The hex escape ends at the backslash of the escaped quote.
  write_file(dir.path() / "latin1.json", "{\"runtime\":\"\xe9\"}");
  auto latin1 = validate_runtime_package_manifest(dir.path() / "latin1.json", "ffmpeg");
  ASSERT_FALSE(latin1.has_value());
  EXPECT_TRUE(latin1.error().starts_with("读取运行组件清单失败：")) << latin1.error();
  // A folder in place of the file counts as no manifest.
  fs::create_directories(dir.path() / "folder.json");
  auto folder = validate_runtime_package_manifest(dir.path() / "folder.json", "ffmpeg");
  ASSERT_TRUE(folder.has_value());
  EXPECT_FALSE(folder->has_value());
}

// Builds just enough of an ELF header to identify a binary: magic, class (1 is 32-bit, 2 is
// 64-bit), byte order (1 is little-endian, 2 is big-endian) and machine. The other bytes stay
// zero.
std::string elf_header(unsigned char elf_class, unsigned char data, unsigned machine) {
  std::string h(64, '\0');
  h[0] = 0x7f;
  h[1] = 'E';
  h[2] = 'L';
  h[3] = 'F';
  h[4] = static_cast<char>(elf_class);
  h[5] = static_cast<char>(data);
  // The machine number takes bytes 18 and 19 in the order named by data. Machine 183 (0xB7) with
  // data 1 gives B7 00, while machine 21 (0x15) with data 2 gives 00 15.
  h[18] = static_cast<char>(data == 1 ? machine & 0xff : machine >> 8);
  h[19] = static_cast<char>(data == 1 ? machine >> 8 : machine & 0xff);
  return h;
}

// The name also serves as the file name in the test folder, so it has to be valid as one.
struct ArchCase {
  std::string name;
  std::string bytes;
  Status expected;
};

// A machine number without a known name is printed in decimal, so 0x1234 appears as 4660. The
// truncated case keeps the magic but ends after 10 bytes, before the machine field at 18, and
// counts as no ELF file at all.
TEST(ValidateBinaryArch, ReadsTheElfHeader) {
  const std::vector<ArchCase> cases = {
      {"X86_64", elf_header(2, 1, 62), ok()},
      {"Aarch64", elf_header(2, 1, 183), fail("FFmpeg 架构与当前 Mac 不匹配：需要 x86_64，检测结果为 ELF 64-bit LSB, aarch64。")},
      {"BigEndianPowerPc", elf_header(2, 2, 21), fail("FFmpeg 架构与当前 Mac 不匹配：需要 x86_64，检测结果为 ELF 64-bit MSB, ppc64。")},
      {"I386", elf_header(1, 1, 3), fail("FFmpeg 架构与当前 Mac 不匹配：需要 x86_64，检测结果为 ELF 32-bit LSB, i386。")},
      {"UnknownMachine", elf_header(2, 1, 0x1234), fail("FFmpeg 架构与当前 Mac 不匹配：需要 x86_64，检测结果为 ELF 64-bit LSB, machine 4660。")},
      {"ShellScript", "#!/bin/sh\nexit 0\n", fail("FFmpeg 架构与当前 Mac 不匹配：需要 x86_64，检测结果为 not an ELF executable。")},
      {"TruncatedHeader", elf_header(2, 1, 62).substr(0, 10), fail("FFmpeg 架构与当前 Mac 不匹配：需要 x86_64，检测结果为 not an ELF executable。")},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / c.name, c.bytes);
    EXPECT_EQ(validate_macos_binary_arch(dir.path() / c.name, "FFmpeg"), c.expected);
  }
  // A file that can't be opened gives a different message, built from the label and the system's
  // error text.
  EXPECT_EQ(validate_macos_binary_arch(dir.path() / "missing", "Python"),
            fail("检查 Python 架构失败：No such file or directory"));
  // This link leads to the running test program itself, a real executable for the host
  // architecture.
  EXPECT_EQ(validate_macos_binary_arch("/proc/self/exe", "Python"), ok());
}

class RuntimePathGuardTest : public TempAppDirTest {};

// Paths are compared by component, not as string prefixes, so "runtime2" beside the folder is
// refused. A ".." is refused even where it would lead back inside, as in ffmpeg/../ffmpeg, while a
// "." is accepted. Relative paths are refused too.
TEST_F(RuntimePathGuardTest, AcceptsOnlyPathsInsideTheRuntimeFolder) {
  const fs::path runtime = engine_bridge::runtime_base_dir();
  const std::vector<std::pair<fs::path, bool>> cases = {
      {runtime, true},
      {runtime / "", true},
      {runtime / "python39", true},
      {runtime / "downloads" / "x.zip", true},
      {runtime / "." / "ffmpeg", true},
      {runtime.parent_path() / "runtime2", false},
      {runtime.string() + "2/ffmpeg", false},
      {runtime.parent_path(), false},
      {runtime / ".." / "settings.json", false},
      {runtime / "ffmpeg" / ".." / "ffmpeg", false},
      {"runtime/ffmpeg", false},
      {"/", false},
  };
  for (const auto& [path, accepted] : cases) {
    SCOPED_TRACE(path.string());
    auto result = ensure_runtime_path_is_safe(path);
    if (accepted) {
      EXPECT_TRUE(result.has_value());
    } else {
      EXPECT_EQ(result, fail("运行环境路径不在客户端数据目录中，已停止操作。"));
    }
  }
}

TEST(ResourceInstallGuard, SecondHolderFailsAtOnceUntilTheFirstEnds) {
  {
    // The guard lasts as long as this variable, so the closing brace of the block releases it.
    auto first = engine_bridge::resource_install_guard();
    ASSERT_TRUE(first.has_value());
    // This line compares with the literal text and the check from the other thread with the
    // constant, so the two must stay equal.
    EXPECT_EQ(engine_bridge::resource_install_guard().error(),
              "另一个资源包正在下载或安装，请等待完成后重试。");
    std::string from_other_thread;
    // The join comes before the string is read, so the two threads don't touch it at the same
    // time.
    std::thread([&] { from_other_thread = engine_bridge::resource_install_guard().error(); }).join();
    EXPECT_EQ(from_other_thread, engine_bridge::kResourceInstallBusy);
  }
  // Held on another thread, released when that holder ends.
  std::thread([] {
    auto held = engine_bridge::resource_install_guard();
    EXPECT_TRUE(held.has_value());
  }).join();
  EXPECT_TRUE(engine_bridge::resource_install_guard().has_value());
}

// Unwinding destroys the holder before the catch block is entered. The exception has to be caught
// within the thread, because one that leaves a thread function ends the process.
TEST(ResourceInstallGuard, HolderThatEndsAbnormallyReleasesTheGuard) {
  std::thread([] {
    try {
      auto held = engine_bridge::resource_install_guard();
      ASSERT_TRUE(held.has_value());
      throw std::runtime_error("install crashed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  auto next = engine_bridge::resource_install_guard();
  EXPECT_TRUE(next.has_value());
}

// All eight attempts overlap, because no guard obtained here is released before the count is
// checked.
TEST(ResourceInstallGuard, ExactlyOneOfManyConcurrentHoldersProceeds) {
  std::atomic<int> acquired{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // The results live outside the threads. If the winner's guard ended with its thread, a later
  // thread could acquire it and the count could exceed 1. The vector has its full size from the
  // start, and each thread writes its own slot, so the slots need no lock.
  std::vector<std::optional<Result<engine_bridge::ResourceInstallGuard>>> held(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      held[i].emplace(engine_bridge::resource_install_guard());
      if (held[i]->has_value()) ++acquired;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(acquired.load(), 1);
}

}  // namespace
}  // namespace kanvo::engine_bridge
