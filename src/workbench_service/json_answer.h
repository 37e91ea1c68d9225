// The JSON answer of a workbench route: a status and the body object.
#pragma once

#include <cstdint>

#include "base/json.h"

namespace kanvo::editing_workbench {

struct JsonAnswer {
  std::uint16_t status = 200;
  Json value;
};

}  // namespace kanvo::editing_workbench
