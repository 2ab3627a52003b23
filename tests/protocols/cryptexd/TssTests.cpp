#include <gtest/gtest.h>

#include <cstdlib>

#include "DiskImageBundle.h"
#include "FakeSigningServer.h"
#include "HeldPort.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "protocols/cryptexd/Tss.h"
#include "protocols/quellink/Http.h"
#include "protocols/quellink/Log.h"

namespace tolvane::quellink::tss {
namespace {

using testing::FakeSigningServer;

std::vector<std::string> keysOf(const PlistDictionary& dictionary) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dictionary) keys.push_back(key);
    return keys;
}

PropertyList::Data bytes(std::initializer_list<std::uint8_t> values) { return PropertyList::Data(values); }

// The signing endpoint points at the server for one test.
class SigningEndpoint {
public:
    explicit SigningEndpoint(const std::string& url) { setSigningEndpoint(url); }
    ~SigningEndpoint() { setSigningEndpoint(std::nullopt); }
};

// The disk image's identity with components of every kind.
PlistDictionary cryptexIdentity() {
    PlistDictionary identity = testing::diskimage::cryptexIdentity();
    identity.set(
        "Manifest",
         PropertyList(PlistDictionary{
             {"Cryptex1,GenericDmg",
              PropertyList(PlistDictionary{{"Digest", PropertyList(bytes({1, 2}))},
                                           {"Info", PropertyList(PlistDictionary{{"PersonalizeDigest", PropertyList(true)}})},
                                           {"Trusted", PropertyList(true)}})},
             {"Cryptex1,MetaData",  // not personalised
              PropertyList(PlistDictionary{{"Digest", PropertyList(bytes({3}))},
                                           {"Info", PropertyList(PlistDictionary{{"PersonalizeDigest", PropertyList(false)}})}})},
             {"Cryptex1Other",  // no comma: not a Cryptex1 component
              PropertyList(PlistDictionary{{"Digest", PropertyList(bytes({4}))},
                                           {"Info", PropertyList(PlistDictionary{{"PersonalizeDigest", PropertyList(true)}})}})},
             {"Cryptex1,GenericVolume",
              PropertyList(PlistDictionary{{"Digest", PropertyList(bytes({5, 6}))},
                                           {"Info", PropertyList(PlistDictionary{{"PersonalizeDigest", PropertyList(true)}})}})},
         }));
    return identity;
}

PlistDictionary deviceIdentifiers() {
    return PlistDictionary{{"img4_chip_cpro", PropertyList(true)},
                           {"img4_chip_chip", PropertyList(std::uint64_t{0x8110})},
                           {"img4_chip_ecid", PropertyList(std::uint64_t{0x0011223344556677})}};
}

TEST(SigningRequest, ANewRequestNamesTheHostAndAFreshUpperCaseUuid) {
    TSSRequest first;
    TSSRequest second;
    EXPECT_EQ(keysOf(first.dictionary()), (std::vector<std::string>{"@HostPlatformInfo", "@VersionInfo", "@UUID"}));
    EXPECT_EQ(*first.dictionary().find("@HostPlatformInfo")->string(), "mac");
    EXPECT_EQ(*first.dictionary().find("@VersionInfo")->string(), "libauthinstall-1033.0.2");
    const std::string uuid = *first.dictionary().find("@UUID")->string();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    for (char c : uuid) EXPECT_FALSE(c >= 'a' && c <= 'z') << uuid;
    EXPECT_NE(uuid, *second.dictionary().find("@UUID")->string());
}

TEST(SigningRequest, RemovingAKeyMovesTheLastOneIntoItsPlace) {
    TSSRequest request;
    request.insert("A", std::uint64_t{1});
    request.insert("B", true);
    request.insert("@VersionInfo", PropertyList("again"));  // replaced in place
    EXPECT_EQ(*request.remove("@HostPlatformInfo")->string(), "mac");
    EXPECT_FALSE(request.remove("missing"));
    EXPECT_EQ(keysOf(request.dictionary()), (std::vector<std::string>{"B", "@VersionInfo", "@UUID", "A"}));
    EXPECT_EQ(*request.dictionary().find("@VersionInfo")->string(), "again");
}

