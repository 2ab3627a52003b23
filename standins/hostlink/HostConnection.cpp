#include "hostlink/HostConnection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "protocols/usbmux/UsbmuxClient.h"

namespace tolvane::standin {

namespace {

std::string pemOf(const PlistDictionary& record, const char* key) {
    const auto* value = record.find(key);
    if (!value || !value->data()) throw std::runtime_error(std::string("record without ") + key);
    return std::string(value->data()->begin(), value->data()->end());
}

}  // namespace

struct HostConnection::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }
};

HostConnection::HostConnection(const std::string& usbmuxd, std::uint16_t port, std::int64_t deviceID)
    : fd_(Usbmux::connect(deviceID, port, usbmuxd)) {
    // OpenSSL writes with plain write(): a device that hung up must not
    // end the program with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // A device that never answers fails the call rather than hanging it.
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

HostConnection::~HostConnection() {
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void HostConnection::sendBytes(const std::string& bytes) {
    if (tls_) {
        std::size_t wrote = 0;
        if (SSL_write_ex(tls_->ssl, bytes.data(), bytes.size(), &wrote) != 1 || wrote != bytes.size())
            throw std::runtime_error("TLS write failed");
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("write failed");
        done += std::size_t(n);
    }
}

std::string HostConnection::readBytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        std::size_t got = 0;
        if (tls_) {
            if (SSL_read_ex(tls_->ssl, bytes.data() + done, n - done, &got) != 1) break;
        } else {
            const auto r = ::recv(fd_, bytes.data() + done, n - done, 0);
            if (r <= 0) break;
            got = std::size_t(r);
        }
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

void HostConnection::send(const PlistDictionary& message) {
    const auto xml = PropertyList(message).xml();
    const auto length = std::uint32_t(xml.size());
    std::string frame{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    sendBytes(frame + xml);
}

std::optional<PlistDictionary> HostConnection::read() {
    const auto header = readBytes(4);
    if (header.size() < 4) return std::nullopt;
    const auto* h = reinterpret_cast<const std::uint8_t*>(header.data());
    const std::size_t length =
        std::size_t(h[0]) << 24 | std::size_t(h[1]) << 16 | std::size_t(h[2]) << 8 | h[3];
    const auto body = readBytes(length);
    if (body.size() < length) return std::nullopt;
    auto value = PropertyList::read(body);
    if (auto* dictionary = value.dictionary()) return std::move(*dictionary);
    throw std::runtime_error("the device sent no dictionary");
}

PlistDictionary HostConnection::exchange(const PlistDictionary& message) {
    send(message);
    auto reply = read();
    if (!reply) throw std::runtime_error("the device closed the connection");
    return std::move(*reply);
}

bool HostConnection::startTls(const PlistDictionary& record, bool useHostCertificate) {
    auto tls = std::make_unique<Tls>();
    tls->context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(tls->context, TLS1_2_VERSION);
    const auto root = pemOf(record, "RootCertificate");
    BIO* bio = BIO_new_mem_buf(root.data(), int(root.size()));
    X509* rootCert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(tls->context), rootCert);
    X509_free(rootCert);
    if (useHostCertificate) {
        const auto cert = pemOf(record, "HostCertificate");
        const auto key = pemOf(record, "HostPrivateKey");
        BIO* certBio = BIO_new_mem_buf(cert.data(), int(cert.size()));
        X509* hostCert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(key.data(), int(key.size()));
        EVP_PKEY* hostKey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        SSL_CTX_use_certificate(tls->context, hostCert);
        SSL_CTX_use_PrivateKey(tls->context, hostKey);
        X509_free(hostCert);
        EVP_PKEY_free(hostKey);
    }
    SSL_CTX_set_verify(tls->context, SSL_VERIFY_PEER, nullptr);
    tls->ssl = SSL_new(tls->context);
    SSL_set_fd(tls->ssl, fd_);
    const bool connected = SSL_connect(tls->ssl) == 1;
    // With TLS 1.3 the device's verdict on our certificate comes after the
    // handshake: a refusal shows on the first read.
    ERR_clear_error();
    tls_ = std::move(tls);
    return connected;
}

std::string HostConnection::peerSubject() const {
    if (!tls_) return {};
    X509* peer = SSL_get1_peer_certificate(tls_->ssl);
    if (!peer) return {};
    char line[256];
    X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof(line));
    X509_free(peer);
    return line;
}

std::string textOf(const PlistDictionary& dictionary, const std::string& key) {
    const auto* value = dictionary.find(key);
    return value && value->string() ? *value->string() : std::string();
}

}  // namespace tolvane::standin
