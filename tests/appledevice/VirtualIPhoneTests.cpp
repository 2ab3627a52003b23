// The virtual iPhone as a program, reached the way hosts reach a real one:
// through its usbmuxd socket, lockdown frames and TLS made with OpenSSL on
// the host side.
#include <cairo.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HostSide.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "native/Lockdown.h"
#include "protocols/usbmux/UsbmuxClient.h"
#include "protocols/usbmux/UsbmuxFrame.h"

namespace tolvane::testing {
namespace {

constexpr std::uint16_t lockdownPort = 62078;

VirtualIPhone::Options trusting(VirtualIPhone::Trust trust, std::filesystem::path home = {}) {
    VirtualIPhone::Options options;
    options.trust = trust;
    options.home = std::move(home);
    return options;
}

// The brightness (0 to 255) of the screen's pixel at a point, from a
// screenshot the device writes.
struct Screenshot {
    int width = 0;
    int height = 0;
    double brightnessAt(double xFraction, double yFraction) const {
        const auto& p = pixels[std::size_t(int(yFraction * height) * width + int(xFraction * width))];
        return (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3.0;
    }
    std::vector<std::uint32_t> pixels;
};

Screenshot screenshotOf(const VirtualIPhone& phone, const std::filesystem::path& file) {
    EXPECT_EQ(phone.control("screenshot " + file.string()), "ok");
    cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
    Screenshot shot;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        shot.width = cairo_image_surface_get_width(surface);
        shot.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                shot.pixels.push_back(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
    }
    cairo_surface_destroy(surface);
    return shot;
}

PlistDictionary pairRecordOf(const VirtualIPhone& phone) {
    return Usbmux::readPairRecord(phone.udid(), phone.socketPath());
}

// A lockdown connection in a session, over TLS.
std::unique_ptr<HostConnection> sessionWith(const VirtualIPhone& phone) {
    const auto record = pairRecordOf(phone);
    auto lockdown = std::make_unique<HostConnection>(phone.socketPath(), lockdownPort);
    const auto started = lockdown->exchange({{"Label", "test"},
                                             {"Request", "StartSession"},
                                             {"HostID", textOf(record, "HostID")},
                                             {"SystemBUID", textOf(record, "SystemBUID")}});
    EXPECT_EQ(started.find("Error"), nullptr) << PropertyList(started).xml();
    EXPECT_EQ(*started.find("EnableSessionSSL"), PropertyList(true));
    EXPECT_TRUE(lockdown->startTls(record));
    return lockdown;
}

TEST(VirtualIPhone, ListsItselfOverUsbAndTellsBasicFactsWithoutASession) {
    auto options = trusting(VirtualIPhone::Trust::leaveAlone);
    options.name = "Lab iPhone";
    options.model = "iPhone17,1";
    options.ios = "26.1";
    VirtualIPhone phone(options);
    const auto devices = Usbmux::listDevices(phone.socketPath());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].udid, phone.udid());
    EXPECT_EQ(devices[0].connectionType, Usbmux::ConnectionType::usb);
    EXPECT_EQ(devices[0].productID, 0x12A8);

    const auto values = Lockdown::values(devices[0].deviceID, std::nullopt, std::nullopt, phone.socketPath());
    EXPECT_EQ(textOf(values, "DeviceName"), "Lab iPhone");
    EXPECT_EQ(textOf(values, "ProductType"), "iPhone17,1");
    EXPECT_EQ(textOf(values, "ProductVersion"), "26.1");
    EXPECT_EQ(textOf(values, "UniqueDeviceID"), phone.udid());
    EXPECT_EQ(textOf(values, "DeviceClass"), "iPhone");
    // What only a paired host in a session may read stays hidden.
    EXPECT_FALSE(values.contains("SerialNumber"));
    EXPECT_FALSE(values.contains("ActivationState"));

