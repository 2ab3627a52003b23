#include "FakeUsbmuxd.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "TestSupport.h"
#include "Deadlines.h"

namespace tolvane::testing {

namespace {

// The header is written and read here by hand, apart from the client's own
// framing code, so the two are checked against each other.
std::vector<std::uint8_t> frame(const PlistDictionary& message, std::uint32_t tag) {
    const std::string xml = PropertyList(message).xml();
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : {static_cast<std::uint32_t>(16 + xml.size()), 1u, 8u, tag})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    out.insert(out.end(), xml.begin(), xml.end());
    return out;
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // the client went away
        }
        at += static_cast<std::size_t>(n);
    }
}

PlistDictionary result(std::int64_t number) { return PlistDictionary{{"MessageType", "Result"}, {"Number", number}}; }

}  // namespace

struct FakeUsbmuxd::Impl {
    struct Answer {
        enum class How { reply, raw, quiet, hangUp } how = How::reply;
        PlistDictionary reply;
        std::vector<std::uint8_t> raw;
    };
    struct Client {
        int fd = -1;
        std::vector<std::uint8_t> buffer;
        bool listening = false;
        bool tunnel = false;  // echoes bytes after a successful Connect
    };

    TempDir dir;
    Over over;
    std::string path;
    int listenFd = -1;
    std::uint16_t port = 0;  // over TCP: the port, kept when it comes back
    int wake[2] = {-1, -1};
    EndingThread thread;

    // Shared with the test thread, under `mutex`.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<std::packaged_task<void()>> commands;
    bool quit = false;
    std::vector<Request> requests;
    State state;
    std::map<std::string, std::vector<std::uint8_t>> pairRecords;

    // The server thread's own.
    std::vector<Client> clients;
    std::vector<Usbmux::Device> devices;
    std::map<std::string, Answer> answers;
    std::int64_t connectResult = 0;

    explicit Impl(Over o) : over(o), path((dir / "usbmuxd").string()) {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
        bindSocket();
        thread = EndingThread([this] { serve(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        poke();
        thread.join();
        for (auto& c : clients) ::close(c.fd);
        if (listenFd >= 0) ::close(listenFd);
        ::close(wake[0]);
        ::close(wake[1]);
    }

    void bindSocket() {
        if (over != Over::unixSocket) return bindPort();
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd, 16) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }

    void bindPort() {
        const bool six = over == Over::tcp6;
        listenFd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t length;
        if (six) {
            auto& address = reinterpret_cast<sockaddr_in6&>(storage);
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            address.sin6_port = htons(port);
            length = sizeof address;
        } else {
            auto& address = reinterpret_cast<sockaddr_in&>(storage);
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            length = sizeof address;
        }
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(listenFd, 16) != 0)
            throw std::runtime_error(std::string("cannot listen on a loopback port: ") + std::strerror(errno));
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&storage), &length);
        port = ntohs(six ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                         : reinterpret_cast<sockaddr_in&>(storage).sin_port);
        path = (six ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    }

    void poke() {
        const char byte = 1;
        (void)!::write(wake[1], &byte, 1);
    }

