#include <gtest/gtest.h>

#include "QuellinkFailure.h"
#include "TestPki.h"
#include "foundation/Base64.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {
namespace {

using testing::quellinkFailure;
using testing::TestPki;
using Data = std::vector<std::uint8_t>;

Data bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

Data xmlOf(const PlistDictionary& dict) { return bytesOf(PropertyList(dict).xml()); }

// The base64 body of a PEM text, with its line breaks.
std::string pemBody(const std::string& pem) {
    auto start = pem.find('\n') + 1;
    auto end = pem.find("-----END");
    return pem.substr(start, end - start);
}

TEST(PairingFile, CertificatesReadInEveryAcceptedFormAsTheSameDer) {
    const auto& pki = TestPki::shared();
    std::string bare = pemBody(pki.device.certificatePem);
    // Blanks and line breaks inside bare base64 are dropped.
    bare.insert(10, " \r\n ");
    const struct {
        const char* form;
        Data deviceCertificate;
    } forms[] = {
        {"PEM", pki.device.certificateBytes()},
        {"bare base64", bytesOf(bare)},
        {"DER", pki.device.certificateDer},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        auto record = pki.recordDictionary();
        record.set("DeviceCertificate", form.deviceCertificate);
        auto file = PairingFile::fromBytes(xmlOf(record));
        EXPECT_EQ(file.deviceCertificate, pki.device.certificateDer);
        EXPECT_EQ(file.hostCertificate, pki.host.certificateDer);
        EXPECT_EQ(file.rootCertificate, pki.root.certificateDer);
        // Keys stay exactly as given.
        EXPECT_EQ(file.hostPrivateKey, pki.host.keyBytes());
        EXPECT_EQ(file.rootPrivateKey, pki.root.keyBytes());
        EXPECT_EQ(file.hostId, "5A2B7C1E-8F3D-4E6A-9B0C-1D2E3F4A5B6C");
        EXPECT_EQ(file.systemBuid, "30C9C5D8-3DE0-4C4B-B5F8-0E4C0E1A1B2C");
        EXPECT_EQ(file.wifiMacAddress, "a4:b1:c2:d3:e4:f5");
        EXPECT_EQ(file.escrowBag, (Data{1, 2, 3, 4}));
        EXPECT_EQ(file.udid, "00008110-001A2B3C4D5E601E");
    }
}

TEST(PairingFile, BinaryRecordsReadAndUnknownKeysAreIgnored) {
    const auto& pki = TestPki::shared();
    auto record = pki.recordDictionary();
    record.set("SomethingNew", PlistDictionary{{"Nested", true}});
    auto file = PairingFile::fromBytes(PropertyList(record).binary());
    EXPECT_EQ(file.deviceCertificate, pki.device.certificateDer);
}

TEST(PairingFile, MalformedRecordsFailWithTheParseTextAndTheCauseOnlyInTheLog) {
    const auto& pki = TestPki::shared();
    auto withoutWifi = pki.recordDictionary();
    withoutWifi.erase("WiFiMACAddress");
    auto wrongType = pki.recordDictionary();
    wrongType.set("HostID", Data{1});
    // Written by hand: the codec itself never writes a key twice.
    auto xml = PropertyList(pki.recordDictionary()).xml();
    auto duplicated = xml;
    duplicated.insert(duplicated.rfind("</dict>"), "\t<key>HostID</key>\n\t<string>other</string>\n");
    const struct {
        const char* what;
        Data bytes;
    } cases[] = {
        {"no WiFiMACAddress", xmlOf(withoutWifi)},
        {"HostID as data", xmlOf(wrongType)},
        {"HostID twice", bytesOf(duplicated)},
        {"not a property list", bytesOf("hello")},
        {"an array", bytesOf(PropertyList(PropertyList::Array{1, 2}).xml())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log::LogCapture capture;
        auto error = quellinkFailure([&] { PairingFile::fromBytes(c.bytes); });
        EXPECT_EQ(error.debugText(), "UnexpectedResponse(\"failed to parse raw pairing file from bytes\")");
        EXPECT_TRUE(capture.contains(log::Level::warning, "Unable to convert bytes to raw pairing file: "));
    }
    // The same record without the repeat reads.
    EXPECT_NO_THROW(PairingFile::fromBytes(bytesOf(xml)));
}

TEST(PairingFile, OptionalFieldsMayBeAbsent) {
    auto record = TestPki::shared().recordDictionary();
    record.erase("EscrowBag");
    record.erase("UDID");
    auto file = PairingFile::fromBytes(xmlOf(record));
    EXPECT_FALSE(file.escrowBag);
    EXPECT_FALSE(file.udid);
}

TEST(PairingFile, ACertificateFieldWithoutACertificateFailsTheConversion) {
    const auto& pki = TestPki::shared();
    const struct {
        const char* what;
        Data hostCertificate;
    } cases[] = {
        {"only a key section", pki.host.keyBytes()},
        {"no matching end line", bytesOf("-----BEGIN CERTIFICATE-----\nMIIB\n-----END KEY-----\n")},
        {"bad base64", bytesOf("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = pki.recordDictionary();
        record.set("HostCertificate", c.hostCertificate);
        log::LogCapture capture;
        auto error = quellinkFailure([&] { PairingFile::fromBytes(xmlOf(record)); });
        EXPECT_EQ(error.debugText(), "UnexpectedResponse(\"failed to convert raw pairing file into pairing file\")");
        EXPECT_TRUE(capture.contains(log::Level::warning, "Unable to convert raw pairing file into pairing file: "));
    }
}

TEST(PairingFile, FromValueReportsAMalformedRecordAsPlist) {
    auto record = TestPki::shared().recordDictionary();
    EXPECT_EQ(PairingFile::fromValue(PropertyList(record)).deviceCertificate, TestPki::shared().device.certificateDer);
    record.erase("HostID");
    log::LogCapture capture;
    auto error = quellinkFailure([&] { PairingFile::fromValue(PropertyList(record)); });
    EXPECT_EQ(error.kind(), QuellinkError::Kind::Plist);
    EXPECT_TRUE(capture.lines().empty());

    record = TestPki::shared().recordDictionary();
    record.set("RootCertificate", TestPki::shared().root.keyBytes());
    EXPECT_EQ(quellinkFailure([&] { PairingFile::fromValue(PropertyList(record)); }).debugText(),
              "UnexpectedResponse(\"failed to convert raw pairing file into pairing file\")");
}

TEST(PairingFile, WritingAndReadingBackKeepsEveryField) {
    const auto& pki = TestPki::shared();
    auto original = pki.pairingFile();
    auto copy = original;
    auto written = std::move(copy).serialize();
    auto back = PairingFile::fromBytes(written);
    EXPECT_EQ(back, original);

    // Keys in the stored order, certificates as PEM text.
    auto value = PropertyList::read(written);
    std::vector<std::string> keys;
    for (const auto& [key, item] : *value.dictionary()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"DeviceCertificate", "HostPrivateKey", "HostCertificate",
                                              "RootPrivateKey", "RootCertificate", "SystemBUID", "HostID",
                                              "EscrowBag", "WiFiMACAddress", "UDID"}));
    auto deviceCertificate = *value.dictionary()->find("DeviceCertificate")->data();
    EXPECT_TRUE(std::string(deviceCertificate.begin(), deviceCertificate.end()).starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_EQ(*value.dictionary()->find("HostPrivateKey")->data(), pki.host.keyBytes());
    EXPECT_NE(std::string(written.begin(), written.end()).find("\n\t<key>DeviceCertificate</key>"), std::string::npos);

    auto withoutUdid = original;
    withoutUdid.udid.reset();
    withoutUdid.escrowBag.reset();
    auto bytes = std::move(withoutUdid).serialize();
    auto text = std::string(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("UDID"), std::string::npos);
    EXPECT_EQ(text.find("EscrowBag"), std::string::npos);
}

TEST(PairingFile, DebugFormNamesNoKeyBytes) {
    const auto& pki = TestPki::shared();
    auto text = pki.pairingFile().debugText();
    EXPECT_NE(text.find("host_id: \"5A2B7C1E-8F3D-4E6A-9B0C-1D2E3F4A5B6C\""), std::string::npos);
    EXPECT_EQ(text.find(pemBody(pki.host.keyPem).substr(0, 20)), std::string::npos);
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
}

TEST(EnsurePemHeaders, WrapsWhatIsNotPemAndLeavesPemAlone) {
    const std::string sixtyFour(64, 'A');
    const struct {
        const char* what;
        Data input;
        std::string_view label;
        std::string expected;
    } cases[] = {
        {"empty", {}, pemCertificateLabel, "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----"},
        {"PEM of another label", bytesOf("x\n-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n"), pemCertificateLabel,
         "x\n-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n"},
        {"base64 over one line", bytesOf(sixtyFour + "BBBB"), pemPrivateKeyLabel,
         "-----BEGIN PRIVATE KEY-----\n" + sixtyFour + "\nBBBB\n-----END PRIVATE KEY-----"},
        {"base64 with breaks and a tab", bytesOf("AA AA\r\nBB\tBB\n"), pemCertificateLabel,
         "-----BEGIN CERTIFICATE-----\nAAAABB\tBB\n-----END CERTIFICATE-----"},
        {"binary", Data{0x30, 0x82, 0xFF}, pemCertificateLabel,
         "-----BEGIN CERTIFICATE-----\n" + base64Encode(Data{0x30, 0x82, 0xFF}) + "\n-----END CERTIFICATE-----"},
        {"text that is not base64", bytesOf("not base64!"), pemCertificateLabel,
         "-----BEGIN CERTIFICATE-----\n" + base64Encode(bytesOf("not base64!")) + "\n-----END CERTIFICATE-----"},
        {"only a begin line", bytesOf("-----BEGIN CERTIFICATE-----"), pemCertificateLabel,
         "-----BEGIN CERTIFICATE-----\n" + base64Encode(bytesOf("-----BEGIN CERTIFICATE-----")) +
             "\n-----END CERTIFICATE-----"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ensurePemHeaders(c.input, c.label), c.expected);
    }
}

}  // namespace
}  // namespace tolvane::quellink
