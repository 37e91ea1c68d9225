#include "resource_libraries/seeding.h"

#include "resource_libraries/music_library.h"
#include "resource_libraries/packaging_library.h"

namespace kanvo::resource_libraries {

namespace {

// Seeding lists the library (which installs its built-in package); only a failure matters.
Status listed(Result<Json> answer) {
  if (!answer) return fail(std::move(answer.error()));
  return ok();
}

}  // namespace

void bind_resource_library_seeding(shell::SetupPorts& ports, const AppHandle& app,
                                   std::filesystem::path development_dir) {
  ports.seed_bgm_library = [&app, development_dir]() -> Status {
    return listed(list_user_bgm_library(app, development_dir));
  };
  ports.seed_packaging_resources = [&app, development_dir]() -> Status {
    return listed(list_packaging_resource_library(app, development_dir));
  };
}

}  // namespace kanvo::resource_libraries
