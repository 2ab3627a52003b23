/*
 * Checks how licence acceptances are stored and found again under an SDK root. An acceptance is
 * the SHA-1 of the licence text, kept as a line in the file licenses/<id>; accept adds the line
 * and isAccepted looks for it. With an AndroidSDK instead of a root, isAccepted also asks the SDK
 * that the adb in use belongs to, and adopt copies such an acceptance into the install root.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "TestSupport.h"
#include "android/ADB.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidRepository.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;

namespace {

const std::string terms = "Terms and Conditions\n\nYou agree.";
// Has to stay below terms: objects at namespace scope in one file are initialised in the order
// they are defined, and this one reads terms.
const std::string hash = AndroidRepository::licenseHash(terms);
const std::string id = "android-sdk-license";

}  // namespace

TEST(AndroidLicenses, RecordsAnAcceptanceAsTheSDKsToolsDo) {
    TempDir dir;
    // The folder doesn't exist yet, so accept has to create both it and licenses.
    const auto root = dir / "new-sdk";
    EXPECT_FALSE(AndroidLicenses::isAccepted(id, terms, root));
    AndroidLicenses::accept(id, terms, root);
    EXPECT_EQ(readFile(root / "licenses" / id), "\n" + hash) << "a line feed, the hash, nothing after";
    EXPECT_TRUE(AndroidLicenses::isAccepted(id, terms, root));

    AndroidLicenses::accept(id, terms, root);
    EXPECT_EQ(readFile(root / "licenses" / id), "\n" + hash) << "recorded once";

    // A changed text has another hash, so it needs an acceptance of its own, which is appended
    // under the same id.
    AndroidLicenses::accept(id, terms + " Changed.", root);
    EXPECT_EQ(readFile(root / "licenses" / id), "\n" + hash + "\n" + AndroidRepository::licenseHash(terms + " Changed."));
    EXPECT_TRUE(AndroidLicenses::isAccepted(id, terms, root)) << "earlier lines stay";
}

TEST(AndroidLicenses, ReadsRecordsWrittenOtherwise) {
    TempDir root;
    const auto record = root / "licenses" / id;
    std::filesystem::create_directories(record.parent_path());
    struct Row {
        std::string contents;
        bool accepted;
    };
    // Blanks, tabs and CRLF around a line are tolerated and other hashes may stand beside it, but
    // an upper-case hash doesn't match.
    const Row rows[] = {
        {hash, true},
        {" \t" + hash + "\t ", true},
        {"\r\n" + std::string(40, '0') + "\r\n" + hash + "\r\n", true},
        {"\n" + std::string(40, 'f') + "\n", false},
        {"\n" + [] {
             auto upper = hash;
             for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }(),
         false},
        {"\xff\xfe" + hash, false},
    };
    // The order of the rows matters: the last one, which isn't UTF-8, is still on disk when accept
    // runs after the loop.
    for (const auto& row : rows) {
        writeFile(record, row.contents);
        EXPECT_EQ(AndroidLicenses::isAccepted(id, terms, root.path()), row.accepted) << row.contents;
    }
    // A record that isn't UTF-8 counts as none and is replaced.
    AndroidLicenses::accept(id, terms, root.path());
    EXPECT_EQ(readFile(record), "\n" + hash);
}

TEST(AndroidLicenses, AdoptsAnAcceptanceFromTheSDKOfTheADBInUse) {
    TempDir dir;
    AndroidSDK sdk;
    sdk.installRoot = dir / "emulator-sdk";
    // The SDK root is found from this path, two levels above adb when its folder is
    // platform-tools.
    sdk.adb = (dir / "studio-sdk" / "platform-tools" / "adb").string();
    EXPECT_FALSE(AndroidLicenses::adopt(id, terms, sdk));
    // An adopt that finds no acceptance leaves no folder behind.
    EXPECT_FALSE(std::filesystem::exists(sdk.installRoot / "licenses"));

    AndroidLicenses::accept(id, terms, dir / "studio-sdk");
    EXPECT_TRUE(AndroidLicenses::isAccepted(id, terms, sdk));
    // Asking through the SDK only reads; the install root has no record until adopt writes it.
    EXPECT_FALSE(AndroidLicenses::isAccepted(id, terms, sdk.installRoot));
    EXPECT_TRUE(AndroidLicenses::adopt(id, terms, sdk));
    EXPECT_EQ(readFile(sdk.installRoot / "licenses" / id), "\n" + hash);

    AndroidSDK elsewhere = sdk;
    elsewhere.installRoot = dir / "third";
    // This adb isn't in a platform-tools folder, so it leads to no second SDK.
    elsewhere.adb = "/usr/bin/adb";
    EXPECT_FALSE(AndroidLicenses::isAccepted(id, terms, elsewhere)) << "only the install root is asked";
    elsewhere.adb.reset();
    EXPECT_FALSE(AndroidLicenses::isAccepted(id, terms, elsewhere));
}

TEST(AndroidLicenses, AnIdNamesOneFileInTheLicensesFolder) {
    TempDir root;
    for (const char* bad : {"../escaped", "a/b", "..", "", "."}) {
        EXPECT_THROW(AndroidLicenses::accept(bad, terms, root.path() / "sdk"), TolvaneError) << bad;
        EXPECT_FALSE(AndroidLicenses::isAccepted(bad, terms, root.path() / "sdk")) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "escaped"));
    // The id is refused before a folder is created, so not even the root appears. That covers
    // "../escaped" as well, which would resolve to a file inside sdk.
    EXPECT_FALSE(std::filesystem::exists(root / "sdk"));
}
