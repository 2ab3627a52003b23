#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "DiskImageBundle.h"
#include "FakeSigningServer.h"
#include "LoopbackTunnelServices.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedCryptexd.h"
#include "TestSupport.h"
#include "appledevice/CryptexdService.h"
#include "protocols/cryptexd/Cryptex1Assets.h"
#include "protocols/cryptexd/Cryptexd.h"
#include "protocols/cryptexd/Tss.h"
#include "protocols/quellink/Log.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink::cryptexd {
namespace {

using assets::Cryptex1Assets;
using testing::FakeSigningServer;
using xpc::XPCDictionary;
using xpc::XPCObject;

namespace diskimage = testing::diskimage;

PropertyList::Data bytes(const std::string& text) { return PropertyList::Data(text.begin(), text.end()); }

class SigningEndpoint {
public:
    explicit SigningEndpoint(const std::string& url) { tss::setSigningEndpoint(url); }
    ~SigningEndpoint() { tss::setSigningEndpoint(std::nullopt); }
};

TEST(CryptexdReply, ErrorsAreReadFromTheReplyBeforeItsArguments) {
    const PlistDictionary argv{{"k", PropertyList("v")}};
    auto cferr = [](std::optional<PropertyList> domain, PropertyList code, bool described) {
        PlistDictionary error;
        if (domain) error.set("cferr_domain", *domain);
        error.set("cferr_code", code);
        if (described)
            error.set("cferr_userinfo",
                      PropertyList(PlistDictionary{{"NSLocalizedDescription", PropertyList("The image is damaged.")}}));
        return PropertyList(PlistDictionary{{"cferr", PropertyList(error)}, {"argv", PropertyList(PlistDictionary{})}});
    };
    struct Case {
        PropertyList reply;
        std::string failure;  // empty: the reply's argv comes back
    };
    const Case cases[] = {
        {PropertyList(PlistDictionary{{"error", PropertyList(std::int64_t{2})}}),
         "cryptexd routine `install` failed: ENOENT (2)"},
        {PropertyList(PlistDictionary{{"error", PropertyList(std::int64_t{500})}}),
         "cryptexd routine `install` failed: errno 500"},
        {PropertyList(PlistDictionary{{"error", PropertyList(std::int64_t{0})}, {"argv", PropertyList(argv)}}), ""},
        {PropertyList(PlistDictionary{{"error", PropertyList("2")}, {"argv", PropertyList(argv)}}), ""},
        {cferr(PropertyList("com.apple.security.cryptex"), PropertyList(std::int64_t{16}), true),
         "cryptexd routine `install` failed: The image is damaged. (com.apple.security.cryptex: 16)"},
        {cferr(std::nullopt, PropertyList("16"), true), "cryptexd routine `install` failed: The image is damaged. (?: 0)"},
        {PropertyList(PropertyList::Array{}), "cryptexd reply missing required field `(root)`"},
    };
    for (const auto& c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(unwrapReply("install", c.reply), PropertyList(argv));
            continue;
        }
        auto error = testing::quellinkFailure([&] { unwrapReply("install", c.reply); });
        EXPECT_EQ(error.kind(), QuellinkError::Kind::Cryptexd);
        EXPECT_EQ(std::string(error.what()), c.failure);
    }
    // Without a description the whole error object stands in for one.
    auto undescribed = testing::quellinkFailure(
        [&] { unwrapReply("get-nonce", cferr(PropertyList("D"), PropertyList(std::int64_t{3}), false)); });
    EXPECT_NE(std::string(undescribed.what()).find("cferr_domain"), std::string::npos) << undescribed.what();
    EXPECT_NE(std::string(undescribed.what()).find("(D: 3)"), std::string::npos) << undescribed.what();
    EXPECT_EQ(undescribed.debugText().rfind("Cryptexd(RoutineFailed { routine: \"get-nonce\", detail: ", 0), 0u)
        << undescribed.debugText();
    EXPECT_FALSE(unwrapReply("x", PropertyList(PlistDictionary{})));
}

