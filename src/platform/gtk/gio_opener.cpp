// GIO lives in the platform's gtk/ folder with the rest of the desktop code; this file is built
// into kanvo_platform, which needs no display.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/folder_opener.h"
#include "base/paths.h"

namespace kanvo::platform {

namespace {

// Consumes the error: the message is copied out before g_error_free, so the caller's pointer must
// not be used afterwards. A null error, or one without a message, gives "unknown error".
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

class GioFolderOpener final : public FolderOpener {
 public:
  Status open_folder(const std::string& folder_uri) override { return open_with_system(folder_uri); }
};

// Keeps the item and the callback alive while the D-Bus call is pending. One owner at a time holds
// it: the unique_ptr in reveal_in_file_browser, then the pending call, then the unique_ptr in the
// reply handler.
struct RevealCall {
  std::filesystem::path item;
  std::function<void(Status)> done;
};

// The fallback when no file browser can select the item: for /home/a/b.png it opens /home/a, and
// `done` gets the result of that launch.
void open_containing_folder(const RevealCall& call) {
  call.done(open_with_system(file_uri(call.item.parent_path())));
}

}  // namespace

Status open_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return fail(take_message(error));
  return ok();
}

std::shared_ptr<FolderOpener> make_system_folder_opener() { return std::make_shared<GioFolderOpener>(); }

// Without a session bus `done` runs before this returns; otherwise it runs later, from the main
// loop. Callers must cope with both orders.
void reveal_in_file_browser(const std::filesystem::path& item, std::function<void(Status)> done) {
  auto call = std::make_unique<RevealCall>(RevealCall{item, std::move(done)});
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    open_containing_folder(*call);
    return;
  }
  const std::string uri = file_uri(item);
  GVariantBuilder uris;
  // g_variant_new consumes this builder when it packs the tuple, so it needs no clearing
  // afterwards.
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // Asynchronous: starting a file browser can take seconds and must not hold the window.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back what call.release() gave away, so the call is freed on both the success and
        // the fallback path.
        std::unique_ptr<RevealCall> pending(static_cast<RevealCall*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
          pending->done(ok());
          return;
        }
        // A missing file manager and a reply that takes longer than 10000 ms both end here; the
        // D-Bus error is dropped because the fallback reports its own result.
        g_clear_error(&error);
        open_containing_folder(*pending);
      },
      call.release());
  // Drops only this function's reference; the pending call keeps the connection alive until its
  // reply has been handled.
  g_object_unref(bus);
}

}  // namespace kanvo::platform
