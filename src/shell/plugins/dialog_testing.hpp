#pragma once
// For tests that drive the dialog plugin without a user: they run on the thread that stands in
// for the main thread, after gtk_init. No GTK type appears here.
#include <optional>
#include <string>
#include <vector>

namespace quillbox::shell::dialog_testing {

// Initialises GTK on the calling thread; false without a display.
bool init_gtk();
// Runs pending GTK events.
void iterate_gtk();
// The title of the dialog the plugin shows now, if any.
std::optional<std::string> shown_dialog_title();
// The labels of the shown dialog's buttons, as given to GTK (with their mnemonic marks).
std::vector<std::string> shown_dialog_buttons();
// Answers the shown dialog as a user would: accept (with `path` chosen in a file chooser) or
// cancel. False when no dialog is shown.
bool answer_shown_dialog(bool accept, const std::string& path = {});

}  // namespace quillbox::shell::dialog_testing
