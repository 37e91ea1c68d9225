// Captured outputs larger than the first in-memory piece: they are kept in separate pieces
// while the child runs and joined at its end, so order, sizes and the per-stream limit must
// survive every piece boundary.
#include "platform/process.h"

#include <cstddef>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::platform {
namespace {

// Bytes whose position shows in their value, so a piece joined out of order or twice differs.
std::string patterned(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 4093 + seed) & 0xFF);
  return out;
}

TEST(RunProcessOutput, LargeOutputsArriveWholeAndInOrderOnBothStreams) {
  kanvo::testing::TempDir dir;
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t out_size;
    std::size_t err_size;
  };
  const Case cases[] = {
      {"WithinTheFirstPiece", kMiB - 1, 10},
      {"ExactlyTheFirstPiece", kMiB, 0},
      {"OneByteBeyond", kMiB + 1, kMiB + 1},
      {"ManyPieces", 5 * kMiB + 12345, 3 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = patterned(c.out_size, 1);
    const std::string err = patterned(c.err_size, 2);
    std::ofstream(dir.path() / "out.bin", std::ios::binary) << out;
    std::ofstream(dir.path() / "err.bin", std::ios::binary) << err;
    ProcessRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "cat \"$0/out.bin\"; cat \"$0/err.bin\" >&2", dir.path().native()};
    auto outcome = run_process(request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_TRUE(outcome->succeeded());
    ASSERT_EQ(outcome->stdout_bytes.size(), out.size());
    EXPECT_TRUE(outcome->stdout_bytes == out);
    ASSERT_EQ(outcome->stderr_bytes.size(), err.size());
    EXPECT_TRUE(outcome->stderr_bytes == err);
  }
}

TEST(RunProcessOutput, LimitHoldsAcrossPieceBoundaries) {
  kanvo::testing::TempDir dir;
  const std::string out = patterned(4 * 1024 * 1024, 3);
  std::ofstream(dir.path() / "out.bin", std::ios::binary) << out;
  for (const std::size_t limit : {std::size_t{1024 * 1024}, std::size_t{1024 * 1024 + 7}, std::size_t{3 * 1024 * 1024 - 1}}) {
    SCOPED_TRACE(limit);
    ProcessRequest request;
    request.program = "/bin/cat";
    request.args = {(dir.path() / "out.bin").native()};
    request.output_limit = limit;
    auto outcome = run_process(request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_TRUE(outcome->succeeded());  // the rest was read and dropped, so cat never stalled
    ASSERT_EQ(outcome->stdout_bytes.size(), limit);
    EXPECT_TRUE(outcome->stdout_bytes == out.substr(0, limit));
  }
}

}  // namespace
}  // namespace kanvo::platform