TEST(SigningRequest, ApplicationProcessorTagsReadHexStringsAsNumbers) {
    struct Case {
        PropertyList given;
        PropertyList copied;
    };
    const Case cases[] = {
        {PropertyList("0x0x1F"), PropertyList(std::uint64_t{31})},
        {PropertyList("0x+1f"), PropertyList(std::uint64_t{31})},
        {PropertyList("0x"), PropertyList("0x")},
        {PropertyList("0xFFFFFFFFFFFFFFFFF"), PropertyList("0xFFFFFFFFFFFFFFFFF")},  // above 64 bits
        {PropertyList("0x-1"), PropertyList("0x-1")},
        {PropertyList("0x1G"), PropertyList("0x1G")},
        {PropertyList("1F"), PropertyList("1F")},
        {PropertyList(std::uint64_t{7}), PropertyList(std::uint64_t{7})},
        {PropertyList(true), PropertyList(true)},
    };
    for (const auto& c : cases) {
        TSSRequest request;
        request.addApTags(PlistDictionary{{"ApChipID", c.given}});
        const PropertyList* copied = request.dictionary().find("ApChipID");
        ASSERT_TRUE(copied);
        EXPECT_EQ(*copied, c.copied) << PropertyList(PlistDictionary{{"given", c.given}}).xml();
    }
    TSSRequest request;
    request.addApTags(PlistDictionary{{"NeRDEpoch", PropertyList("0x2")},
                                      {"UniqueBuildID", PropertyList(bytes({9}))},
                                      {"NotAnApKey", PropertyList("x")},
                                      {"Info", PropertyList(PlistDictionary{{"RequiresUIDMode", PropertyList(true)}})}});
    EXPECT_EQ(keysOf(request.dictionary()), (std::vector<std::string>{"@HostPlatformInfo", "@VersionInfo", "@UUID",
                                                                      "UniqueBuildID", "NeRDEpoch", "RequiresUIDMode"}));
}

TEST(SigningRequest, CommonTagsNameTheBoardChipAndEcidAndOnlyTheNoncesGiven) {
    TSSRequest request;
    request.addCommonTags(0x10, 0x8140, 0xABC, bytes({1, 2}), std::nullopt);
    const auto& d = request.dictionary();
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"@HostPlatformInfo", "@VersionInfo", "@UUID", "ApBoardID", "ApChipID",
                                                   "ApECID", "ApProductionMode", "ApSecurityDomain", "ApSecurityMode",
                                                   "UID_MODE", "ApNonce"}));
    EXPECT_EQ(*d.find("ApECID"), PropertyList(std::uint64_t{0xABC}));
    EXPECT_EQ(*d.find("ApSecurityDomain"), PropertyList(std::uint64_t{1}));
    EXPECT_EQ(*d.find("UID_MODE"), PropertyList(false));
    EXPECT_EQ(*d.find("ApNonce"), PropertyList(bytes({1, 2})));
}

TEST(SigningRequest, Cryptex1TagsComeFromTheIdentityTheDeviceAndTheNonce) {
    TSSRequest request;
    const std::vector<std::uint8_t> nonce = {0xDE, 0xAD, 0xBE, 0xEF};
    request.addCryptex1Tags(cryptexIdentity(), deviceIdentifiers(), nonce);
    const auto& d = request.dictionary();
    EXPECT_EQ(keysOf(d),
              (std::vector<std::string>{"@HostPlatformInfo", "@VersionInfo", "@UUID", "@Cryptex1,Ticket",
                                        "Cryptex1,ChipID", "Cryptex1,ProductClass", "Cryptex1,Type", "Cryptex1,SubType",
                                        "Cryptex1,UseProductClass", "Cryptex1,NonceDomain", "Cryptex1,Version",
                                        "Cryptex1,PreauthorizationVersion", "Cryptex1,Nonce", "Cryptex1,ProductionMode",
                                        "Cryptex1,UDID", "Cryptex1,UniqueTagList", "Cryptex1,GenericDmg",
                                        "Cryptex1,GenericVolume"}));
    EXPECT_EQ(*d.find("Cryptex1,ChipID"), PropertyList(std::uint64_t{0x8140}));
    EXPECT_EQ(*d.find("Cryptex1,Version"), PropertyList("27.0.1"));
    EXPECT_EQ(*d.find("Cryptex1,Nonce"), PropertyList(PropertyList::Data(nonce)));
    EXPECT_EQ(*d.find("Cryptex1,ProductionMode"), PropertyList(true));
    EXPECT_EQ(*d.find("Cryptex1,UDID"),
              PropertyList(bytes({0, 0, 0, 0, 0, 0, 0x81, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})));
    EXPECT_EQ(*d.find("Cryptex1,UniqueTagList"), PropertyList(PropertyList::Data{}));
    EXPECT_EQ(*d.find("Cryptex1,GenericDmg"), PropertyList(PlistDictionary{{"Digest", PropertyList(bytes({1, 2}))}}));
}

