// One lock per task folder for the whole process: a save holds it from reading the previous
// review state to its last rename, and the export holds it while it reads the edit files, so
// neither sees a mix of two saves.
#pragma once

#include "base/folder_lock.h"

namespace kanvo::workbench_edit {

using TaskEditLock = FolderLock;

}  // namespace kanvo::workbench_edit
