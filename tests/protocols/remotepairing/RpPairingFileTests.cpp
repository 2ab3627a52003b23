#include <gtest/gtest.h>

#include "HexBytes.h"
#include "QuellinkFailure.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Log.h"
#include "protocols/remotepairing/PairingCrypto.h"
#include "protocols/remotepairing/RpPairingFile.h"

namespace tolvane::quellink::remotepairing {
namespace {

using testing::hexBytes;
using testing::quellinkFailure;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

PlistDictionary fileDictionary(const RpPairingFile& file) {
    return *PropertyList::read(file.toBytes()).dictionary();
}

TEST(RpPairingFileFormat, GeneratedIdentitiesShareTheNamesIdentifier) {
    auto first = RpPairingFile::generate("Tolvane 0123 501");
    auto second = RpPairingFile::generate("Tolvane 0123 501");
    EXPECT_EQ(first.identifier, second.identifier);
    EXPECT_NE(first.publicKeyBytes(), second.publicKeyBytes());
    EXPECT_NE(first.privateKeyBytes(), second.privateKeyBytes());
    EXPECT_FALSE(first.altIrk);
    EXPECT_EQ(first.publicKeyBytes(), ed25519PublicKey(first.privateKeyBytes()));
    // The version-3 UUID of "www.example.com" in the DNS namespace.
    EXPECT_EQ(RpPairingFile::generate("www.example.com").identifier, "5df41881-3aed-3515-88a7-2f4a814cf09e");
}

TEST(RpPairingFileFormat, WritesXmlInTheTablesOrderAndReadsItBack) {
    auto file = RpPairingFile::generate("host");
    auto bare = fileDictionary(file);
    std::vector<std::string> keys;
    for (const auto& [key, value] : bare) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"public_key", "private_key", "identifier"}));
    auto text = file.toBytes();
    EXPECT_NE(std::string(text.begin(), text.end()).find("\n\t<key>public_key</key>"), std::string::npos);

    file.altIrk = std::vector<std::uint8_t>(16, 0xA1);
    auto deviceKey = ed25519PublicKey(Key32{});
    file.devicePublicKey = std::vector<std::uint8_t>(deviceKey.begin(), deviceKey.end());
    keys.clear();
    for (const auto& [key, value] : fileDictionary(file)) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"public_key", "private_key", "identifier", "alt_irk", "device_public_key"}));

    auto back = RpPairingFile::fromBytes(file.toBytes());
    EXPECT_EQ(back.identifier, file.identifier);
    EXPECT_EQ(back.publicKeyBytes(), file.publicKeyBytes());
    EXPECT_EQ(back.privateKeyBytes(), file.privateKeyBytes());
    EXPECT_EQ(back.altIrk, file.altIrk);
    EXPECT_EQ(back.devicePublicKey, file.devicePublicKey);

    // The binary form, keys in another order and one more, reads the same.
    auto seed = file.privateKeyBytes();
    auto publicKey = file.publicKeyBytes();
    PlistDictionary reordered{{"extra", 1},
                              {"identifier", file.identifier},
                              {"alt_irk", *file.altIrk},
                              {"private_key", PropertyList::Data(seed.begin(), seed.end())},
                              {"public_key", PropertyList::Data(publicKey.begin(), publicKey.end())}};
    auto binary = RpPairingFile::fromBytes(PropertyList(reordered).binary());
    EXPECT_EQ(binary.publicKeyBytes(), file.publicKeyBytes());
    EXPECT_EQ(binary.altIrk, file.altIrk);
    EXPECT_FALSE(binary.devicePublicKey);
    auto rewritten = binary.toBytes();
    EXPECT_EQ(std::string(rewritten.begin(), rewritten.begin() + 5), "<?xml");
}

