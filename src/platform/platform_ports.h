// What the shell needs from the desktop, as narrow interfaces: the protected store that keeps
// the login key, and the system's folder opener. The platform layer implements them; tests
// use the fakes in tests/support/fake_platform.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kanvo {

// The user's protected secret store (the login keychain; the Secret Service on Linux). A key
// is never written anywhere else: when the store cannot answer, callers fail and keep data.
class KeyStore {
 public:
  enum class Found { Item, None, Failure };
  struct Read {
    Found found = Found::Failure;
    std::string secret;  // Item only: the stored bytes, any length
  };
  enum class Added { Ok, Duplicate, Failure };

  virtual ~KeyStore() = default;
  virtual Read read(std::string_view service, std::string_view account) = 0;
  // Adds a new item; Duplicate when another writer created it first.
  virtual Added add(std::string_view service, std::string_view account, std::string_view secret) = 0;
};

// Shows a folder in the system's file browser without waiting for it.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // `folder_uri` is a file:// URI of a canonical absolute path, so no folder name can read
  // as an option; the error is the system's text.
  virtual Status open_folder(const std::string& folder_uri) = 0;
};

// Stands in where the desktop offers no way to open folders.
class NoFolderOpener : public FolderOpener {
 public:
  Status open_folder(const std::string&) override { return fail("没有可用的系统文件管理器。"); }
};

}  // namespace kanvo