    // Another product type tells its own class.
    auto padOptions = trusting(VirtualIPhone::Trust::leaveAlone);
    padOptions.model = "iPad16,3";
    VirtualIPhone pad(padOptions);
    const auto padValues = Lockdown::values(1, std::nullopt, std::nullopt, pad.socketPath());
    EXPECT_EQ(textOf(padValues, "DeviceClass"), "iPad");
    EXPECT_EQ(textOf(padValues, "ProductType"), "iPad16,3");

    HostConnection lockdown(phone.socketPath(), lockdownPort);
    const auto type = lockdown.exchange({{"Label", "test"}, {"Request", "QueryType"}});
    EXPECT_EQ(textOf(type, "Type"), "com.apple.mobile.lockdown");
    const auto serial =
        lockdown.exchange({{"Label", "test"}, {"Request", "GetValue"}, {"Key", "SerialNumber"}});
    EXPECT_EQ(textOf(serial, "Error"), "MissingValue");
    const auto set = lockdown.exchange(
        {{"Label", "test"}, {"Request", "SetValue"}, {"Key", "DeviceName"}, {"Value", "Other"}});
    EXPECT_EQ(textOf(set, "Error"), "SessionInactive");
    const auto service = lockdown.exchange(
        {{"Request", "StartService"}, {"Service", "com.apple.internal.devicecompute.CoreDeviceProxy"}});
    EXPECT_EQ(textOf(service, "Error"), "SessionInactive");
}

TEST(VirtualIPhone, FirstPairingWaitsForATapOnTrustAndKeepsTheRecordPrivately) {
    VirtualIPhone phone(trusting(VirtualIPhone::Trust::leaveAlone));
    ASSERT_TRUE(phone.waitForTrust("pending"));
    EXPECT_THROW(pairRecordOf(phone), std::exception);

    // The prompt is on the screen, drawn light in its middle; a tap inside
    // its Trust button answers it.
    TempDir shots;
    const auto prompt = screenshotOf(phone, shots / "prompt.png");
    ASSERT_GT(prompt.width, 0);
    EXPECT_GT(prompt.brightnessAt(0.5, 0.45), 200);
    const auto answer = phone.control("screen");
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    const auto screen = nlohmann::json::parse(answer.substr(3));
    ASSERT_EQ(screen["alert"]["title"], "Trust This Computer?");
    nlohmann::json trust;
    for (const auto& button : screen["alert"]["buttons"])
        if (button["label"] == "Trust") trust = button["frame"];
    ASSERT_FALSE(trust.is_null());
    const double x = trust[0][0].get<double>() + trust[1][0].get<double>() / 2;
    const double y = trust[0][1].get<double>() + trust[1][1].get<double>() / 2;
    EXPECT_EQ(phone.control("tap " + std::to_string(x) + " " + std::to_string(y)), "ok");
    ASSERT_TRUE(phone.waitForTrust("trusted", std::chrono::seconds(60)));
    EXPECT_EQ(phone.control("screen").find("alert"), std::string::npos);
    const auto home = screenshotOf(phone, shots / "home.png");
    EXPECT_EQ(home.width, prompt.width);
    EXPECT_LT(home.brightnessAt(0.5, 0.45), 160);

    const auto record = pairRecordOf(phone);
    for (const char* key : {"DeviceCertificate", "HostPrivateKey", "HostCertificate", "RootPrivateKey",
                            "RootCertificate", "EscrowBag"})
        EXPECT_NE(record.find(key) ? record.find(key)->data() : nullptr, nullptr) << key;
    EXPECT_FALSE(record.contains("DevicePrivateKey"));
    EXPECT_EQ(textOf(record, "UDID"), phone.udid());
    EXPECT_FALSE(textOf(record, "HostID").empty());
    EXPECT_FALSE(textOf(record, "WiFiMACAddress").empty());

    // The record's SystemBUID is usbmuxd's own.
    const int fd = Usbmux::openConnection(phone.socketPath());
    Usbmux::sendRequest(fd, {{"MessageType", "ReadBUID"}});
    EXPECT_EQ(textOf(Usbmux::readMessage(fd), "BUID"), textOf(record, "SystemBUID"));
    ::close(fd);

    // Keys live in files only their owner reads, in folders only it opens.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(phone.home())) {
        const auto name = entry.path().filename().string();
        if (entry.is_directory() && (name == "usbmuxd" || name == "lockdown" || name == "pair_records")) {
            EXPECT_EQ(modeOf(entry.path()), 0700u) << entry.path();
        }
        if (entry.is_regular_file() && entry.path().extension() == ".plist") {
            EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
        }
    }
    EXPECT_EQ(modeOf(phone.home()), 0700u);
}

