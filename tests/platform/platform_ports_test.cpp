// The real backends of the shell's ports, where they can run without a desktop session.
#include <string>

#include <gtest/gtest.h>

#include "platform/folder_opener.h"
#include "platform/secret_store.h"
#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

TEST(SecretServiceKeyStore, WithoutASessionBusReadsAndAddsFailRatherThanFindNothing) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  auto store = platform::make_secret_service_key_store();
  // "Nothing stored" would make a save create a new key and lose the session: it must be a failure.
  EXPECT_EQ(store->read("com.molan.tevani.login-encryption", "pdfdr-ace-m7").found, KeyStore::Found::Failure);
  EXPECT_EQ(store->add("com.molan.tevani.login-encryption", "pdfdr-ace-m7", std::string(32, 'k')),
            KeyStore::Added::Failure);
}

TEST(SystemFolderOpener, ReportsAnOpenerThatCannotStart) {
  testing::TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().string());
  auto opener = platform::make_system_folder_opener();
  const Status opened = opener->open_folder("file:///tmp");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "No such file or directory");
}

}  // namespace
}  // namespace kanvo
