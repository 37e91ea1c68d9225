// The login key kept in a file of the test's scratch folder, so a stored login survives a
// restart of the harness. Test support only: the application keeps the key in the Secret
// Service.
#pragma once

#include <filesystem>
#include <mutex>

#include "platform/platform_ports.h"

namespace kanvo::web_harness {

class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path file) : file_(std::move(file)) {}
  Read read(std::string_view service, std::string_view account) override;
  Added add(std::string_view service, std::string_view account, std::string_view secret) override;

 private:
  std::mutex mutex_;
  std::filesystem::path file_;
};

}  // namespace kanvo::web_harness
