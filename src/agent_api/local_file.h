// GET /ai-editing/file: the bytes of a local file that lies in one of the client's own folders or
// is a file it publishes (a material, a workbench task's source media), with single byte ranges
// for the browsers that play video and audio through it. An http(s) value is a redirect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "agent_api/agent_api_types.h"
#include "agent_api/routes.h"
#include "bridge/agent_context_handle.h"
#include "bridge/app_handle.h"

namespace kanvo::agent_api {

// One partial answer carries at most this many bytes.
inline constexpr std::uint64_t kLocalFileRangeLimit = 8 * 1024 * 1024;

// Gets each candidate path in turn; true stops the walk (the candidate matched).
using LocalPathVisitor = std::function<bool(const std::filesystem::path&)>;

// The roots the workbench registry gives: the registered task folders and the source media the
// task view names. The workbench service supplies them; without them both are empty.
struct LocalFileTaskRoots {
  std::function<void(const LocalPathVisitor&)> task_dirs;
  std::function<void(const LocalPathVisitor&)> task_source_files;
};

// The content type by extension (ASCII case ignored); "application/octet-stream" otherwise.
std::string_view local_file_content_type(const std::filesystem::path& path);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive, within the file and at most the range limit after start
};

// The one usable range of a Range header value for a file of `size` bytes (> 0); nothing when
// the header is to be ignored.
std::optional<ByteRange> parse_local_file_range(std::string_view value, std::uint64_t size);

// Bytes start..end (inclusive) as a 206 answer with Accept-Ranges and Content-Range; nothing
// when the file cannot be opened, positioned or read to the full length.
std::optional<AgentApiResponse> range_response_for_file(const std::filesystem::path& path,
                                                        std::string_view content_type, std::uint64_t total,
                                                        std::uint64_t start, std::uint64_t end);

// The whole route: `query` is the target's text after the first '?', `headers` the request's.
AgentApiResponse handle_agent_local_file(const AppHandle* app, const AgentContextHandle& context,
                                         std::string_view query, const HeaderMap& headers,
                                         const LocalFileTaskRoots& tasks);

// The route's slot handler over the given task roots.
RouteHandler local_file_route(LocalFileTaskRoots tasks);

}  // namespace kanvo::agent_api
