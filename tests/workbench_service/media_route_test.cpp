// One media analysis through the running agent API with the system's FFmpeg, on a recording
// that FFmpeg makes itself: a tone, one silent second, a tone.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/process.h"
#include "support/agent_api_server/agent_api_fixture.h"
#include "support/skip.h"
#include "workbench_service/routes.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;

// Writes a three-second WAV into a task's input folder, starts the server with the workbench
// routes and posts the folder to the analysis route twice. The first answer must be freshly
// computed and carry the duration and the silence; the second must come from the cache. The order
// matters: the recording has to exist before the first request, and the first request has to
// finish before the second can count as cached.
class MediaRouteTest : public kanvo::testing::AgentApiServerTest {};

TEST_F(MediaRouteTest, FindsTheSilentSecond) {
  const fs::path task = root() / "task";
  fs::create_directories(task / "input");
  platform::ProcessRequest make;
  make.program = "ffmpeg";
  // Each of the three sources lasts one second, so the silence runs from 1.0 to 2.0 in 3.0 seconds
  // of sound. The explicit "-f wav" overrides the file name, so source.mp3 holds WAV data.
  make.args = {"-v", "error", "-y", "-filter_complex",
               "sine=f=440:d=1:r=8000[a];anullsrc=r=8000:cl=mono,atrim=duration=1[b];sine=f=440:d=1:r=8000[c];"
               "[a][b][c]concat=n=3:v=0:a=1",
               "-f", "wav", (task / "input" / "source.mp3").native()};
  const auto made = platform::run_process(make);
  if (!made || !made->succeeded()) KANVO_SKIP_UNLESS_CI("no usable ffmpeg on this machine");

  agent_api::AgentApiRoutes routes;
  register_workbench_service_routes(routes);
  start_server(routes);
  const auto answer = request("POST", "/ai-editing/workbench/api/media-analysis?task_dir=" + path_text(task), "{}");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json body = answer.json();
  EXPECT_EQ(body["cached"], false);
  EXPECT_NEAR(body["peaks"]["duration"].get<double>(), 3.0, 0.05);
  const Json& periods = body["silence_periods"]["periods"];
  ASSERT_EQ(periods.size(), 1u) << periods;
  EXPECT_NEAR(periods[0]["start"].get<double>(), 1.0, 0.1);
  EXPECT_NEAR(periods[0]["end"].get<double>(), 2.0, 0.15);
  EXPECT_EQ(request("POST", "/ai-editing/workbench/api/media-analysis?task_dir=" + path_text(task)).json()["cached"],
            true);
}

}  // namespace
}  // namespace kanvo::workbench_service
