// Dragging files out of the window. The source is an invisible widget of our own, so the web
// view's own drag handling never sees the drag; it offers text/uri-list for copying only.
#include <string>
#include <utility>
#include <vector>

#include "platform/file_drag.h"
#include "platform/gtk/shell_state.h"

namespace kanvo::platform::gtk {
namespace {

constexpr const char* kFileDragSourceName = "kanvo-file-drag-source";
constexpr const char* kFileDragKey = "kanvo-file-drag";

// One drag from start to the end of its drag context, which owns it.
struct FileDragRecord {
  FileDragSession session;
  std::vector<std::string> uris;
  GdkPixbuf* picture = nullptr;
  GdkDragContext* context = nullptr;
  // What the drag was started with; the context reports its actions only after the first motion.
  GdkDragAction offered = GDK_ACTION_COPY;
};

GtkWidget* g_file_drag_source = nullptr;
// The drag whose begin is running (its icon is set there), and the one in progress.
FileDragRecord* g_file_drag_starting = nullptr;
FileDragRecord* g_file_drag_current = nullptr;

FileDragRecord* file_drag_of(GdkDragContext* context) {
  return static_cast<FileDragRecord*>(g_object_get_data(G_OBJECT(context), kFileDragKey));
}

GdkPixbuf* file_drag_picture(const FileDragPicture& picture) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (const auto* path = std::get_if<std::string>(&picture)) {
    pixbuf = gdk_pixbuf_new_from_file(path->c_str(), &error);
  } else {
    const auto& bytes = std::get<std::span<const unsigned char>>(picture);
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
  }
  g_clear_error(&error);
  return pixbuf;
}

void on_file_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  FileDragRecord* drag = g_file_drag_starting;
  if (drag == nullptr) return;
  // The picture at its own size, held by its centre.
  gtk_drag_set_icon_pixbuf(context, drag->picture, gdk_pixbuf_get_width(drag->picture) / 2,
                           gdk_pixbuf_get_height(drag->picture) / 2);
}

void on_file_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer) {
  FileDragRecord* drag = file_drag_of(context);
  if (drag == nullptr) return;
  std::vector<gchar*> uris;
  for (auto& uri : drag->uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

// TRUE: the failure is ours to show, so the picture does not slide back.
gboolean on_file_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer) {
  if (FileDragRecord* drag = file_drag_of(context)) drag->session.failed();
  return TRUE;
}

// The drag took the pointer while the page's button was down, so the web view never saw the
// release and would take the next press for a held button (no new pointerdown): it gets one now.
void release_file_drag_button(GdkDevice* device, double root_x, double root_y) {
  ShellState* state = g_state.load();
  if (state == nullptr || state->view == nullptr) return;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(state->view));
  if (window == nullptr) return;
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
  release->button.window = GDK_WINDOW(g_object_ref(window));
  release->button.send_event = TRUE;
  release->button.time = GDK_CURRENT_TIME;
  release->button.x = root_x - origin_x;
  release->button.y = root_y - origin_y;
  release->button.x_root = root_x;
  release->button.y_root = root_y;
  release->button.state = GDK_BUTTON1_MASK;
  release->button.button = 1;
  if (device != nullptr) gdk_event_set_device(release, device);
  gtk_widget_event(GTK_WIDGET(state->view), release);
  gdk_event_free(release);
}

void on_file_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer) {
  FileDragRecord* drag = file_drag_of(context);
  if (drag == nullptr) return;
  if (g_file_drag_current == drag) g_file_drag_current = nullptr;
  double x = 0;
  double y = 0;
  GdkDevice* device = gdk_drag_context_get_device(context);
  if (device != nullptr) gdk_device_get_position_double(device, nullptr, &x, &y);
  release_file_drag_button(device, x, y);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  const auto [end_x, end_y] = drag_end_position(x, y, area.x, area.y);
  drag->session.ended(gdk_drag_context_get_selected_action(context) == GDK_ACTION_COPY, end_x, end_y);
}

// The context is gone: a drag that never reached its end lets go of its callback here, so the
// command waiting for it hears that no answer will come.
void on_file_drag_context_gone(gpointer data, GObject*) {
  auto* drag = static_cast<FileDragRecord*>(data);
  if (g_file_drag_current == drag) g_file_drag_current = nullptr;
  drag->session.lost();
  g_object_unref(drag->picture);
  delete drag;
}

