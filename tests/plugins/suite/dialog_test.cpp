/*
 * Drives the dialog plugin with real GTK dialogs and checks its replies, the button labels and the
 * reader for translation catalogs. A dialog test sends a command, then alternates between the
 * plugin's main-thread work and GTK events until a dialog is up, answers it, and pumps again until
 * the reply arrives. Both steps have to run on the test thread, since nothing else here drives
 * them. The catalog test needs no display and builds its file in memory.
 */
#include <gtest/gtest.h>

#include "plugin_call.hpp"
#include "shell/plugins/dialog_testing.hpp"
#include "shell/plugins/mo_catalog.hpp"
#include "shell/plugins/plugins.hpp"

using namespace quillbox::testing;
using nlohmann::json;
namespace dt = quillbox::shell::dialog_testing;

namespace {

// The test thread plays the main thread: it runs what the plugin hands to it and the GTK
// events, and answers the dialog as the user would.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dt::init_gtk()) GTEST_SKIP() << "needs a display (run under ctest, which starts Xvfb)";
  }

  using shell_reply = quillbox::shell::Reply;

  // Sends the call, waits for its dialog, answers it, and returns the dialog's title and the reply.
  std::pair<std::optional<std::string>, shell_reply> ask(const std::string& command, const json& args, bool accept,
                                                         const std::string& path = {}) {
    std::optional<shell_reply> reply;
    plugin_->handle(app_, command, args, scopes_of("plugin:dialog|" + command),
                    [&](shell_reply r) { reply = std::move(r); });
    std::optional<std::string> title;
    // Ends early on a reply too, since a call that is refused never shows a dialog. 500 rounds
    // with a 5 ms pause bound the wait at roughly 2.5 seconds plus the work done.
    for (int i = 0; i < 500 && !title && !reply; ++i) {
      app_.drain_main();
      dt::iterate_gtk();
      title = dt::shown_dialog_title();
      if (!title) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (title) {
      EXPECT_TRUE(dt::answer_shown_dialog(accept, path));
    }
    // The answer only reaches the callback through further GTK events and main-thread work, so
    // both are pumped again.
    for (int i = 0; i < 500 && !reply; ++i) {
      app_.drain_main();
      dt::iterate_gtk();
    }
    EXPECT_TRUE(reply.has_value()) << command << " never answered";
    // A missing reply is turned into an error, so the caller's ASSERT_TRUE fails instead of
    // reading an empty optional.
    return {title, reply.value_or(std::unexpected(json("no answer")))};
  }

  // The order matters: app_ is built from dir_'s path, and members are destroyed in reverse, so
  // the plugin goes before the app and the folder it was used with.
  TempDir dir_;
  TestApp app_{dir_.path()};
  std::unique_ptr<quillbox::shell::Plugin> plugin_ = quillbox::shell::make_dialog_plugin();
};

}  // namespace

TEST_F(Dialog, FolderPickerAnswersTheChosenFolderOrNothing) {
  std::filesystem::create_directories(dir_.path() / "Buchhaltung");
  json args = {{"options", {{"multiple", false}, {"directory", true}}}};
  auto [title, chosen] = ask("open", args, true, (dir_.path() / "Buchhaltung").string());
  ASSERT_TRUE(title.has_value());
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (dir_.path() / "Buchhaltung").string());

  // Cancelling is not an error: the reply succeeds and carries null.
  auto [title2, cancelled] = ask("open", args, false);
  ASSERT_TRUE(title2.has_value());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, json(nullptr));
}

TEST_F(Dialog, ConfirmAnswersWhetherTheUserAgreed) {
  json args = {{"message", "Delete the whole history?"}, {"title", "Quillbox"}, {"kind", "warning"}};
  auto [title, yes] = ask("confirm", args, true);
  EXPECT_EQ(title, "Quillbox");
  ASSERT_TRUE(yes);
  EXPECT_EQ(*yes, json(true));
  // Declining is likewise a successful reply, with the value false.
  auto [title2, no] = ask("confirm", args, false);
  ASSERT_TRUE(no);
  EXPECT_EQ(*no, json(false));
  auto [title3, asked] = ask("ask", args, true);
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, json(true));
}

