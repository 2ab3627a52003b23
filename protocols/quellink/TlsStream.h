#pragma once
// TLS over any byte stream: OpenSSL works on memory buffers and this type
// moves the bytes between them and the stream underneath on the caller's
// runtime, so a TLS connection runs as well over a usbmuxd socket as over a
// TCP connection of the user-space stack inside a device tunnel.
#include <memory>
#include <string>

#include "ReadWrite.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tolvane::quellink {

class TlsClientConfig;

class TlsStream : public ReadWrite {
public:
    // Runs a client handshake over `inner` with the settings and server
    // name. A failure is an IoError carrying OpenSSL's reason ("tls
    // handshake eof", kind UnexpectedEof, when the stream ends during it);
    // `inner` is then closed.
    static Awaitable<OwnedStream> connect(OwnedStream inner, std::shared_ptr<const TlsClientConfig> config,
                                          std::string serverName);
    // Runs a server handshake over `inner` with a context the caller set up
    // (certificate, key, peer checks); the same failures.
    static Awaitable<OwnedStream> accept(OwnedStream inner, std::shared_ptr<SSL_CTX> context);

    ~TlsStream() override;
    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
    Awaitable<std::size_t> write(Bytes bytes) override;
    Awaitable<void> flush() override;
    // Sends the close notice and ends the write side of the stream beneath.
    Awaitable<void> shutdown() override;
    std::string debugText() const override;

    // The negotiated protocol ("TLSv1.3") and suite, for tests and logs.
    std::string protocolVersion() const;
    std::string cipherName() const;

    struct Impl;

private:
    explicit TlsStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::quellink
