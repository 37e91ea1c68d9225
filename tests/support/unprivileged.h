// Failure paths that hang on a permission (an unreadable file, a folder that may not be written)
// cannot be reached as root, and CI runs the suite as root. run_unprivileged runs such a case as an
// ordinary user so the path is tested everywhere.
#pragma once

#include <filesystem>
#include <functional>

namespace kanvo::testing {

// Runs `body` without root's right to read and write everything. As root it runs in a forked child
// that drops to the user "nobody" (its supplementary groups cleared, then setresgid and setresuid),
// and the calling test fails when the child reports a failure, ends early or cannot drop; otherwise
// it runs in this process. `folder` is a fresh empty folder, owned by the user the body runs as and
// removed afterwards; files the body makes belong there, since nobody may not write elsewhere.
// Failures the body records (EXPECT/ASSERT) count for the calling test either way.
void run_unprivileged(const std::function<void(const std::filesystem::path& folder)>& body);

}  // namespace kanvo::testing
