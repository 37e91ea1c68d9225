// Binds the shell's operations to their command names and argument keys; the operations
// themselves live with their modules.
#include "shell/commands.h"

#include <string>

#include "shell/auth_session.h"
#include "shell/client_settings.h"
#include "shell/folder_commands.h"
#include "base/paths.h"

namespace kanvo::shell {

namespace {

// Stands for a protected store that never answers, so nothing is ever kept without one.
class NoKeyStore : public KeyStore {
 public:
  Read read(std::string_view, std::string_view) override { return {}; }
  Added add(std::string_view, std::string_view, std::string_view) override { return Added::Failure; }
};

}  // namespace

// The settings readers and get_cache_dir are bound as plain functions; handlers that need a
// service capture it, and keys are listed in the order of the handler's parameters.
void register_shell_commands(bridge::CommandRegistry& registry, ShellServices services) {
  // Each capturing handler holds a copy of this pointer, so one ShellServices outlives this
  // function and is shared by them.
  auto shared = std::make_shared<ShellServices>(std::move(services));
  // Both fallbacks must be in place before the handlers run, because they dereference key_store
  // and opener without a null check.
  if (!shared->key_store) shared->key_store = std::make_shared<NoKeyStore>();
  if (!shared->opener) shared->opener = std::make_shared<NoFolderOpener>();

  registry.add("load_client_settings", &load_client_settings);
  registry.add("save_client_setting", {"key", "value", "onlyIfMissing"}, &save_client_setting);

  // app_data_dir() is called inside the handler, so the folder is worked out on each call and not
  // once at registration.
  registry.add("load_auth_session", [shared] { return load_auth_session_in(app_data_dir(), *shared->key_store); });
  registry.add("save_auth_session", {"token", "onlyIfMissing"},
               [shared](const std::string& token, std::optional<bool> only_if_missing) {
                 // A call without onlyIfMissing counts as false.
                 return save_auth_session_in(app_data_dir(), *shared->key_store, token,
                                             only_if_missing.value_or(false));
               });
  registry.add("clear_auth_session", {"expectedToken"}, [shared](const std::optional<std::string>& expected) {
    return clear_auth_session_in(app_data_dir(), *shared->key_store, expected);
  });

  // Without options the struct's defaults apply: six kinds are cleared, while workbench records
  // and backups stay.
  registry.add("clear_cache", {"options"}, [shared](const std::optional<CacheCleanupOptions>& options) {
    return clear_cache(app_data_dir(), options.value_or(CacheCleanupOptions{}), shared->local_data);
  });
  // The options are not optional here, so this handler supplies no default set for a destructive
  // reset.
  registry.add("reset_local_data", {"options"}, [shared](const LocalDataResetOptions& options) {
    return reset_local_data(app_data_dir(), options, shared->local_data);
  });

  registry.add("get_cache_dir", &get_cache_dir);
  registry.add("open_local_folder", {"path"},
               [shared](const std::string& path) { return open_local_folder(path, *shared->opener); });
  registry.add("restart_jianying", &restart_jianying);
}

}  // namespace kanvo::shell