TEST_F(Dialog, RejectsACallWithoutItsMessage) {
  auto r = call(*plugin_, app_, "confirm", {{"title", "Quillbox"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_string());
}

TEST_F(Dialog, ButtonsSpeakThePagesLanguageWithGtksOwnTranslations) {
  if (quillbox::shell::plugins::gtk_catalog_path("de").empty()) GTEST_SKIP() << "GTK's German catalog is not installed";
  std::string language = "de-CH";
  // The source captures language by reference, so the assignments further down change what the
  // next dialog is told without setting a new source.
  quillbox::shell::set_page_language_source([&](std::function<void(std::string)> answer) { answer(language); });
  json args = {{"message", "Den ganzen Verlauf löschen?"}, {"title", "Quillbox"}, {"kind", "warning"}};
  std::vector<std::string> buttons;
  // Read the buttons while the dialog is up, then answer it as the fixture does.
  auto read_buttons = [&](const std::string& command, const json& a) {
    // ask() answers the dialog before it returns, which is too late to read its labels, so the
    // same steps are repeated here.
    std::optional<quillbox::shell::Reply> reply;
    plugin_->handle(app_, command, a, scopes_of("plugin:dialog|" + command),
                    [&](quillbox::shell::Reply r) { reply = std::move(r); });
    for (int i = 0; i < 500 && !dt::shown_dialog_title() && !reply; ++i) {
      app_.drain_main();
      dt::iterate_gtk();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto labels = dt::shown_dialog_buttons();
    EXPECT_TRUE(dt::answer_shown_dialog(false));
    for (int i = 0; i < 500 && !reply; ++i) {
      app_.drain_main();
      dt::iterate_gtk();
    }
    EXPECT_TRUE(reply.has_value());
    return labels;
  };
  // de-CH has to find the catalog for de. The underscores are GTK's mnemonic markers and part of
  // the translated label.
  EXPECT_EQ(read_buttons("confirm", args), (std::vector<std::string>{"_Abbrechen", "_OK"}));
  EXPECT_EQ(read_buttons("ask", args), (std::vector<std::string>{"_Nein", "_Ja"}));
  EXPECT_EQ(read_buttons("open", {{"options", {{"multiple", false}, {"directory", true}}}}),
            (std::vector<std::string>{"_Abbrechen", "Ö_ffnen"}));

  language = "fr";
  EXPECT_EQ(read_buttons("confirm", args), (std::vector<std::string>{"A_nnuler", "_Valider"}));
  language = "en";
  EXPECT_EQ(read_buttons("confirm", args), (std::vector<std::string>{"_Cancel", "_OK"}));
  // A code that is no language name never reaches the file system as a path.
  language = "../../../etc";
  // Just the number of buttons is checked: the dialog must still come up complete with an unusable
  // language code.
  EXPECT_EQ(read_buttons("confirm", args).size(), 2u);
  // Cleared before language goes out of scope, because the source still refers to it.
  quillbox::shell::set_page_language_source({});
}

TEST(MoCatalog, ReadsTranslationsAndRejectsABrokenFile) {
  // A catalog of two entries, "" (the header) and "_Cancel" -> "_Abbrechen", little-endian.
  auto u32 = [](std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  std::string bytes;
  // The header is seven 32-bit words, 28 bytes, so the table of originals starts at 28. Its two
  // entries of 8 bytes end at 44, where the table of translations starts, and that one ends at 60,
  // where the strings begin.
  u32(bytes, 0x950412de);
  u32(bytes, 0);
  u32(bytes, 2);
  u32(bytes, 28);
  u32(bytes, 44);
  u32(bytes, 0);
  u32(bytes, 0);
  const std::uint32_t strings = 60;
  // Each entry is a length without the closing NUL, then an offset from the start of the file.
  // _Cancel has 7 bytes at 61 and its NUL at 68, so the empty translation sits at 69 and
  // _Abbrechen at 70.
  u32(bytes, 0), u32(bytes, strings);        // ""
  u32(bytes, 7), u32(bytes, strings + 1);    // "_Cancel"
  u32(bytes, 0), u32(bytes, strings + 9);    // ""
  u32(bytes, 10), u32(bytes, strings + 10);  // "_Abbrechen"
  bytes += std::string("\0_Cancel\0\0_Abbrechen\0", 21);
  // The full file has 81 bytes. Cut to 70 it keeps both tables but loses _Abbrechen, which starts
  // exactly there.
  auto catalog = quillbox::shell::plugins::MoCatalog::parse(bytes);
  EXPECT_EQ(catalog.find("_Cancel"), "_Abbrechen");
  EXPECT_EQ(catalog.find("_OK"), std::nullopt);

  // A string that runs past the end, or a cut file, spoils the whole catalog.
  EXPECT_TRUE(quillbox::shell::plugins::MoCatalog::parse(bytes.substr(0, 70)).empty());
  // Twelve bytes end after the entry count, before the offsets of the tables.
  EXPECT_TRUE(quillbox::shell::plugins::MoCatalog::parse(bytes.substr(0, 12)).empty());
  EXPECT_TRUE(quillbox::shell::plugins::MoCatalog::parse("not a catalog at all").empty());
}
