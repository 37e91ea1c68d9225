// Keeping a file that its reader could not use before a writer replaces it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace kanvo {

// Keeps the regular file at `path` under a second name beside it,
// "<name>.invalid-<unix seconds>" (then "-1", "-2" ... when taken), before a writer replaces a
// file that its reader could not use: the reader cannot tell a hand edit or a newer format from
// rubbish, so the bytes are kept. A missing path or one that is no regular file (a link
// included) is left alone. `message` receives the system's error text for "{}".
Status keep_file_aside(const std::filesystem::path& path, std::string_view message);

}  // namespace kanvo
