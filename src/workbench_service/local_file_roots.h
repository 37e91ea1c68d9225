// What the workbench gives the local file route: the registered task folders and the source
// media of each task, read from the registry on each request.
#pragma once

#include "agent_api/local_file.h"

namespace kanvo::workbench_service {

agent_api::LocalFileTaskRoots local_file_task_roots();

}  // namespace kanvo::workbench_service