TEST(SigningRequest, Cryptex1NumbersAndTheProductionModeAreReadOrRefused) {
    struct Case {
        PropertyList chipId;
        PropertyList cpro;
        std::optional<std::uint64_t> chip;  // nothing: fails
        std::optional<bool> production;
        std::string failure;
    };
    const Case cases[] = {
        {PropertyList("42"), PropertyList(true), 42, true, ""},
        {PropertyList("0x2A"), PropertyList(std::uint64_t{0}), 42, false, ""},
        {PropertyList("+7"), PropertyList(std::uint64_t{2}), 7, true, ""},
        {PropertyList("+0x1"), PropertyList(true), std::nullopt, std::nullopt,
         "unexpected response from device: Cryptex1,ChipID is not a number: +0x1"},
        {PropertyList(std::int64_t{-1}), PropertyList(true), std::nullopt, std::nullopt,
         "unexpected response from device: Cryptex1,ChipID is not an unsigned integer"},
        {PropertyList(true), PropertyList(true), std::nullopt, std::nullopt,
         "unexpected response from device: Cryptex1,ChipID is neither an integer nor a string"},
        {PropertyList("1"), PropertyList("yes"), 1, std::nullopt,
         "unexpected response from device: img4_chip_cpro is not a boolean"},
    };
    for (const auto& c : cases) {
        PlistDictionary identity = cryptexIdentity();
        identity.set("Cryptex1,ChipID", c.chipId);
        PlistDictionary device = deviceIdentifiers();
        device.set("img4_chip_cpro", c.cpro);
        TSSRequest request;
        if (c.failure.empty()) {
            request.addCryptex1Tags(identity, device, {});
            EXPECT_EQ(*request.dictionary().find("Cryptex1,ChipID"), PropertyList(*c.chip));
            EXPECT_EQ(*request.dictionary().find("Cryptex1,ProductionMode"), PropertyList(*c.production));
            continue;
        }
        auto error = testing::quellinkFailure([&] { request.addCryptex1Tags(identity, device, {}); });
        EXPECT_EQ(error.kind(), QuellinkError::Kind::UnexpectedResponse);
        EXPECT_EQ(std::string(error.what()), c.failure);
        // What was set before the failure stays.
        EXPECT_TRUE(request.dictionary().contains("@Cryptex1,Ticket"));
        if (c.chip) {
            EXPECT_EQ(*request.dictionary().find("Cryptex1,ChipID"), PropertyList(*c.chip));
        }
    }
}

