/*
 * Drives one adb peer over a socket: the thread in run() turns received bytes into messages and
 * handle() acts on them, while a thread per stream runs that stream's service handler. While run()
 * is going, services_ is touched by the reader thread alone and takes no lock; streams_, opening_,
 * finished_, nextLocalId_ and ended_ are shared with other threads under streamsMutex_. A stream
 * opened from this side waits in opening_ until an OKAY moves it to streams_, or until a CLSE or
 * the end of the connection answers its waiter with false.
 */
#include "AdbConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "AdbMessage.h"
#include "AdbStream.h"
#include "foundation/SecureRandom.h"
#include "logging/Log.h"

namespace tolvane::androiddevice {

AdbConnection::AdbConnection(int fd, ConnectionSettings settings, ServiceResolver resolve)
    : fd_(fd), settings_(std::move(settings)), resolve_(std::move(resolve)) {}

// run() must have returned by now, as services_ is walked without a lock. The descriptor is closed
// after the joins, so a service that is still sending cannot hit a number the system has since
// given to another file.
AdbConnection::~AdbConnection() {
    stop();
    for (auto& [id, t] : services_) t.join();
    if (fd_ >= 0) ::close(fd_);
}

// Shutting down rather than closing wakes a recv() blocked in run() and leaves the descriptor
// valid for the threads still using it.
void AdbConnection::stop() { ::shutdown(fd_, SHUT_RDWR); }

std::string AdbConnection::name() const { return fmt::format("host-{}", fd_); }

void AdbConnection::send(const AdbMessage& message) {
    const auto bytes = encodeMessage(message, sums_);
    // Held for the whole message: ::send may take it in several pieces, and another thread's bytes
    // between them would break the framing.
    std::lock_guard lock(writeMutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE, which would
        // end the process by default.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the peer is gone; the reader sees it too
        done += std::size_t(n);
    }
}

void AdbConnection::sendAuthToken() {
    AdbMessage token{A_AUTH, authToken, 0, {}};
    token.data.resize(20);
    secureRandomBytes(token.data);
    send(token);
}

void AdbConnection::run() {
    AdbMessageReader reader;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reader.append(std::span(buffer.data(), std::size_t(n)));
        // One recv() may bring several messages or a part of one. The checksum rule is renewed
        // after each message, so one that follows CNXN in the same buffer is already read by the
        // version just agreed.
        while (auto message = reader.next()) {
            handle(*message);
            // Sums are checked only below the version that drops them.
            reader.setCheckSums(peerVersion_ == 0 || peerVersion_ < versionSkipChecksum);
        }
        if (reader.fault() != AdbMessageReader::Fault::none) {
            Log::info(fmt::format("virtual phone: dropping a peer: {}", faultText(reader.fault())));
            break;
        }
    }
    ::shutdown(fd_, SHUT_RDWR);
    std::vector<std::shared_ptr<AdbStream>> open;
    {
        std::lock_guard lock(streamsMutex_);
        for (auto& [id, stream] : streams_) open.push_back(stream);
        streams_.clear();
        // Set under the same lock that empties opening_: openToPeer() either has its entry in
        // before this and is answered here, or sees ended_ and gives up. With a gap between the
        // two steps it could wait forever.
        ended_ = true;
        for (auto& [id, opening] : opening_) opening->accepted = false;
        opening_.clear();
        openingAnswered_.notify_all();
    }
    for (auto& stream : open) stream->closedByPeer();
    // Joined without streamsMutex_, because a service thread takes that lock as its last step and
    // could not finish otherwise.
    for (auto& [id, t] : services_) t.join();
    services_.clear();
}

void AdbConnection::handle(AdbMessage& message) {
    // Nothing is acted on, CNXN included, so peerVersion_ stays 0 and checksums go on being
    // checked; broken framing still ends the connection in run().
    if (settings_.silent) return;
    if (message.command == A_CNXN) {
        peerVersion_ = std::max(versionMin, std::min(message.arg0, versionSkipChecksum));
        // Decided before any reply goes out, so the answering CNXN or AUTH is already encoded by
        // the agreed version.
        sums_ = peerVersion_ < versionSkipChecksum;
        // A peer that announces 100 bytes is taken as 256, and one that announces more than
        // maxPayload as maxPayload. Streams get this value when they are created.
        peerMaxPayload_ = std::clamp<std::size_t>(message.arg1, 256, maxPayload);
        if (settings_.demandAuth) {
            sendAuthToken();
            return;
        }
        online_ = true;
        send(AdbMessage{A_CNXN, versionSkipChecksum, maxPayload,
                        {settings_.banner.begin(), settings_.banner.end()}});
        return;
    }
    if (message.command == A_AUTH) {
        // A phone that demands auth never accepts a key here: every signature
        // gets a new token, and an offered key waits for a user who is not there.
        if (settings_.demandAuth && message.arg0 == authSignature) sendAuthToken();
        return;
    }
    if (!online_) return;  // adbd ignores streams before the handshake
    switch (message.command) {
        case A_OPEN: open(message); break;
        case A_WRTE: {
            // arg0 is the sender's id for the stream and arg1 the receiver's, so arg1 is looked up
            // here and arg0 goes back in a CLSE. The shared pointer keeps the stream alive if its
            // service ends and erases it meanwhile.
            std::shared_ptr<AdbStream> stream;
            {
                std::lock_guard lock(streamsMutex_);
                auto it = streams_.find(message.arg1);
                if (it != streams_.end()) stream = it->second;
            }
            if (!stream) {
                // A write to a stream that is gone is answered with CLSE.
                send(AdbMessage{A_CLSE, 0, message.arg0, {}});
                return;
            }
            stream->received(std::move(message.data));
            send(AdbMessage{A_OKAY, stream->localId(), stream->remoteId(), {}});
            break;
        }
        case A_OKAY: {
            std::shared_ptr<Opening> opening;
            {
                std::lock_guard lock(streamsMutex_);
                if (auto pending = opening_.find(message.arg1); pending != opening_.end()) {
                    // The peer took a stream the phone opened: it is served
                    // from now on like the ones the peer opens.
                    opening = pending->second;
                    opening_.erase(pending);
                    opening->stream->setRemoteId(message.arg0);
                    streams_[message.arg1] = opening->stream;
                    opening->accepted = true;
                    openingAnswered_.notify_all();
                } else if (auto it = streams_.find(message.arg1); it != streams_.end()) {
                    it->second->acknowledged();
                }
            }
            // Called after the lock is released: startService() takes streamsMutex_ itself through
            // reapFinished(), and the mutex is not recursive.
            if (opening) startService(opening->stream, std::move(opening->handler));
            break;
        }
        case A_CLSE: {
            std::shared_ptr<AdbStream> stream;
            {
                std::lock_guard lock(streamsMutex_);
                if (auto pending = opening_.find(message.arg1); pending != opening_.end()) {
                    pending->second->accepted = false;
                    opening_.erase(pending);
                    openingAnswered_.notify_all();
                    return;
                }
                auto it = streams_.find(message.arg1);
                // The id is already gone when the service finished first and erased its stream;
                // such a CLSE gets no answer.
                if (it == streams_.end()) return;
                stream = it->second;
                streams_.erase(it);
            }
            stream->closedByPeer();
            break;
        }
        default: break;
    }
}