TEST(VirtualIPhone, DontTrustLeavesTheHostWithoutARecord) {
    VirtualIPhone phone(trusting(VirtualIPhone::Trust::leaveAlone));
    ASSERT_TRUE(phone.waitForTrust("pending"));
    phone.tapDontTrust();
    ASSERT_TRUE(phone.waitForTrust("denied"));
    EXPECT_THROW(pairRecordOf(phone), std::exception);
}

TEST(VirtualIPhone, SessionUpgradesToTlsWithThePairingsKeysAndOpensTheDevicesValues) {
    TempDir home;
    {
        VirtualIPhone phone(trusting(VirtualIPhone::Trust::startTrusted, home / "iphone"));
        auto lockdown = sessionWith(phone);
        EXPECT_NE(lockdown->peerSubject().find("CN=Device"), std::string::npos);
        const auto all = lockdown->exchange({{"Label", "test"}, {"Request", "GetValue"}});
        const auto* values = all.find("Value")->dictionary();
        ASSERT_NE(values, nullptr);
        EXPECT_FALSE(textOf(*values, "SerialNumber").empty());
        EXPECT_EQ(textOf(*values, "ActivationState"), "Activated");

        const auto wireless = "com.apple.mobile.wireless_lockdown";
        const auto before =
            lockdown->exchange({{"Label", "test"}, {"Request", "GetValue"}, {"Domain", wireless}});
        EXPECT_EQ(*before.find("Value")->dictionary()->find("EnableWifiConnections"), PropertyList(false));
        const auto set = lockdown->exchange({{"Label", "test"},
                                             {"Request", "SetValue"},
                                             {"Domain", wireless},
                                             {"Key", "EnableWifiConnections"},
                                             {"Value", true}});
        EXPECT_EQ(set.find("Error"), nullptr);
        const auto amfi = lockdown->exchange({{"Label", "test"},
                                              {"Request", "GetValue"},
                                              {"Domain", "com.apple.security.mac.amfi"},
                                              {"Key", "DeveloperModeStatus"}});
        EXPECT_EQ(*amfi.find("Value"), PropertyList(true));
        EXPECT_EQ(phone.control("developer-mode off"), "ok");
        const auto off = lockdown->exchange({{"Label", "test"},
                                             {"Request", "GetValue"},
                                             {"Domain", "com.apple.security.mac.amfi"},
                                             {"Key", "DeveloperModeStatus"}});
        EXPECT_EQ(*off.find("Value"), PropertyList(false));
        const auto stop =
            lockdown->exchange({{"Label", "test"}, {"Request", "StopSession"}, {"SessionID", "wrong"}});
        EXPECT_EQ(textOf(stop, "Error"), "InvalidSessionID");
    }
    // Values a host set outlive the device's restart.
    VirtualIPhone again(trusting(VirtualIPhone::Trust::startTrusted, home / "iphone"));
    EXPECT_EQ(again.control("trust"), "ok trusted");
    auto lockdown = sessionWith(again);
    const auto after = lockdown->exchange({{"Label", "test"},
                                           {"Request", "GetValue"},
                                           {"Domain", "com.apple.mobile.wireless_lockdown"},
                                           {"Key", "EnableWifiConnections"}});
    EXPECT_EQ(*after.find("Value"), PropertyList(true));
}

std::string pemIn(const PlistDictionary& record, const char* key) {
    const auto& bytes = *record.find(key)->data();
    return std::string(bytes.begin(), bytes.end());
}

