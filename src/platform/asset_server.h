// Serves local files inside the asset scope to the page over loopback HTTP: WebKitGTK plays
// video and audio from http://127.0.0.1 but not from a custom scheme. Only paths under a
// per-launch random token are answered, so other local programs cannot guess the road in.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "platform/asset_scope.h"
#include "base/result.h"

namespace kanvo::platform {

struct AssetServerLimits {
  // Connections served at once, each on a thread of its own; further ones wait in the
  // listener's queue until one ends.
  std::size_t max_connections = 32;
};

class AssetServer {
 public:
  // Binds 127.0.0.1 on a free port and starts answering on a thread of its own.
  static Result<std::unique_ptr<AssetServer>> start(std::shared_ptr<const AssetScope> scope,
                                                    AssetServerLimits limits = {});
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // "http://127.0.0.1:<port>", for the page's content-security policy.
  const std::string& origin() const { return origin_; }
  // origin + "/<token>/": a file's URL is this followed by its percent-encoded absolute path.
  const std::string& base_url() const { return base_url_; }

 private:
  struct Slots;
  AssetServer(int listener, std::shared_ptr<const AssetScope> scope, std::string origin, std::string token,
              AssetServerLimits limits);
  void accept_loop();

  int listener_;
  std::shared_ptr<const AssetScope> scope_;
  std::string origin_;
  std::string token_;
  std::string base_url_;
  std::shared_ptr<Slots> slots_;  // shared with the connection threads, which may outlive the server
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kanvo::platform
