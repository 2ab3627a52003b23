// The virtual iPhone answering clients written by others, as a real one
// answers them: go-ios (the npm package's program, under tests/support/node)
// and Debian's ideviceinstaller and ideviceimagemounter, run as children
// against the device's usbmuxd socket, judged by their exit status, what
// they print and what the device holds afterwards. Where no outside tool
// speaks a request, the host side of these tests sends it.
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "HostSide.h"
#include "OutsideClients.h"
#include "PlistWords.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "protocols/usbmux/UsbmuxClient.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t peerLockdownPort = 62078;
const std::string demoBundle = "com.example.demo";


// The installed apps by bundle id, as the device's control channel lists them.
std::set<std::string> installedApps(const VirtualIPhone& phone) {
    const auto answer = phone.control("apps");
    std::set<std::string> bundles;
    if (!answer.starts_with("ok ")) return bundles;
    for (const auto& app : nlohmann::json::parse(answer.substr(3))) bundles.insert(app["bundle"].get<std::string>());
    return bundles;
}

// A small .ipa as a build makes one: Payload/Demo.app with its Info.plist
// and executable, zipped with libzip.
void writeDemoIpa(const fs::path& file, const std::string& version = "2.3", const std::string& build = "45") {
    const auto info = PropertyList(PlistDictionary{{"CFBundleIdentifier", demoBundle},
                                                   {"CFBundleName", "Demo"},
                                                   {"CFBundleExecutable", "Demo"},
                                                   {"CFBundleShortVersionString", version},
                                                   {"CFBundleVersion", build}})
                          .xml();
    static const std::string executable = "\xCF\xFA\xED\xFE not really code";
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"Payload/Demo.app/Info.plist", &info},
                                      {"Payload/Demo.app/Demo", &executable}}) {
        zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
        ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(archive);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A lockdown session and the services it starts, over the stand-ins' own
// host side (it presents the pairing's host certificate).
class PeerSession {
  public:
    explicit PeerSession(const VirtualIPhone& phone)
        : phone_(phone), record_(Usbmux::readPairRecord(phone.udid(), phone.socketPath())),
          lockdown_(phone.socketPath(), peerLockdownPort) {
        const auto started = lockdown_.exchange({{"Label", "test"},
                                                 {"Request", "StartSession"},
                                                 {"HostID", textOf(record_, "HostID")},
                                                 {"SystemBUID", textOf(record_, "SystemBUID")}});
        EXPECT_EQ(started.find("Error"), nullptr) << PropertyList(started).xml();
        EXPECT_TRUE(lockdown_.startTls(record_));
    }

    std::unique_ptr<HostConnection> start(const std::string& service) {
        const auto started = lockdown_.exchange({{"Request", "StartService"}, {"Service", service}});
        const auto* port = started.find("Port");
        if (!port || !port->int64()) {
            ADD_FAILURE() << service << ": " << PropertyList(started).xml();
            return nullptr;
        }
        auto connection = std::make_unique<HostConnection>(phone_.socketPath(), std::uint16_t(*port->int64()));
        const auto* tls = started.find("EnableServiceSSL");
        if (tls && tls->boolean() && *tls->boolean()) {
            EXPECT_TRUE(connection->startTls(record_));
        }
        return connection;
    }

  private:
    const VirtualIPhone& phone_;
    PlistDictionary record_;
    HostConnection lockdown_;
};

// Every answer to a request up to the one that completes or fails it.
std::vector<PlistDictionary> answersUntilDone(HostConnection& service, const PlistDictionary& request) {
    service.send(request);
    std::vector<PlistDictionary> answers;
    while (auto answer = service.read()) {
        answers.push_back(*answer);
        if (answer->find("Error") || textOf(*answer, "Status") == "Complete") break;
    }
    return answers;
}

TEST(PeerClients, GoIosListsTheAppsOfTheTypeAskedForWithTheirVersions) {
    VirtualIPhone phone;
    const auto bundlesOf = [&](const std::vector<std::string>& arguments) {
        const auto ran = runGoIos(phone, arguments);
        EXPECT_TRUE(ran.succeeded()) << ran;
        std::map<std::string, std::string> types;
        try {
            for (const auto& app : nlohmann::json::parse(ran.output)) {
                types[app.value("CFBundleIdentifier", "")] = app.value("ApplicationType", "");
                EXPECT_FALSE(app.value("CFBundleVersion", "").empty()) << app.dump();
                EXPECT_FALSE(app.value("CFBundleShortVersionString", "").empty()) << app.dump();
            }
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << error.what() << "\n" << ran;
        }
        return types;
    };
    const auto user = bundlesOf({"apps"});
    const auto system = bundlesOf({"apps", "--system"});
    const auto all = bundlesOf({"apps", "--all"});
    // The developer's apps are User apps, the phone's own System ones.
    EXPECT_EQ(user, (std::map<std::string, std::string>{{"com.example.sample", "User"},
                                                        {"com.vantorel.tolvane.testapp", "User"}}));
    EXPECT_EQ(system.at("com.apple.Preferences"), "System");
    EXPECT_EQ(system.at("com.apple.mobilesafari"), "System");
    for (const auto& [bundle, type] : system) EXPECT_EQ(type, "System") << bundle;
    auto both = user;
    both.insert(system.begin(), system.end());
    EXPECT_EQ(all, both);
}

TEST(PeerClients, GoIosReadsDeveloperModeAndTheMountedDeveloperImage) {
    VirtualIPhone phone;
    const auto mode = runGoIos(phone, {"devmode", "get"});
    ASSERT_TRUE(mode.succeeded()) << mode;
    EXPECT_EQ(nlohmann::json::parse(mode.output), nlohmann::json({{"DeveloperModeEnabled", true}}));
    ASSERT_EQ(phone.control("developer-mode off"), "ok");
    const auto off = runGoIos(phone, {"devmode", "get"});
    ASSERT_TRUE(off.succeeded()) << off;
    EXPECT_EQ(nlohmann::json::parse(off.output), nlohmann::json({{"DeveloperModeEnabled", false}}));

    // The personalized image's signature, the same each time it is asked.
    const auto images = runGoIos(phone, {"image", "list"});
    ASSERT_TRUE(images.succeeded()) << images;
    EXPECT_NE(images.errors.find("\"msg\":\"image signature\""), std::string::npos) << images;
    const auto again = runGoIos(phone, {"image", "list"});
    const auto signatureOf = [](const std::string& log) {
        const auto at = log.find("\"signature\":\"");
        return at == std::string::npos ? std::string() : log.substr(at + 13, 96);
    };
    EXPECT_EQ(signatureOf(images.errors).size(), 96u) << images;
    EXPECT_EQ(signatureOf(again.errors), signatureOf(images.errors));

    // Without the image mounted, none is listed.
    VirtualIPhone::Options bare;
    bare.withoutDeveloperImage = true;
    VirtualIPhone unmounted(bare);
    const auto none = runGoIos(unmounted, {"image", "list"});
    ASSERT_TRUE(none.succeeded()) << none;
    EXPECT_EQ(none.errors.find("image signature"), std::string::npos) << none;
}

TEST(PeerClients, GoIosSeesTheMediaFoldersAndCopiesFilesBothWays) {
    VirtualIPhone phone;
    const auto tree = runGoIos(phone, {"fsync", "tree", "--path=/"});
    ASSERT_TRUE(tree.succeeded()) << tree;
    for (const char* folder : {"Books/", "DCIM/", "100APPLE/", "Downloads/", "iTunes_Control/", "PhotoData/", "Photos/",
                               "Recordings/"})
        EXPECT_NE(tree.output.find(std::string("-") + folder), std::string::npos) << folder << "\n" << tree;

    TempDir local;
    std::ofstream(local / "note.txt") << "a note for the phone";
    const auto push = runGoIos(phone, {"fsync", "push", "--srcPath=" + (local / "note.txt").string(),
                                       "--dstPath=/Downloads/note.txt"});
    ASSERT_TRUE(push.succeeded()) << push;
    EXPECT_EQ(fileText(phone.home() / "media/Downloads/note.txt"), "a note for the phone");

    std::ofstream(phone.home() / "media/DCIM/100APPLE/IMG_0001.HEIC") << "not a picture";
    const auto pulled = local / "pulled";
    fs::create_directories(pulled);
    const auto pull =
        runGoIos(phone, {"fsync", "pull", "--srcPath=/DCIM/100APPLE/IMG_0001.HEIC", "--dstPath=" + pulled.string()});
    ASSERT_TRUE(pull.succeeded()) << pull;
    EXPECT_EQ(fileText(pulled / "IMG_0001.HEIC"), "not a picture");
}

TEST(PeerClients, GoIosInstallsAnIpaThroughTheZipConduitAndUninstallsIt) {
    VirtualIPhone phone;
    TempDir work;
    writeDemoIpa(work / "Demo.ipa");
    const auto installed = runGoIos(phone, {"install", "--path=" + (work / "Demo.ipa").string()});
    ASSERT_TRUE(installed.succeeded()) << installed;
    EXPECT_NE(installed.errors.find("\"percentComplete\":40"), std::string::npos) << installed;
    EXPECT_NE(installed.errors.find("installation successful"), std::string::npos) << installed;
    EXPECT_TRUE(installedApps(phone).count(demoBundle));
    const auto apps = runGoIos(phone, {"apps"});
    ASSERT_TRUE(apps.succeeded()) << apps;
    bool listed = false;
    for (const auto& app : nlohmann::json::parse(apps.output)) {
        if (app.value("CFBundleIdentifier", "") != demoBundle) continue;
        listed = true;
        EXPECT_EQ(app.value("CFBundleShortVersionString", ""), "2.3");
        EXPECT_EQ(app.value("CFBundleVersion", ""), "45");
        EXPECT_EQ(app.value("CFBundleExecutable", ""), "Demo");
    }
    EXPECT_TRUE(listed) << apps;

    const auto removed = runGoIos(phone, {"uninstall", demoBundle});
    ASSERT_TRUE(removed.succeeded()) << removed;
    EXPECT_NE(removed.errors.find("done uninstalling"), std::string::npos) << removed;
    EXPECT_FALSE(installedApps(phone).count(demoBundle));

    // An archive with no app in it is refused, and nothing is installed.
    int error = 0;
    zip_t* empty = zip_open((work / "Empty.ipa").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(empty, nullptr);
    static const std::string readme = "nothing to install";
    ASSERT_GE(zip_file_add(empty, "Payload/README", zip_source_buffer(empty, readme.data(), readme.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(empty), 0);
    const auto before = installedApps(phone);
    const auto refused = runGoIos(phone, {"install", "--path=" + (work / "Empty.ipa").string()});
    EXPECT_FALSE(refused.succeeded()) << refused;
    EXPECT_NE(refused.errors.find("PackageInspectionFailed"), std::string::npos) << refused;
    EXPECT_EQ(installedApps(phone), before);
}

// These run once the device takes libimobiledevice 1.3.0's TLS client
// certificate (the pairing's root certificate).
TEST(PeerClients, IdeviceinstallerListsInstallsAndUninstallsAnIpa) {
    VirtualIPhone phone;
    TempDir work;
    const auto ipa = work / "Demo.ipa";
    writeDemoIpa(ipa);

    const auto listed = runLibimobiledevice(phone, "ideviceinstaller", {"-l"});
    ASSERT_TRUE(listed.succeeded()) << listed;
    EXPECT_NE(listed.output.find("com.example.sample, \"1\", \"Sample\""), std::string::npos) << listed;
    EXPECT_EQ(listed.output.find("com.apple.Preferences"), std::string::npos) << listed;
    const auto system = runLibimobiledevice(phone, "ideviceinstaller", {"-l", "-o", "list_system"});
    ASSERT_TRUE(system.succeeded()) << system;
    EXPECT_NE(system.output.find("com.apple.Preferences, \"1\", \"Settings\""), std::string::npos) << system;
    EXPECT_EQ(system.output.find("com.example.sample"), std::string::npos) << system;

    const auto installed = runLibimobiledevice(phone, "ideviceinstaller", {"-i", ipa.string()});
    ASSERT_TRUE(installed.succeeded()) << installed;
    EXPECT_NE(installed.output.find("Install: Complete"), std::string::npos) << installed;
    EXPECT_NE(installed.output.find("%)"), std::string::npos) << installed;
    EXPECT_EQ(installed.errors.find("ERROR"), std::string::npos) << installed;
    EXPECT_TRUE(installedApps(phone).count(demoBundle));
    const auto withDemo = runLibimobiledevice(phone, "ideviceinstaller", {"-l"});
    EXPECT_NE(withDemo.output.find("com.example.demo, \"45\", \"Demo\""), std::string::npos) << withDemo;

    const auto removed = runLibimobiledevice(phone, "ideviceinstaller", {"-U", demoBundle});
    ASSERT_TRUE(removed.succeeded()) << removed;
    EXPECT_NE(removed.output.find("Uninstall: Complete"), std::string::npos) << removed;
    EXPECT_FALSE(installedApps(phone).count(demoBundle));
    const auto without = runLibimobiledevice(phone, "ideviceinstaller", {"-l"});
    EXPECT_EQ(without.output.find(demoBundle), std::string::npos) << without;

    // The developer disk image of a device this new is a personalized one:
    // a lookup of the older kind finds none, and says so.
    const auto images = runLibimobiledevice(phone, "ideviceimagemounter", {"-l"});
    ASSERT_TRUE(images.succeeded()) << images;
    EXPECT_NE(images.output.find("Status: Complete"), std::string::npos) << images;
}

TEST(PeerClients, AnIpaStagedOverAfcInstallsAndTheProxyAnswersAsADevice) {
    VirtualIPhone phone;
    TempDir work;
    writeDemoIpa(work / "Demo.ipa", "3.1", "310");
    // Staged the way hosts do, in a folder of their own that a fresh device
    // hasn't made yet, under a name of their choosing.
    const std::string staged = "PublicStaging/tolvane/7C1D95E2-4B6A-4F0E-9C3B-2A8D51E6F047.ipa";
    const auto made = runGoIos(phone, {"fsync", "mkdir", "--path=/PublicStaging/tolvane"});
    ASSERT_TRUE(made.succeeded()) << made;
    const auto push =
        runGoIos(phone, {"fsync", "push", "--srcPath=" + (work / "Demo.ipa").string(), "--dstPath=/" + staged});
    ASSERT_TRUE(push.succeeded()) << push;

    PeerSession session(phone);
    auto proxy = session.start("com.apple.mobile.installation_proxy");
    ASSERT_TRUE(proxy);
    // The package named inside the media folder, or by its AFC path.
    for (const auto& packagePath : {staged, "/" + staged}) {
        SCOPED_TRACE(packagePath);
        const auto install = answersUntilDone(
            *proxy, {{"Command", "Install"}, {"PackagePath", packagePath}, {"ClientOptions", PlistDictionary{}}});
        ASSERT_FALSE(install.empty());
        EXPECT_EQ(textOf(install.back(), "Status"), "Complete") << PropertyList(install.back()).xml();
        ASSERT_GE(install.size(), 3u);
        std::int64_t percent = 0;
        for (std::size_t i = 0; i + 1 < install.size(); ++i) {
            const auto* step = install[i].find("PercentComplete");
            ASSERT_TRUE(step && step->int64()) << PropertyList(install[i]).xml();
            EXPECT_GT(*step->int64(), percent);
            percent = *step->int64();
            EXPECT_FALSE(textOf(install[i], "Status").empty());
        }
        EXPECT_TRUE(installedApps(phone).count(demoBundle));
        // The host removes what it staged.
        EXPECT_TRUE(fs::is_regular_file(phone.home() / "media" / staged));
    }

    const auto lookup = answersUntilDone(
        *proxy, {{"Command", "Lookup"},
                 {"ClientOptions", PlistDictionary{{"BundleIDs", PropertyList::Array{demoBundle}}}}});
    ASSERT_EQ(lookup.size(), 1u);
    const auto* result = lookup[0].find("LookupResult");
    ASSERT_TRUE(result && result->dictionary()) << PropertyList(lookup[0]).xml();
    const auto* demo = result->dictionary()->find(demoBundle);
    ASSERT_TRUE(demo && demo->dictionary()) << PropertyList(lookup[0]).xml();
    EXPECT_EQ(textOf(*demo->dictionary(), "CFBundleShortVersionString"), "3.1");
    EXPECT_EQ(textOf(*demo->dictionary(), "CFBundleVersion"), "310");
    EXPECT_EQ(textOf(*demo->dictionary(), "ApplicationType"), "User");
    EXPECT_EQ(textOf(*demo->dictionary(), "Path"),
              "/private/var/containers/Bundle/Application/com.example.demo/Demo.app");
    // What a debugger reads to start a developer's app: where its data
    // lives, the environment it starts in and how it was signed.
    const auto container = textOf(*demo->dictionary(), "Container");
    EXPECT_TRUE(container.starts_with("/private/var/mobile/Containers/Data/Application/")) << container;
    const auto* environment = demo->dictionary()->find("EnvironmentVariables");
    ASSERT_TRUE(environment && environment->dictionary()) << PropertyList(lookup[0]).xml();
    EXPECT_EQ(textOf(*environment->dictionary(), "HOME"), container);
    EXPECT_EQ(textOf(*environment->dictionary(), "TMPDIR"), container + "/tmp");
    const auto* entitlements = demo->dictionary()->find("Entitlements");
    ASSERT_TRUE(entitlements && entitlements->dictionary()) << PropertyList(lookup[0]).xml();
    EXPECT_EQ(*entitlements->dictionary()->find("get-task-allow"), PropertyList(true));
    EXPECT_TRUE(textOf(*entitlements->dictionary(), "application-identifier").ends_with("." + demoBundle));
    EXPECT_TRUE(textOf(*demo->dictionary(), "SignerIdentity").starts_with("Apple Development: "));
    // The phone's own apps have none of them.
    const auto system = answersUntilDone(
        *proxy, {{"Command", "Lookup"},
                 {"ClientOptions", PlistDictionary{{"BundleIDs", PropertyList::Array{"com.apple.Preferences"}}}}});
    ASSERT_EQ(system.size(), 1u);
    const auto* settings = system[0].find("LookupResult");
    ASSERT_TRUE(settings && settings->dictionary() && settings->dictionary()->find("com.apple.Preferences"));
    const auto* settingsEntry = settings->dictionary()->find("com.apple.Preferences")->dictionary();
    ASSERT_TRUE(settingsEntry);
    for (const char* key : {"Container", "EnvironmentVariables", "Entitlements", "SignerIdentity"})
        EXPECT_FALSE(settingsEntry->find(key)) << key;

    // What the installer refuses, and how: a package that would install,
    // out of the media folder, is refused by either form of its path.
    std::ofstream(phone.home() / "media/PublicStaging/broken.ipa") << "no zip";
    fs::copy_file(work / "Demo.ipa", phone.home() / "Outside.ipa");
    struct Refusal {
        PlistDictionary request;
        std::string error;
    };
    const std::vector<Refusal> refusals{
        {{{"Command", "Install"}, {"PackagePath", "PublicStaging/broken.ipa"}}, "PackageInspectionFailed"},
        {{{"Command", "Install"}, {"PackagePath", "PublicStaging/missing.ipa"}}, "PackageInspectionFailed"},
        {{{"Command", "Install"}, {"PackagePath", "../home/apps.plist"}}, "PackageInspectionFailed"},
        {{{"Command", "Install"}, {"PackagePath", "../Outside.ipa"}}, "PackageInspectionFailed"},
        {{{"Command", "Install"}, {"PackagePath", "/PublicStaging/../../Outside.ipa"}}, "PackageInspectionFailed"},
        {{{"Command", "Uninstall"}, {"ApplicationIdentifier", "com.apple.Preferences"}}, "UninstallProhibited"},
        {{{"Command", "Uninstall"}}, "MissingApplicationIdentifier"},
        {{{"Command", "Archive"}, {"ApplicationIdentifier", demoBundle}}, "UnknownCommand"},
    };
    for (const auto& refusal : refusals) {
        const auto answers = answersUntilDone(*proxy, refusal.request);
        ASSERT_EQ(answers.size(), 1u) << PropertyList(refusal.request).xml();
        EXPECT_EQ(textOf(answers[0], "Error"), refusal.error) << PropertyList(refusal.request).xml();
    }
    EXPECT_TRUE(installedApps(phone).count("com.apple.Preferences"));

    // Uninstalling takes the app away; one that isn't there is passed over.
    for (const std::string& bundle : {demoBundle, std::string("com.example.never")}) {
        const auto removed = answersUntilDone(*proxy, {{"Command", "Uninstall"}, {"ApplicationIdentifier", bundle}});
        ASSERT_FALSE(removed.empty());
        EXPECT_EQ(textOf(removed.back(), "Status"), "Complete") << PropertyList(removed.back()).xml();
    }
    EXPECT_FALSE(installedApps(phone).count(demoBundle));
    EXPECT_TRUE(installedApps(phone).count("com.example.sample"));
}

TEST(PeerClients, TheImageMounterAnswersWhatClientsAsk) {
    VirtualIPhone phone;
    PeerSession session(phone);
    auto mounter = session.start("com.apple.mobile.mobile_image_mounter");
    ASSERT_TRUE(mounter);
    const auto lookup = [&](const std::string& type) {
        const auto answer = mounter->exchange({{"Command", "LookupImage"}, {"ImageType", type}});
        const auto* signatures = answer.find("ImageSignature");
        EXPECT_TRUE(signatures && signatures->array()) << PropertyList(answer).xml();
        return signatures && signatures->array() ? signatures->array()->size() : 99;
    };
    EXPECT_EQ(lookup("Personalized"), 1u);
    EXPECT_EQ(lookup("Developer"), 0u);
    const auto identifiers = mounter->exchange(
        {{"Command", "QueryPersonalizationIdentifiers"}, {"PersonalizedImageType", "DeveloperDiskImage"}});
    const auto* found = identifiers.find("PersonalizationIdentifiers");
    ASSERT_TRUE(found && found->dictionary()) << PropertyList(identifiers).xml();
    for (const char* key : {"BoardId", "ChipID", "SecurityDomain"})
        EXPECT_TRUE(found->dictionary()->find(key) && found->dictionary()->find(key)->integer()) << key;
    const auto nonce = mounter->exchange(
        {{"Command", "QueryNonce"}, {"HostProcessName", "CoreDeviceService"}, {"PersonalizedImageType", "DeveloperDiskImage"}});
    const auto* bytes = nonce.find("PersonalizationNonce");
    ASSERT_TRUE(bytes && bytes->data()) << PropertyList(nonce).xml();
    EXPECT_FALSE(bytes->data()->empty());
    EXPECT_EQ(textOf(mounter->exchange({{"Command", "MountImage"}}), "Error"), "UnknownCommand");
    const auto goodbye = mounter->exchange({{"Command", "Hangup"}});
    EXPECT_EQ(*goodbye.find("Goodbye"), PropertyList(true));
    EXPECT_FALSE(mounter->read());
}

// The next framed property list a service sends, whatever its kind (some
// answers are arrays); nothing when the device closed first.
std::optional<PropertyList> framedAnswer(HostConnection& service) {
    const auto length = service.readBytes(4);
    if (length.size() != 4) return std::nullopt;
    std::size_t size = 0;
    for (const char byte : length) size = size << 8 | static_cast<unsigned char>(byte);
    const auto body = service.readBytes(size);
    if (body.size() != size) return std::nullopt;
    return PropertyList::read(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// What the lockdown services answer the requests established tools send,
// as a device answers them.
TEST(PeerClients, TheServicesToolsReadAnswerAsADevice) {
    VirtualIPhone phone;
    PeerSession session(phone);
    const struct {
        const char* service;
        PlistDictionary request;
        const char* path;
        std::string expected;
    } cases[] = {
        {"com.apple.mobile.diagnostics_relay",
         {{"Request", "MobileGestalt"}, {"MobileGestaltKeys", PropertyList::Array{"ProductType"}}},
         "Diagnostics/MobileGestalt/Status", "MobileGestaltDeprecated"},
        {"com.apple.mobile.diagnostics_relay",
         {{"Request", "MobileGestalt"}, {"MobileGestaltKeys", PropertyList::Array{"ProductType"}}},
         "Diagnostics/MobileGestalt/ProductType", "(missing)"},
        {"com.apple.mobile.diagnostics_relay", {{"Request", "IORegistry"}}, "Status", "Success"},
        {"com.apple.mobile.diagnostics_relay", {{"Request", "IORegistry"}}, "Diagnostics/IORegistry/IORegistryEntryName",
         "Root"},
        {"com.apple.mobile.diagnostics_relay", {{"Request", "IORegistry"}, {"CurrentPlane", "IODeviceTree"}},
         "Diagnostics/IORegistry/IORegistryEntryChildren/0/CurrentCapacity", "76"},
        {"com.apple.springboardservices", {{"command", "getIconState"}, {"formatVersion", "2"}}, "0", "(0 entries)"},
        {"com.apple.springboardservices", {{"command", "getIconState"}}, "1/0/bundleIdentifier",
         "com.vantorel.tolvane.testapp"},
        {"com.apple.springboardservices", {{"command", "getInterfaceOrientation"}}, "interfaceOrientation", "1"},
        {"com.apple.mobile.mobile_image_mounter", {{"Command", "CopyDevices"}}, "Status", "Complete"},
        {"com.apple.mobile.mobile_image_mounter", {{"Command", "CopyDevices"}}, "EntryList/0/DiskImageType",
         "Personalized"},
        {"com.apple.mobile.mobile_image_mounter", {{"Command", "CopyDevices"}}, "EntryList/0/IsMounted", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + PropertyList(c.request).xml());
        auto service = session.start(c.service);
        ASSERT_TRUE(service);
        service->send(c.request);
        const auto answer = framedAnswer(*service);
        ASSERT_TRUE(answer);
        EXPECT_EQ(plistWordAt(*answer, c.path), c.expected) << answer->xml();
    }

    // The crash mover's word is "ping" and its NUL, and then it closes once
    // the host has.
    auto mover = session.start("com.apple.crashreportmover");
    ASSERT_TRUE(mover);
    ::shutdown(mover->fd(), SHUT_WR);
    EXPECT_EQ(mover->readBytes(6), std::string("ping\0", 5));
}

// An app installed through the installation proxy, and the one the phone
// comes with, have containers house_arrest vends, which go-ios copies files
// into and out of, and icons on the home screen; an app nothing installed
// has none.
TEST(PeerClients, GoIosCopiesFilesIntoTheContainersOfInstalledApps) {
    VirtualIPhone phone;
    TempDir work;
    writeDemoIpa(work / "Demo.ipa");
    ASSERT_TRUE(runGoIos(phone, {"install", "--path=" + (work / "Demo.ipa").string()}).succeeded());
    std::ofstream(work / "note.txt") << "a note for the app";
    for (const std::string& bundle : {demoBundle, std::string("com.example.sample")}) {
        SCOPED_TRACE(bundle);
        const auto push = runGoIos(phone, {"fsync", "--app=" + bundle, "push", "--srcPath=" + (work / "note.txt").string(),
                                           "--dstPath=/Documents/note.txt"});
        ASSERT_TRUE(push.succeeded()) << push;
        EXPECT_EQ(fileText(phone.home() / "containers" / bundle / "Documents/note.txt"), "a note for the app");
        const auto pulled = work / bundle;
        fs::create_directories(pulled);
        const auto pull =
            runGoIos(phone, {"fsync", "--app=" + bundle, "pull", "--srcPath=/Documents/note.txt", "--dstPath=" + pulled.string()});
        ASSERT_TRUE(pull.succeeded()) << pull;
        EXPECT_EQ(fileText(pulled / "note.txt"), "a note for the app");
    }
    const auto absent = runGoIos(phone, {"fsync", "--app=com.example.absent", "tree", "--path=/"});
    EXPECT_FALSE(absent.succeeded()) << absent;

    PeerSession session(phone);
    auto board = session.start("com.apple.springboardservices");
    ASSERT_TRUE(board);
    board->send({{"command", "getIconState"}});
    const auto icons = framedAnswer(*board);
    ASSERT_TRUE(icons);
    std::set<std::string> shown;
    for (std::size_t i = 0; plistWordAt(*icons, "1/" + std::to_string(i)) != "(missing)"; ++i)
        shown.insert(plistWordAt(*icons, "1/" + std::to_string(i) + "/bundleIdentifier"));
    EXPECT_TRUE(shown.count(demoBundle)) << icons->xml();
    EXPECT_TRUE(shown.count("com.example.sample")) << icons->xml();
    EXPECT_TRUE(shown.count("com.vantorel.tolvane.testapp")) << icons->xml();
}

// A notification posted on the device, by a host's tool or another
// connection, reaches each connection observing it; the heartbeat asks at
// once and hears the answer.
TEST(PeerClients, NotificationsReachTheirObserversAndTheHeartbeatAsks) {
    VirtualIPhone phone;
    PeerSession session(phone);
    auto observer = session.start("com.apple.mobile.notification_proxy");
    ASSERT_TRUE(observer);
    // The observer's own post comes back once its requests before it are taken.
    for (const char* name : {"com.example.tool-posted", "com.example.ready"})
        observer->send({{"Command", "ObserveNotification"}, {"Name", name}});
    observer->send({{"Command", "PostNotification"}, {"Name", "com.example.ready"}});
    const auto ready = observer->read();
    ASSERT_TRUE(ready);
    EXPECT_EQ(textOf(*ready, "Command"), "RelayNotification");
    EXPECT_EQ(textOf(*ready, "Name"), "com.example.ready");

    const auto posted = runLibimobiledevice(phone, "idevicenotificationproxy", {"post", "com.example.unobserved"});
    ASSERT_TRUE(posted.succeeded()) << posted;
    const auto tool = runLibimobiledevice(phone, "idevicenotificationproxy", {"post", "com.example.tool-posted"});
    ASSERT_TRUE(tool.succeeded()) << tool;
    const auto relayed = observer->read();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(textOf(*relayed, "Name"), "com.example.tool-posted") << PropertyList(*relayed).xml();

    observer->send({{"Command", "Shutdown"}});
    const auto death = observer->read();
    ASSERT_TRUE(death);
    EXPECT_EQ(textOf(*death, "Command"), "ProxyDeath");
    EXPECT_FALSE(observer->read());

    auto heartbeat = session.start("com.apple.mobile.heartbeat");
    ASSERT_TRUE(heartbeat);
    const auto marco = heartbeat->read();
    ASSERT_TRUE(marco);
    EXPECT_EQ(textOf(*marco, "Command"), "Marco");
    const auto* interval = marco->find("Interval");
    EXPECT_TRUE(interval && interval->int64() && *interval->int64() > 0) << PropertyList(*marco).xml();
    heartbeat->send({{"Command", "Polo"}});
}

// The untrusting host's twin of the notification proxy, started with no
// session: what its observer is told of comes from the trusted tool too.
TEST(PeerClients, TheInsecureNotificationProxyServesAHostWithoutASession) {
    VirtualIPhone phone;
    HostConnection lockdown(phone.socketPath(), peerLockdownPort);
    const auto started =
        lockdown.exchange({{"Request", "StartService"}, {"Service", "com.apple.mobile.insecure_notification_proxy"}});
    const auto* port = started.find("Port");
    ASSERT_TRUE(port && port->int64()) << PropertyList(started).xml();
    EXPECT_EQ(started.find("EnableServiceSSL"), nullptr) << PropertyList(started).xml();
    HostConnection observer(phone.socketPath(), std::uint16_t(*port->int64()));
    observer.send({{"Command", "ObserveNotification"}, {"Name", "com.example.tool-posted"}});
    observer.send({{"Command", "PostNotification"}, {"Name", "com.example.unobserved"}});
    const auto tool = runLibimobiledevice(phone, "idevicenotificationproxy", {"post", "com.example.tool-posted"});
    ASSERT_TRUE(tool.succeeded()) << tool;
    const auto relayed = observer.read();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(textOf(*relayed, "Command"), "RelayNotification");
    EXPECT_EQ(textOf(*relayed, "Name"), "com.example.tool-posted") << PropertyList(*relayed).xml();
}

// A provisioning profile as a developer account issues one: CMS signed data
// (DER) whose content is the profile's property list.
std::string signedProfile(const std::string& uuid, const std::string& name) {
    const auto content = PropertyList(PlistDictionary{{"UUID", uuid},
                                                      {"Name", name},
                                                      {"AppIDName", "Demo"},
                                                      {"TeamIdentifier", PropertyList::Array{"ABCDE12345"}},
                                                      {"ProvisionsAllDevices", true}})
                             .xml();
    const auto& signer = TestPki::shared().host;
    BIO* keyText = BIO_new_mem_buf(signer.keyPem.data(), static_cast<int>(signer.keyPem.size()));
    BIO* certificateText = BIO_new_mem_buf(signer.certificatePem.data(), static_cast<int>(signer.certificatePem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    X509* certificate = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms = CMS_sign(certificate, key, nullptr, in, CMS_BINARY);
    BIO* out = BIO_new(BIO_s_mem());
    std::string der;
    if (cms && i2d_CMS_bio(out, cms) == 1) {
        char* bytes = nullptr;
        const long size = BIO_get_mem_data(out, &bytes);
        der.assign(bytes, static_cast<std::size_t>(size));
    }
    CMS_ContentInfo_free(cms);
    BIO_free(out);
    BIO_free(in);
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateText);
    BIO_free(keyText);
    EXPECT_FALSE(der.empty());
    return der;
}

// ideviceprovision over misagent: a device with no profiles lists none; one
// installed is listed and copied back as it was, installed again it is still
// one, removed it is gone; what isn't a signed profile is refused.
TEST(PeerClients, IdeviceprovisionInstallsListsCopiesAndRemovesProfiles) {
    VirtualIPhone phone;
    TempDir work;
    const std::string uuid = "6F1B2A3C-4D5E-4F60-8172-93A4B5C6D7E8";
    const auto profile = work / "Demo.mobileprovision";
    std::ofstream(profile, std::ios::binary) << signedProfile(uuid, "Demo Development");
    const auto dumped = runLibimobiledevice(phone, "ideviceprovision", {"dump", profile.string()});
    ASSERT_TRUE(dumped.succeeded()) << "the tool reads the profile made here: " << dumped;

    auto listed = [&] {
        const auto list = runLibimobiledevice(phone, "ideviceprovision", {"list"});
        EXPECT_TRUE(list.succeeded()) << list;
        return list.output;
    };
    EXPECT_NE(listed().find("0 provisioning profiles"), std::string::npos);
    for (int time = 0; time < 2; ++time) {
        const auto installed = runLibimobiledevice(phone, "ideviceprovision", {"install", profile.string()});
        ASSERT_TRUE(installed.succeeded()) << installed;
        EXPECT_EQ(installed.errors.find("Could not"), std::string::npos) << installed;
    }
    const auto list = listed();
    EXPECT_NE(list.find("1 provisioning profile"), std::string::npos) << list;
    EXPECT_NE(list.find(uuid + " - Demo Development"), std::string::npos) << list;

    const auto copies = work / "copies";
    fs::create_directories(copies);
    const auto copied = runLibimobiledevice(phone, "ideviceprovision", {"copy", copies.string()});
    ASSERT_TRUE(copied.succeeded()) << copied;
    EXPECT_EQ(fileText(copies / (uuid + ".mobileprovision")), fileText(profile));

    const auto removed = runLibimobiledevice(phone, "ideviceprovision", {"remove", uuid});
    ASSERT_TRUE(removed.succeeded()) << removed;
    EXPECT_NE(listed().find("0 provisioning profiles"), std::string::npos);

    const auto plain = work / "plain.mobileprovision";
    std::ofstream(plain) << PropertyList(PlistDictionary{{"UUID", uuid}}).xml();
    const auto refused = runLibimobiledevice(phone, "ideviceprovision", {"install", plain.string()});
    // The tool tells of the device's refusal, though it still exits 0.
    EXPECT_NE(refused.errors.find("Could not install"), std::string::npos) << refused;
    EXPECT_NE(listed().find("0 provisioning profiles"), std::string::npos);
}

std::uint64_t littleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The trace relay's process list and live log, read as tools read them:
// the list behind one byte; the log's answer behind the size of its length
// and its length, then records of fixed fields and NUL-ended texts.
TEST(PeerClients, TheTraceRelayListsProcessesAndStreamsTheLog) {
    VirtualIPhone phone;
    PeerSession session(phone);
    auto list = session.start("com.apple.os_trace_relay");
    ASSERT_TRUE(list);
    list->send({{"Request", "PidList"}});
    EXPECT_EQ(list->readBytes(1).size(), 1u);
    const auto pids = list->read();
    ASSERT_TRUE(pids);
    EXPECT_EQ(textOf(*pids, "Status"), "RequestSuccessful");
    EXPECT_EQ(plistWordAt(PropertyList(*pids), "Payload/1/ProcessName"), "launchd") << PropertyList(*pids).xml();

    std::uint64_t springBoard = 0;
    for (const auto& process : nlohmann::json::parse(phone.control("processes").substr(3)))
        if (process.at("name") == "SpringBoard") springBoard = process.at("pid").get<std::uint64_t>();
    ASSERT_NE(springBoard, 0u);

    // A record as tools take it apart: "pid level image file message subsystem".
    const auto nextRecord = [](HostConnection& relay) -> std::string {
        if (relay.readBytes(1) != std::string(1, '\x02')) return "(no record)";
        const auto length = littleEndian(relay.readBytes(4), 0, 4);
        const auto body = relay.readBytes(length);
        if (body.size() != length || length < 129) return "(cut)";
        const auto imageSize = littleEndian(body, 107, 2), messageSize = littleEndian(body, 109, 2);
        const auto subsystemSize = littleEndian(body, 117, 4);
        // The sender's path comes right after the fixed fields, at 129.
        const auto file = body.substr(129, body.find('\0', 129) - 129);
        auto at = 129 + file.size() + 1;
        const auto text = [&](std::uint64_t size) {
            const auto piece = size ? body.substr(at, size - 1) : std::string();
            at += size;
            return piece;
        };
        const auto image = text(imageSize);
        const auto message = text(messageSize);
        const auto subsystem = text(subsystemSize);
        return fmt::format("{} {} {} {} {} {}", littleEndian(body, 9, 4), littleEndian(body, 68, 1), image, file, message,
                           subsystem.empty() ? "-" : subsystem);
    };
    const auto startActivity = [&](std::int64_t pid) {
        auto relay = session.start("com.apple.os_trace_relay");
        if (!relay) return relay;
        relay->send({{"Request", "StartActivity"}, {"MessageFilter", 65535}, {"Pid", pid}, {"StreamFlags", 60}});
        const auto lengthSize = littleEndian(relay->readBytes(4), 0, 4);
        const auto length = littleEndian(relay->readBytes(lengthSize), 0, lengthSize);
        const auto answer = relay->readBytes(length);
        const auto status = PropertyList::read(std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
        EXPECT_EQ(plistWordAt(status, "Status"), "RequestSuccessful");
        return relay;
    };
    auto everything = startActivity(-1);
    auto springBoardOnly = startActivity(static_cast<std::int64_t>(springBoard));
    ASSERT_TRUE(everything && springBoardOnly);
    const auto board = std::to_string(springBoard);
    ASSERT_EQ(phone.control("log Jan  1 12:00:00 Virtual-iPhone backboardd[4321] <Error>: a touch was lost"), "ok");
    ASSERT_EQ(phone.control("log Jan  1 12:00:01 Virtual-iPhone SpringBoard(FrontBoard)[" + board +
                            "] <Notice>: the home screen shows"),
              "ok");
    ASSERT_EQ(phone.control("log a line of no known form"), "ok");
    const std::string springBoardRecord =
        board + " 0 SpringBoard /System/Library/CoreServices/SpringBoard.app/SpringBoard the home screen shows FrontBoard";
    EXPECT_EQ(nextRecord(*everything), "4321 16 backboardd backboardd a touch was lost -");
    EXPECT_EQ(nextRecord(*everything), springBoardRecord);
    EXPECT_EQ(nextRecord(*everything), "0 0 kernel kernel a line of no known form -");
    EXPECT_EQ(nextRecord(*springBoardOnly), springBoardRecord);
}

TEST(PeerClients, TheWebInspectorReadsXmlPropertyListsAsWellAsBinaryOnes) {
    VirtualIPhone phone;
    PeerSession session(phone);
    auto inspector = session.start("com.apple.webinspector");
    ASSERT_TRUE(inspector);
    const auto frame = [](const std::string& body) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char((body.size() >> (24 - 8 * i)) & 0xFF);
        return out + body;
    };
    const auto message = PropertyList(PlistDictionary{
        {"__selector", "_rpc_reportIdentifier:"},
        {"__argument", PlistDictionary{{"WIRConnectionIdentifierKey", "5C3A0F52-0D3B-4A4B-9A53-8A1E3D2C6B10"}}}});
    const auto readMessage = [&]() -> PlistDictionary {
        const auto length = inspector->readBytes(4);
        if (length.size() < 4) return {};
        const std::size_t size = std::size_t(std::uint8_t(length[0])) << 24 | std::size_t(std::uint8_t(length[1])) << 16 |
                                 std::size_t(std::uint8_t(length[2])) << 8 | std::uint8_t(length[3]);
        const auto body = inspector->readBytes(size);
        const auto plist = PropertyList::read(body);
        return plist.dictionary() ? *plist.dictionary() : PlistDictionary{};
    };
    inspector->sendBytes(frame(message.xml()));
    EXPECT_EQ(textOf(readMessage(), "__selector"), "_rpc_reportCurrentState:");
    const auto applications = readMessage();
    EXPECT_EQ(textOf(applications, "__selector"), "_rpc_reportConnectedApplicationList:");
    // Each application says whether it is ready and can be automated, which clients read of every one.
    const auto* argument = applications.find("__argument");
    const auto* byId = argument && argument->dictionary() ? argument->dictionary()->find("WIRApplicationDictionaryKey")
                                                          : nullptr;
    const auto* list = byId ? byId->dictionary() : nullptr;
    ASSERT_TRUE(list && !list->empty()) << PropertyList(applications).xml();
    for (const auto& [id, app] : *list) {
        EXPECT_EQ(plistWordAt(app, "WIRIsApplicationReadyKey"), "true") << id;
        EXPECT_EQ(plistWordAt(app, "WIRAutomationAvailabilityKey"), "WIRAutomationAvailabilityNotAvailable") << id;
    }
    // The same connection goes on to take binary ones.
    const auto binary = message.binary();
    inspector->sendBytes(frame(std::string(binary.begin(), binary.end())));
    EXPECT_EQ(textOf(readMessage(), "__selector"), "_rpc_reportCurrentState:");

    // go-ios, which sends binary ones, lists Safari's page.
    const auto pages = runGoIos(phone, {"webinspector", "list", "--timeout=5"});
    ASSERT_TRUE(pages.succeeded()) << pages;
    std::vector<std::string> titles;
    for (const auto& page : nlohmann::json::parse(pages.output))
        if (page["application"].value("bundleId", "") == "com.apple.mobilesafari")
            titles.push_back(page["page"].value("title", ""));
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Sheet Demo"), titles.end()) << pages;
}

}  // namespace
}  // namespace tolvane::testing
