#include "appledevice/DeviceStream.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "appledevice/PairRecord.h"
#include "foundation/ThreadStart.h"

namespace tolvane::appledevice {

namespace {

std::string tlsErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof(buffer));
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? "no detail" : text;
}

X509* readCertificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

EVP_PKEY* readKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

}  // namespace

bool sendAllOn(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

int serveUnixSocket(const std::string& path, std::function<void(int fd)> serve) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        const int why = errno;
        ::close(fd);
        throw std::system_error(why, std::generic_category(), "can't listen on " + path);
    }
    startDetachedThreadSoon([fd, serve = std::move(serve)] {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            startDetachedThreadSoon([serve, client] { serve(client); });
        }
    });
    return fd;
}

struct DeviceStream::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    std::vector<std::uint8_t> psk;
    // The pairing's certificates a host may show.
    X509* hostCertificate = nullptr;
    X509* rootCertificate = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
        if (hostCertificate) X509_free(hostCertificate);
        if (rootCertificate) X509_free(rootCertificate);
        if (!psk.empty()) OPENSSL_cleanse(psk.data(), psk.size());
    }
};

DeviceStream::DeviceStream(int fd) : fd_(fd) {}

DeviceStream::~DeviceStream() {
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool DeviceStream::encrypted() const {
    return tls_ != nullptr;
}

std::size_t DeviceStream::pending() const {
    return tls_ ? std::size_t(SSL_pending(tls_->ssl)) : 0;
}

std::size_t DeviceStream::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    if (tls_) {
        std::size_t got = 0;
        if (SSL_read_ex(tls_->ssl, buffer.data(), buffer.size(), &got) == 1) return got;
        const int why = SSL_get_error(tls_->ssl, 0);
        if (why == SSL_ERROR_ZERO_RETURN) return 0;
        if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;  // the peer closed without a notify
        throw StreamClosed("TLS read: " + tlsErrors());
    }
    for (;;) {
        const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return 0;
        throw StreamClosed(std::string("read: ") + std::strerror(errno));
    }
}

void DeviceStream::readExact(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const auto n = read(buffer.subspan(done));
        if (n == 0) throw StreamClosed("the peer closed the connection");
        done += n;
    }
}

void DeviceStream::writeAll(std::span<const std::uint8_t> bytes) {
    const auto waitFor = [this](short events) {
        pollfd wait{fd_, events, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (tls_) {
            std::size_t wrote = 0;
            if (SSL_write_ex(tls_->ssl, bytes.data() + done, bytes.size() - done, &wrote) == 1) {
                done += wrote;
                continue;
            }
            const int why = SSL_get_error(tls_->ssl, 0);
            if (why == SSL_ERROR_WANT_WRITE || why == SSL_ERROR_WANT_READ) {
                waitFor(why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN);
                continue;
            }
            throw StreamClosed("TLS write: " + tlsErrors());
        }
        const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(POLLOUT);
            continue;
        }
        if (n < 0) throw StreamClosed(std::string("write: ") + std::strerror(errno));
        done += std::size_t(n);
    }
}

std::optional<std::size_t> DeviceStream::readAvailable(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    if (tls_) {
        std::size_t got = 0;
        if (SSL_read_ex(tls_->ssl, buffer.data(), buffer.size(), &got) == 1) return got;
        const int why = SSL_get_error(tls_->ssl, 0);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return std::nullopt;
        if (why == SSL_ERROR_ZERO_RETURN) return 0;
        if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
        throw StreamClosed("TLS read: " + tlsErrors());
    }
    for (;;) {
        const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        if (errno == ECONNRESET) return 0;
        throw StreamClosed(std::string("read: ") + std::strerror(errno));
    }
}

void DeviceStream::setNonBlocking(bool nonBlocking) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

void DeviceStream::shutdownWrite() {
    if (tls_) SSL_shutdown(tls_->ssl);
    ::shutdown(fd_, SHUT_WR);
}

std::optional<PropertyList> DeviceStream::readPlist(std::uint32_t limit) {
    std::uint8_t header[4];
    const auto first = read(std::span(header, 1));
    if (first == 0) return std::nullopt;
    readExact(std::span(header + 1, 3));
    const std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                                 std::uint32_t(header[2]) << 8 | header[3];
    if (length > limit) throw StreamClosed("frame of " + std::to_string(length) + " bytes refused");
    std::vector<std::uint8_t> body(length);
    readExact(body);
    try {
        return PropertyList::read(std::span<const std::uint8_t>(body));
    } catch (const std::exception& e) {
        throw StreamClosed(std::string("frame is no property list: ") + e.what());
    }
}

