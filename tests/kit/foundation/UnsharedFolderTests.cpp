// A folder for the user alone in a folder others may write to: made 0700
// whatever the umask, or taken only when what is already there is a folder
// of the user's own that nobody else may change (one an older version left
// open for reading is closed first). Anything else someone could have put
// in its place or filled (a folder others may write to, a link, a file) is
// refused and left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "TestSupport.h"
#include "foundation/OwnerOnlyFile.h"

using namespace tolvane;
using tolvane::testing::TempDir;
namespace fs = std::filesystem;

TEST(UnsharedFolder, IsMadeForTheUserOrTakenOnlyWhenItIsTheirsAlready) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> before;  // what is at the path first
        std::optional<std::errc> refusal;
        unsigned mode;  // of what is at the path afterwards
    };
    const std::vector<Case> cases{
        {"nothing there", [](const fs::path&) {}, std::nullopt, 0700},
        {"a folder of the user's alone",
         [](const fs::path& path) {
             fs::create_directory(path);
             ::chmod(path.c_str(), 0700);
         },
         std::nullopt, 0700},
        {"a folder of the user's that others may enter, as an older version made it",
         [](const fs::path& path) {
             fs::create_directory(path);
             ::chmod(path.c_str(), 0755);
         },
         std::nullopt, 0700},
        {"a folder others in the group may write to",
         [](const fs::path& path) {
             fs::create_directory(path);
             ::chmod(path.c_str(), 0775);
         },
         std::errc::file_exists, 0775},
        {"a folder anyone may write to",
         [](const fs::path& path) {
             fs::create_directory(path);
             ::chmod(path.c_str(), 0757);
         },
         std::errc::file_exists, 0757},
        {"a link to a folder of the user's alone",
         [](const fs::path& path) {
             const auto target = path.parent_path() / "elsewhere";
             fs::create_directory(target);
             ::chmod(target.c_str(), 0700);
             fs::create_directory_symlink(target, path);
         },
         std::errc::file_exists, 0700},
        {"a file",
         [](const fs::path& path) {
             tolvane::testing::writeFile(path, "");
             ::chmod(path.c_str(), 0600);
         },
         std::errc::file_exists, 0600},
    };
    const mode_t umask = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared;
        const auto folder = shared.path() / "Tolvane-Bug-Report-1";
        c.before(folder);
        std::optional<std::error_code> refused;
        try {
            makeUnsharedFolder(folder);
        } catch (const fs::filesystem_error& error) {
            refused = error.code();
        }
        EXPECT_EQ(refused, c.refusal ? std::optional(std::make_error_code(*c.refusal)) : std::nullopt);
        EXPECT_EQ(tolvane::testing::modeOf(folder), c.mode);
    }
    // With no folder to make it in, the refusal says so.
    TempDir shared;
    try {
        makeUnsharedFolder(shared.path() / "missing" / "folder");
        ADD_FAILURE() << "made without its parent";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    ::umask(umask);
}

// The app's own folder inside one of the user's (Pictures/Tolvane): under
// a umask that lets everyone write, the user's folders made on the way are
// still the user's to change alone, and what someone else put in the app's
// folder's place (their folder, after moving the app's aside; a link) is
// refused naming it, nothing made in it.
TEST(UnsharedFolder, TheAppsFolderInTheUsersIsNeverOneSomeoneElsePutThere) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const fs::path& holder, const fs::path& folder)> before;
        std::string refusal;  // the end of NotTheUsersFolder's words, or none
        unsigned holderMode;  // afterwards
    };
    const auto theirs = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0); };
    const std::vector<Case> cases{
        {"nothing there", false, [](const fs::path&, const fs::path&) {}, "", 0755},
        {"the user's folders left open to all by an older version", false,
         [](const fs::path& holder, const fs::path& folder) {
             fs::create_directories(folder);
             ::chmod(holder.c_str(), 0777);
             ::chmod(folder.c_str(), 0777);
         },
         "", 0755},
        {"another user's folder in the app's folder's place", true,
         [&](const fs::path& holder, const fs::path& folder) {
             fs::create_directories(folder);
             ::chmod(holder.c_str(), 0777);
             ::chmod(folder.c_str(), 0777);
             theirs(folder);
         },
         "/Tolvane belongs to user 65534, not to this user", 0755},
        {"a link in the app's folder's place", false,
         [](const fs::path& holder, const fs::path& folder) {
             fs::create_directories(holder / "elsewhere");
             fs::create_directory_symlink(holder / "elsewhere", folder);
         },
         "/Tolvane is a symbolic link", 0755},
        {"another user's folder anyone may change holding it", true,
         [&](const fs::path& holder, const fs::path&) {
             fs::create_directories(holder);
             ::chmod(holder.c_str(), 0777);
             theirs(holder);
         },
         "/Pictures may be changed by others (mode 0777), so they could put a folder of theirs in the place of "
         "Tolvane",
         0777},
    };
    const mode_t umask = ::umask(0);
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        TempDir home;
        const auto holder = home.path() / "Pictures";
        const auto folder = holder / "Tolvane";
        c.before(holder, folder);
        std::string refused;
        try {
            makeAppsOwnFolderIn(folder);
        } catch (const NotTheUsersFolder& error) {
            refused = error.what();
        }
        EXPECT_EQ(refused.empty(), c.refusal.empty()) << refused;
        EXPECT_TRUE(refused.ends_with(c.refusal)) << refused;
        EXPECT_EQ(tolvane::testing::modeOf(holder), c.holderMode);
        if (c.refusal.empty()) {
            EXPECT_EQ(tolvane::testing::modeOf(folder), 0700u);
        } else if (fs::is_directory(folder)) {
            EXPECT_TRUE(fs::is_empty(folder));
        }
    }
    ::umask(umask);
}