TEST(CryptexdReply, TheNonceIsCutFromItsStructureByItsTrailingLength) {
    struct Case {
        std::vector<std::uint8_t> structure;
        std::vector<std::uint8_t> nonce;
        std::string failure;
    };
    const Case cases[] = {
        {{1, 0, 0xAA, 0xBB, 2, 0, 0, 0}, {0xAA, 0xBB}, ""},
        {{1, 0, 4, 0, 0, 0}, {4, 0, 0, 0}, ""},  // the nonce may overlap its length
        {{1, 0, 0, 0, 0}, {}, "cryptexd returned a malformed 5-byte nonce structure"},
        {{1, 0, 1, 2, 3, 4, 9, 0, 0, 0}, {}, "cryptexd returned a malformed 10-byte nonce structure"},
        {{1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {}, "cryptexd returned a malformed 6-byte nonce structure"},
    };
    for (const auto& c : cases) {
        if (c.failure.empty()) {
            EXPECT_EQ(unwrapNonce(c.structure), c.nonce);
            continue;
        }
        EXPECT_EQ(std::string(testing::quellinkFailure([&] { unwrapNonce(c.structure); }).what()), c.failure);
    }
    EXPECT_EQ(NonceDomain::handle(3).toArgv(), (XPCDictionary{{"nonce-domain-handle", XPCObject(std::uint64_t{3})}}));
    EXPECT_EQ(NonceDomain::domain(4).toArgv(), (XPCDictionary{{"nonce-domain", XPCObject(std::uint64_t{4})}}));
}

TEST(CryptexdBundle, TheBundleIsReadWithItsFourPayloadsAndItsProperties) {
    testing::TempDir folder;
    diskimage::writeBundle(folder.path());
    Cryptex1Assets assets = Cryptex1Assets::load(folder.path().string());
    EXPECT_EQ(assets.image, bytes(diskimage::imageBytes));
    EXPECT_EQ(assets.trustcache, bytes(diskimage::trustCacheBytes));
    EXPECT_EQ(assets.info, bytes(diskimage::infoPlist("27.0.1")));
    EXPECT_EQ(assets.volumehash, bytes(diskimage::volumeHashBytes));
    EXPECT_EQ(assets.identity, diskimage::cryptexIdentity());
    EXPECT_EQ(assets.nonceDomain(), 3u);
    EXPECT_EQ(assets.cryptex1Properties(), (XPCDictionary{
                                               {"Cryptex1,UseProductClass", XPCObject(true)},
                                               {"MountedCryptex", XPCObject(false)},
                                               {"Cryptex1,SubType", XPCObject(std::uint64_t{1})},
                                               {"Cryptex1,NonceDomain", XPCObject(std::uint64_t{3})},
                                               {"Cryptex1,Version", XPCObject("27.0.1")},
                                               {"Cryptex1,PreauthVersion", XPCObject("1")},
                                           }));

    CryptexInstallRequest request = CryptexInstallRequest::of(assets, bytes("ticket!"));
    XPCDictionary argv = request.installArguments();
    std::vector<std::string> keys;
    for (const auto& [key, value] : argv) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"auth", "client-version", "cryptex1-properties", "image-type-index",
                                              "nonce-persistence", "persistence", "image", "trustcache", "im4m", "info",
                                              "volumehash"}));
    EXPECT_EQ(*argv.find("auth"), XPCObject(std::uint64_t{0}));
    EXPECT_EQ(*argv.find("client-version"), XPCObject(std::uint64_t{3}));
    EXPECT_EQ(*argv.find("image-type-index"), XPCObject(std::int64_t{10}));
    EXPECT_EQ(*argv.find("nonce-persistence"), XPCObject(std::uint64_t{1}));
    EXPECT_EQ(*argv.find("persistence"), XPCObject(std::uint64_t{2}));
    EXPECT_EQ(*argv.find("im4m"),
              XPCObject(xpc::XPCFileTransfer(3, XPCObject(XPCDictionary{{"s", XPCObject(std::uint64_t{7})}}))));
    EXPECT_EQ(*argv.find("volumehash"),
              XPCObject(xpc::XPCFileTransfer(
                  5, XPCObject(XPCDictionary{{"s", XPCObject(std::uint64_t{diskimage::volumeHashBytes.size()})}}))));
}

