#include <gtest/gtest.h>

#include "TestSupport.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSystemImage.h"

using namespace tolvane;
using tolvane::testing::readFile;
using tolvane::testing::sourcePath;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
using Services = AndroidSystemImage::Services;

namespace {

std::vector<std::string> pathsOf(const std::vector<AndroidSystemImage>& images) {
    std::vector<std::string> out;
    for (const auto& image : images) out.push_back(image.path());
    return out;
}

}  // namespace

TEST(AndroidSystemImage, ReadsPackagePaths) {
    struct Row {
        const char* path;
        int api, minor;
        Services services;
        const char* pathVersion;
        const char* platform;
        const char* apiLabel;
        const char* versionName;
        const char* versionNumber;
    };
    const Row rows[] = {
        {"system-images;android-36;google_apis;x86_64", 36, 0, Services::googleAPIs, "android-36", "android-36",
         "API 36", "Android 16", "16"},
        {"system-images;android-36.1;google_apis_playstore;x86_64", 36, 1, Services::googlePlay, "android-36.1",
         "android-36.1", "API 36.1", "Android 16", "16"},
        {"system-images;android-36.0;google_apis;x86_64", 36, 0, Services::googleAPIs, "android-36.0", "android-36",
         "API 36", "Android 16", "16"},
        {"system-images;android-32;google_apis;x86_64", 32, 0, Services::googleAPIs, "android-32", "android-32",
         "API 32", "Android 12L", "12L"},
        {"system-images;android-20;google_apis;x86_64", 20, 0, Services::googleAPIs, "android-20", "android-20",
         "API 20", "Android API 20", "20"},
        {"system-images;android-38;google_apis;x86_64", 38, 0, Services::googleAPIs, "android-38", "android-38",
         "API 38", "Android API 38", "API 38"},
    };
    for (const auto& row : rows) {
        const auto image = AndroidSystemImage::fromPath(row.path);
        ASSERT_TRUE(image) << row.path;
        EXPECT_EQ(image->apiLevel, row.api) << row.path;
        EXPECT_EQ(image->minorLevel, row.minor) << row.path;
        EXPECT_EQ(image->services, row.services) << row.path;
        EXPECT_EQ(image->abi, "x86_64");
        EXPECT_EQ(image->package, std::nullopt);
        EXPECT_EQ(image->pathVersion, row.pathVersion) << row.path;
        EXPECT_EQ(image->path(), row.path);
        EXPECT_EQ(image->id(), row.path);
        EXPECT_EQ(image->platform(), row.platform) << row.path;
        EXPECT_EQ(image->apiLabel(), row.apiLabel) << row.path;
        EXPECT_EQ(image->versionName(), row.versionName) << row.path;
        EXPECT_EQ(image->versionNumber(), row.versionNumber) << row.path;
        EXPECT_EQ(image->downloadSize(), std::nullopt);
    }
    EXPECT_EQ(AndroidSystemImage::fromPath("system-images;android-36;google_apis;x86_64")->folder(),
              "system-images/android-36/google_apis/x86_64");
    const auto doubled = AndroidSystemImage::fromPath("system-images;;android-36;google_apis;x86_64");
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->path(), "system-images;android-36;google_apis;x86_64");

    for (const char* refused : {
             "system-images;android-36;google_apis;x86_64;extra",
             "system-images;android-36;google_apis",
             "System-images;android-36;google_apis;x86_64",
             "system-images;android-36;google_apis_tv;x86_64",
             "system-images;android-Baklava;google_apis;x86_64",
             "system-images;android-36.;google_apis;x86_64",
             "system-images;android-36.1.2;google_apis;x86_64",
             "system-images;android-.1;google_apis;x86_64",
             "system-images;android-+36;google_apis;x86_64",
             "system-images;36;google_apis;x86_64",
             "platforms;android-36",
         })
        EXPECT_EQ(AndroidSystemImage::fromPath(refused), std::nullopt) << refused;
}

