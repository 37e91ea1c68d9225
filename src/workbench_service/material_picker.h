// The workbench page's material picker: the system's open-file dialog, shown on the page's
// behalf for one video or image file, answered with its local path once the user has chosen.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_service {

// A local path for a "file:" address with no host or the host localhost: its path segments
// percent-decoded byte for byte under the root. Nothing when the address names no local file.
std::optional<std::filesystem::path> local_path_from_file_address(std::string_view address);

// POST /ai-editing/workbench/api/pick-material-file. Blocks the calling connection thread
// until the dialog is answered; one dialog at a time, later requests wait for theirs. A waiting
// request whose client has gone by its turn (`client_gone` says so) shows no dialog.
JsonAnswer pick_workbench_material_file(const AppHandle& app, const std::function<bool()>& client_gone = {});

}  // namespace kanvo::workbench_service
