/*
 * Checks how the os text of a request is read, matched against emulators and used to pick a system
 * image. androidRequest turns the text into an API level or a version name, with an optional
 * service, or refuses it with a sentence. androidFits compares such a request with a level and
 * minor, and OSVersionChoice::emulator does both steps for one emulator. androidImage returns the
 * first installed image that suits, or refuses with what is installed and how to get the rest.
 */
#include <gtest/gtest.h>

#include "android/AndroidOSVersionChoice.h"
#include "Refusal.h"

using namespace tolvane;
using tolvane::testing::refusalSentence;
using namespace tolvane::OSVersionChoice;
using Services = AndroidSystemImage::Services;
using Kind = AndroidRequest::Kind;

namespace {

AndroidSystemImage image(int level, int minor, Services services) {
    return AndroidSystemImage(level, minor, services, "x86_64");
}

// Components are major, minor and so on; an empty list asks for no particular level, as when only
// a service is named.
AndroidRequest level(std::vector<int> components, std::optional<Services> service = std::nullopt) {
    return {Kind::apiLevel, std::move(components), "", service};
}
// The version is expected in the form androidRequest yields, with letters in lower case: "12l",
// not "12L".
AndroidRequest name(std::string version, std::optional<Services> service = std::nullopt) {
    return {Kind::versionName, {}, std::move(version), service};
}

// The refused text is quoted exactly as it was given, with its case and spacing.
std::string osRefusal(const std::string& os) {
    return "os for an Android emulator is its Android version (16) or API level (API 36), and google_apis after it "
           "for a Google APIs image, not \"" + os + "\".";
}

}  // namespace

TEST(AndroidOSVersionChoice, VersionTable) {
    // The table covers levels 21 to 37; one step outside either end there is no version name.
    EXPECT_EQ(AndroidSystemImage::versionNumber(21), "5.0");
    EXPECT_EQ(AndroidSystemImage::versionNumber(28), "9");
    EXPECT_EQ(AndroidSystemImage::versionNumber(32), "12L");
    EXPECT_EQ(AndroidSystemImage::versionNumber(37), "17");
    EXPECT_EQ(AndroidSystemImage::versionNumber(20), std::nullopt);
    EXPECT_EQ(AndroidSystemImage::versionNumber(38), std::nullopt);
}

TEST(AndroidOSVersionChoice, ReadsRequests) {
    struct Row {
        const char* os;
        AndroidRequest request;
    };
    // The writing decides between level and name. "android-16" with a hyphen is API level 16,
    // while "android 16" with a space is version 16. A bare 40 is read as a level, three numbers
    // such as 36.1.0 too, and 4.4 stays a version name. Case, commas, surrounding blanks and the
    // place of the service don't matter.
    const Row rows[] = {
        {"google_apis", level({}, Services::googleAPIs)},
        {"16 google_apis", name("16", Services::googleAPIs)},
        {"google apis 16", name("16", Services::googleAPIs)},
        {"API 36, google_apis", level({36}, Services::googleAPIs)},
        {"google_apis_playstore", level({}, Services::googlePlay)},
        {"Google Play 15", name("15", Services::googlePlay)},
        {"36.1.0", level({36, 1, 0})},
        {"api-36.1", level({36, 1})},
        {"android 16", name("16")},
        {"android-16", level({16})},
        {"12L", name("12l")},
        {"android 12L", name("12l")},
        {"\n5.0 ", name("5.0")},
        {"4.4", name("4.4")},
        {"40", level({40})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.os);
        EXPECT_EQ(androidRequest(row.os), row.request);
    }
    // Code names, a lone "api" or "android" and unknown words are refused. So is "API 36.1.0",
    // though 36.1.0 without the prefix is read.
    for (const char* os : {"tiramisu", "API 36.1.0", "api", "latest google", "android"}) {
        SCOPED_TRACE(os);
        EXPECT_EQ(refusalSentence([&] { androidRequest(os); }), osRefusal(os));
    }
}