TEST(AndroidSystemImage, MadeFromNumbersAndTitles) {
    const AndroidSystemImage image(36, 1, Services::googlePlay, "x86_64");
    EXPECT_EQ(image.pathVersion, "android-36.1");
    EXPECT_EQ(AndroidSystemImage(35, 0, Services::googleAPIs, "x86_64").pathVersion, "android-35");
    EXPECT_EQ(AndroidSystemImage::title(Services::googlePlay), "Google Play");
    EXPECT_EQ(AndroidSystemImage::title(Services::googleAPIs), "Google APIs");
    EXPECT_NE(AndroidSystemImage(36, 0, Services::googleAPIs, "x86_64", std::nullopt, "android-36"),
              AndroidSystemImage(36, 0, Services::googleAPIs, "x86_64", std::nullopt, "android-36.0"))
        << "the path's own spelling tells them apart";
}

TEST(AndroidSystemImage, ListsTheRepositorysImagesNewestFirst) {
    AndroidRepository repository;
    for (const char* list : {"sys-img-playstore.xml", "sys-img-googleapis.xml"}) {
        const auto read = AndroidRepository::parse(readFile(sourcePath(std::string("tests/kit/android/sdk-lists/") + list)),
                                                   "https://dl.example.test/android/repository/sys-img/x/sys-img2-3.xml");
        repository.packages.insert(repository.packages.end(), read.packages.begin(), read.packages.end());
    }
    const auto images = repository.systemImages("x86_64");
    EXPECT_EQ(pathsOf(images), (std::vector<std::string>{
                                   "system-images;android-36.1;google_apis_playstore;x86_64",
                                   "system-images;android-36;google_apis_playstore;x86_64",
                                   "system-images;android-36;google_apis;x86_64",
                               }))
        << "the preview on channel 2 and the image for Windows alone are left out";
    ASSERT_TRUE(images[1].package);
    EXPECT_EQ(images[1].package->revision, (AndroidRevision{7})) << "the newer of two with one path";
    EXPECT_EQ(images[1].downloadSize(), 1723456789);
    EXPECT_EQ(pathsOf(repository.systemImages("arm64-v8a")),
              (std::vector<std::string>{"system-images;android-36;google_apis_playstore;arm64-v8a"}));
}

TEST(AndroidSystemImage, ListsInstalledImagesNewestFirst) {
    TempDir sdk;
    const auto image = [&](const std::string& folder, const std::string& file) {
        std::filesystem::create_directories(sdk.path() / folder);
        if (!file.empty()) writeFile(sdk.path() / folder / file, "x");
    };
    EXPECT_TRUE(AndroidSystemImage::installed(sdk.path(), "x86_64").empty()) << "no system-images folder";

    image("system-images/android-36/google_apis/x86_64", "source.properties");
    image("system-images/android-36.1/google_apis_playstore/x86_64", "system.img");
    image("system-images/android-36/google_apis_playstore/x86_64", "system.img");
    image("system-images/android-35/google_apis_playstore/x86_64", "source.properties");
    image("system-images/android-34/google_apis/x86_64", "");                       // empty: not installed
    image("system-images/android-33/google_apis/arm64-v8a", "system.img");         // another ABI
    image("system-images/android-33/google_atd/x86_64", "system.img");             // another service
    image("system-images/android-Baklava/google_apis/x86_64", "system.img");       // no number
    writeFile(sdk.path() / "system-images" / "android-31", "a file");

    EXPECT_EQ(pathsOf(AndroidSystemImage::installed(sdk.path(), "x86_64")),
              (std::vector<std::string>{
                  "system-images;android-36.1;google_apis_playstore;x86_64",
                  "system-images;android-36;google_apis_playstore;x86_64",
                  "system-images;android-36;google_apis;x86_64",
                  "system-images;android-35;google_apis_playstore;x86_64",
              }));
    EXPECT_TRUE(AndroidSystemImage(33, 0, Services::googleAPIs, "arm64-v8a").isInstalled(sdk.path()));
    EXPECT_FALSE(AndroidSystemImage(34, 0, Services::googleAPIs, "x86_64").isInstalled(sdk.path()));
}
