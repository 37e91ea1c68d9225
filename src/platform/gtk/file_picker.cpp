// The open-file dialog for callers off the GUI loop (the agent API's connection threads): the
// dialog is posted to the loop and answered from its response; only the caller waits.
#include <condition_variable>
#include <mutex>

#include "base/text.h"
#include "platform/gtk/shell_state.h"
#include "platform/shell_ops.h"

namespace kanvo::platform::gtk {
namespace {

// One pick's answer, handed from the loop to the waiting caller.
struct PickWait {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> chosen;

  void finish(std::optional<std::string> value) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      chosen = std::move(value);
      done = true;
    }
    answered.notify_all();
  }
};

#ifdef KANVO_TEST_BUILD
// A queued automation answer (JSON text): a path text is the choice, anything else cancels.
std::optional<std::string> queued_choice(const std::string& answer) {
  auto value = parse_json(answer);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}
#endif

void show_pick_dialog(ShellState& state, const std::string& title, const std::vector<FileFilter>& filters,
                      const std::shared_ptr<PickWait>& wait) {
#ifdef KANVO_TEST_BUILD
  if (state.options.automation) {
    // Driven by tests: the next automation answer decides, whether queued already or later.
    if (!state.dialog_answers.empty()) {
      std::string answer = std::move(state.dialog_answers.front());
      state.dialog_answers.pop_front();
      wait->finish(queued_choice(answer));
    } else {
      state.dialog_waiters.push_back([wait](const std::string& answer) { wait->finish(queued_choice(answer)); });
    }
    return;
  }
#endif
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(state.window),
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // GTK 3 patterns are case-sensitive; the pattern accepts every letter case.
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  auto* holder = new std::shared_ptr<PickWait>(wait);
  g_object_set_data_full(G_OBJECT(dialog), "kanvo-pick", holder,
                         [](gpointer data) { delete static_cast<std::shared_ptr<PickWait>*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer) {
                     auto* waiting =
                         static_cast<std::shared_ptr<PickWait>*>(g_object_get_data(G_OBJECT(native), "kanvo-pick"));
                     std::optional<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* answered = GTK_FILE_CHOOSER(native);
                       if (gchar* file = gtk_file_chooser_get_filename(answered)) {
                         chosen = std::string(file);
                         g_free(file);
                       } else if (gchar* uri = gtk_file_chooser_get_uri(answered)) {
                         chosen = std::string(uri);
                         g_free(uri);
                       }
                     }
                     (*waiting)->finish(std::move(chosen));
                     g_object_unref(native);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class WindowFilePicker final : public FilePickerPort {
 public:
  // Never call this on the GUI loop's own thread: the loop could not answer while it waits.
  std::optional<std::string> pick_file(std::string_view title, const std::vector<FileFilter>& filters) override {
    if (g_state.load() == nullptr) return std::nullopt;
    auto wait = std::make_shared<PickWait>();
    on_main_thread([wait, title = std::string(title), filters] {
      ShellState* state = g_state.load();
      if (state == nullptr || state->window == nullptr) {
        wait->finish(std::nullopt);
        return;
      }
      show_pick_dialog(*state, title, filters, wait);
    });
    std::unique_lock lock(wait->mutex);
    wait->answered.wait(lock, [&] { return wait->done; });
    return std::move(wait->chosen);
  }
};

}  // namespace

std::shared_ptr<FilePickerPort> main_window_file_picker() { return std::make_shared<WindowFilePicker>(); }

}  // namespace kanvo::platform::gtk
