// The system's opener: hands file URIs to the desktop's default application through GIO, and
// shows a file in the desktop's file browser.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform_ports.h"

namespace kanvo::platform {

// Opens `uri` with the application the desktop registers for it, without waiting for it.
// The URI goes to that application as one argument: no shell or "open" program is involved.
Status open_with_system(const std::string& uri);

// The opener behind FolderOpener: open_with_system on the folder's URI.
std::shared_ptr<FolderOpener> make_system_folder_opener();

// Shows `item` (an absolute, canonical path) selected in the file browser through the
// org.freedesktop.FileManager1 ShowItems call; when no file browser answers it, opens the
// folder that holds the item. `done` runs once with the outcome, on the thread that runs the
// default main context (at once when there is no session bus).
void reveal_in_file_browser(const std::filesystem::path& item, std::function<void(Status)> done);

}  // namespace kanvo::platform