GtkWidget* file_drag_source(GtkWidget* window) {
  if (g_file_drag_source == nullptr) {
    g_file_drag_source = gtk_invisible_new_for_screen(gtk_widget_get_screen(window));
    gtk_widget_set_name(g_file_drag_source, kFileDragSourceName);
    g_signal_connect(g_file_drag_source, "drag-begin", G_CALLBACK(on_file_drag_begin), nullptr);
    g_signal_connect(g_file_drag_source, "drag-data-get", G_CALLBACK(on_file_drag_data_get), nullptr);
    g_signal_connect(g_file_drag_source, "drag-failed", G_CALLBACK(on_file_drag_failed), nullptr);
    g_signal_connect(g_file_drag_source, "drag-end", G_CALLBACK(on_file_drag_end), nullptr);
    gtk_widget_realize(g_file_drag_source);
  }
  return g_file_drag_source;
}

std::string file_drag_action_name(GdkDragAction action) {
  switch (action) {
    case GDK_ACTION_DEFAULT: return "default";
    case GDK_ACTION_COPY: return "copy";
    case GDK_ACTION_MOVE: return "move";
    case GDK_ACTION_LINK: return "link";
    case GDK_ACTION_PRIVATE: return "private";
    case GDK_ACTION_ASK: return "ask";
  }
  return "other";
}

}  // namespace

Status start_gtk_file_drag(std::vector<std::string> files, FileDragPicture picture, FileDragEnd on_end) {
  ShellState* state = g_state.load();
  if (state == nullptr || state->window == nullptr || !g_main_context_is_owner(g_main_context_default())) {
    return fail(std::string(kUnsupportedWindowHandle));
  }
  std::vector<std::string> uris;
  for (const auto& file : files) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string message = error ? error->message : "invalid file name";
      g_clear_error(&error);
      return fail(std::move(message));
    }
    uris.emplace_back(uri);
    g_free(uri);
  }
  GdkPixbuf* pixbuf = file_drag_picture(picture);
  if (pixbuf == nullptr) return fail("drag image not found");

  GtkWidget* source = file_drag_source(state->window);
  auto* drag = new FileDragRecord{FileDragSession(std::move(on_end)), std::move(uris), pixbuf, nullptr, GDK_ACTION_COPY};
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  g_file_drag_starting = drag;
  GdkDragContext* context = gtk_drag_begin_with_coordinates(source, targets, drag->offered, 1, nullptr, -1, -1);
  g_file_drag_starting = nullptr;
  gtk_target_list_unref(targets);
  if (context == nullptr) {
    // Never started: the callback goes uncalled, with the record.
    g_object_unref(pixbuf);
    delete drag;
    return fail("failed to start drag");
  }
  drag->context = context;
  g_object_set_data(G_OBJECT(context), kFileDragKey, drag);
  g_object_weak_ref(G_OBJECT(context), on_file_drag_context_gone, drag);
  g_file_drag_current = drag;
  return ok();
}

Json file_drag_report() {
  FileDragRecord* drag = g_file_drag_current;
  if (drag == nullptr) return Json{{"active", false}};
  Json targets = Json::array();
  for (GList* item = gdk_drag_context_list_targets(drag->context); item != nullptr; item = item->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(item->data));
    targets.push_back(std::string(name));
    g_free(name);
  }
  Json actions = Json::array();
  const GdkDragAction offered = drag->offered;
  for (const GdkDragAction action : {GDK_ACTION_DEFAULT, GDK_ACTION_COPY, GDK_ACTION_MOVE, GDK_ACTION_LINK,
                                     GDK_ACTION_PRIVATE, GDK_ACTION_ASK}) {
    if ((offered & action) != 0) actions.push_back(file_drag_action_name(action));
  }
  return Json{{"active", true},
              {"widget", std::string(gtk_widget_get_name(g_file_drag_source))},
              {"targets", std::move(targets)},
              {"uris", drag->uris},
              {"actions", std::move(actions)},
              {"picture", {{"width", gdk_pixbuf_get_width(drag->picture)}, {"height", gdk_pixbuf_get_height(drag->picture)}}}};
}

bool cancel_file_drag() {
  FileDragRecord* drag = g_file_drag_current;
  if (drag == nullptr) return false;
  gtk_drag_cancel(drag->context);
  return true;
}

}  // namespace kanvo::platform::gtk