// A certificate of `subject`'s key (a PEM private key, or the device's
// public key as lockdown tells it), signed by the record's root.
std::string certificateSignedByRoot(const PlistDictionary& record, const std::string& subject,
                                    const char* commonName) {
    const auto bioOf = [](const std::string& text) { return BIO_new_mem_buf(text.data(), int(text.size())); };
    // A memory BIO reads the text in place: the texts outlive it.
    const auto rootCertificate = pemIn(record, "RootCertificate");
    const auto rootPrivateKey = pemIn(record, "RootPrivateKey");
    BIO* in = bioOf(rootCertificate);
    X509* root = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = bioOf(rootPrivateKey);
    EVP_PKEY* rootKey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = bioOf(subject);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!key) {
        in = bioOf(subject);
        OSSL_DECODER_CTX* decoder =
            OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
        OSSL_DECODER_from_bio(decoder, in);
        OSSL_DECODER_CTX_free(decoder);
        BIO_free(in);
    }
    EXPECT_NE(key, nullptr) << subject;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 99);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(root));
    X509_sign(cert, rootKey, EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string text(data, std::size_t(size));
    BIO_free(out);
    X509_free(cert);
    X509_free(root);
    EVP_PKEY_free(rootKey);
    EVP_PKEY_free(key);
    return text;
}

TEST(VirtualIPhone, TlsTakesOnlyTheHostOrRootCertificateOfItsOwnPairing) {
    VirtualIPhone phone;
    VirtualIPhone stranger(trusting(VirtualIPhone::Trust::startTrusted));
    const auto record = pairRecordOf(phone);
    const auto startSession = [&](HostConnection& lockdown) {
        const auto started = lockdown.exchange({{"Label", "test"},
                                                {"Request", "StartSession"},
                                                {"HostID", textOf(record, "HostID")},
                                                {"SystemBUID", textOf(record, "SystemBUID")}});
        ASSERT_EQ(*started.find("EnableSessionSSL"), PropertyList(true));
    };
    auto foreign = pairRecordOf(stranger);
    // The stranger's host keys, signed by another root, trusting this phone's root.
    foreign.set("RootCertificate", *record.find("RootCertificate"));
    // This host's key under another certificate its pairing's root signed.
    auto reissued = record;
    const auto other = certificateSignedByRoot(record, pemIn(record, "HostPrivateKey"), "Other Host");
    reissued.set("HostCertificate", PropertyList::Data(other.begin(), other.end()));

    for (const PlistDictionary* shown : std::initializer_list<const PlistDictionary*>{&record, &foreign, &reissued}) {
        SCOPED_TRACE(shown == &record ? "no host certificate" : shown == &foreign ? "foreign" : "reissued");
        HostConnection lockdown(phone.socketPath(), lockdownPort);
        startSession(lockdown);
        const bool handshake = lockdown.startTls(*shown, shown != &record);
        // Under TLS 1.3 the refusal may come after the client's side of the
        // handshake: then nothing gets through.
        if (handshake) {
            try {
                lockdown.send({{"Label", "test"}, {"Request", "GetValue"}});
                EXPECT_FALSE(lockdown.read().has_value());
            } catch (const std::exception&) {
            }
        }
    }
    // The phone's own host gets in all the same, and so does one that shows
    // the pairing's root with its key, as libimobiledevice does.
    EXPECT_NO_THROW(sessionWith(phone));
    auto rootAsHost = record;
    rootAsHost.set("HostCertificate", *record.find("RootCertificate"));
    rootAsHost.set("HostPrivateKey", *record.find("RootPrivateKey"));
    HostConnection root(phone.socketPath(), lockdownPort);
    startSession(root);
    ASSERT_TRUE(root.startTls(rootAsHost));
    const auto serial = root.exchange({{"Label", "test"}, {"Request", "GetValue"}, {"Key", "SerialNumber"}});
    EXPECT_FALSE(textOf(serial, "Value").empty()) << PropertyList(serial).xml();
}