void DeviceStream::sendPlist(const PropertyList& value) {
    const auto xml = value.xml();
    std::vector<std::uint8_t> frame(4 + xml.size());
    const auto length = std::uint32_t(xml.size());
    frame[0] = std::uint8_t(length >> 24);
    frame[1] = std::uint8_t(length >> 16);
    frame[2] = std::uint8_t(length >> 8);
    frame[3] = std::uint8_t(length);
    std::memcpy(frame.data() + 4, xml.data(), xml.size());
    writeAll(frame);
}

namespace {

// OpenSSL writes to the socket with plain write(): a host that hung up must
// end this connection, not the process.
void ignoreBrokenPipes() {
    static const bool pipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeIgnored;
}

}  // namespace

void DeviceStream::startTlsPskServer(std::span<const std::uint8_t> psk, const char* ciphers) {
    if (tls_) throw StreamClosed("already encrypted");
    ignoreBrokenPipes();
    auto tls = std::make_unique<Tls>();
    tls->psk.assign(psk.begin(), psk.end());
    tls->context = SSL_CTX_new(TLS_server_method());
    if (!tls->context) throw StreamClosed("TLS: " + tlsErrors());
    SSL_CTX_set_min_proto_version(tls->context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(tls->context, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(tls->context, ciphers) != 1) throw StreamClosed("TLS PSK suites: " + tlsErrors());
    SSL_CTX_set_app_data(tls->context, tls.get());
    SSL_CTX_set_psk_server_callback(
        tls->context, [](SSL* ssl, const char*, unsigned char* out, unsigned int room) -> unsigned int {
            const auto* self = static_cast<const Tls*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
            if (!self || self->psk.size() > room) return 0;
            std::memcpy(out, self->psk.data(), self->psk.size());
            return unsigned(self->psk.size());
        });
    tls->ssl = SSL_new(tls->context);
    SSL_set_fd(tls->ssl, fd_);
    if (SSL_accept(tls->ssl) != 1) throw StreamClosed("TLS-PSK handshake: " + tlsErrors());
    tls_ = std::move(tls);
}

void DeviceStream::startTlsServer(const PairRecord& record) {
    if (tls_) throw StreamClosed("already encrypted");
    ignoreBrokenPipes();
    auto tls = std::make_unique<Tls>();
    tls->context = SSL_CTX_new(TLS_server_method());
    if (!tls->context) throw StreamClosed("TLS: " + tlsErrors());
    SSL_CTX_set_min_proto_version(tls->context, TLS1_2_VERSION);
    X509* deviceCert = readCertificate(record.deviceCertificate);
    EVP_PKEY* deviceKey = readKey(record.devicePrivateKey);
    tls->hostCertificate = readCertificate(record.hostCertificate);
    tls->rootCertificate = readCertificate(record.rootCertificate);
    const bool loaded = deviceCert && deviceKey && tls->hostCertificate && tls->rootCertificate &&
                        SSL_CTX_use_certificate(tls->context, deviceCert) == 1 &&
                        SSL_CTX_use_PrivateKey(tls->context, deviceKey) == 1;
    if (deviceCert) X509_free(deviceCert);
    if (deviceKey) EVP_PKEY_free(deviceKey);
    if (!loaded) throw StreamClosed("TLS: the pairing's keys don't load: " + tlsErrors());
    // Only a host of this pairing gets in: it shows the pairing's host
    // certificate or its root (hosts do either, and a real device takes
    // both), and its handshake proves it holds that certificate's key. The
    // certificate is compared whole, so no other certificate the root may
    // have signed passes, and the root's being an authority, not a client
    // certificate, doesn't matter.
    SSL_CTX_set_verify(tls->context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(
        tls->context,
        [](X509_STORE_CTX* store, void* argument) -> int {
            const auto* self = static_cast<const Tls*>(argument);
            X509* peer = X509_STORE_CTX_get0_cert(store);
            const bool known = peer && (X509_cmp(peer, self->hostCertificate) == 0 ||
                                        X509_cmp(peer, self->rootCertificate) == 0);
            if (!known) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
            return known ? 1 : 0;
        },
        tls.get());
    tls->ssl = SSL_new(tls->context);
    SSL_set_fd(tls->ssl, fd_);
    if (SSL_accept(tls->ssl) != 1) throw StreamClosed("TLS handshake: " + tlsErrors());
    tls_ = std::move(tls);
}

}  // namespace tolvane::appledevice
