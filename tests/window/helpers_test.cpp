/*
 * Checks the bookkeeping of page event listeners and the conversion of system locale names into
 * web language tags. Each registry test builds its own `EventRegistry`, so handler ids don't carry
 * over.
 */
#include <gtest/gtest.h>

#include "shell/window/event_registry.hpp"
#include "shell/window/languages.hpp"

namespace quillbox::shell {
namespace {

TEST(EventRegistry, EventsGoOnlyToTheirListenersUntilUnlistened) {
  EventRegistry r;
  EXPECT_EQ(r.listen("download_status", 3), 3u);
  r.listen("download_status", 9);
  r.listen("download_done", 4);
  EXPECT_EQ(r.handlers("download_status"), (std::vector<std::uint64_t>{3, 9}));
  EXPECT_EQ(r.handlers("download_done"), (std::vector<std::uint64_t>{4}));
  EXPECT_TRUE(r.handlers("download_message").empty());

  // Removal needs the matching event and id: a repeat returns false, and so does id 9 under
  // `download_done`, where just 4 is registered.
  EXPECT_TRUE(r.unlisten("download_status", 3));
  EXPECT_FALSE(r.unlisten("download_status", 3));
  EXPECT_FALSE(r.unlisten("download_done", 9));
  EXPECT_EQ(r.handlers("download_status"), (std::vector<std::uint64_t>{9}));
}

TEST(EventRegistry, ReloadedPageStartsWithoutListeners) {
  EventRegistry r;
  r.listen("download_done", 1);
  // The generation must change on reset, so that work begun for the old page can be told apart.
  const auto before = r.generation();
  r.reset();
  EXPECT_TRUE(r.handlers("download_done").empty());
  EXPECT_NE(r.generation(), before);
}

TEST(PreferredLanguages, SystemLocaleBecomesWebLanguages) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  };
  // Encoding and modifier are cut, the underscore becomes a hyphen, and repeats and C or POSIX
  // drop out: `de_CH.UTF-8` and `de_CH` give one `de-CH`. If nothing is left, the result is `en`.
  const Case cases[] = {
      {{"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"}, {"de-CH", "de"}},
      {{"fr_CH.utf8@euro", "fr_CH", "fr", "C"}, {"fr-CH", "fr"}},
      {{"it", "en_US", "en", "C"}, {"it", "en-US", "en"}},
      {{"C.UTF-8", "C"}, {"en"}},
      {{"POSIX"}, {"en"}},
      {{}, {"en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(preferred_languages(c.names), c.want) << c.names.size();
}

}  // namespace
}  // namespace quillbox::shell
