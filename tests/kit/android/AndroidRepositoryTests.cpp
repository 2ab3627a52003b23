/*
 * Checks the reading of Google's SDK package lists, from XML text to the merged result of a fetch.
 * parse turns one list into packages and licence texts, resolving archive addresses against the
 * list's own URL. Package methods then choose an archive for a host and write the package.xml
 * record, and newest picks a package by path. fetch loads three lists from the base address in
 * TOLVANE_ANDROID_REPOSITORY and merges them in order, and one failing list fails the whole. The
 * fetch tests therefore set that variable to a loopback server first.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "LoopbackFileServer.h"
#include "TestSupport.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSystemImage.h"
#include "foundation/SHA1Digest.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::LoopbackFileServer;
using tolvane::testing::readFile;
using tolvane::testing::ScopedEnv;
using tolvane::testing::sourcePath;
using Package = AndroidRepository::Package;
using Archive = AndroidRepository::Archive;

namespace {

std::string listText(const std::string& name) {
    return readFile(sourcePath("tests/kit/android/sdk-lists/" + name));
}

// Passed to parse along with the text because archives in the list are named relative to it: a
// bare file name replaces repository2-3.xml at the end.
const std::string mainListURL = "https://dl.example.test/android/repository/repository2-3.xml";

// Parses anew on each call, so a test that keeps references into packages must first hold the
// repository in a variable of its own.
AndroidRepository mainList() { return AndroidRepository::parse(listText("repository2-3.xml"), mainListURL); }

// The url serves as a label by which the tests recognise the chosen archive. An os or arch of
// std::nullopt means the archive names none.
Archive archive(std::optional<std::string> os, std::optional<std::string> arch, std::string url) {
    return Archive{std::move(url), 1, "00", std::move(os), std::move(arch)};
}

Package packageWith(std::string path, AndroidRevision revision, std::vector<Archive> archives,
                    std::int64_t channel = 0, bool obsolete = false) {
    Package p;
    p.path = std::move(path);
    // Copied from p.path and not from the parameter, which has been moved from by now.
    p.displayName = p.path;
    p.revision = std::move(revision);
    p.channel = channel;
    p.obsolete = obsolete;
    p.archives = std::move(archives);
    return p;
}

}  // namespace

TEST(AndroidRepository, ReadsTheMainListsPackages) {
    const auto repository = mainList();
    // The later checks index into packages, so a wrong count has to end the test here.
    ASSERT_EQ(repository.packages.size(), 4u) << "the packages without a path or with an empty one are left out";

    const auto& tools = repository.packages[0];
    EXPECT_EQ(tools.path, "platform-tools");
    EXPECT_EQ(tools.displayName, "Android SDK Platform-Tools");
    EXPECT_EQ(tools.revision, (AndroidRevision{35, 0, 2}));
    EXPECT_EQ(tools.revisionString(), "35.0.2");
    EXPECT_EQ(tools.channel, 0);
    EXPECT_EQ(tools.licenseID, "android-sdk-license");
    EXPECT_FALSE(tools.obsolete);
    ASSERT_EQ(tools.archives.size(), 3u);
    EXPECT_EQ(tools.archives[1],
              (Archive{"https://dl.example.test/android/repository/platform-tools_r35.0.2-linux.zip", 7102349,
                       "9a1e2cd7f0b3c4d5e6f708192a3b4c5d6e7f8091", "linux", std::nullopt}))
        << "a bare file name lands in the list's folder; the checksum is trimmed";
    EXPECT_EQ(tools.archives[0].sha1, "3b7e6c1a0f9d2c5e8b4a7d6f1e0c9b8a7d6e5f40") << "checksums are lower-cased";
    EXPECT_EQ(tools.namespaces.at("xsi"), "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_EQ(tools.namespaces.at("sdk-common"), "http://schemas.android.com/sdk/android/repo/common/03");
    // The prefixes declared in the list travel with each package. localXML uses some of them, such
    // as xsi and generic, and is only valid XML in a record that declares them again.
    EXPECT_EQ(tools.namespaces.size(), 5u);

    EXPECT_EQ(repository.packages[1].channel, 3) << "channel-3";
    EXPECT_EQ(repository.packages[1].revision, (AndroidRevision{36, 0, 0})) << "only major, minor and micro count";

    const auto& emulator = repository.packages[2];
    EXPECT_EQ(emulator.revision, (AndroidRevision{35, 2, 10}));
    EXPECT_EQ(emulator.dependencies,
              (std::map<std::string, AndroidRevision>{{"patcher;v4", {0}}, {"tools", {25, 3}}}))
        << "a dependency without min-revision needs [0]; a missing minor is left out";
    ASSERT_EQ(emulator.archives.size(), 3u) << "the archive whose size isn't an integer is dropped";
    EXPECT_EQ(emulator.archives[2].url, "https://dl.example.test/android/repository/emulator-linux_x64-12414864.zip");
    EXPECT_EQ(emulator.archives[2].hostArch, "x64");

    const auto& platform = repository.packages[3];
    EXPECT_TRUE(platform.obsolete);
    EXPECT_EQ(platform.revision, (AndroidRevision{2}));
    EXPECT_EQ(platform.revisionString(), "2");
    // The semicolons in a package path become folder separators.
    EXPECT_EQ(platform.folder(), "platforms/android-36");
}

TEST(AndroidRepository, ReadsLicencesNormalisedAndTheLaterOfOneList) {
    // The texts are compared in normalised form, because licenseHash works on the text as it
    // stands and another line break or blank would give another hash.
    const auto repository = mainList();
    EXPECT_EQ(repository.licenses.at("android-sdk-license"),
              "Terms and Conditions\n\nThis is the Android Software Development Kit License Agreement for the "
              "tests, with a line that goes on indented.\n\n1. Introduction");
    EXPECT_EQ(repository.licenses.at("android-sdk-preview-license"), "Preview terms with runs of blanks.");

    const auto images = AndroidRepository::parse(listText("sys-img-playstore.xml"), "http://h/x/sys-img2-3.xml");
    // This list holds the licence twice. Within one list the later text replaces the earlier,
    // unlike between lists, where fetch keeps the first.
    EXPECT_EQ(images.licenses.at("android-sdk-arm-dbt-license"), "Terms for ARM images: second version.");
}

TEST(AndroidRepository, NormalisesLicenceTexts) {
    struct Row {
        std::string text;
        std::string normalised;
    };
    // A single line break with the indentation after it becomes one blank, while empty lines
    // survive in their full number. Runs of blanks and tabs shrink to one blank, but a lone tab
    // stays a tab. The ends are trimmed.
    const Row rows[] = {
        {"one\n    two", "one two"},
        {"para\n\nnext", "para\n\nnext"},
        {"  \n trimmed \n ", "trimmed"},
        {"inner  \t runs", "inner runs"},
        {"a\n\n\n  b", "a\n\n\nb"},
        {"tab\tinside", "tab\tinside"},
    };
    for (const auto& row : rows) EXPECT_EQ(AndroidRepository::normalizedLicense(row.text), row.normalised) << row.text;
}

TEST(AndroidRepository, HashesLicencesWithSHA1) {
    EXPECT_EQ(AndroidRepository::licenseHash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(AndroidRepository::licenseHash(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // The digest is taken over the UTF-8 bytes, here the two bytes C3 A9.
    EXPECT_EQ(AndroidRepository::licenseHash("é"), sha1Hex("\xC3\xA9"));
}

TEST(AndroidRepository, KeepsThePackageElementInItsLocalForm) {
    const auto repository = mainList();
    // The element is renamed, and path and obsolete are written even where the list leaves
    // obsolete at its default. Archives and the channel, which matter only for downloading, are
    // gone, as is the white space between elements.
    EXPECT_EQ(repository.packages[0].localXML,
              "<localPackage path=\"platform-tools\" obsolete=\"false\">"
              "<type-details xsi:type=\"generic:genericDetailsType\"/>"
              "<revision><major>35</major><minor>0</minor><micro>2</micro></revision>"
              "<display-name>Android SDK Platform-Tools</display-name>"
              "<uses-license ref=\"android-sdk-license\"/></localPackage>");
    // Nested elements and their attributes are kept as they were, including those the parser has
    // no field for.
    EXPECT_EQ(repository.packages[3].localXML,
              "<localPackage path=\"platforms;android-36\" obsolete=\"true\">"
              "<type-details xsi:type=\"sdk:platformDetailsType\"><api-level>36</api-level>"
              "<layoutlib api=\"15\"/></type-details>"
              "<revision><major>2</major></revision><display-name>Android SDK Platform 36</display-name>"
              "<uses-license ref=\"android-sdk-license\"/></localPackage>");

    // Fields hold decoded text, while localXML must be escaped again to be valid. Quotation marks
    // need no escaping in element text and stay.
    const auto escaped = AndroidRepository::parse(
        R"(<r><remotePackage path="a&amp;b"><display-name>1 &lt; 2 &amp; "q"</display-name></remotePackage></r>)", "");
    ASSERT_EQ(escaped.packages.size(), 1u);
    EXPECT_EQ(escaped.packages[0].path, "a&b");
    EXPECT_EQ(escaped.packages[0].displayName, "1 < 2 & \"q\"");
    EXPECT_EQ(escaped.packages[0].localXML,
              "<localPackage path=\"a&amp;b\" obsolete=\"false\"><display-name>1 &lt; 2 &amp; \"q\"</display-name>"
              "</localPackage>");
}

TEST(AndroidRepository, SkipsWhatIsIncompleteAndRefusesWhatIsNoXML) {
    // Each entry lacks one thing or holds one unreadable value, and costs only itself: the package
    // and the list around it are still read.
    const auto read = AndroidRepository::parse(R"(<r>
        <channel>no id</channel>
        <channel id="channel-x">not a number</channel>
        <license>no id</license>
        <remotePackage path="p">
            <revision><major>1</major><minor>one</minor><micro>3</micro></revision>
            <channelRef ref="channel-x"/>
            <dependencies><dependency><min-revision><major>1</major></min-revision></dependency></dependencies>
            <archives>
                <archive><complete><size>1</size><checksum>ab</checksum></complete></archive>
                <archive><complete><url>a.zip</url><checksum>ab</checksum></complete></archive>
                <archive><complete><url>a.zip</url><size>1</size></complete></archive>
                <archive><complete><url>a.zip</url><size> 12 </size><checksum>AB</checksum></complete><host-os>linux </host-os></archive>
            </archives>
        </remotePackage>
    </r>)", "http://127.0.0.1/repo/list.xml");
    EXPECT_TRUE(read.licenses.empty());
    ASSERT_EQ(read.packages.size(), 1u);
    const auto& p = read.packages[0];
    // A part that is no number is left out and not counted as 0, so 1, "one", 3 gives two parts.
    EXPECT_EQ(p.revision, (AndroidRevision{1, 3}));
    EXPECT_EQ(p.channel, 0) << "a channel whose number can't be read isn't defined";
    // The dependency has a revision but no path, so there is nothing it could refer to.
    EXPECT_TRUE(p.dependencies.empty());
    // Of the four archives, the first three lack url, size or checksum in turn.
    ASSERT_EQ(p.archives.size(), 1u);
    // Size and checksum are tidied, to 12 and "ab", but the system name is kept with its trailing
    // blank.
    EXPECT_EQ(p.archives[0], (Archive{"http://127.0.0.1/repo/a.zip", 12, "ab", "linux ", std::nullopt}));
    EXPECT_EQ(p.archive("x64"), std::nullopt) << "\"linux \" names another system";

    for (const char* bad : {"", "<r>", "<r></s>", "not xml", "<r><a></r>"}) {
        // Another type of exception isn't caught here and fails the test, and a document that is
        // read is reported without stopping the loop.
        try {
            AndroidRepository::parse(std::string_view(bad), "");
            ADD_FAILURE() << "read: " << bad;
        } catch (const TolvaneError& error) {
            EXPECT_TRUE(error.message().starts_with("Google's Android SDK list couldn't be read: ")) << error.message();
        }
    }
}

TEST(AndroidRepository, RefusesDocumentsNestedTooDeep) {
    std::string deep;
    // A parser that calls itself for each level could run out of stack at this depth; parse has to
    // end in an error instead.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_THROW(AndroidRepository::parse(deep, ""), TolvaneError);
}

TEST(AndroidRepository, ChoosesTheArchiveForThisComputer) {
    const auto p = packageWith("p", {1},
                               {archive("windows", std::nullopt, "w"), archive("linux", "other", "lo"),
                                archive("linux", std::nullopt, "l"), archive(std::nullopt, std::nullopt, "any"),
                                archive("linux", "x64", "lx")});
    // An archive naming both system and architecture beats an earlier one that names only the
    // system.
    EXPECT_EQ(p.archive("x64")->url, "lx");
    // Neither "other" nor "x64" suits aarch64, so the archive without an architecture is used.
    EXPECT_EQ(p.archive("aarch64")->url, "l");
    const auto anyOnly = packageWith("p", {1}, {archive("macosx", "x64", "m"), archive(std::nullopt, "x64", "any")});
    // An archive that names no system suits any, as long as its architecture fits.
    EXPECT_EQ(anyOnly.archive("x64")->url, "any");
    EXPECT_EQ(packageWith("p", {1}, {archive("macosx", std::nullopt, "m")}).archive("x64"), std::nullopt);
    // System names are compared with their case.
    EXPECT_EQ(packageWith("p", {1}, {archive("Linux", "x64", "L")}).archive("x64"), std::nullopt);
}

TEST(AndroidRepository, NewestSkipsOtherChannelsObsoleteAndForeignPackages) {
    AndroidRepository repository;
    const auto here = archive("linux", std::nullopt, "l");
    // Only the first and fifth "tools" entries qualify. Revisions 36, 37 and 38 are higher but on
    // another channel, obsolete or for Windows, and "tools;more" shows that the path must match
    // whole, not as a prefix.
    repository.packages = {
        packageWith("tools", {35, 0, 2}, {here}),
        packageWith("tools", {36}, {here}, 3),
        packageWith("tools", {37}, {here}, 0, true),
        packageWith("tools", {38}, {archive("windows", std::nullopt, "w")}),
        packageWith("tools", {35, 0, 2, 0}, {archive(std::nullopt, std::nullopt, "second")}),
        packageWith("tools;more", {99}, {here}),
    };
    const auto newest = repository.newest("tools", "x64");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->archives[0].url, "l") << "of equal revisions the first wins";
    // 35.1 is higher than 35.0.2, so it wins although it stands last.
    repository.packages.push_back(packageWith("tools", {35, 1}, {here}));
    EXPECT_EQ(repository.newest("tools", "x64")->revision, (AndroidRevision{35, 1}));
    EXPECT_EQ(repository.newest("emulator", "x64"), std::nullopt);
}

TEST(AndroidRepository, ComparesRevisions) {
    struct Row {
        AndroidRevision a, b;
        bool older;
    };
    // Missing parts count as 0, so {35} is older than {35, 0, 1} but not than {35, 0, 0}, and an
    // empty revision equals {0}. Comparison goes from the left: 36 beats 35.9.9 at the first part.
    const Row rows[] = {
        {{35}, {35, 0, 1}, true}, {{35, 0, 0}, {35}, false}, {{35, 1}, {35, 1}, false}, {{34, 9}, {35}, true},
        {{}, {0}, false},         {{}, {1}, true},           {{36}, {35, 9, 9}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AndroidRepository::isOlder(row.a, row.b), row.older) << ::testing::PrintToString(row.a) << " vs "
                                                                        << ::testing::PrintToString(row.b);
}

TEST(AndroidRepository, WritesThePackageRecord) {
    Package p = packageWith("platform-tools", {35}, {});
    p.localXML = "<localPackage path=\"platform-tools\" obsolete=\"false\"><x/></localPackage>";
    p.licenseID = "android-sdk-license";
    // ns2 is the prefix of the record's own root element, so the address given here is replaced by
    // the repository one. xsi is added although the package doesn't declare it, and the
    // declarations come out sorted by prefix.
    p.namespaces = {{"a", "urn:a"}, {"ns2", "urn:other"}, {"z", "urn:z"}};
    // The licence is plain text, not markup: its "&lt;" is escaped once more to "&amp;lt;", so a
    // reader of the record gets the same characters back.
    EXPECT_EQ(p.packageXML("Use &lt;it> \"freely\" & well"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<ns2:repository xmlns:a=\"urn:a\" xmlns:ns2=\"http://schemas.android.com/repository/android/common/02\""
              " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:z=\"urn:z\">"
              "<license id=\"android-sdk-license\" type=\"text\">Use &amp;lt;it&gt; \"freely\" &amp; well</license>"
              "<localPackage path=\"platform-tools\" obsolete=\"false\"><x/></localPackage>"
              "</ns2:repository>\n");

    const std::string bare =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<ns2:repository xmlns:a=\"urn:a\" xmlns:ns2=\"http://schemas.android.com/repository/android/common/02\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:z=\"urn:z\">"
        "<localPackage path=\"platform-tools\" obsolete=\"false\"><x/></localPackage></ns2:repository>\n";
    EXPECT_EQ(p.packageXML(std::nullopt), bare);
    // An empty text is still a text and writes an empty licence element; only std::nullopt leaves
    // it out.
    EXPECT_NE(p.packageXML("")->find("<license id=\"android-sdk-license\" type=\"text\"></license>"),
              std::string::npos);
    auto unlicensed = p;
    // Without a licence id the text has nothing to be filed under and is ignored.
    unlicensed.licenseID.reset();
    EXPECT_EQ(unlicensed.packageXML("text"), bare);
    // The package element is the body of the record, so without it there is no record at all.
    unlicensed.localXML.reset();
    EXPECT_EQ(unlicensed.packageXML("text"), std::nullopt);
}

TEST(AndroidRepository, ThePackageRecordOfARealListEntry) {
    const auto repository = mainList();
    const auto& tools = repository.packages[0];
    // Here common and ns2 are bound to the same address. Both are needed: the root element uses
    // ns2, while the prefixes of the list are declared unchanged.
    EXPECT_EQ(tools.packageXML(repository.licenses.at("android-sdk-license")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<ns2:repository xmlns:common=\"http://schemas.android.com/repository/android/common/02\" "
              "xmlns:generic=\"http://schemas.android.com/repository/android/generic/02\" "
              "xmlns:ns2=\"http://schemas.android.com/repository/android/common/02\" "
              "xmlns:sdk=\"http://schemas.android.com/sdk/android/repo/repository2/03\" "
              "xmlns:sdk-common=\"http://schemas.android.com/sdk/android/repo/common/03\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<license id=\"android-sdk-license\" type=\"text\">Terms and Conditions\n\nThis is the Android "
              "Software Development Kit License Agreement for the tests, with a line that goes on indented.\n\n"
              "1. Introduction</license>"
              "<localPackage path=\"platform-tools\" obsolete=\"false\">"
              "<type-details xsi:type=\"generic:genericDetailsType\"/>"
              "<revision><major>35</major><minor>0</minor><micro>2</micro></revision>"
              "<display-name>Android SDK Platform-Tools</display-name>"
              "<uses-license ref=\"android-sdk-license\"/></localPackage></ns2:repository>\n");
}

// ---------------------------------------------------------------------------
// Fetching the three lists from a server of the test's own.

namespace {

// Serves the three lists for as long as it lives and points the repository's base address at them.
struct RepositoryServer {
    // Must be declared before base, whose initialiser asks it for its address. Members are
    // destroyed in reverse, so base also goes first.
    LoopbackFileServer server;
    ScopedEnv base{"TOLVANE_ANDROID_REPOSITORY", server.url("/android/repository")};
    // These paths are the base path plus the places where fetch looks for the lists, so they have
    // to change together with lists().
    static constexpr const char* main = "/android/repository/repository2-3.xml";
    static constexpr const char* play = "/android/repository/sys-img/google_apis_playstore/sys-img2-3.xml";
    static constexpr const char* apis = "/android/repository/sys-img/google_apis/sys-img2-3.xml";

    RepositoryServer() {
        server.serve(main, listText("repository2-3.xml"));
        server.serve(play, listText("sys-img-playstore.xml"));
        server.serve(apis, listText("sys-img-googleapis.xml"));
    }
};

}  // namespace

TEST(AndroidRepositoryFetch, MergesTheThreeListsInTheirOrder) {
    RepositoryServer lists;
    EXPECT_EQ(AndroidRepository::lists(),
              (std::vector<std::string>{lists.server.url(RepositoryServer::main), lists.server.url(RepositoryServer::play),
                                        lists.server.url(RepositoryServer::apis)}));
    const auto repository = AndroidRepository::fetch();
    std::vector<std::string> paths;
    for (const auto& p : repository.packages) paths.push_back(p.path);
    // Merging only appends: packages with the same path stay side by side, as the two
    // platform-tools on different channels do, and the choice is left to newest.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "platform-tools", "platform-tools", "emulator", "platforms;android-36",
                         "system-images;android-36;google_apis_playstore;x86_64",
                         "system-images;android-36;google_apis_playstore;x86_64",
                         "system-images;android-36.1;google_apis_playstore;x86_64",
                         "system-images;android-37;google_apis_playstore;x86_64",
                         "system-images;android-36;google_apis_playstore;arm64-v8a",
                         "system-images;android-36;google_apis;x86_64", "system-images;android-35;google_apis;x86_64"}));
    EXPECT_TRUE(repository.licenses.at("android-sdk-license").starts_with("Terms and Conditions"))
        << "the main list's text wins";
    EXPECT_EQ(repository.licenses.at("android-sdk-arm-dbt-license"), "Terms for ARM images: second version.");
    // Index 9 is the first package of the third list. Its bare file name is resolved against that
    // list's URL, not the main one's.
    EXPECT_EQ(repository.packages[9].archives[0].url,
              lists.server.url("/android/repository/sys-img/google_apis/x86_64-36_r05.zip"));

    // The requests are looked at before the second fetch below, which would add three more.
    for (const auto& request : lists.server.requests()) EXPECT_EQ(request.header("user-agent"), "Tolvane");
    EXPECT_EQ(lists.server.requests().size(), 3u);
    EXPECT_EQ(repository, AndroidRepository::fetch()) << "the same lists read the same";
}

TEST(AndroidRepositoryFetch, OneListsStatusFailsTheWhole) {
    RepositoryServer lists;
    // Only the last of the three lists fails, so the two good ones must not come back as a partial
    // result.
    lists.server.answer(RepositoryServer::apis, 404);
    try {
        AndroidRepository::fetch();
        FAIL() << "fetched";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Google's Android SDK list answered 404. Check your internet connection and try again.");
        EXPECT_EQ(error.code(), std::nullopt);
    }
}

TEST(AndroidRepositoryFetch, AListThatIsNoXMLFailsTheWhole) {
    RepositoryServer lists;
    // Served as a successful answer, so it is the parser that has to refuse it: the html element
    // is never closed.
    lists.server.serve(RepositoryServer::play, "<html>captive portal");
    EXPECT_THROW(AndroidRepository::fetch(), TolvaneError);
}

TEST(AndroidRepositoryFetch, ACancelledFetchEndsCancelled) {
    RepositoryServer lists;
    // The answer stops after 10 bytes, which keeps the fetch waiting in the middle of the second
    // list.
    lists.server.holdAfter(RepositoryServer::play, 10);
    auto task = Task<AndroidRepository>::spawn([] { return AndroidRepository::fetch(); });
    // Cancelling sooner could hit the task before it has sent this request, and the test would no
    // longer cover a transfer under way.
    ASSERT_TRUE(lists.server.waitUntilHolding(RepositoryServer::play));
    task.cancel();
    // The wait is bounded, so a fetch that ignores the cancellation fails the test instead of
    // hanging it.
    EXPECT_THROW(tolvane::testing::within(task), CancellationError);
}