TEST(SigningRequest, Cryptex1TagsNameWhatTheIdentityOrDeviceLacks) {
    auto failureOf = [](PlistDictionary identity, PlistDictionary device) {
        TSSRequest request;
        return std::string(testing::quellinkFailure([&] { request.addCryptex1Tags(identity, device, {}); }).what());
    };
    const std::string prefix = "unexpected response from device: ";
    auto without = [](PlistDictionary d, const std::string& key) {
        PlistDictionary out;
        for (const auto& [k, v] : d)
            if (k != key) out.set(k, v);
        return out;
    };
    EXPECT_EQ(failureOf(without(cryptexIdentity(), "Cryptex1,NonceDomain"), deviceIdentifiers()),
              prefix + "cryptex identity is missing Cryptex1,NonceDomain");
    EXPECT_EQ(failureOf(cryptexIdentity(), without(deviceIdentifiers(), "img4_chip_cpro")),
              prefix + "cryptex identity is missing img4_chip_cpro");
    EXPECT_EQ(failureOf(cryptexIdentity(), without(deviceIdentifiers(), "img4_chip_ecid")),
              prefix + "chip instance is missing an unsigned img4_chip_ecid");
    EXPECT_EQ(failureOf(without(cryptexIdentity(), "Manifest"), deviceIdentifiers()),
              prefix + "cryptex identity is missing Manifest");
    PlistDictionary noDigest = cryptexIdentity();
    PlistDictionary manifest = *noDigest.find("Manifest")->dictionary();
    manifest.set("Cryptex1,GenericTrustCache",
                 PropertyList(PlistDictionary{
                     {"Info", PropertyList(PlistDictionary{{"PersonalizeDigest", PropertyList(true)}})}}));
    noDigest.set("Manifest", PropertyList(manifest));
    EXPECT_EQ(failureOf(noDigest, deviceIdentifiers()), prefix + "Cryptex1,GenericTrustCache has no Digest");

    PlistDictionary signedChip = deviceIdentifiers();
    signedChip.set("img4_chip_chip", PropertyList(std::int64_t{-3}));
    EXPECT_EQ(std::string(testing::quellinkFailure([&] { cryptex1Udid(signedChip); }).what()),
              prefix + "chip instance is missing an unsigned img4_chip_chip");
}

TEST(SigningRequest, ComponentsNotPersonalisedAreSkippedWithADebugLine) {
    log::LogCapture log;
    TSSRequest request;
    request.addCryptex1Tags(cryptexIdentity(), deviceIdentifiers(), {});
    EXPECT_TRUE(log.contains(log::Level::debug, "skipping Cryptex1,MetaData as it is not personalized"));
    EXPECT_FALSE(request.dictionary().contains("Cryptex1,MetaData"));
    EXPECT_FALSE(request.dictionary().contains("Cryptex1Other"));
}

TEST(SigningRequest, BasebandFirmwareLosesThePartialDigestsItsChipDoesNotUse) {
    const PlistDictionary firmware{{"Info", PropertyList("x")},
                                   {"PSI-PartialDigest", PropertyList(bytes({1}))},
                                   {"RestorePSI-PartialDigest", PropertyList(bytes({2}))},
                                   {"PSI2-PartialDigest", PropertyList(bytes({3}))},
                                   {"RestorePSI2-PartialDigest", PropertyList(bytes({4}))}};
    struct Case {
        std::uint64_t chip;
        std::uint64_t certificate;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {0x68, 0x26F3FACC, {"RestorePSI-PartialDigest", "PSI-PartialDigest"}},
        {0x68, 0x8399785A, {"RestorePSI-PartialDigest", "PSI-PartialDigest"}},
        {0x68, 0x1234, {"RestorePSI2-PartialDigest", "PSI2-PartialDigest"}},
        {0x69, 0x26F3FACC, {"RestorePSI2-PartialDigest", "PSI-PartialDigest", "RestorePSI-PartialDigest",
                            "PSI2-PartialDigest"}},
    };
    for (const auto& c : cases) {
        TSSRequest request;
        request.addBasebandTags(PlistDictionary{
            {"BbChipID", PropertyList(c.chip)},
            {"BbGoldCertId", PropertyList(c.certificate)},
            {"Manifest", PropertyList(PlistDictionary{{"BasebandFirmware", PropertyList(firmware)}})}});
        const auto& d = request.dictionary();
        EXPECT_EQ(*d.find("@BBTicket"), PropertyList(true));
        ASSERT_TRUE(d.find("BasebandFirmware"));
        EXPECT_EQ(keysOf(*d.find("BasebandFirmware")->dictionary()), c.kept) << c.chip << " " << c.certificate;
        EXPECT_EQ(keysOf(d).back(), "BasebandFirmware");
    }
}