TEST(RpPairingFileFormat, RefusesMissingOrBadFieldsWithAWarning) {
    auto good = fileDictionary(RpPairingFile::generate("host"));
    // y = 2 does not decode as a curve point: (y^2 - 1) / (d y^2 + 1) is no square.
    auto notAPoint = hexBytes("02000000000000000000000000000000 00000000000000000000000000000000");
    struct Case {
        const char* key;
        std::optional<PropertyList> value;  // none: left out
        const char* warning;
        const char* field;
    };
    const Case cases[] = {
        {"public_key", PropertyList::Data(31, 1), "plist did not contain valid public key bytes", "public_key"},
        {"public_key", PropertyList(notAPoint), "plist did not contain valid public key bytes", "public_key"},
        {"public_key", std::nullopt, "plist did not contain valid public key bytes", "public_key"},
        {"private_key", PropertyList::Data(33, 1), "plist did not contain valid private key bytes", "private_key"},
        {"identifier", PropertyList(5), "plist did not contain identifier", "identifier"},
    };
    for (const auto& c : cases) {
        auto broken = good;
        if (c.value) broken.set(c.key, *c.value);
        else broken.erase(c.key);
        log::LogCapture capture;
        auto error = quellinkFailure([&] { RpPairingFile::fromBytes(bytesOf(PropertyList(broken).xml())); });
        EXPECT_EQ(error.kind(), QuellinkError::Kind::Plist) << c.warning;
        EXPECT_STREQ(error.what(), "io on plist");
        EXPECT_NE(error.debugText().find(std::string("missing field `") + c.field + "`"), std::string::npos);
        EXPECT_TRUE(capture.contains(log::Level::warning, c.warning));
    }
    auto notPlist = quellinkFailure([] { RpPairingFile::fromBytes(bytesOf("not a plist")); });
    EXPECT_EQ(notPlist.kind(), QuellinkError::Kind::Plist);

    // alt_irk is optional: its absence is only warned about.
    log::LogCapture capture;
    auto withoutIrk = RpPairingFile::fromBytes(bytesOf(PropertyList(good).xml()));
    EXPECT_FALSE(withoutIrk.altIrk);
    EXPECT_TRUE(capture.contains(log::Level::warning, "plist did not contain alt_irk"));
    EXPECT_EQ(fileDictionary(withoutIrk).find("alt_irk"), nullptr);
}

TEST(RpPairingFileFormat, NeverShowsThePrivateKey) {
    auto file = RpPairingFile::generate("host");
    file.altIrk = std::vector<std::uint8_t>(16, 3);
    auto seed = file.privateKeyBytes();
    auto shown = file.debugText();
    EXPECT_NE(shown.find(file.identifier), std::string::npos);
    EXPECT_EQ(shown.find("private"), std::string::npos);
    std::string seedText;
    for (std::size_t i = 0; i < seed.size(); ++i) seedText += (i ? ", " : "") + std::to_string(seed[i]);
    EXPECT_EQ(shown.find(seedText), std::string::npos);

    log::LogCapture capture;
    RpPairingFile::fromBytes(file.toBytes());
    EXPECT_TRUE(capture.contains(log::Level::debug, "Read dictionary for rppairingfile: "));
    EXPECT_FALSE(capture.mentions("private_key"));
}

TEST(RpPairingFileFormat, RecreatedKeysForgetTheDevice) {
    auto file = RpPairingFile::generate("host");
    file.altIrk = std::vector<std::uint8_t>(16, 3);
    file.devicePublicKey = std::vector<std::uint8_t>(32, 9);
    auto identifier = file.identifier;
    auto publicKey = file.publicKeyBytes();
    auto privateKey = file.privateKeyBytes();
    file.recreateSigningKeys();
    EXPECT_EQ(file.identifier, identifier);
    EXPECT_NE(file.publicKeyBytes(), publicKey);
    EXPECT_NE(file.privateKeyBytes(), privateKey);
    EXPECT_FALSE(file.altIrk);
    EXPECT_FALSE(file.devicePublicKey);
    auto signature = file.sign(bytesOf("message"));
    EXPECT_TRUE(ed25519Verify(file.publicKeyBytes(), bytesOf("message"), signature));
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing
