#include <gtest/gtest.h>

#include "plugin_call.hpp"
#include "shell/plugins/dialog_testing.hpp"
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
    for (int i = 0; i < 500 && !title && !reply; ++i) {
      app_.drain_main();
      dt::iterate_gtk();
      title = dt::shown_dialog_title();
      if (!title) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (title) {
      EXPECT_TRUE(dt::answer_shown_dialog(accept, path));
    }
    for (int i = 0; i < 500 && !reply; ++i) {
      app_.drain_main();
      dt::iterate_gtk();
    }
    EXPECT_TRUE(reply.has_value()) << command << " never answered";
    return {title, reply.value_or(std::unexpected(json("no answer")))};
  }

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