    // Runs work on the server thread and waits for it.
    void onServer(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(task));
        }
        poke();
        done.get();
    }

    void noteChange(const std::function<void(State&)>& change) {
        std::lock_guard lock(mutex);
        change(state);
        changed.notify_all();
    }

    void countListeners() {
        int n = 0;
        for (const auto& c : clients) n += c.listening ? 1 : 0;
        const int open = static_cast<int>(clients.size());
        noteChange([&](State& s) {
            s.listeners = n;
            s.open = open;
        });
    }

    void closeClient(std::size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        countListeners();
    }

    void serve() {
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({wake[0], POLLIN, 0});
            if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
            const std::size_t firstClient = fds.size();
            for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;

            if (fds[0].revents) {
                char drain[64];
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
                std::deque<std::packaged_task<void()>> work;
                {
                    std::lock_guard lock(mutex);
                    if (quit) return;
                    work.swap(commands);
                }
                for (auto& task : work) task();
                continue;  // the sockets may have changed; poll again
            }
            if (listenFd >= 0 && fds[1].revents) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    clients.push_back(Client{fd, {}, false, false});
                    noteChange([](State& s) { ++s.accepted; });
                    countListeners();
                }
                continue;
            }
            for (std::size_t i = fds.size(); i-- > firstClient;) {
                if (!fds[i].revents) continue;
                const std::size_t index = i - firstClient;
                std::uint8_t chunk[4096];
                const ssize_t n = ::recv(clients[index].fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n <= 0) {
                    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                    closeClient(index);
                    continue;
                }
                if (clients[index].tunnel) {
                    sendAll(clients[index].fd, std::vector<std::uint8_t>(chunk, chunk + n));
                    continue;
                }
                clients[index].buffer.insert(clients[index].buffer.end(), chunk, chunk + n);
                if (!takeRequests(index)) closeClient(index);
            }
        }
    }

    // Handles every whole request in the client's buffer; false when the
    // connection must end.
    bool takeRequests(std::size_t index) {
        auto& buffer = clients[index].buffer;
        while (buffer.size() >= 16 && !clients[index].tunnel) {
            const std::uint32_t length = le32(buffer.data());
            if (length < 16 || length >= 0x1000000) return false;
            if (buffer.size() < length) break;
            Request request{le32(&buffer[4]), le32(&buffer[8]), le32(&buffer[12]), {}};
            try {
                PropertyList body = PropertyList::read(std::span(buffer).subspan(16, length - 16));
                if (!body.dictionary()) return false;
                request.message = *body.dictionary();
            } catch (const PropertyListError&) {
                return false;
            }
            buffer.erase(buffer.begin(), buffer.begin() + length);
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                ++state.requests;
                changed.notify_all();
            }
            if (!answer(index, request)) return false;
        }
        return true;
    }

    bool answer(std::size_t index, const Request& request) {
        Client& client = clients[index];
        const PropertyList* typeValue = request.message.find("MessageType");
        const std::string type = typeValue && typeValue->string() ? *typeValue->string() : "";
        if (auto it = answers.find(type); it != answers.end()) {
            switch (it->second.how) {
            case Answer::How::reply: sendAll(client.fd, frame(it->second.reply, request.tag)); return true;
            case Answer::How::raw: sendAll(client.fd, it->second.raw); return true;
            case Answer::How::quiet: return true;
            case Answer::How::hangUp: return false;
            }
        }
        if (type == "ListDevices") {
            PropertyList::Array list;
            for (const auto& d : devices) list.push_back(attachedMessage(d));
            sendAll(client.fd, frame(PlistDictionary{{"DeviceList", std::move(list)}}, request.tag));
        } else if (type == "Listen") {
            sendAll(client.fd, frame(result(0), request.tag));
            for (const auto& d : devices) sendAll(client.fd, frame(attachedMessage(d), 0));
            client.listening = true;
            countListeners();
        } else if (type == "ReadPairRecord") {
            const PropertyList* id = request.message.find("PairRecordID");
            std::optional<std::vector<std::uint8_t>> record;
            {
                std::lock_guard lock(mutex);
                if (id && id->string())
                    if (auto it = pairRecords.find(*id->string()); it != pairRecords.end()) record = it->second;
            }
            sendAll(client.fd, frame(record ? PlistDictionary{{"PairRecordData", *record}} : result(2), request.tag));
        } else if (type == "DeletePairRecord") {
            const PropertyList* id = request.message.find("PairRecordID");
            bool erased = false;
            {
                std::lock_guard lock(mutex);
                erased = id && id->string() && pairRecords.erase(*id->string()) > 0;
            }
            sendAll(client.fd, frame(result(erased ? 0 : 2), request.tag));
        } else if (type == "Connect") {
            sendAll(client.fd, frame(result(connectResult), request.tag));
            client.tunnel = connectResult == 0;
            if (client.tunnel && !client.buffer.empty()) sendAll(client.fd, client.buffer);
            client.buffer.clear();
        } else {
            sendAll(client.fd, frame(result(1), request.tag));
        }
        return true;
    }

    void toListeners(const PlistDictionary& message) {
        const auto bytes = frame(message, 0);
        for (const auto& c : clients)
            if (c.listening) sendAll(c.fd, bytes);
    }
};

