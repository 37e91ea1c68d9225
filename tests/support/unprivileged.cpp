#include "support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::testing {

namespace {

namespace fs = std::filesystem;

struct Account {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

// "nobody", or its customary ids where the account database lacks it.
Account nobody() {
  Account account;
  if (const passwd* entry = ::getpwnam("nobody")) {
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
  }
  return account;
}

// The count of failed parts the running test has recorded so far.
int failed_parts() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  const ::testing::TestResult* result = info->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

// Groups first: once the user id is not root, changing them is no longer allowed.
std::string drop_to(const Account& account, const fs::path& folder) {
  if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
  if (::setresgid(account.gid, account.gid, account.gid) != 0) return std::string("setresgid: ") + std::strerror(errno);
  if (::setresuid(account.uid, account.uid, account.uid) != 0) return std::string("setresuid: ") + std::strerror(errno);
  if (::geteuid() == 0 || ::setresuid(0, 0, 0) == 0) return "root could be regained";
  if (::chdir(folder.c_str()) != 0) return std::string("chdir: ") + std::strerror(errno);
  return {};
}

// The child's end: 0 when the body recorded no new failure.
[[noreturn]] void run_child(const Account& account, const fs::path& folder,
                            const std::function<void(const fs::path&)>& body) {
  int code = 3;
  if (const std::string refused = drop_to(account, folder); !refused.empty()) {
    std::fprintf(stderr, "cannot drop root: %s\n", refused.c_str());
  } else {
    const int before = failed_parts();
    try {
      body(folder);
      code = failed_parts() > before ? 1 : 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "unprivileged part threw: %s\n", error.what());
      code = 2;
    } catch (...) {
      std::fprintf(stderr, "unprivileged part threw\n");
      code = 2;
    }
  }
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

void run_unprivileged(const std::function<void(const fs::path& folder)>& body) {
  TempDir dir;
  const fs::path folder = dir.path() / "unprivileged";
  fs::create_directory(folder);
  if (::geteuid() != 0) {
    body(folder);
    return;
  }

  const Account account = nobody();
  // The folder above stays root's; nobody needs only to pass through it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(::chown(folder.c_str(), account.uid, account.gid), 0) << std::strerror(errno);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) run_child(account, folder, body);

  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  ASSERT_EQ(waited, child) << std::strerror(errno);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the unprivileged part ended by signal " << WTERMSIG(status);
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "the unprivileged part failed (1: its failures are printed above, 2: it threw, 3: it could not drop root)";
  }
}

}  // namespace kanvo::testing