TEST(VirtualIPhone, PairTakesOnlyARecordMadeForItsOwnKeyUnderASafeHostID) {
    VirtualIPhone phone(trusting(VirtualIPhone::Trust::startTrusted));
    const auto record = pairRecordOf(phone);
    HostConnection lockdown(phone.socketPath(), lockdownPort);
    // The device tells its public key before any session.
    const auto key = lockdown.exchange({{"Label", "test"}, {"Request", "GetValue"}, {"Key", "DevicePublicKey"}});
    ASSERT_NE(key.find("Value"), nullptr);
    ASSERT_NE(key.find("Value")->data(), nullptr);
    const std::string publicKey(key.find("Value")->data()->begin(), key.find("Value")->data()->end());
    EXPECT_EQ(publicKey.rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
    const auto deviceCertificate = certificateSignedByRoot(record, publicKey, "Device");

    const auto pair = [&](const std::string& hostID, const PropertyList& certificate) {
        PlistDictionary offered{{"DeviceCertificate", certificate},
                                {"HostCertificate", *record.find("HostCertificate")},
                                {"RootCertificate", *record.find("RootCertificate")},
                                {"HostID", hostID},
                                {"SystemBUID", textOf(record, "SystemBUID")}};
        return lockdown.exchange({{"Label", "test"},
                                  {"Request", "Pair"},
                                  {"PairRecord", offered},
                                  {"ProtocolVersion", "2"},
                                  {"PairingOptions", PlistDictionary{{"ExtendedPairingErrors", true}}}});
    };
    const PropertyList ours(PropertyList::Data(deviceCertificate.begin(), deviceCertificate.end()));
    // Another device's certificate, and a HostID that would name a file
    // outside the device's records, are refused.
    // (A key of its own: virtual devices draw theirs from a small kept set,
    // so another device's might be this one's.)
    EVP_PKEY* otherKey = EVP_RSA_gen(1024);
    BIO* otherPem = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(otherPem, otherKey, nullptr, nullptr, 0, nullptr, nullptr);
    char* otherText = nullptr;
    const auto otherLength = std::size_t(BIO_get_mem_data(otherPem, &otherText));
    const std::string otherKeyPem(otherText, otherLength);
    BIO_free(otherPem);
    EVP_PKEY_free(otherKey);
    const auto otherCertificate = certificateSignedByRoot(record, otherKeyPem, "Device");
    EXPECT_EQ(textOf(pair("D5A1C0DE-0000-4000-8000-000000000001",
                          PropertyList(PropertyList::Data(otherCertificate.begin(), otherCertificate.end()))),
                     "Error"),
              "InvalidPairRecord");
    EXPECT_EQ(textOf(pair("../../escaped", ours), "Error"), "InvalidPairRecord");
    EXPECT_FALSE(std::filesystem::exists(phone.home() / "escaped.plist"));

    const auto paired = pair("D5A1C0DE-0000-4000-8000-000000000002", ours);
    EXPECT_EQ(paired.find("Error"), nullptr) << PropertyList(paired).xml();
    ASSERT_NE(paired.find("EscrowBag"), nullptr);
    EXPECT_FALSE(paired.find("EscrowBag")->data()->empty());
    // The device serves that pairing's TLS with the host's certificate of
    // its key.
    auto hostMade = record;
    hostMade.set("HostID", "D5A1C0DE-0000-4000-8000-000000000002");
    hostMade.set("DeviceCertificate", ours);
    HostConnection session(phone.socketPath(), lockdownPort);
    const auto started = session.exchange({{"Label", "test"},
                                           {"Request", "StartSession"},
                                           {"HostID", "D5A1C0DE-0000-4000-8000-000000000002"},
                                           {"SystemBUID", textOf(record, "SystemBUID")}});
    ASSERT_EQ(started.find("Error"), nullptr) << PropertyList(started).xml();
    ASSERT_TRUE(session.startTls(hostMade));
    EXPECT_NE(session.peerSubject().find("CN=Device"), std::string::npos);
    const auto validated = session.exchange(
        {{"Label", "test"}, {"Request", "ValidatePair"}, {"PairRecord", PlistDictionary{{"HostID", "D5A1C0DE-0000-4000-8000-000000000002"}}}});
    EXPECT_EQ(validated.find("Error"), nullptr) << PropertyList(validated).xml();
}

TEST(VirtualIPhone, SessionStartRefusesAsARealDeviceDoes) {
    VirtualIPhone phone;
    const auto record = pairRecordOf(phone);
    const auto startSession = [&](const std::string& hostID) {
        HostConnection lockdown(phone.socketPath(), lockdownPort);
        const auto reply = lockdown.exchange({{"Label", "test"},
                                              {"Request", "StartSession"},
                                              {"HostID", hostID},
                                              {"SystemBUID", textOf(record, "SystemBUID")}});
        return textOf(reply, "Error");
    };
    EXPECT_EQ(startSession("../../device"), "InvalidHostID");

    phone.control("lock");
    EXPECT_EQ(startSession(textOf(record, "HostID")), "PasswordProtected");
    phone.control("unlock");
    EXPECT_EQ(startSession(textOf(record, "HostID")), "");

    // The device withdraws its trust: the host's record no longer opens a
    // session, and the device asks its user again.
    phone.control("forget");
    EXPECT_EQ(startSession(textOf(record, "HostID")), "InvalidHostID");
    ASSERT_TRUE(phone.waitForTrust("pending"));
    EXPECT_EQ(startSession(textOf(record, "HostID")), "PairingDialogResponsePending");
    phone.tapDontTrust();
    ASSERT_TRUE(phone.waitForTrust("denied"));
    EXPECT_EQ(startSession(textOf(record, "HostID")), "UserDeniedPairing");
}

TEST(VirtualIPhone, CoreDeviceProxyAnswersTheTunnelHandshakeOnItsOwnPortOverTls) {
    VirtualIPhone phone;
    const auto record = pairRecordOf(phone);
    auto lockdown = sessionWith(phone);
    const auto unknown = lockdown->exchange({{"Request", "StartService"}, {"Service", "com.example.none"}});
    EXPECT_EQ(textOf(unknown, "Error"), "InvalidService");
    const auto started = lockdown->exchange(
        {{"Request", "StartService"}, {"Service", "com.apple.internal.devicecompute.CoreDeviceProxy"}});
    ASSERT_EQ(started.find("Error"), nullptr);
    EXPECT_EQ(*started.find("EnableServiceSSL"), PropertyList(true));
    const auto port = std::uint16_t(*started.find("Port")->int64());
    EXPECT_GE(port, 49152);

    HostConnection proxy(phone.socketPath(), port);
    ASSERT_TRUE(proxy.startTls(record));
    const std::string request = R"({"mtu":16000,"type":"clientHandshakeRequest"})";
    proxy.sendBytes(std::string("CDTunnel") + char(0) + char(request.size()) + request);
    EXPECT_EQ(proxy.readBytes(8), "CDTunnel");
    const auto length = proxy.readBytes(2);
    ASSERT_EQ(length.size(), 2u);
    const auto body = proxy.readBytes(std::size_t(std::uint8_t(length[0])) << 8 | std::uint8_t(length[1]));
    const auto answer = nlohmann::json::parse(body);
    EXPECT_EQ(answer["type"], "serverHandshakeResponse");
    EXPECT_EQ(answer["clientParameters"]["mtu"], 16000);
    EXPECT_EQ(answer["clientParameters"]["netmask"], "ffff:ffff:ffff:ffff::");
    const std::string client = answer["clientParameters"]["address"];
    const std::string server = answer["serverAddress"];
    EXPECT_EQ(client.substr(0, client.size() - 1), server.substr(0, server.size() - 1));
    EXPECT_GT(answer["serverRSDPort"].get<int>(), 0);

    // A service port takes one connection.
    EXPECT_THROW(HostConnection(phone.socketPath(), port), std::exception);
}

TEST(VirtualIPhone, UsbmuxdTellsListenersOfUnpluggingAndRefusesConnectsMeanwhile) {
    VirtualIPhone phone(trusting(VirtualIPhone::Trust::startTrusted));
    const int listener = Usbmux::openConnection(phone.socketPath());
    Usbmux::sendRequest(listener, {{"MessageType", "Listen"}});
    const auto result = Usbmux::readMessage(listener);
    EXPECT_EQ(*result.find("Number"), PropertyList(0));
    const auto attached = Usbmux::readMessage(listener);
    EXPECT_EQ(textOf(attached, "MessageType"), "Attached");
    EXPECT_EQ(Usbmux::parseDevice(attached)->udid, phone.udid());

    HostConnection lockdown(phone.socketPath(), lockdownPort);
    phone.control("detach");
    const auto detached = Usbmux::readMessage(listener);
    // Unplugging breaks what was open.
    EXPECT_EQ(lockdown.readBytes(1), "");
    EXPECT_EQ(textOf(detached, "MessageType"), "Detached");
    EXPECT_TRUE(Usbmux::listDevices(phone.socketPath()).empty());
    EXPECT_THROW(Usbmux::connect(1, lockdownPort, phone.socketPath()), std::exception);

    phone.control("attach");
    EXPECT_EQ(textOf(Usbmux::readMessage(listener), "MessageType"), "Attached");
    EXPECT_EQ(Usbmux::listDevices(phone.socketPath()).size(), 1u);
    ::close(listener);

    // Connect answers by usbmuxd's numbers: a closed port refuses, another
    // device is a bad one. The port goes with its bytes swapped.
    const auto connectNumber = [&](std::int64_t deviceID, std::uint16_t port) {
        const int fd = Usbmux::openConnection(phone.socketPath());
        Usbmux::sendRequest(fd, {{"MessageType", "Connect"},
                                 {"DeviceID", deviceID},
                                 {"PortNumber", std::uint16_t((port >> 8) | (port << 8))}});
        const auto reply = Usbmux::readMessage(fd);
        ::close(fd);
        return *reply.find("Number")->int64();
    };
    EXPECT_EQ(connectNumber(1, 62078), 0);
    EXPECT_EQ(connectNumber(1, 1234), 3);
    EXPECT_EQ(connectNumber(7, 62078), 2);

    // usbmuxd keeps the record a host saves for this device, and nothing
    // under any other name.
    const auto saveNumber = [&](const std::string& id, const PropertyList& data) {
        const int fd = Usbmux::openConnection(phone.socketPath());
        Usbmux::sendRequest(
            fd, {{"MessageType", "SavePairRecord"}, {"PairRecordID", id}, {"PairRecordData", data}});
        const auto reply = Usbmux::readMessage(fd);
        ::close(fd);
        return *reply.find("Number")->int64();
    };
    const auto record = pairRecordOf(phone);
    const auto xml = PropertyList(record).xml();
    const PropertyList data(PropertyList::Data(xml.begin(), xml.end()));
    EXPECT_EQ(saveNumber("../../escaped", data), 22);
    EXPECT_EQ(saveNumber(phone.udid(), PropertyList(PropertyList::Data{'n', 'o'})), 22);
    EXPECT_FALSE(std::filesystem::exists(phone.home() / "escaped.plist"));
    Usbmux::deletePairRecord(phone.udid(), phone.socketPath());
    EXPECT_THROW(pairRecordOf(phone), std::exception);
    EXPECT_EQ(saveNumber(phone.udid(), data), 0);
    EXPECT_EQ(pairRecordOf(phone), record);
}

TEST(VirtualIPhone, OversizedFramesEndTheirConnectionAndNothingElse) {
    VirtualIPhone phone(trusting(VirtualIPhone::Trust::startTrusted));
    {
        HostConnection lockdown(phone.socketPath(), lockdownPort);
        lockdown.sendBytes(std::string("\x7F\xFF\xFF\xFF", 4));
        EXPECT_EQ(lockdown.readBytes(1), "");
    }
    {
        const int fd = Usbmux::openConnection(phone.socketPath());
        const std::string header("\xFF\xFF\xFF\x7F\x01\0\0\0\x08\0\0\0\0\0\0\0", 16);
        ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), 16);
        char c = 0;
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_EQ(Usbmux::listDevices(phone.socketPath()).size(), 1u);
    EXPECT_NO_THROW(sessionWith(phone));
}

}  // namespace
}  // namespace tolvane::testing
