// Moved to tests/support so every folder's tests share it; kept for includes not yet updated.
#pragma once

#include "support/engine_fixture.h"