TEST(CryptexdBundle, AnUnusableBundleSaysWhatItLacks) {
    auto without = [](PlistDictionary dictionary, const std::string& key) {
        PlistDictionary out;
        for (const auto& [k, v] : dictionary)
            if (k != key) out.set(k, v);
        return out;
    };
    PlistDictionary noVolumePath = diskimage::cryptexIdentity();
    PlistDictionary manifest = *noVolumePath.find("Manifest")->dictionary();
    manifest.set("Cryptex1,GenericVolume", PropertyList(PlistDictionary{{"Digest", PropertyList(bytes("d"))}}));
    noVolumePath.set("Manifest", PropertyList(manifest));
    PlistDictionary negativeSubType = diskimage::cryptexIdentity();
    negativeSubType.set("Cryptex1,SubType", PropertyList(std::int64_t{-1}));

    struct Case {
        std::string what;
        std::function<void(const std::filesystem::path&)> write;
        std::function<void(const Cryptex1Assets&)> use;  // after loading, when it loads
        std::string failure;
    };
    const std::string prefix = "developer disk image bundle is unusable: ";
    const Case cases[] = {
        {"no manifest", [](const std::filesystem::path&) {}, {}, prefix + "cannot read "},
        {"a manifest that isn't a property list",
         [](const std::filesystem::path& f) { diskimage::writeFile(f / "BuildManifest.plist", "not a plist"); }, {},
         "io on plist"},
        {"no disk image identity",
         [](const std::filesystem::path& f) {
             diskimage::writeBundle(f, "1", PlistDictionary{{"BuildIdentities", PropertyList(PropertyList::Array{})}});
         },
         {}, "bad build manifest"},
        {"no path for the volume hash",
         [&](const std::filesystem::path& f) { diskimage::writeBundle(f, "1", diskimage::buildManifest(noVolumePath)); },
         {}, prefix + "build manifest has no path for Cryptex1,GenericVolume"},
        {"a payload file missing",
         [](const std::filesystem::path& f) {
             diskimage::writeBundle(f);
             std::filesystem::remove(f / "payloads/image.trustcache");
         },
         {}, prefix + "cannot read "},
        {"no version",
         [&](const std::filesystem::path& f) {
             diskimage::writeBundle(f, "1", diskimage::buildManifest(without(diskimage::cryptexIdentity(), "Cryptex1,Version")));
         },
         [](const Cryptex1Assets& a) { a.cryptex1Properties(); }, prefix + "build identity has no Cryptex1,Version"},
        {"a negative subtype",
         [&](const std::filesystem::path& f) { diskimage::writeBundle(f, "1", diskimage::buildManifest(negativeSubType)); },
         [](const Cryptex1Assets& a) { a.cryptex1Properties(); },
         prefix + "build identity has no unsigned Cryptex1,SubType"},
        {"no nonce domain",
         [&](const std::filesystem::path& f) {
             diskimage::writeBundle(f, "1",
                                    diskimage::buildManifest(without(diskimage::cryptexIdentity(), "Cryptex1,NonceDomain")));
         },
         [](const Cryptex1Assets& a) { a.nonceDomain(); }, prefix + "build identity has no Cryptex1,NonceDomain"},
    };
    for (const auto& c : cases) {
        testing::TempDir folder;
        c.write(folder.path());
        auto error = testing::quellinkFailure([&] {
            Cryptex1Assets assets = Cryptex1Assets::load(folder.path().string());
            if (c.use) c.use(assets);
        });
        EXPECT_EQ(std::string(error.what()).rfind(c.failure, 0), 0u) << c.what << ": " << error.what();
    }
}

