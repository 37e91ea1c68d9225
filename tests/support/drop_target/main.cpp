// kanvo-drop-target X Y WIDTH HEIGHT RECORD_FILE
// A plain GTK window at a fixed place that accepts dropped files (text/uri-list, copy) the way a
// file manager does, and writes one JSON line per drop to RECORD_FILE: the URIs it received and
// where the pointer was. Prints "ready" once the window is on the screen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

namespace {

const char* g_record = nullptr;

std::string drop_json_text(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

void on_drop_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                      guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  int root_x = 0;
  int root_y = 0;
  gdk_window_get_root_coords(gtk_widget_get_window(widget), x, y, &root_x, &root_y);
  std::string line = "{\"uris\":[";
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (uri != uris) line += ",";
    line += drop_json_text(*uri);
  }
  line += "],\"x\":" + std::to_string(root_x) + ",\"y\":" + std::to_string(root_y) + "}\n";
  g_strfreev(uris);
  if (FILE* out = std::fopen(g_record, "a")) {
    std::fputs(line.c_str(), out);
    std::fclose(out);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
}

gboolean on_drop_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 6) {
    std::fputs("usage: kanvo-drop-target X Y WIDTH HEIGHT RECORD_FILE\n", stderr);
    return 2;
  }
  g_record = argv[5];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kanvo-drop-target");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_set_target_list(window, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_drop_received), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_drop_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
