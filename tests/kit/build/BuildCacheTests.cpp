// The build cache over a real folder: project build folders dated by their
// modification date and their info.plist, retired by project, age and
// count, moved aside and then deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "build/BuildCache.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;
using std::chrono::hours;
using std::chrono::seconds;

const Clock::WallTime cacheNow = Clock::WallTime(seconds(1'750'000'000));

// A project build folder last used `age` before now, built from `project`
// when given (an info.plist as Xcode writes it).
fs::path cacheFolder(const fs::path& cache, const std::string& name, Clock::WallTime::duration age,
                     const std::string& project = "") {
    const auto folder = cache / name;
    if (!project.empty())
        writeFile(folder / "info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                         "<key>WorkspacePath</key><string>" + project + "</string></dict></plist>");
    BuildCache::markUsed(folder, cacheNow - age);
    return folder;
}

std::vector<std::string> cacheNames(const BuildCache& cache) {
    std::vector<std::string> names;
    for (const auto& entry : cache.entries()) names.push_back(entry.url.filename().string());
    return names;
}

TEST(BuildCacheRetiring, ByProjectAgeAndCountSparingTheRunningBuild) {
    testing::TempDir dir;
    const BuildCache missing(dir / "none");
    EXPECT_TRUE(missing.entries().empty());
    EXPECT_EQ(missing.retireExpired(cacheNow, std::nullopt), 0);
    EXPECT_EQ(missing.retireAll(std::nullopt), 0);
    EXPECT_EQ(missing.usage(), (BuildCache::Usage{0, 0}));
    missing.purge();

    const BuildCache cache(dir / "cache");
    writeFile(dir / "project.xcodeproj/project.pbxproj", "{}");
    const auto project = (dir / "project.xcodeproj").string();
    cacheFolder(dir / "cache", "gone", hours(0), (dir / "deleted.xcodeproj").string());
    cacheFolder(dir / "cache", "a", hours(1), project);
    cacheFolder(dir / "cache", "b", hours(2));
    cacheFolder(dir / "cache", "c", hours(3), project);
    const auto fifth = cacheFolder(dir / "cache", "d", hours(4), project);
    cacheFolder(dir / "cache", "e", hours(5));
    cacheFolder(dir / "cache", "weekOld", seconds(604800));
    cacheFolder(dir / "cache", "older", seconds(604801));
    writeFile(dir / "cache/plain-file", "x");
    fs::create_directories(dir / "cache/.hidden");
    EXPECT_EQ(cacheNames(cache),
              (std::vector<std::string>{"gone", "a", "b", "c", "d", "e", "weekOld", "older"}));

    // The deleted project's folder goes though it is the newest; the three
    // newest stay with the one spared.
    EXPECT_EQ(cache.retireExpired(cacheNow, fifth), 4);
    EXPECT_EQ(cacheNames(cache), (std::vector<std::string>{"a", "b", "c", "d"}));
    const auto before = cache.usage();
    EXPECT_EQ(before.projects, 4);
    cache.purge();
    EXPECT_LT(cache.usage().bytes, before.bytes);
    EXPECT_TRUE(fs::exists(dir / "cache/.hidden"));

    EXPECT_EQ(cache.retireAll(dir / "cache/b/"), 3);
    EXPECT_EQ(cacheNames(cache), std::vector<std::string>{"b"});

    // Within the count, exactly seven days is not too old; a second more is.
    const BuildCache aged(dir / "aged");
    cacheFolder(dir / "aged", "weekOld", seconds(604800));
    cacheFolder(dir / "aged", "older", seconds(604801));
    EXPECT_EQ(aged.retireExpired(cacheNow, std::nullopt), 1);
    EXPECT_EQ(cacheNames(aged), std::vector<std::string>{"weekOld"});
}

TEST(BuildCacheRetiring, TheLaterOfTheRecordedAndTheFolderDate) {
    testing::TempDir dir;
    const BuildCache cache(dir.path());
    writeFile(dir / "x/info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                    "<key>LastAccessedDate</key><date>2030-01-01T00:00:00Z</date></dict></plist>");
    BuildCache::markUsed(dir / "x", cacheNow);
    writeFile(dir / "y/info.plist", "not a property list");
    BuildCache::markUsed(dir / "y", cacheNow - hours(1));
    const auto entries = cache.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].lastUsed, Clock::WallTime(seconds(1'893'456'000)));
    EXPECT_EQ(entries[1].lastUsed, cacheNow - hours(1));
    EXPECT_EQ(entries[1].project, std::nullopt);
}

}  // namespace
}  // namespace tolvane
