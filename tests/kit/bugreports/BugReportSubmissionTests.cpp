#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bugreports/BugReportSubmission.h"
#include "support/TestSupport.h"

using namespace tolvane;

namespace {

BugReportSubmission validSubmission() {
    return {"jo@example.com", "It froze.", {}, std::nullopt, BuildInfo("1", "1.0", "")};
}

BugReportSubmission::Attachment sized(std::int64_t bytes) {
    return {Uuid::random(), "/tmp/a.png", "a.png", bytes, BugReportMedia::png};
}

TEST(BugReportSubmission, TheFirstProblemIsNamed) {
    auto blank = validSubmission();
    blank.description = " \n\t";
    blank.email = "nobody";
    EXPECT_EQ(blank.problem(), "Describe the bug.");

    auto atLimit = validSubmission();
    atLimit.description = std::string(10000, 'a');
    EXPECT_EQ(atLimit.problem(), std::nullopt);
    atLimit.description += "a";
    EXPECT_EQ(atLimit.problem(), "The description is too long.");
    std::string astral;
    for (int i = 0; i < 5000; ++i) astral += "😀";  // two UTF-16 units each
    atLimit.description = astral;
    EXPECT_EQ(atLimit.problem(), std::nullopt);
    atLimit.description += "a";
    EXPECT_EQ(atLimit.problem(), "The description is too long.");

    auto noEmail = validSubmission();
    noEmail.email = "jo@localhost";
    EXPECT_EQ(noEmail.problem(), "Enter your email address.");

    auto many = validSubmission();
    many.attachments.assign(10, sized(1));
    EXPECT_EQ(many.problem(), std::nullopt);
    many.attachments.push_back(sized(1));
    EXPECT_EQ(many.problem(), "Attach 10 files at most.");

    auto big = validSubmission();
    big.attachments = {sized(50 * 1024 * 1024 - 10), sized(10)};
    EXPECT_EQ(big.attachmentBytes(), BugReportSubmission::maxAttachmentBytes);
    EXPECT_EQ(big.problem(), std::nullopt);
    big.attachments.push_back(sized(1));
    EXPECT_EQ(big.problem(), "Attachments can be 50 MB at most, all together.");
}

TEST(BugReportSubmission, EmailAddresses) {
    const std::pair<std::string, bool> cases[] = {
        {"jo@example.com", true},
        {" \tjo@example.com\t ", true},
        {"jo@example.com\n", false},
        {"jo@example", false},
        {std::string(64, 'a') + "@example.com", true},
        {std::string(65, 'a') + "@example.com", false},
        {"jo@" + std::string(247, 'e') + ".com", true},   // 254 characters
        {"jo@" + std::string(248, 'e') + ".com", false},  // 255
        {"jo@ex..com", false},
        {"j o@example.com", false},
        {"\"jo\"@example.com", false},
    };
    for (const auto& [text, accepted] : cases) EXPECT_EQ(BugReportSubmission::isEmail(text), accepted) << text;
}

std::vector<std::uint8_t> senderBytes(std::initializer_list<int> values, std::string text = {}) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

TEST(BugReportSubmission, FilesAreKnownByTheirFirstBytes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<BugReportMedia> media;
    };
    const Case cases[] = {
        {"png", senderBytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), BugReportMedia::png},
        {"jpeg", senderBytes({0xFF, 0xD8, 0xFF}), BugReportMedia::jpeg},
        {"gif", senderBytes({}, "GIF89a"), BugReportMedia::gif},
        {"short gif", senderBytes({}, "GIF89"), std::nullopt},
        {"webp", senderBytes({'R', 'I', 'F', 'F', 1, 0, 0, 0}, "WEBP"), BugReportMedia::webp},
        {"other riff", senderBytes({'R', 'I', 'F', 'F', 1, 0, 0, 0}, "WAVE"), std::nullopt},
        {"mov of 16", senderBytes({0, 0, 0, 16}, "ftypqt  "), BugReportMedia::mov},
        {"mov of 15", senderBytes({0, 0, 0, 15}, "ftypqt  "), std::nullopt},
        {"mp4", senderBytes({0, 0, 0, 32}, "ftypisom"), BugReportMedia::mp4},
        {"m4v", senderBytes({0, 0, 0, 32}, "ftypM4V "), BugReportMedia::mp4},
        {"heic", senderBytes({0, 0, 0, 24}, "ftypmif1"), BugReportMedia::heic},
        {"avif", senderBytes({0, 0, 0, 24}, "ftypavis"), BugReportMedia::avif},
        {"unknown brand", senderBytes({0, 0, 0, 24}, "ftypabcd"), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bugReportMedia(c.bytes), c.media) << c.what;
    EXPECT_EQ(mimeType(BugReportMedia::mov), "video/quicktime");
    EXPECT_TRUE(isVideo(BugReportMedia::mp4));
    EXPECT_FALSE(isVideo(BugReportMedia::avif));
    EXPECT_EQ(fromRawValue<BugReportMedia>(std::string_view("webp")), BugReportMedia::webp);
    EXPECT_FALSE(fromRawValue<BugReportMedia>(std::string_view("WEBP")));

    tolvane::testing::TempDir dir;
    tolvane::testing::writeFile(dir / "clip.mp4", std::string("\0\0\0\x20" "ftypisom", 12) + std::string(100, 'x'));
    tolvane::testing::writeFile(dir / "empty.png", "");
    tolvane::testing::writeFile(dir / "notes.txt", "hello there, it froze");
    const auto clip = BugReportSubmission::Attachment::file(dir / "clip.mp4");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->name, "clip.mp4");
    EXPECT_EQ(clip->bytes, 112);
    EXPECT_EQ(clip->media, BugReportMedia::mp4);
    EXPECT_FALSE(BugReportSubmission::Attachment::file(dir / "empty.png"));
    EXPECT_FALSE(BugReportSubmission::Attachment::file(dir / "notes.txt"));
    EXPECT_FALSE(BugReportSubmission::Attachment::file(dir / "missing.png"));
}

}  // namespace