FakeUsbmuxd::FakeUsbmuxd(Over over) : impl_(std::make_unique<Impl>(over)) {}
FakeUsbmuxd::~FakeUsbmuxd() = default;

const std::string& FakeUsbmuxd::socketPath() const { return impl_->path; }

PlistDictionary FakeUsbmuxd::attachedMessage(const Usbmux::Device& device) {
    PlistDictionary properties{
        {"ConnectionType", std::string(rawValue(device.connectionType))},
        {"DeviceID", device.deviceID},
        {"SerialNumber", device.udid},
    };
    if (device.productID) properties.set("ProductID", *device.productID);
    if (device.connectionType == Usbmux::ConnectionType::usb) properties.set("LocationID", 0x14100000);
    return PlistDictionary{{"DeviceID", device.deviceID}, {"MessageType", "Attached"}, {"Properties", properties}};
}

void FakeUsbmuxd::attach(const Usbmux::Device& device) {
    impl_->onServer([&] {
        impl_->devices.push_back(device);
        impl_->toListeners(attachedMessage(device));
    });
}

void FakeUsbmuxd::detach(std::int64_t deviceID) {
    impl_->onServer([&] {
        std::erase_if(impl_->devices, [&](const Usbmux::Device& d) { return d.deviceID == deviceID; });
        impl_->toListeners(PlistDictionary{{"MessageType", "Detached"}, {"DeviceID", deviceID}});
    });
}

void FakeUsbmuxd::notify(const PlistDictionary& message) {
    impl_->onServer([&] { impl_->toListeners(message); });
}

void FakeUsbmuxd::replyWith(const std::string& messageType, PlistDictionary reply) {
    impl_->onServer([&] { impl_->answers[messageType] = {Impl::Answer::How::reply, std::move(reply), {}}; });
}

void FakeUsbmuxd::replyRaw(const std::string& messageType, std::vector<std::uint8_t> bytes) {
    impl_->onServer([&] { impl_->answers[messageType] = {Impl::Answer::How::raw, {}, std::move(bytes)}; });
}

void FakeUsbmuxd::stayQuiet(const std::string& messageType) {
    impl_->onServer([&] { impl_->answers[messageType] = {Impl::Answer::How::quiet, {}, {}}; });
}

void FakeUsbmuxd::hangUpOn(const std::string& messageType) {
    impl_->onServer([&] { impl_->answers[messageType] = {Impl::Answer::How::hangUp, {}, {}}; });
}

void FakeUsbmuxd::setPairRecord(const std::string& udid, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->pairRecords[udid] = std::move(bytes);
}

bool FakeUsbmuxd::hasPairRecord(const std::string& udid) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pairRecords.count(udid) > 0;
}

void FakeUsbmuxd::setConnectResult(std::int64_t number) {
    impl_->onServer([&] { impl_->connectResult = number; });
}

std::vector<FakeUsbmuxd::Request> FakeUsbmuxd::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

FakeUsbmuxd::State FakeUsbmuxd::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

bool FakeUsbmuxd::waitFor(const std::function<bool(const State&)>& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return pred(impl_->state); });
}

bool FakeUsbmuxd::waitForListener(std::chrono::milliseconds timeout) const {
    return waitFor([](const State& s) { return s.listeners > 0; }, timeout);
}

void FakeUsbmuxd::dropConnections() {
    impl_->onServer([&] {
        for (auto& c : impl_->clients) ::close(c.fd);
        impl_->clients.clear();
        impl_->countListeners();
    });
}

void FakeUsbmuxd::goDown() {
    impl_->onServer([&] {
        for (auto& c : impl_->clients) ::close(c.fd);
        impl_->clients.clear();
        impl_->countListeners();
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        impl_->listenFd = -1;
        if (impl_->over == Over::unixSocket) ::unlink(impl_->path.c_str());
    });
}

void FakeUsbmuxd::comeBack() {
    impl_->onServer([&] {
        if (impl_->listenFd < 0) impl_->bindSocket();
    });
}

}  // namespace tolvane::testing