TEST(SigningRequest, RestoreRequestRulesActOnlyWhenEveryConditionHolds) {
    const PlistDictionary parameters{{"ApSecurityMode", PropertyList(true)}, {"ApProductionMode", PropertyList(false)}};
    auto rule = [](PlistDictionary conditions, PlistDictionary actions) {
        return PropertyList(
            PlistDictionary{{"Conditions", PropertyList(std::move(conditions))}, {"Actions", PropertyList(std::move(actions))}});
    };
    struct Case {
        PropertyList::Array rules;
        std::vector<std::string> keys;
        PropertyList epProValue;
        std::string warning;
    };
    const Case cases[] = {
        // 255 leaves the key alone; another value moves it to the end.
        {{rule({{"ApRawSecurityMode", PropertyList(true)}},
               {{"EPRO", PropertyList(std::uint64_t{255})}, {"ESEC", PropertyList(false)}})},
         {"Digest", "EPRO", "Trusted", "ESEC"}, PropertyList(true), ""},
        {{rule({{"ApRawSecurityMode", PropertyList(true)}, {"ApCurrentProductionMode", PropertyList(true)}},
               {{"EPRO", PropertyList(false)}})},
         {"Digest", "EPRO", "ESEC", "Trusted"}, PropertyList(true), ""},
        {{rule({}, {{"EPRO", PropertyList(false)}})}, {"Digest", "Trusted", "ESEC", "EPRO"}, PropertyList(false), ""},
        {{rule({{"ApSomethingElse", PropertyList(true)}}, {{"EPRO", PropertyList(false)}})},
         {"Digest", "EPRO", "ESEC", "Trusted"}, PropertyList(true), "Unhandled key ApSomethingElse"},
        {{PropertyList("not a rule")}, {"Digest", "EPRO", "ESEC", "Trusted"}, PropertyList(true),
         "Rule wasn't a dictionary"},
        {{PropertyList(PlistDictionary{{"Actions", PropertyList(PlistDictionary{})}})},
         {"Digest", "EPRO", "ESEC", "Trusted"}, PropertyList(true), "Conditions doesn't exist or wasn't a dictionary!"},
    };
    for (const auto& c : cases) {
        log::LogCapture log;
        PlistDictionary component{{"Digest", PropertyList(bytes({1}))},
                                  {"EPRO", PropertyList(true)},
                                  {"ESEC", PropertyList(true)},
                                  {"Trusted", PropertyList(true)}};
        applyRestoreRequestRules(component, parameters, c.rules);
        EXPECT_EQ(keysOf(component), c.keys);
        EXPECT_EQ(*component.find("EPRO"), c.epProValue);
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.contains(log::Level::warning, c.warning)) << c.warning;
        }
    }
}

TEST(SigningRequest, ApManifestTagsTakeTheComponentsARestoreNeeds) {
    auto component = [](bool rules, bool trusted) {
        PlistDictionary info{{"Path", PropertyList("x")}};
        if (rules)
            info.set("RestoreRequestRules",
                     PropertyList(PropertyList::Array{PropertyList(PlistDictionary{
                         {"Conditions", PropertyList(PlistDictionary{{"ApRequiresImage4", PropertyList(true)}})},
                         {"Actions", PropertyList(PlistDictionary{{"EPRO", PropertyList(true)}})}})}));
        PlistDictionary out{{"Info", PropertyList(info)}};
        if (trusted) out.set("Trusted", PropertyList(true));
        return PropertyList(out);
    };
    PlistDictionary identity{{"Manifest", PropertyList(PlistDictionary{{"KernelCache", component(true, true)},
                                                                        {"Diags", component(true, true)},
                                                                        {"Cryptex1,GenericDmg", component(true, true)},
                                                                        {"LLB", component(false, true)},
                                                                        {"iBEC", component(true, false)}})}};
    TSSRequest withImg4;
    log::LogCapture log;
    withImg4.addApManifestTags(identity, PlistDictionary{{"ApSupportsImg4", PropertyList(true)}});
    EXPECT_TRUE(log.contains(log::Level::debug, "skipping LLB: no RestoreRequestRules"));
    const auto& d = withImg4.dictionary();
    EXPECT_FALSE(d.contains("Diags"));
    EXPECT_FALSE(d.contains("Cryptex1,GenericDmg"));
    EXPECT_FALSE(d.contains("LLB"));
    EXPECT_EQ(*d.find("KernelCache"), PropertyList(PlistDictionary{{"Trusted", PropertyList(true)},
                                                                   {"EPRO", PropertyList(true)},
                                                                   {"Digest", PropertyList(PropertyList::Data{})}}));
    EXPECT_EQ(*d.find("iBEC"), PropertyList(PlistDictionary{{"EPRO", PropertyList(true)}}));

    TSSRequest plain;
    plain.addApManifestTags(identity, PlistDictionary{});
    EXPECT_TRUE(plain.dictionary().contains("LLB"));
    EXPECT_EQ(testing::quellinkFailure([&] { plain.addApManifestTags(PlistDictionary{}, PlistDictionary{}); }).kind(),
              QuellinkError::Kind::BadBuildManifest);

    TSSRequest populated;
    populated.populateFromManifest(identity, PlistDictionary{});
    EXPECT_TRUE(populated.dictionary().contains("Diags"));
    EXPECT_TRUE(populated.dictionary().contains("Cryptex1,GenericDmg"));
    EXPECT_FALSE(populated.dictionary().contains("iBEC"));  // not trusted
}