TEST(AndroidOSVersionChoice, FitsLevelsAndVersionNames) {
    struct Row {
        AndroidRequest request;
        int level;
        int minor;
        bool fits;
    };
    // Parts left out match anything: API 36 fits 36.0 and 36.1, and version 5 fits level 21 (5.0)
    // and 22. Version 12 doesn't fit level 32, whose name is 12L. A version name needs a level in
    // the table, so 4.4 never fits level 19, while a request by level compares numbers only. Level
    // 40 has no version name and answers to "api 40" instead.
    const Row rows[] = {
        {level({}), 30, 0, true},          {level({36}), 36, 0, true},      {level({36}), 36, 1, true},
        {level({36, 1}), 36, 0, false},    {level({36, 1}), 36, 1, true},   {name("16"), 36, 0, true},
        {name("16"), 36, 1, true},         {name("16.1"), 36, 1, true},     {name("16.1"), 36, 0, false},
        {name("5"), 21, 0, true},          {name("5"), 22, 0, true},        {name("5.1"), 21, 0, false},
        {name("12"), 31, 0, true},         {name("12"), 32, 0, false},      {name("12l"), 32, 0, true},
        {name("4.4"), 19, 0, false},       {level({40}), 40, 0, true},      {name("40"), 40, 0, false},
        {level({20}), 20, 0, true},        {name("20"), 20, 0, false},      {name("api 40"), 40, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request.versionName + " " + std::to_string(row.level) + "." + std::to_string(row.minor));
        EXPECT_EQ(androidFits(row.request, row.level, row.minor), row.fits);
    }
    // An emulator of unknown level runs every readable os, a service named or not.
    EXPECT_TRUE(OSVersionChoice::emulator(std::nullopt, 0, "16 google_apis"));
    EXPECT_EQ(refusalSentence([] { OSVersionChoice::emulator(std::nullopt, 0, "tiramisu"); }),
              osRefusal("tiramisu"));
    EXPECT_TRUE(OSVersionChoice::emulator(36, 0, "16 google_apis_playstore"));  // the service is not compared
    // Level 35 is Android 15.
    EXPECT_FALSE(OSVersionChoice::emulator(35, 0, "16"));
    EXPECT_TRUE(OSVersionChoice::emulator(40, 0, "API 40"));
}

TEST(AndroidOSVersionChoice, ImageForANewEmulator) {
    // The last two images are equal, to show that a label is listed once although two images carry
    // it.
    const std::vector<AndroidSystemImage> images{image(36, 0, Services::googlePlay), image(36, 1, Services::googleAPIs),
                                                 image(35, 0, Services::googleAPIs),
                                                 image(35, 0, Services::googleAPIs)};
    // With no os, or a blank one, the first image in the list is taken, so the caller's order
    // decides.
    EXPECT_EQ(androidImage(std::nullopt, images), images[0]);
    EXPECT_EQ(androidImage(" ", images), images[0]);
    EXPECT_EQ(androidImage("google_apis", images), images[1]);
    // images[0] is Android 16 too but has Google Play, so the named service moves the choice on to
    // 36.1.
    EXPECT_EQ(androidImage("16 google_apis", images), images[1]);
    // No service is named, so an image with Google APIs is good enough.
    EXPECT_EQ(androidImage("15", images), images[2]);
    EXPECT_EQ(androidImage("API 36.1", images), images[1]);
    // Google Play is the unmarked case and gets no suffix; the minor is written only when it isn't
    // 0.
    EXPECT_EQ(installedLabels(images), (std::vector<std::string>{"Android 16 (API 36)",
                                                                 "Android 16 (API 36.1, Google APIs)",
                                                                 "Android 15 (API 35, Google APIs)"}));
    const std::string installed =
        "Installed: Android 16 (API 36), Android 16 (API 36.1, Google APIs), Android 15 (API 35, Google APIs). ";
    // The refusal names the wanted version twice, at its start and in this advice, worded the same
    // both times.
    const auto advice = [](const std::string& what) {
        return "Install it first in Tolvane: the + button › New Emulator…, pick " + what +
               " and Create (it downloads it), then try again.";
    };
    EXPECT_EQ(refusalSentence([&] { androidImage("4.4", images); }),
              "Android 4.4 isn't installed on this computer. " + installed + advice("Android 4.4"));
    // The request holds the lower-case "12l", yet the sentence shows the name as Android writes
    // it.
    EXPECT_EQ(refusalSentence([&] { androidImage("12l", images); }),
              "Android 12L isn't installed on this computer. " + installed + advice("Android 12L"));
    EXPECT_EQ(refusalSentence([&] { androidImage("API 34 google_apis", images); }),
              "API 34 (Google APIs) isn't installed on this computer. " + installed + advice("API 34 (Google APIs)"));
    EXPECT_EQ(refusalSentence([&] { androidImage("15 google play", images); }),
              "Android 15 (Google Play) isn't installed on this computer. " + installed +
                  advice("Android 15 (Google Play)"));
    // With only a service asked for, there is no version to name and the sentence speaks of the
    // image instead.
    EXPECT_EQ(refusalSentence([&] { androidImage("playstore", {images[1]}); }),
              "a Google Play image isn't installed on this computer. Installed: Android 16 (API 36.1, Google APIs). " +
                  advice("a Google Play image"));
    EXPECT_EQ(refusalSentence([&] { androidImage("16", {}); }),
              "Android 16 isn't installed on this computer. Installed: none. " + advice("Android 16"));
    // Nothing was asked for and nothing is there, which has a sentence of its own without the
    // "Installed:" part.
    EXPECT_EQ(refusalSentence([&] { androidImage(std::nullopt, {}); }),
              "No Android version is installed on this computer for a new emulator. " + advice("an Android version"));
    // A level outside the version table is labelled with "API 40" in place of a version name.
    EXPECT_EQ(installedLabels({image(40, 0, Services::googlePlay)}), std::vector<std::string>{"Android API 40 (API 40)"});
}
