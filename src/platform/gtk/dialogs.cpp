// The page's dialogs (open a file or folder, show an item in the file browser) and the files
// dragged onto the window, which reach the page as events.
#include "base/text.h"
#include "platform/folder_opener.h"
#include "platform/gtk/shell_state.h"
#include "platform/page_protocol.h"
#include "platform/shell_ops.h"

namespace kanvo::platform::gtk {

// The page's open dialog: files or a folder, one or several; answers the chosen path(s) or
// null when cancelled. It answers from the dialog's response, never blocking the loop.
void open_dialog(ShellState& state, const Json& args, const std::shared_ptr<PendingReply>& pending) {
  // Both options default to false, so a request without them picks one file.
  const bool directory = json_bool(args, "directory").value_or(false);
  const bool multiple = json_bool(args, "multiple").value_or(false);
#ifdef KANVO_TEST_BUILD
  // A queued answer is sent as it stands in place of the dialog's JSON, and no dialog opens; with
  // an empty queue the real one is shown.
  if (state.options.automation && !state.dialog_answers.empty()) {
    std::string answer = std::move(state.dialog_answers.front());
    state.dialog_answers.pop_front();
    pending->answer(Result<std::string>(std::move(answer)));
    return;
  }
#endif
  const std::string title(json_str(args, "title").value_or(directory ? "选择文件夹" : "选择文件"));
  // The reference returned here is ours and is dropped at the end of the response handler.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(state.window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (const auto start = json_str(args, "defaultPath")) {
    const std::string folder(*start);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  }
  if (const Json* filters = json_arr(args, "filters")) {
    for (const auto& filter : *filters) {
      // The chooser takes over the new filter when it is added, so there is no unref here.
      // Extensions that are not strings are skipped.
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, std::string(json_str(filter, "name").value_or("")).c_str());
      if (const Json* extensions = json_arr(filter, "extensions")) {
        for (const auto& ext : *extensions) {
          if (ext.is_string()) {
            gtk_file_filter_add_pattern(gtk_filter, extension_pattern(ext.get<std::string>()).c_str());
          }
        }
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
  }
  // The dialog outlives this call, so it carries its own shared reference to the reply, deleted by
  // the destroy callback when the dialog goes.
  auto* holder = new std::shared_ptr<PendingReply>(pending);
  g_object_set_data_full(G_OBJECT(dialog), "kanvo-pending", holder,
                         [](gpointer data) { delete static_cast<std::shared_ptr<PendingReply>*>(data); });
  g_object_set_data(G_OBJECT(dialog), "kanvo-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
  // GTK takes a plain function pointer here, so the lambda captures nothing and reads the reply
  // and the flag back from the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer) {
                     auto* waiting = static_cast<std::shared_ptr<PendingReply>*>(
                         g_object_get_data(G_OBJECT(native), "kanvo-pending"));
                     const bool several = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(native), "kanvo-multiple")) != 0;
                     // Stays null on any response but accept. With several allowed the answer is
                     // an array even for one file, ["/a"]; otherwise it is the bare string "/a".
                     Json chosen = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       Json paths = Json::array();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* it = files; it; it = it->next) {
                         // File names are bytes and need not be UTF-8, which JSON text must be.
                         paths.push_back(utf8_lossy(static_cast<const char*>(it->data)));
                       }
                       g_slist_free_full(files, g_free);
                       if (several) chosen = paths;
                       else if (!paths.empty()) chosen = paths.front();
                     }
                     (*waiting)->answer(Result<std::string>(to_compact(chosen)));
                     // Must come last: dropping this reference can destroy the dialog and with it
                     // the holder that waiting points to.
                     g_object_unref(native);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows a file or folder selected in the file browser; answers once the browser was asked.
void reveal_item(ShellState&, const Json& args, const std::shared_ptr<PendingReply>& pending) {
  auto item = revealable_item(args);
  if (!item) {
    pending->answer(Result<std::string>(fail(std::move(item.error()))));
    return;
  }
  // The callback holds its own reference to the reply, since the outcome may arrive after this
  // function has returned. Success is answered with JSON null.
  reveal_in_file_browser(*item, [pending](Status shown) {
    if (shown) pending->answer(Result<std::string>(std::string("null")));
    else pending->answer(Result<std::string>(fail_fmt("定位文件失败：{}", shown.error())));
  });
}

// ---- files dragged onto the window ----------------------------------------------------------

void emit_drag_event(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
  emit_event(std::string(kDragDropEvent), to_compact(drag_event_payload(type, paths, x, y)));
}

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Looks only at the types the source offers, because the data itself has not been fetched while
// the pointer is still moving.
bool carries_files(GdkDragContext* context) {
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom()) return true;
  }
  return false;
}

// The first motion with files is reported as "enter" and later ones as "over", until a leave or
// drop clears dragging_files. FALSE leaves other drags to WebKit's handler; TRUE stops it from
// seeing this one.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  ShellState* state = g_state.load();
  // GDK expects an answer to each motion; this one tells the source that a copy would be accepted
  // here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  emit_drag_event(state->dragging_files ? "over" : "enter", {}, x, y);
  state->dragging_files = true;
  return TRUE;
}

// GTK emits drag-leave before drag-drop as well, so the page can get a "leave" just ahead of the
// "drop". The flag keeps a leave without an earlier "enter" from being reported.
void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  ShellState* state = g_state.load();
  if (!carries_files(context) || !state->dragging_files) return;
  state->dragging_files = false;
  emit_drag_event("leave", {}, 0, 0);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  // Only asks for the URI list; it arrives in on_drag_data_received, which sends the event and
  // finishes the drag. Returning TRUE commits us to that gtk_drag_finish call.
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer) {
  // Data of another type was not asked for by on_drag_drop, so it passes on to WebKit's own
  // handler.
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  // Keeps WebKit's default handler, which would run after this one, from treating the same files
  // as its own drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  // The list is null when the data holds no URIs, hence the check on uris itself.
  for (gchar** it = uris; it && *it; ++it) {
    if (gchar* path = g_filename_from_uri(*it, nullptr, nullptr)) {
      paths.push_back(utf8_lossy(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  g_state.load()->dragging_files = false;
  emit_drag_event("drop", paths, x, y);
  // Success is reported only if at least one path came through, though the page gets its "drop"
  // event even with an empty list. FALSE means the source is not asked to delete its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace

// Handlers connected this way run before WebKit's default ones, which is what lets them claim file
// drags first. They get no user data and find the window's state through g_state.
void connect_file_drops(WebKitWebView* view) {
  // File drops are the page's events; other drags (text, links) stay WebKit's own.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace kanvo::platform::gtk
