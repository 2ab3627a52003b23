/*
 * Checks how an install item is built from a repository package, and how a transfer's byte counts
 * become a speed and a time left. AndroidInstallItem::make takes url, size and checksum from the
 * archive that suits the host, and folder and packageXML from the package itself. TransferRate is
 * fed running byte totals and clock readings in seconds through record, and secondsLeft divides
 * the bytes still to come by the smoothed speed. The text functions only format the values handed
 * to them.
 */
#include <gtest/gtest.h>

#include "android/AndroidInstallItem.h"

using namespace tolvane;
using Package = AndroidRepository::Package;
using Archive = AndroidRepository::Archive;

namespace {

// The Windows archive comes first on purpose of the checks below: choosing by position instead of
// by host system would give the wrong url, size and checksum.
Package tools() {
    Package p;
    p.path = "platform-tools";
    p.displayName = "Android SDK Platform-Tools";
    p.revision = {35, 0, 2};
    p.licenseID = "android-sdk-license";
    p.archives = {Archive{"https://h/r/tools-win.zip", 5, "aa", "windows", std::nullopt},
                  Archive{"https://h/r/tools-linux.zip", 7102349, "9a1e", "linux", std::nullopt}};
    p.localXML = "<localPackage path=\"platform-tools\" obsolete=\"false\"></localPackage>";
    return p;
}

}  // namespace

TEST(AndroidInstallItem, IsMadeFromThePackagesArchiveForThisComputer) {
    const auto item = AndroidInstallItem::make(tools(), {{"android-sdk-license", "The terms."}}, "x64");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path, "platform-tools");
    EXPECT_EQ(item->displayName, "Android SDK Platform-Tools");
    EXPECT_EQ(item->url, "https://h/r/tools-linux.zip");
    EXPECT_EQ(item->size, 7102349);
    EXPECT_EQ(item->sha1, "9a1e");
    EXPECT_EQ(item->folder, "platform-tools");
    EXPECT_EQ(item->licenseID, "android-sdk-license");
    EXPECT_EQ(item->packageXML, tools().packageXML("The terms."));
    EXPECT_EQ(item->id(), "platform-tools@9a1e");

    auto image = tools();
    image.path = "system-images;android-36;google_apis;x86_64";
    EXPECT_EQ(AndroidInstallItem::make(image, {}, "x64")->folder, "system-images/android-36/google_apis/x86_64");
    // No licence texts are passed here, so the record equals the one packageXML writes for
    // std::nullopt.
    EXPECT_EQ(AndroidInstallItem::make(image, {}, "x64")->packageXML, image.packageXML(std::nullopt))
        << "a licence missing from the texts leaves the record without one";

    auto foreign = tools();
    // Index 1 is the Linux archive; with only the Windows one left there is nothing to install
    // here, and make gives no item.
    foreign.archives.erase(foreign.archives.begin() + 1);
    EXPECT_EQ(AndroidInstallItem::make(foreign, {}, "x64"), std::nullopt);

    // The id is built from path and checksum alone, while equality and the hash also take in
    // packageXML. Two items can therefore share an id and still be unequal.
    auto other = *item;
    other.packageXML = "<other/>";
    EXPECT_EQ(other.id(), item->id());
    EXPECT_NE(other, *item);
    EXPECT_NE(std::hash<AndroidInstallItem>{}(other), std::hash<AndroidInstallItem>{}(*item));
}

TEST(TransferRate, SmoothsTheSpeedOverSamplesApart) {
    TransferRate rate;
    // The first record only sets the starting point; a speed needs a second one to measure
    // against.
    rate.record(0, 0);
    EXPECT_FALSE(rate.hasSample);
    EXPECT_EQ(rate.secondsLeft(100), std::nullopt);
    rate.record(400'000, 0.5);  // too close: ignored
    EXPECT_FALSE(rate.hasSample);
    EXPECT_EQ(rate.lastBytes, 0);
    // Measured from the start, since the ignored sample left lastBytes at 0: 1,000,000 bytes in 1
    // s. The first speed is taken as it is, unsmoothed.
    rate.record(1'000'000, 1.0);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond, 1'000'000);
    // 500,000 bytes came in this second, and the old speed weighs 0.7 against 0.3 for the new:
    // 700,000 + 150,000 = 850,000. The next sample adds nothing, so 0.7 × 850,000 = 595,000.
    rate.record(1'500'000, 2.0);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond, 850'000);
    rate.record(1'000'000, 3.0);  // fewer bytes: a momentary 0 still blends in
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond, 595'000);
    rate.reset();
    EXPECT_EQ(rate, TransferRate());
}

TEST(TransferRate, TellsTheTimeLeft) {
    TransferRate rate;
    rate.record(0, 0);
    rate.record(1000, 1);
    EXPECT_DOUBLE_EQ(*rate.secondsLeft(90'000), 90);
    // A negative remainder, as when more arrives than was announced, counts as no time left.
    EXPECT_DOUBLE_EQ(*rate.secondsLeft(-5), 0);
    TransferRate slow;
    slow.record(0, 0);
    slow.record(0, 1);
    EXPECT_TRUE(slow.hasSample);
    EXPECT_EQ(slow.secondsLeft(10), std::nullopt) << "below a byte per second";
}

TEST(TransferRate, WritesSizesSpeedsAndTimesLeft) {
    // Units are decimal and chosen before rounding, which is why 999,999,999 bytes read "1000 MB"
    // and not "1.0 GB".
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 MB"}, {499'999, "0 MB"}, {500'000, "1 MB"}, {999'999'999, "1000 MB"},
        {1'000'000'000, "1.0 GB"}, {2'500'000'000, "2.5 GB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(TransferRate::sizeText(bytes), text) << bytes;
    const std::pair<double, const char*> rates[] = {
        {0, "0 KB/s"}, {500, "1 KB/s"}, {999'999, "1000 KB/s"}, {1'000'000, "1.0 MB/s"}, {2'540'000, "2.5 MB/s"},
    };
    for (const auto& [speed, text] : rates) EXPECT_EQ(TransferRate::rateText(speed), text) << speed;
    // Minutes round up, so 61 s is 2 min. From an hour on, a fraction is shown where there is one:
    // 5400 / 3600 = 1.5.
    const std::pair<std::optional<double>, const char*> etas[] = {
        {std::nullopt, "Calculating…"},     {59.9, "Less than a minute left"}, {-3, "Less than a minute left"},
        {60, "About 1 min left"},           {61, "About 2 min left"},          {3599, "About 60 min left"},
        {3600, "About 1 h left"},           {5400, "About 1.5 h left"},        {9000, "About 2.5 h left"},
        {35999, "About 10 h left"},         {36000, "About 10 h left"},        {39600, "About 11 h left"},
    };
    for (const auto& [seconds, text] : etas)
        EXPECT_EQ(TransferRate::etaText(seconds), text) << seconds.value_or(-1);
    // The short form rounds whole hours up too, so 3601 s is already 2 h, and an unknown time
    // gives no text at all.
    const std::pair<std::optional<double>, std::optional<std::string>> shortETAs[] = {
        {std::nullopt, std::nullopt}, {59, "Under a minute left"}, {60, "1 min left"},
        {61, "2 min left"},           {3600, "1 h left"},          {3601, "2 h left"},
    };
    for (const auto& [seconds, text] : shortETAs)
        EXPECT_EQ(TransferRate::shortETAText(seconds), text) << seconds.value_or(-1);
}
