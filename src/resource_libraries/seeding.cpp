#include "resource_libraries/seeding.h"

#include "resource_libraries/music_library.h"
#include "resource_libraries/packaging_library.h"

namespace kanvo::resource_libraries {

void bind_resource_library_seeding(SetupPorts& ports, const AppHandle& app, std::filesystem::path development_dir) {
  ports.seed_bgm_library = [&app, development_dir]() -> Status {
    if (auto listed = bgm_library::list_user_bgm_library(app, development_dir); !listed) {
      return fail(std::move(listed.error()));
    }
    return ok();
  };
  ports.seed_packaging_resources = [&app, development_dir]() -> Status {
    if (auto listed = packaging_resource_library::list_packaging_resource_library(app, development_dir); !listed) {
      return fail(std::move(listed.error()));
    }
    return ok();
  };
}

}  // namespace kanvo::resource_libraries