TEST(SigningRequest, BuildIdentitiesAreChosenByBoardAndChipOrByTheirVariant) {
    auto identity = [](PropertyList board, std::optional<PropertyList> chip, std::string variant) {
        PlistDictionary out{{"ApBoardID", std::move(board)},
                            {"Info", PropertyList(PlistDictionary{{"Variant", PropertyList(variant)},
                                                                  {"RestoreBehavior", PropertyList("Erase")}})}};
        if (chip) out.set("ApChipID", *chip);
        return PropertyList(out);
    };
    const PlistDictionary manifest{{"BuildIdentities",
                                    PropertyList(PropertyList::Array{
                                        PropertyList("not an identity"),
                                        identity(PropertyList("0x10"), std::nullopt, "no chip"),
                                        identity(PropertyList("0x10"), PropertyList("0x8140"), "hex"),
                                        identity(PropertyList("10"), PropertyList("0x8140"), "bare hex"),
                                        identity(PropertyList(std::uint64_t{16}), PropertyList(std::uint64_t{0x8141}),
                                                 "iOS Developer Disk Image Cryptex"),
                                    })}};
    auto variantOf = [](const PlistDictionary& chosen) {
        return *chosen.find("Info")->dictionary()->find("Variant")->string();
    };
    EXPECT_EQ(variantOf(selectBuildIdentity(manifest, 16, 0x8140, std::nullopt)), "hex");
    EXPECT_EQ(variantOf(selectBuildIdentity(manifest, 16, 0x8141, std::string("Erase"))),
              "iOS Developer Disk Image Cryptex");
    EXPECT_EQ(testing::quellinkFailure([&] { selectBuildIdentity(manifest, 16, 0x8140, std::string("Update")); }).kind(),
              QuellinkError::Kind::BadBuildManifest);
    EXPECT_EQ(testing::quellinkFailure([&] { selectBuildIdentity(manifest, 17, 0x8140, std::nullopt); }).kind(),
              QuellinkError::Kind::BadBuildManifest);
    EXPECT_EQ(variantOf(selectCryptexBuildIdentity(manifest)), "iOS Developer Disk Image Cryptex");
    EXPECT_EQ(testing::quellinkFailure([] { selectCryptexBuildIdentity(PlistDictionary{}); }).what(),
              std::string("bad build manifest"));

    struct Field {
        std::optional<PropertyList> value;
        std::optional<std::uint64_t> parsed;
    };
    const Field fields[] = {{PropertyList("0x10"), 16},  {PropertyList("10"), 16},     {PropertyList("+1f"), 31},
                            {PropertyList("0x"), {}},     {PropertyList("-1"), {}},     {PropertyList(std::uint64_t{5}), 5},
                            {PropertyList(true), {}},     {std::nullopt, {}}};
    for (const auto& f : fields) EXPECT_EQ(parseHexField(f.value ? &*f.value : nullptr), f.parsed);

    EXPECT_EQ(extractImg4Ticket(PlistDictionary{{"ApImg4Ticket", PropertyList(bytes({7}))}}), bytes({7}));
    EXPECT_EQ(std::string(testing::quellinkFailure([] { extractImg4Ticket(PlistDictionary{}); }).what()),
              "unexpected response from device: missing ApImg4Ticket data in TSS response");
}

