// Placeholder until the shared paths helpers land: only the data folder.
#pragma once

#include <filesystem>

namespace kanvo {

std::filesystem::path app_data_dir();

}  // namespace kanvo
