#include "TlsStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <vector>

#include "IoError.h"
#include "TlsClientConfig.h"

namespace tolvane::quellink {

namespace {

// What one read from the stream beneath hands to OpenSSL, and the most one
// write of ours puts into a single TLS write.
constexpr std::size_t chunkSize = 16 * 1024;
constexpr std::size_t writeLimit = 64 * 1024;

}  // namespace

struct TlsStream::Impl {
    OwnedStream inner;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
    BIO* incoming = nullptr;  // stream -> OpenSSL, owned by ssl
    BIO* outgoing = nullptr;  // OpenSSL -> stream, owned by ssl
    // Keeps the settings (and their verifier) alive while the connection is.
    std::shared_ptr<const TlsClientConfig> config;
    std::shared_ptr<SSL_CTX> context;
    std::string role;
    bool ended = false;  // the peer's close notice came, or the stream ended
    // Kept between calls: a stream of the device tunnel passes every packet
    // through here.
    std::vector<std::uint8_t> inbound = std::vector<std::uint8_t>(chunkSize);
    std::vector<std::uint8_t> outbound;

    void setUp(SSL_CTX* ctx) {
        ssl.reset(SSL_new(ctx));
        incoming = BIO_new(BIO_s_mem());
        outgoing = BIO_new(BIO_s_mem());
        if (!ssl || !incoming || !outgoing) {
            BIO_free(incoming);
            BIO_free(outgoing);
            throw IoError(IoError::Kind::OutOfMemory, "tls: " + takeOpenSslError());
        }
        BIO_set_mem_eof_return(incoming, -1);
        SSL_set_bio(ssl.get(), incoming, outgoing);
    }

    // Sends what OpenSSL has written so far.
    Awaitable<void> sendPending() {
        while (std::size_t waiting = BIO_ctrl_pending(outgoing)) {
            outbound.resize(waiting);
            int n = BIO_read(outgoing, outbound.data(), static_cast<int>(waiting));
            if (n <= 0) break;
            co_await writeAll(*inner, Bytes(outbound.data(), static_cast<std::size_t>(n)));
        }
    }

    // Hands OpenSSL the next bytes of the stream; false at its end.
    Awaitable<bool> receive() {
        std::size_t n = co_await inner->read(inbound);
        if (n == 0) co_return false;
        BIO_write(incoming, inbound.data(), static_cast<int>(n));
        co_return true;
    }

    IoError failure(int code) const {
        auto reason = takeOpenSslError();
        long verify = SSL_get_verify_result(ssl.get());
        if (verify != X509_V_OK)
            return IoError(IoError::Kind::InvalidData,
                           std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verify));
        if (code == SSL_ERROR_SYSCALL && reason.empty()) reason = "unexpected end of the TLS stream";
        return IoError(IoError::Kind::InvalidData, reason.empty() ? "tls error " + std::to_string(code) : reason);
    }

    Awaitable<void> handshake() {
        for (;;) {
            ERR_clear_error();
            int result = SSL_do_handshake(ssl.get());
            int code = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), result);
            co_await sendPending();
            if (result == 1) co_return;
            if (code != SSL_ERROR_WANT_READ) throw failure(code);
            if (!co_await receive()) throw IoError(IoError::Kind::UnexpectedEof, "tls handshake eof");
        }
    }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::~TlsStream() = default;

Awaitable<OwnedStream> TlsStream::connect(OwnedStream inner, std::shared_ptr<const TlsClientConfig> config,
                                          std::string serverName) {
    auto impl = std::make_unique<Impl>();
    impl->inner = std::move(inner);
    impl->config = std::move(config);
    impl->role = "client";
    impl->setUp(impl->config->context());
    SSL_set_connect_state(impl->ssl.get());
    SSL_set_tlsext_host_name(impl->ssl.get(), serverName.c_str());
    co_await impl->handshake();
    co_return OwnedStream(new TlsStream(std::move(impl)));
}

Awaitable<OwnedStream> TlsStream::accept(OwnedStream inner, std::shared_ptr<SSL_CTX> context) {
    auto impl = std::make_unique<Impl>();
    impl->inner = std::move(inner);
    impl->context = std::move(context);
    impl->role = "server";
    impl->setUp(impl->context.get());
    SSL_set_accept_state(impl->ssl.get());
    co_await impl->handshake();
    co_return OwnedStream(new TlsStream(std::move(impl)));
}

Awaitable<std::size_t> TlsStream::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) co_return 0;
    for (;;) {
        if (impl_->ended) co_return 0;
        ERR_clear_error();
        std::size_t got = 0;
        int result = SSL_read_ex(impl_->ssl.get(), buffer.data(), buffer.size(), &got);
        if (result == 1) co_return got;
        int code = SSL_get_error(impl_->ssl.get(), result);
        if (code == SSL_ERROR_ZERO_RETURN) {
            impl_->ended = true;
            co_return 0;
        }
        // Anything OpenSSL wants to say while reading (a key update's answer)
        // goes out with the next write, so that only writes write.
        if (code != SSL_ERROR_WANT_READ) throw impl_->failure(code);
        if (!co_await impl_->receive()) {
            impl_->ended = true;
            co_return 0;
        }
    }
}

Awaitable<std::size_t> TlsStream::write(Bytes bytes) {
    if (bytes.empty()) co_return 0;
    const std::size_t n = std::min(bytes.size(), writeLimit);
    ERR_clear_error();
    std::size_t written = 0;
    int result = SSL_write_ex(impl_->ssl.get(), bytes.data(), n, &written);
    if (result != 1) throw impl_->failure(SSL_get_error(impl_->ssl.get(), result));
    co_await impl_->sendPending();
    co_return written;
}

Awaitable<void> TlsStream::flush() {
    co_await impl_->sendPending();
    co_await impl_->inner->flush();
}

Awaitable<void> TlsStream::shutdown() {
    ERR_clear_error();
    SSL_shutdown(impl_->ssl.get());
    co_await impl_->sendPending();
    co_await impl_->inner->shutdown();
}

std::string TlsStream::debugText() const {
    return "TlsStream { role: " + impl_->role + ", inner: " + impl_->inner->debugText() + " }";
}

std::string TlsStream::protocolVersion() const { return SSL_get_version(impl_->ssl.get()); }

std::string TlsStream::cipherName() const {
    const char* name = SSL_get_cipher_name(impl_->ssl.get());
    return name ? name : "";
}

}  // namespace tolvane::quellink
