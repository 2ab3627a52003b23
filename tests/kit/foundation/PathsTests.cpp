#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/Paths.h"

using namespace tolvane;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

TEST(Paths, FollowTheXDGVariablesAndFallBackUnderHome) {
    TempDir dir;
    const auto home = dir.path() / "home";
    ScopedEnv homeEnv("HOME", home.string());
    ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    ScopedEnv state("XDG_STATE_HOME", "relative/state");  // relative: ignored
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    ScopedEnv conf("XDG_CONFIG_HOME", "");
    ScopedEnv videos("XDG_VIDEOS_DIR", nullptr);
    ScopedEnv pictures("XDG_PICTURES_DIR", (dir.path() / "pics").string());
    ScopedEnv tmp("TMPDIR", (dir.path() / "tmp").string());

    EXPECT_EQ(paths::home(), home);
    EXPECT_EQ(paths::applicationSupport(), dir.path() / "data");
    EXPECT_EQ(paths::logs(), home / ".local/state");
    EXPECT_EQ(paths::caches(), home / ".cache");
    EXPECT_EQ(paths::config(), home / ".config");
    EXPECT_EQ(paths::movies(), home / "Videos");
    EXPECT_EQ(paths::pictures(), dir.path() / "pics");
    EXPECT_EQ(paths::temporary(), dir.path() / "tmp");

    EXPECT_EQ(paths::tolvaneSupport(), dir.path() / "data" / "Tolvane");
    EXPECT_EQ(paths::tolvaneLogs(), home / ".local/state" / "Tolvane");
    EXPECT_EQ(paths::tolvaneCaches(), home / ".cache" / "Tolvane");
}

TEST(Paths, MediaFoldersFromTheDesktopUserDirsFile) {
    TempDir dir;
    const auto home = dir.path() / "home";
    ScopedEnv homeEnv("HOME", home.string());
    ScopedEnv conf("XDG_CONFIG_HOME", (dir.path() / "conf").string());
    ScopedEnv videos("XDG_VIDEOS_DIR", nullptr);
    ScopedEnv pictures("XDG_PICTURES_DIR", nullptr);
    tolvane::testing::writeFile(dir.path() / "conf" / "user-dirs.dirs",
                       "# written by xdg-user-dirs-update\n"
                       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                       "XDG_VIDEOS_DIR=\"/srv/media/Filme\"\n");
    EXPECT_EQ(paths::pictures(), home / "Bilder");
    EXPECT_EQ(paths::movies(), std::filesystem::path("/srv/media/Filme"));

    ScopedEnv unsetHome("HOME", nullptr);
    EXPECT_FALSE(paths::home().empty());  // from the password database
}

TEST(Paths, ReadContentsGivesEveryByteOrNothing) {
    TempDir dir;
    std::string big;
    for (int i = 0; i < 200'000; ++i) big.push_back(static_cast<char>(i * 7));  // NULs included, past one block
    const std::pair<std::string, std::string> files[] = {{"empty", ""}, {"small", "abc"}, {"big", big}};
    for (const auto& [name, contents] : files) {
        tolvane::testing::writeFile(dir.path() / name, contents);
        EXPECT_EQ(paths::readContents(dir.path() / name), contents) << name;
    }
    EXPECT_EQ(paths::readContents(dir.path() / "missing"), std::nullopt);
    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_EQ(paths::readContents(dir.path() / "folder"), std::nullopt);
}
