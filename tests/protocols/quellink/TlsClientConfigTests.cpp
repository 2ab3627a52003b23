#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/TlsClientConfig.h"
#include "protocols/quellink/TlsStream.h"

namespace tolvane::quellink {
namespace {

using testing::ChildProcess;
using testing::runAwaitable;
using testing::TempDir;
using testing::TestPki;
using Data = std::vector<std::uint8_t>;

Data textBytes(const std::string& text) { return {text.begin(), text.end()}; }

QuellinkError configFailure(const PairingFile& file) {
    return testing::quellinkFailure([&] { createClientConfig(file); });
}

// OpenSSL's own TLS server on a loopback port the system picks (it says
// which), presenting `identity` and requiring a client certificate from the
// pairing's root; it answers each line with the line reversed.
class OpenSslServer {
public:
    OpenSslServer(const testing::TestIdentity& identity, std::vector<std::string> extra = {},
                  const TestPki& pairing = TestPki::shared()) {
        auto pki = pairing;
        pki.device = identity;
        pki.writeServerFiles(dir_.path());
        std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                              (dir_ / "device.pem").string(), "-key", (dir_ / "device.key").string(),
                                              "-CAfile", (dir_ / "root.pem").string(), "-Verify", "1",
                                              "-verify_return_error", "-rev", "-naccept", "1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        process_ = std::make_unique<ChildProcess>("/usr/bin/openssl", arguments, dir_.path());
        ready_ = testing::waitUntil(
            [&] {
                auto out = process_->standardOutput();
                auto at = out.find("ACCEPT 127.0.0.1:");
                if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
                port_ = static_cast<std::uint16_t>(std::stoi(out.substr(at + 17)));
                return true;
            },
            std::chrono::seconds(20));
    }

    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }
    std::string output() const { return process_->standardOutput() + process_->standardError(); }

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

struct Exchange {
    std::string protocol;
    std::string cipher;
    std::string answer;
};

// Connects, handshakes with the pairing record and sends one line.
Awaitable<Exchange> talkTo(std::uint16_t port, std::string serverName,
                           PairingFile record = TestPki::shared().pairingFile()) {
    auto config = createClientConfig(record);
    auto plain = co_await SocketStream::connectTcp("127.0.0.1", port);
    auto stream = co_await TlsStream::connect(std::move(plain), config, serverName);
    auto& tls = static_cast<TlsStream&>(*stream);
    const std::string line = "lockdown\n";
    co_await writeAll(tls, Bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    co_await tls.flush();
    std::string answer;
    while (!answer.ends_with("\n")) {
        std::uint8_t buffer[64];
        auto n = co_await tls.read(buffer);
        if (n == 0) break;
        answer.append(reinterpret_cast<const char*>(buffer), n);
    }
    co_return Exchange{tls.protocolVersion(), tls.cipherName(), answer};
}

TEST(TlsClientConfig, HandshakesWithOpenSslsServerUnderEitherVersion) {
    const struct {
        std::vector<std::string> extra;
        std::string protocol;
        std::string cipher;
    } cases[] = {
        {{}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
        {{"-tls1_2"}, "TLSv1.2", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {{"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol + " " + c.cipher);
        OpenSslServer server(TestPki::shared().device, c.extra);
        ASSERT_TRUE(server.ready()) << server.output();
        // The device certificate names no host: any server name will do.
        auto exchange = runAwaitable(talkTo(server.port(), "some.other.name.example"));
        EXPECT_EQ(exchange.protocol, c.protocol);
        EXPECT_EQ(exchange.cipher, c.cipher);
        EXPECT_EQ(exchange.answer, "nwodkcol\n");
    }
}

TEST(TlsClientConfig, RsaPairingsAndHostKeysInEveryPemForm) {
    const auto& rsa = TestPki::sharedRsa();
    const auto& ec = TestPki::shared();
    const struct {
        const char* what;
        const TestPki& pki;
        std::string hostKey;
        const char* boundary;
        std::vector<std::string> extra;
        std::string protocol;
        std::string cipher;
    } cases[] = {
        {"RSA, PKCS #8 key, TLS 1.3", rsa, rsa.host.keyPem, "-----BEGIN PRIVATE KEY-----", {}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
        {"RSA, PKCS #1 key, TLS 1.2", rsa, rsa.host.traditionalKeyPem, "-----BEGIN RSA PRIVATE KEY-----", {"-tls1_2"}, "TLSv1.2",
         "ECDHE-RSA-AES256-GCM-SHA384"},
        {"EC, SEC1 key", ec, ec.host.traditionalKeyPem, "-----BEGIN EC PRIVATE KEY-----", {}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.hostKey.starts_with(c.boundary)) << c.hostKey.substr(0, 40);
        OpenSslServer server(c.pki.device, c.extra, c.pki);
        ASSERT_TRUE(server.ready()) << server.output();
        auto record = c.pki.pairingFile();
        record.hostPrivateKey = textBytes(c.hostKey);
        auto exchange = runAwaitable(talkTo(server.port(), "Device", record));
        EXPECT_EQ(exchange.protocol, c.protocol);
        EXPECT_EQ(exchange.cipher, c.cipher);
        EXPECT_EQ(exchange.answer, "nwodkcol\n");
    }
}

TEST(TlsClientConfig, RefusesADeviceThatDoesNotChainToThePairingsRoot) {
    const struct {
        const char* what;
        testing::TestIdentity identity;
    } cases[] = {
        {"another pairing's device", TestPki::stranger().device},
        {"a self-signed certificate", TestPki::stranger().root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenSslServer server(c.identity);
        ASSERT_TRUE(server.ready()) << server.output();
        try {
            runAwaitable(talkTo(server.port(), "Device"));
            ADD_FAILURE() << "the handshake succeeded";
        } catch (const IoError& e) {
            EXPECT_EQ(e.kind(), IoError::Kind::InvalidData);
            EXPECT_NE(std::string(e.what()).find("invalid peer certificate"), std::string::npos) << e.what();
        }
    }
}

TEST(TlsClientConfig, TakesTheFirstPrivateKeySectionOfTheHostKey) {
    auto file = TestPki::shared().pairingFile();
    auto withCertificateFirst = TestPki::shared().host.certificatePem + TestPki::shared().host.keyPem;
    file.hostPrivateKey = textBytes(withCertificateFirst);
    auto config = createClientConfig(file);
    EXPECT_NE(config->context(), nullptr);
    EXPECT_NE(config->verifier().debugText().find("NoServerNameVerification { inner: "), std::string::npos);
}

TEST(TlsClientConfig, UnusableHostKeysFailWithTheirKinds) {
    const auto& pki = TestPki::shared();
    const struct {
        const char* what;
        Data hostPrivateKey;
        Data hostCertificate;
        QuellinkError::Kind kind;
    } cases[] = {
        {"no PEM section", textBytes("just text"), pki.host.certificateDer, QuellinkError::Kind::PemParseFailed},
        {"DER rather than PEM", Data{0x30, 0x81, 0x87, 0x02, 0x01, 0x00}, pki.host.certificateDer,
         QuellinkError::Kind::PemParseFailed},
        {"only a certificate section", pki.host.certificateBytes(), pki.host.certificateDer,
         QuellinkError::Kind::PemParseFailed},
        {"another identity's key", pki.device.keyBytes(), pki.host.certificateDer, QuellinkError::Kind::Tls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = pki.pairingFile();
        file.hostPrivateKey = c.hostPrivateKey;
        file.hostCertificate = c.hostCertificate;
        EXPECT_EQ(configFailure(file).kind(), c.kind);
    }
    auto file = pki.pairingFile();
    file.rootCertificate = Data{1, 2, 3};
    EXPECT_EQ(configFailure(file).kind(), QuellinkError::Kind::Tls);
}

TEST(TlsClientConfig, TheCryptoBackEndIsSetUpOnce) {
    ensureDefaultCryptoProvider();
    log::LogCapture capture;
    ensureDefaultCryptoProvider();
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace tolvane::quellink