// A device, its RSD handshake, and a way to its ports.
struct Reached {
    explicit Reached(std::vector<appledevice::TunnelService> services, bool developerImage = false)
        : device(std::move(services), developerImage) {
        rsd = testing::runAwaitable([this]() -> Awaitable<rsd::RsdHandshake> {
            co_return co_await rsd::RsdHandshake::create(co_await provider.connectToServicePort(device.rsdPort()));
        }());
    }
    testing::LoopbackTunnelServices device;
    testing::LoopbackProvider provider;
    rsd::RsdHandshake rsd;
};

using testing::answerWithArgv;
using testing::installedList;

PropertyList entry(const std::string& identifier, std::optional<std::string> version) {
    return testing::installedEntry(identifier, std::move(version));
}

TEST(CryptexdInstall, TheVirtualIPhoneMountsAnImageItsSigningServerTicketed) {
    testing::TempDir folder;
    diskimage::writeBundle(folder.path(), "27.0.3");
    Reached reached({appledevice::CryptexdService::tunnelService()});
    ASSERT_TRUE(reached.rsd.services.contains(std::string(CryptexdClient::rsdName)));
    EXPECT_FALSE(testing::runAwaitable(installedDdi(reached.rsd, reached.provider)));

    FakeSigningServer server;
    SigningEndpoint endpoint(server.url());
    server.makeTickets([](const PlistDictionary& request) {
        return appledevice::CryptexdService::ticketFor(*request.find("Cryptex1,Nonce")->data(),
                                                       *request.find("Cryptex1,UDID")->data());
    });
    Cryptex1Assets assets = Cryptex1Assets::load(folder.path().string());
    log::LogCapture log;
    InstalledCryptex installed = testing::runAwaitable(installDdi(reached.rsd, reached.provider, assets));
    EXPECT_EQ(installed, (InstalledCryptex{std::string(ddiIdentifier), "27.0.3"}));
    EXPECT_TRUE(reached.device.state().developerImageMounted());

    // The signing server was asked for this device, its nonce and the
    // bundle's digests.
    ASSERT_EQ(server.requests().size(), 1u);
    PlistDictionary asked = *PropertyList::read(server.requests().front().body).dictionary();
    EXPECT_EQ(asked.find("Cryptex1,Nonce")->data()->size(), 32u);
    std::vector<std::uint8_t> udid = {0, 0, 0, 0, 0, 0, 0x81, 0x40};
    for (int shift = 56; shift >= 0; shift -= 8)
        udid.push_back(static_cast<std::uint8_t>(reached.device.state().identity().uniqueChipID >> shift));
    EXPECT_EQ(*asked.find("Cryptex1,UDID")->data(), udid);
    EXPECT_EQ(*asked.find("Cryptex1,GenericDmg"), PropertyList(PlistDictionary{{"Digest", PropertyList(bytes("dmg digest"))}}));
    EXPECT_FALSE(asked.contains("Cryptex1,MetaData"));

    std::vector<std::string> pushed;
    for (const auto& line : log.texts(log::Level::debug))
        if (line.rfind("pushing cryptex ", 0) == 0) pushed.push_back(line);
    EXPECT_EQ(pushed, (std::vector<std::string>{
                          "pushing cryptex image payload (12 bytes)", "pushing cryptex trustcache payload (13 bytes)",
                          "pushing cryptex im4m payload (" + std::to_string(4 + 32 + 16) + " bytes)",
                          "pushing cryptex info payload (" + std::to_string(diskimage::infoPlist("27.0.3").size()) + " bytes)",
                          "pushing cryptex volumehash payload (13 bytes)"}));

    // And it comes off again.
    // (A client's connection belongs to the runtime that made it.)
    auto uninstall = [&]() -> Awaitable<void> {
        auto client = co_await reached.rsd.connect<CryptexdClient>(reached.provider);
        co_await std::move(client).uninstall(std::string(ddiIdentifier), "27.0.3");
    };
    testing::runAwaitable(uninstall());
    EXPECT_FALSE(reached.device.state().developerImageMounted());
    EXPECT_EQ(std::string(testing::awaitQuellinkFailure(uninstall()).what()),
              "cryptexd routine `uninstall` failed: ENOENT (2)");
}