// Runs on the reader thread, and so does the resolver it calls. An id of 0 from the peer is
// refused without asking the resolver.
void AdbConnection::open(const AdbMessage& message) {
    std::string service(message.text());
    // The name ends at the first NUL: "shell:ls" followed by a zero byte becomes "shell:ls".
    if (auto nul = service.find('\0'); nul != std::string::npos) service.resize(nul);
    ServiceHandler handler = message.arg0 == 0 ? nullptr : resolve_(service, *this);
    if (!handler) {
        send(AdbMessage{A_CLSE, 0, message.arg0, {}});
        return;
    }
    std::shared_ptr<AdbStream> stream;
    {
        std::lock_guard lock(streamsMutex_);
        const auto id = nextLocalId_++;
        stream = std::make_shared<AdbStream>(id, message.arg0, peerMaxPayload_,
                                             [this](const AdbMessage& m) { send(m); });
        streams_[id] = stream;
    }
    // Sent before the service starts, so the peer learns the local id before anything the handler
    // writes.
    send(AdbMessage{A_OKAY, stream->localId(), stream->remoteId(), {}});
    startService(std::move(stream), std::move(handler));
}

// Blocks until the peer answers. The answer is delivered by handle(), so calling this on the
// thread that runs run() would wait for itself.
bool AdbConnection::openToPeer(const std::string& service, ServiceHandler handler) {
    auto opening = std::make_shared<Opening>();
    opening->handler = std::move(handler);
    std::uint32_t id = 0;
    {
        std::lock_guard lock(streamsMutex_);
        if (ended_) return false;
        id = nextLocalId_++;
        opening->stream = std::make_shared<AdbStream>(id, 0, peerMaxPayload_, [this](const AdbMessage& m) { send(m); });
        // Registered before the request is sent, or a quick answer would find no entry and the
        // waiter would miss it.
        opening_[id] = opening;
    }
    // The service's name goes with its terminating NUL, as adbd sends it.
    AdbMessage request{A_OPEN, id, 0, {service.begin(), service.end()}};
    request.data.push_back(0);
    send(request);
    std::unique_lock lock(streamsMutex_);
    // The predicate covers an answer that came before the wait began. If the request could not be
    // sent, the end of run() supplies the false.
    openingAnswered_.wait(lock, [&] { return opening->accepted.has_value(); });
    return *opening->accepted;
}

void AdbConnection::startService(std::shared_ptr<AdbStream> stream, ServiceHandler handler) {
    // Finished services' threads are joined as new ones start, so a
    // connection that lives for days does not pile them up.
    reapFinished();
    // The lambda holds its own reference to the stream, which therefore outlives its removal from
    // streams_.
    services_[stream->localId()] = OwnThread([this, stream, handler = std::move(handler)] {
        try {
            handler(*stream);
        } catch (const std::exception& e) {
            Log::error(fmt::format("virtual phone: a service failed: {}", e.what()));
        }
        // Reached after a normal return and after a caught exception alike. The id is then left in
        // finished_, since a thread cannot join itself.
        stream->close();
        std::lock_guard lock(streamsMutex_);
        streams_.erase(stream->localId());
        finished_.push_back(stream->localId());
    });
}

// Ids are taken out under the lock and joined outside it. A listed thread has nothing left to do
// but return, so the join is short and hardly delays the reader.
void AdbConnection::reapFinished() {
    std::vector<std::uint32_t> done;
    {
        std::lock_guard lock(streamsMutex_);
        done.swap(finished_);
    }
    for (auto id : done) {
        auto it = services_.find(id);
        if (it == services_.end()) continue;
        it->second.join();
        services_.erase(it);
    }
}

}  // namespace tolvane::androiddevice
