/*
 * Answers the page's file chooser and message box calls with GTK dialogs. The handler checks the
 * arguments on the calling thread, moves to the main thread, asks for the page's language and only
 * then builds the dialog. Nothing blocks while it is open: a heap-allocated Pending carries the
 * responder to the "response" signal, whose callback destroys the dialog, frees the Pending and
 * answers the page. The newest dialog is also kept in g_current, through which the testing
 * functions at the end read and answer it.
 */
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

#include "shell/core/settings.hpp"
#include "shell/plugins/dialog_testing.hpp"
#include "shell/plugins/glib_ptr.hpp"
#include "shell/plugins/mo_catalog.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell {
namespace {

using plugins::GCharPtr;

// Everything below runs on the main thread.

// The dialog shown now (the plugin shows one at a time per call; tests answer the newest).
GtkWidget* g_current = nullptr;

// While this is empty, in_page_language passes on no language and the labels follow the process's
// locale.
PageLanguageSource g_language_source;

// The base language of a code from the page ("fr-CH" gives "fr"); it names a folder, so only
// letters pass. Empty when the code has none.
std::string base_language(std::string_view code) {
  std::string base;
  for (char c : code) {
    // Stops at the first character that is no letter, or after three letters: "DE_at" gives "de",
    // while "f1" keeps one letter and so gives an empty result. The cast is needed because isalpha
    // is undefined for negative char values.
    if (!std::isalpha(static_cast<unsigned char>(c)) || base.size() == 3) break;
    base.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return base.size() >= 2 ? base : std::string();
}

// A button label of GTK's own ("_Cancel") in the language: GTK's catalog for it, read once;
// English is GTK's source text; no language means the process's locale, as GTK itself does.
std::string gtk_label(const std::string& language, const char* msgid) {
  if (language.empty()) return g_dgettext("gtk30", msgid);
  if (language == "en") return msgid;
  // The cache has no lock and relies on main-thread use.
  static std::map<std::string, plugins::MoCatalog> catalogs;
  auto it = catalogs.find(language);
  if (it == catalogs.end()) {
    auto path = plugins::gtk_catalog_path(language);
    // A language without a catalog is stored as an empty one, so its path is not looked up again;
    // its labels then fall back to the English msgid.
    it = catalogs.emplace(language, path.empty() ? plugins::MoCatalog{} : plugins::MoCatalog::load(path)).first;
  }
  return it->second.find(msgid).value_or(msgid);
}

// Asks the page for its language, then runs show with the base language ("" when unknown).
void in_page_language(std::function<void(const std::string&)> show) {
  if (!g_language_source) {
    show("");
    return;
  }
  // The dialog appears when the source answers. The string given to show is a temporary, so show
  // must not keep the reference after it returns.
  g_language_source([show = std::move(show)](std::string code) { show(base_language(code)); });
}

// Picks the window a dialog belongs to: the first visible normal toplevel, replaced by an active
// one if the list holds one. Dialogs are skipped so that one never becomes the parent of another.
// Null when no window qualifies, which GTK accepts as no parent.
GtkWindow* parent_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* pick = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (GTK_IS_DIALOG(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    if (gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    if (pick == nullptr || gtk_window_is_active(w)) pick = w;
  }
  // Frees the list only; the windows in it still belong to GTK.
  g_list_free(all);
  return pick;
}

// What a dialog needs once the user has answered. It is allocated when the dialog is shown, and
// the response callback owns and frees it.
struct Pending {
  Responder respond;
  bool multiple = false;
  bool chooser = false;
};

std::string text_or(const json& o, const char* key, std::string fallback) {
  // A value of the wrong type counts as missing, so a null title from the page gives the fallback.
  // The contains test must come first, because reading an absent key of a const object is
  // undefined.
  if (o.is_object() && o.contains(key) && o[key].is_string()) return o[key].get<std::string>();
  return fallback;
}

void finish(GtkWidget* dialog) {
  // A newer dialog may have taken this place; closing an older one must leave it there.
  if (g_current == dialog) g_current = nullptr;
  gtk_widget_destroy(dialog);
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes the Pending over from the signal, so it is freed on return. The dialog is destroyed
  // below, so this callback cannot run a second time with the same pointer.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Read the choice before finish() destroys the chooser. The caller owns the list and each name
    // in it, so every name is freed once it has been copied into the JSON.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json list = json::array();
    for (GSList* f = files; f != nullptr; f = f->next) {
      list.push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // With multiple set, choosing /a and /b answers ["/a","/b"] and choosing only /a still answers
    // an array; otherwise the answer is the bare path. Cancelling answers null in both cases.
    if (p->multiple)
      answer = list;
    else if (!list.empty())
      answer = list.front();
  }
  finish(GTK_WIDGET(dialog));
  p->respond(answer);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  // Other responses, including closing the window or pressing Escape, count as no.
  bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT;
  finish(GTK_WIDGET(dialog));
  p->respond(json(yes));
}

// Takes ownership of p and returns at once; the main loop delivers the answer later through cb.
void show(GtkWidget* dialog, Pending* p, GCallback cb) {
  g_signal_connect(dialog, "response", cb, p);
  g_current = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& f : options["filters"]) {
    // A malformed filter is skipped and the rest still apply.
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    // Extensions come without a dot or star: "png" becomes the pattern "*.png".
    for (const auto& e : f["extensions"])
      if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void show_chooser(const json& options, bool save, const std::string& language, Responder respond) {
  // Saving takes precedence: a save dialog ignores both "directory" and "multiple".
  bool directory = !save && options.is_object() && options.value("directory", false);
  bool multiple = !save && options.is_object() && options.value("multiple", false);
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  // GTK has no translated title for a chooser; the product name reads the same in every language.
  std::string title = text_or(options, "title", settings().product_name);
  std::string cancel = gtk_label(language, "_Cancel");
  std::string accept = gtk_label(language, save ? "_Save" : "_Open");
  // Each label is paired with its response code, and on_chooser_response takes only
  // GTK_RESPONSE_ACCEPT as a choice.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent_window(), action, cancel.c_str(),
                                                  GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // The answer is made of file names, so locations without a local path must not be selectable.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // GTK asks about replacing an existing file itself, before the accept response is sent.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.is_object() && options.contains("canCreateDirectories") && options["canCreateDirectories"].is_boolean())
    gtk_file_chooser_set_create_folders(chooser, options["canCreateDirectories"].get<bool>());
  add_filters(chooser, options);
  // The default path is a hint. An existing folder is opened; for saving, "/home/a/report.pdf"
  // opens "/home/a" and suggests "report.pdf", while a bare "report.pdf" only suggests the name.
  // When opening, a path that does not exist is ignored. The error_code overloads keep an
  // unreadable path from throwing.
  std::string def = text_or(options, "defaultPath", "");
  if (!def.empty()) {
    std::error_code ec;
    std::filesystem::path p(def);
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (std::filesystem::exists(p, ec)) {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  show(dialog, new Pending{std::move(respond), multiple, true}, G_CALLBACK(on_chooser_response));
}

// "message", "confirm" (Ok/Cancel), "ask" (Yes/No).
void show_message(const json& args, std::string_view command, const std::string& language, Responder respond) {
  std::string kind = text_or(args, "kind", "info");
  // An unknown kind is shown as information.
  GtkMessageType type =
      kind == "warning" ? GTK_MESSAGE_WARNING : (kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO);
  std::string message = text_or(args, "message", "");
  // The text goes through "%s" so that a percent sign in it is not read as a format. GTK adds no
  // buttons of its own here, because their labels would follow the process's locale and not the
  // page's language.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", settings().product_name).c_str());
  if (command == "message") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okButtonLabel", gtk_label(language, "_OK")).c_str(),
                          GTK_RESPONSE_OK);
    // on_message_response answers a boolean, but "message" has to answer null however it was
    // closed, so this wrapper drops the boolean.
    auto* p = new Pending{[respond = std::move(respond)](Reply) { respond(json(nullptr)); }, false, false};
    show(dialog, p, G_CALLBACK(on_message_response));
    return;
  }
  bool ask = command == "ask";
  // A label from the caller wins over the translated one. The "no" button gets the cancel
  // response, so on_message_response needs no separate case for "ask".
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        text_or(args, "cancelButtonLabel", gtk_label(language, ask ? "_No" : "_Cancel")).c_str(),
                        GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        text_or(args, "okButtonLabel", gtk_label(language, ask ? "_Yes" : "_OK")).c_str(),
                        GTK_RESPONSE_OK);
  show(dialog, new Pending{std::move(respond), false, false}, G_CALLBACK(on_message_response));
}

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  void handle(AppHandle& app, std::string_view command, const json& args, const CallScopes&,
              Responder respond) override {
    std::string cmd(command);
    if (cmd == "open" || cmd == "save") {
      // Missing options mean an empty object, but options that are present and not an object, null
      // included, are refused.
      json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
      if (!options.is_object()) {
        respond(std::unexpected(json("invalid args: `options` must be an object")));
        return;
      }
      // Everything is captured by value because handle may return before this runs; cmd is a copy
      // since command is only a view. The inner lambda copies again, as the language may arrive
      // after the outer one has ended.
      app.run_on_main([options, cmd, respond] {
        in_page_language([=](const std::string& language) { show_chooser(options, cmd == "save", language, respond); });
      });
    } else if (cmd == "message" || cmd == "confirm" || cmd == "ask") {
      // The message is the one required argument, checked here so that a bad call is refused
      // before any dialog is built. Other fields fall back to defaults in show_message.
      auto message = plugins::string_arg(args, "message");
      if (!message) {
        respond(std::unexpected(json(message.error())));
        return;
      }
      app.run_on_main([args, cmd, respond] {
        in_page_language([=](const std::string& language) { show_message(args, cmd, language, respond); });
      });
    } else {
      respond(std::unexpected(json(fmt::format("dialog has no command `{}`", command))));
    }
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

// The source is stored without a lock and read on the main thread, so install it there or before
// any dialog is requested.
void set_page_language_source(PageLanguageSource source) { g_language_source = std::move(source); }

namespace dialog_testing {

// The checking form reports a missing display as false, where gtk_init would end the process.
bool init_gtk() { return gtk_init_check(nullptr, nullptr); }

void iterate_gtk() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::optional<std::string> shown_dialog_title() {
  if (g_current == nullptr) return std::nullopt;
  const char* t = gtk_window_get_title(GTK_WINDOW(g_current));
  return std::string(t != nullptr ? t : "");
}

// Goes by response code and not by position on screen, skipping codes the dialog does not use: an
// English "ask" gives "_No", "_Yes" and an open chooser gives "_Cancel", "_Open".
std::vector<std::string> shown_dialog_buttons() {
  std::vector<std::string> labels;
  if (g_current == nullptr) return labels;
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* w = gtk_dialog_get_widget_for_response(GTK_DIALOG(g_current), response);
    const char* label = w != nullptr && GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
    if (label != nullptr) labels.emplace_back(label);
  }
  return labels;
}

bool answer_shown_dialog(bool accept, const std::string& path) {
  if (g_current == nullptr) return false;
  GtkWidget* d = g_current;
  if (accept && GTK_IS_FILE_CHOOSER(d) && !path.empty()) {
    auto* chooser = GTK_FILE_CHOOSER(d);
    // When a folder is to be selected, the current folder is itself the choice, so it is set
    // instead of a file name.
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    // The chooser loads folders asynchronously; wait until it shows the choice.
    for (int i = 0; i < 200; ++i) {
      // Waits at most 200 rounds of 5 ms, about one second plus event handling, and then answers
      // even if the chooser does not show the path yet.
      iterate_gtk();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      bool ready = files != nullptr && path == static_cast<const char*>(files->data);
      g_slist_free_full(files, g_free);
      if (ready) break;
      g_usleep(5000);
    }
    iterate_gtk();
  }
  // This runs the response callback before it returns, and the callback destroys the dialog, so d
  // must not be used afterwards. Choosers and message boxes use different accept codes.
  gtk_dialog_response(GTK_DIALOG(d),
                      accept ? (GTK_IS_FILE_CHOOSER(d) ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK) : GTK_RESPONSE_CANCEL);
  return true;
}

}  // namespace dialog_testing

}  // namespace quillbox::shell