TEST(SigningRequest, TheEndpointIsTheSigningServersUnlessConfigured) {
    ::unsetenv("TOLVANE_SIGNING_SERVER");
    EXPECT_EQ(signingEndpoint(), std::string(defaultSigningEndpoint));
    auto parsed = http::parseUrl(signingEndpoint());
    EXPECT_FALSE(parsed.https);
    EXPECT_EQ(parsed.port, 80);
    EXPECT_EQ(parsed.path, "/TSS/controller?action=2");
    EXPECT_EQ(signingHost(), parsed.host);
    ::setenv("TOLVANE_SIGNING_SERVER", "http://127.0.0.1:9/TSS/controller?action=2", 1);
    EXPECT_EQ(signingHost(), "127.0.0.1");
    {
        SigningEndpoint overridden("http://localhost:8/x");
        EXPECT_EQ(signingEndpoint(), "http://localhost:8/x");
    }
    EXPECT_EQ(signingEndpoint(), "http://127.0.0.1:9/TSS/controller?action=2");
    ::unsetenv("TOLVANE_SIGNING_SERVER");
}

TEST(SigningRequest, TheRequestGoesOutAsAnXmlPostWithTheSigningHeaders) {
    FakeSigningServer server;
    SigningEndpoint endpoint(server.url());
    TSSRequest request;
    request.addCryptex1Tags(cryptexIdentity(), deviceIdentifiers(), std::vector<std::uint8_t>{1, 2, 3});
    PropertyList answer = testing::runAwaitable(request.send());
    EXPECT_EQ(answer, PropertyList(PlistDictionary{{"Cryptex1,Ticket", PropertyList(bytes({'t', 'i', 'c', 'k', 'e', 't'}))}}));

    ASSERT_EQ(server.requests().size(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/TSS/controller?action=2");
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"Connection", "close"},
        {"Content-Length", std::to_string(sent.body.size())},
        {"Cache-Control", "no-cache"},
        {"Content-type", "text/xml; charset=\"utf-8\""},
        {"User-Agent", "InetURL/1.0"},
    };
    EXPECT_EQ(sent.headers, expected);
    EXPECT_EQ(sent.body.rfind("<?xml", 0), 0u);
    EXPECT_EQ(PropertyList::read(sent.body), PropertyList(request.dictionary()));
}

