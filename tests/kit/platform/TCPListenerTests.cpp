/*
 * Takes listeners on the loopback address through their states: ready, accepting, failed on a
 * taken port, cancelled, and ready again on the same port. Watched turns a listener's callbacks
 * into channel messages, which the test then reads one by one in the order they were sent. A
 * message that never comes fails the test at a deadline instead of hanging it.
 */
#include "platform/TCPListener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "Deadlines.h"
#include "foundation/Channel.h"
#include "foundation/Task.h"
#include "platform/IOQueue.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

struct Event {
    TCPListener::State state;
    std::exception_ptr error;
};

// The channel's next value, or nothing at the deadline (the reading task is
// cancelled, which ends its wait).
template <class T>
std::optional<T> nextWithin(const Channel<T>& channel, const std::string& what) {
    // The blocking next runs in a task of its own so that it can be given up. The channel is
    // captured by value, which keeps it usable there.
    auto reading = Task<std::optional<T>>::spawn([channel] { return channel.next(); });
    if (reading.waitFor(testing::waitLimit)) return reading.value();
    reading.cancel();
    ADD_FAILURE() << what << " never came";
    return std::nullopt;
}

// A listener whose state changes arrive in a channel.
struct Watched {
    std::shared_ptr<TCPListener> listener;
    Channel<Event> events;
    Channel<int> accepted;

    Watched(std::shared_ptr<IOQueue> queue, std::uint16_t port)
        : listener(std::make_shared<TCPListener>(std::move(queue), "127.0.0.1", port)) {
        // Both handlers are set before start, so the first state change can't be missed. They hold
        // copies of the channels and no pointer to this object, so a late call doesn't depend on
        // Watched still being there.
        listener->stateUpdateHandler = [events = events](TCPListener::State s, std::exception_ptr e) {
            events.send({s, e});
        };
        // The accepted descriptor travels as a plain number; whoever takes it from the channel has
        // to close it.
        listener->newConnectionHandler = [accepted = accepted](int fd) { accepted.send(fd); };
        listener->start();
    }
    TCPListener::State next() { return nextEvent().state; }
    Event nextEvent() {
        auto event = nextWithin(events, "the listener's next state");
        EXPECT_TRUE(event);
        return event ? *event : Event{TCPListener::State::cancelled, nullptr};
    }
};

// Returns a connected descriptor that the caller must close, or -1 after closing its own socket.
// Port and address go in as network byte order, hence htons and htonl.
int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(TCPListener, ReportsReadyAcceptsFailsOnATakenPortAndBindsAgainOnceFree) {
    auto queue = std::make_shared<IOQueue>("tolvane.listener.test");
    // Port 0 lets the system choose a free one; the number is read from the listener once it is
    // ready.
    Watched first(queue, 0);
    ASSERT_EQ(first.next(), TCPListener::State::ready);
    const std::uint16_t port = first.listener->port();
    ASSERT_NE(port, 0);

    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    const auto server = nextWithin(first.accepted, "the accepted connection");
    ASSERT_TRUE(server);
    ASSERT_EQ(::write(client, "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(*server, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    // The server side closes first, so its end of the connection lingers.
    ::close(*server);
    ::close(client);

    // The first listener still holds the port, so this bind has to fail with "address in use".
    Watched second(queue, port);
    const Event failure = second.nextEvent();
    ASSERT_EQ(failure.state, TCPListener::State::failed);
    try {
        std::rethrow_exception(failure.error);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
    // A listener that failed still reports cancelled when it is cancelled.
    second.listener->cancel();
    EXPECT_EQ(second.next(), TCPListener::State::cancelled);

    first.listener->cancel();
    // The repeated cancel must not report a second time; the empty channel at the end of the test
    // checks that.
    first.listener->cancel();
    EXPECT_EQ(first.next(), TCPListener::State::cancelled);
    EXPECT_EQ(connectTo(port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    // The address is reused at once, lingering connection or not.
    Watched third(queue, port);
    EXPECT_EQ(third.next(), TCPListener::State::ready);
    third.listener->cancel();
    EXPECT_EQ(third.next(), TCPListener::State::cancelled);
    EXPECT_FALSE(first.events.tryNext());  // cancelled is told once
}

}  // namespace
}  // namespace tolvane