TEST(CryptexdInstall, TheVirtualIPhoneRefusesATicketNotIssuedForIt) {
    testing::TempDir folder;
    diskimage::writeBundle(folder.path());
    Reached reached({appledevice::CryptexdService::tunnelService()});
    FakeSigningServer server;  // its tickets name no nonce
    SigningEndpoint endpoint(server.url());
    Cryptex1Assets assets = Cryptex1Assets::load(folder.path().string());
    auto error = testing::awaitQuellinkFailure(installDdi(reached.rsd, reached.provider, assets));
    EXPECT_EQ(std::string(error.what()),
              "cryptexd routine `install` failed: The cryptex's ticket isn't valid for this device. "
              "(com.apple.security.cryptex: 16)");
    EXPECT_FALSE(reached.device.state().developerImageMounted());
}

TEST(CryptexdInstall, ThePayloadsFollowTheInstallRequestOnStreamsOfTheirOwn) {
    auto script = std::make_shared<testing::ScriptedCryptexd>();
    script->answerAnInstall();
    Reached reached(script->services(script));
    testing::TempDir folder;
    diskimage::writeBundle(folder.path());
    FakeSigningServer server;
    SigningEndpoint endpoint(server.url());
    Cryptex1Assets assets = Cryptex1Assets::load(folder.path().string());
    EXPECT_EQ(testing::runAwaitable(installDdi(reached.rsd, reached.provider, assets)),
              (InstalledCryptex{std::string(ddiIdentifier), "27.0.1"}));

    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->routines,
              (std::vector<std::string>{"read-personalization-id", "get-nonce", "install", "copy-installed"}));
    PlistDictionary asked = *PropertyList::read(server.requests().front().body).dictionary();
    EXPECT_EQ(*asked.find("Cryptex1,Nonce"), PropertyList(PropertyList::Data{0xAB}));
    ASSERT_TRUE(script->installArguments);
    EXPECT_EQ(*script->installArguments->find("cryptex1-properties"), XPCObject(assets.cryptex1Properties()));
    ASSERT_EQ(script->files.size(), 5u);
    const std::vector<std::uint8_t> expected[] = {assets.image, assets.trustcache, bytes("ticket"), assets.info,
                                                  assets.volumehash};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(script->files[i].messageId, i + 1);
        EXPECT_EQ(script->files[i].bytes, expected[i]) << i;
        if (i > 0) {
            EXPECT_EQ(script->files[i].stream, script->files[i - 1].stream + 2);
        }
    }
}