TEST(SigningRequest, TheServersAnswerIsReadWhateverItsFraming) {
    const PlistDictionary ticket{{"Cryptex1,Ticket", PropertyList(bytes({9, 9}))}};
    const std::string success = FakeSigningServer::successBody(ticket);
    auto chunked = [](const std::string& body) {
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::size_t half = body.size() / 2;
        for (auto piece : {body.substr(0, half), body.substr(half)}) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            out += size + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        std::string raw;
        std::string failure;  // empty: the ticket comes back
    };
    const Case cases[] = {
        {FakeSigningServer::answerWithBody(success), ""},
        {FakeSigningServer::answerWithBody("STATUS=0&STATUS=0&MESSAGE=MESSAGE=SUCCESS&REQUEST_STRING=" +
                                           PropertyList(ticket).xml() + "REQUEST_STRING=more"),
         ""},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(success.size()) + "\r\n\r\n" + success,
         ""},
        {chunked(success), ""},
        {"HTTP/1.1 200 OK\r\n\r\n" + success, ""},  // to the end of the stream
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999\r\n\r\n" + success, ""},  // shorter than announced
        {"HTTP/1.1 302 Found\r\nContent-Length: " + std::to_string(success.size()) + "\r\n\r\n" + success, ""},
        {FakeSigningServer::answerWithBody("STATUS=0&MESSAGE=SUCCESS"),
         "unexpected response from device: TSS response missing REQUEST_STRING"},
        {FakeSigningServer::answerWithBody("STATUS=94&MESSAGE=Denied"),
         "unexpected response from device: TSS server responded with non-success status (STATUS=94&MESSAGE=Denied)"},
        {FakeSigningServer::answerWithBody(" STATUS=94&MESSAGE=Denied &REQUEST_STRING=x"),
         "unexpected response from device: TSS server responded with non-success status (STATUS=94&MESSAGE=Denied)"},
        {FakeSigningServer::answerWithBody("STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=<plist"), "io on plist"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5", "HTTP request failed: connection closed before HTTP headers were complete"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP request failed: malformed chunked HTTP body"},
    };
    for (const auto& c : cases) {
        FakeSigningServer server;
        SigningEndpoint endpoint(server.url());
        server.script({c.raw});
        TSSRequest request;
        if (c.failure.empty()) {
            try {
                EXPECT_EQ(testing::runAwaitable(request.send()), PropertyList(ticket)) << c.raw;
            } catch (const QuellinkError& e) {
                ADD_FAILURE() << e.debugText() << " for " << c.raw;
            }
        } else {
            EXPECT_EQ(std::string(testing::awaitQuellinkFailure(request.send()).what()), c.failure) << c.raw;
        }
    }
}

TEST(SigningRequest, RedirectsAreFollowedOnTheServersHostOnly) {
    FakeSigningServer server;
    SigningEndpoint endpoint(server.url());
    auto redirect = [](int status, const std::string& to) {
        return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
    };
    // A 303 turns the request into a GET without its body; a 307 keeps it.
    server.script({redirect(307, "/again"), redirect(303, server.url("/elsewhere")), redirect(307, "/last")});
    TSSRequest request;
    EXPECT_EQ(testing::runAwaitable(request.send()).kind(), PropertyList::Kind::dictionary);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/again");
    EXPECT_FALSE(requests[1].body.empty());
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/elsewhere");
    EXPECT_TRUE(requests[2].body.empty());
    for (const auto& [name, value] : requests[2].headers) {
        EXPECT_NE(name, "Content-Length");
        EXPECT_NE(name, "Content-type");
    }
    EXPECT_EQ(requests[3].method, "GET");

    // Ten redirects are followed, the eleventh is refused.
    FakeSigningServer looping;
    SigningEndpoint loopingEndpoint(looping.url());
    looping.script(std::vector<std::string>(11, redirect(307, "/loop")));
    EXPECT_EQ(std::string(testing::awaitQuellinkFailure(request.send()).what()),
              "HTTP request failed: too many redirects (>10)");
    EXPECT_EQ(looping.requests().size(), 11u);

    // A redirect to another host (a name of this same machine) is refused
    // before anything is sent there.
    FakeSigningServer other;
    FakeSigningServer first;
    SigningEndpoint firstEndpoint(first.url());
    first.script({redirect(302, "http://localhost:" + std::to_string(other.port()) + "/TSS/controller?action=2")});
    auto refused = testing::awaitQuellinkFailure(request.send());
    EXPECT_EQ(refused.kind(), QuellinkError::Kind::Http);
    EXPECT_NE(std::string(refused.what()).find("redirect to localhost refused"), std::string::npos) << refused.what();
    EXPECT_TRUE(other.requests().empty());
}

TEST(SigningRequest, AServerThatIsNotThereIsASocketFailure) {
    testing::HeldPort nobody;
    SigningEndpoint endpoint("http://127.0.0.1:" + std::to_string(nobody.port()) + "/TSS/controller?action=2");
    TSSRequest request;
    auto error = testing::awaitQuellinkFailure(request.send());
    EXPECT_EQ(error.kind(), QuellinkError::Kind::Socket);
    EXPECT_EQ(std::string(error.what()), "device socket io failed");
    EXPECT_NE(error.debugText().find("ConnectionRefused"), std::string::npos) << error.debugText();
}

}  // namespace
}  // namespace tolvane::quellink::tss