TEST(CryptexdInstall, WhatTheDeviceOrTheSigningServerLacksEndsTheInstall) {
    const std::string successPrefix = "STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=";
    struct Case {
        std::string what;
        std::function<void(testing::ScriptedCryptexd&)> script;
        std::string signingBody;  // empty: the server's own ticket
        std::string failure;      // empty: installed; the im4m sent is "ticket" or "ap ticket"
        std::string ticket;
    };
    const Case cases[] = {
        {"no personalization identifiers",
         [](testing::ScriptedCryptexd& s) {
             // (An empty reply is no reply: the host waits for the next.)
             s.answers["read-personalization-id"] = PlistDictionary{{"error", PropertyList(std::int64_t{0})}};
         }, "",
         "cryptexd reply missing required field `argv`", ""},
        {"no nonce",
         [](testing::ScriptedCryptexd& s) { s.answers["get-nonce"] = answerWithArgv(PlistDictionary{}); }, "",
         "cryptexd reply missing required field `nonce`", ""},
        {"a signing answer that is no dictionary", {}, successPrefix + PropertyList(PropertyList::Array{}).xml(),
         "cryptexd reply missing required field `(TSS response)`", ""},
        {"a signing answer without a ticket", {},
         successPrefix + PropertyList(PlistDictionary{{"Other", PropertyList(true)}}).xml(),
         "cryptexd reply missing required field `Cryptex1,Ticket`", ""},
        {"only the application processor's ticket", {},
         successPrefix + PropertyList(PlistDictionary{{"ApImg4Ticket", PropertyList(bytes("ap ticket"))}}).xml(), "",
         "ap ticket"},
        {"both tickets", {},
         successPrefix + PropertyList(PlistDictionary{{"ApImg4Ticket", PropertyList(bytes("ap ticket"))},
                                                      {"Cryptex1,Ticket", PropertyList(bytes("ticket"))}})
                             .xml(),
         "", "ticket"},
        {"an install cryptexd doesn't list afterwards",
         [](testing::ScriptedCryptexd& s) {
             s.answers["copy-installed"] = installedList({entry("com.apple.other", "1"), PropertyList("junk")});
         },
         "", "image not mounted", ""},
        {"a refused install",
         [](testing::ScriptedCryptexd& s) { s.answers["install"] = PlistDictionary{{"error", PropertyList(std::int64_t{28})}}; },
         "", "cryptexd routine `install` failed: ENOSPC (28)", ""},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<testing::ScriptedCryptexd>();
        script->answerAnInstall();
        if (c.script) c.script(*script);
        Reached reached(script->services(script));
        testing::TempDir folder;
        diskimage::writeBundle(folder.path());
        FakeSigningServer server;
        SigningEndpoint endpoint(server.url());
        if (!c.signingBody.empty()) server.script({FakeSigningServer::answerWithBody(c.signingBody)});
        Cryptex1Assets assets = Cryptex1Assets::load(folder.path().string());
        if (c.failure.empty()) {
            testing::runAwaitable(installDdi(reached.rsd, reached.provider, assets));
            std::lock_guard lock(script->mutex);
            ASSERT_EQ(script->files.size(), 5u) << c.what;
            EXPECT_EQ(script->files[2].bytes, bytes(c.ticket)) << c.what;
            continue;
        }
        EXPECT_EQ(std::string(testing::awaitQuellinkFailure(installDdi(reached.rsd, reached.provider, assets)).what()),
                  c.failure)
            << c.what;
    }
}

TEST(CryptexdInstall, TheInstalledListKeepsOnlyWholeEntries) {
    auto script = std::make_shared<testing::ScriptedCryptexd>();
    script->answers["copy-installed"] =
        installedList({entry(std::string(ddiIdentifier), std::nullopt), PropertyList("junk"),
                       entry("com.apple.other", "9"), entry(std::string(ddiIdentifier), "27.0.2")});
    Reached reached(script->services(script));
    EXPECT_EQ(testing::runAwaitable(installedDdi(reached.rsd, reached.provider)),
              (InstalledCryptex{std::string(ddiIdentifier), "27.0.2"}));
    auto listed = [&]() -> Awaitable<std::vector<InstalledCryptex>> {
        auto client = co_await reached.rsd.connect<CryptexdClient>(reached.provider);
        co_return co_await std::move(client).copyInstalled();
    };
    EXPECT_EQ(testing::runAwaitable(listed()),
              (std::vector<InstalledCryptex>{{"com.apple.other", "9"}, {std::string(ddiIdentifier), "27.0.2"}}));

    {
        std::lock_guard lock(script->mutex);
        script->answers["copy-installed"] = answerWithArgv(PlistDictionary{{"remote-cryptex-array", PropertyList("no")}});
    }
    EXPECT_FALSE(testing::runAwaitable(installedDdi(reached.rsd, reached.provider)));

    // A device that lists no cryptexd has none to ask.
    Reached bare({});
    bare.rsd.services.erase(std::string(CryptexdClient::rsdName));
    EXPECT_EQ(testing::awaitQuellinkFailure(installedDdi(bare.rsd, bare.provider)).kind(),
              QuellinkError::Kind::ServiceNotFound);
}

}  // namespace
}  // namespace tolvane::quellink::cryptexd
