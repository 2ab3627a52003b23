#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "FakeDevicePeer.h"
#include "TestSupport.h"
#include "private/VirtualConnection.h"

namespace tolvane::priv {
namespace {

using testing::FakeDevicePeer;
using Answer = FakeDevicePeer::Answer;

// Events and replies as a connection hands them on, with the queue they ran on.
// What a connection's handler was told, in order, with the queue it ran on.
// The connection's queue may still tell it something as the test ends, after
// this has gone: the handler holds what it writes to.
class ConnectionEvents {
  public:
    struct Entry {
        XpcEvent event;
        XpcValue value;
        std::string queue;
    };
    XpcConnection::Handler handler() {
        return [told = told_](XpcEvent event, const XpcValue& value) {
            std::lock_guard guard(told->mutex);
            told->entries.push_back({event, value, DispatchQueue::currentLabel()});
            told->changed.notify_all();
        };
    }
    std::vector<Entry> waitFor(std::size_t count) {
        std::unique_lock guard(told_->mutex);
        told_->changed.wait_for(guard, std::chrono::seconds(60), [&] { return told_->entries.size() >= count; });
        return told_->entries;
    }
    std::vector<Entry> now() {
        std::lock_guard guard(told_->mutex);
        return told_->entries;
    }

  private:
    struct Told {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Told> told_ = std::make_shared<Told>();
};

const XpcValue connectionInvalid =
    XpcValue::dictionary({{xpcErrorDescriptionKey, XpcValue::string("Connection invalid")}});

class VirtualConnectionTest : public ::testing::Test {
  protected:
    testing::TempDir root;
    std::filesystem::path runtime = root / "runtime";
    FakeDevicePeer peer{runtime};
    std::shared_ptr<DispatchQueue> queue = std::make_shared<DispatchQueue>("tolvane.test.connection");
    ConnectionEvents events;
    ConnectionEvents replies;

    void SetUp() override {
        peer.offer("echo", [](const XpcValue& request) {
            return Answer{Answer::Kind::reply, XpcValue::dictionary({{"echo", request}})};
        });
        peer.offer("deaf", [](const XpcValue&) { return Answer{Answer::Kind::none}; });
        peer.offer("picky", [](const XpcValue& request) {
            if (request["good"].asBool().value_or(false)) return Answer{};
            return Answer{Answer::Kind::error,
                          XpcValue::dictionary({{"error", XpcValue::string("badRequest")},
                                                {"description", XpcValue::string("wrong keys")}})};
        });
    }

    std::shared_ptr<VirtualConnection> connect(const std::string& service,
                                               std::filesystem::path folder = {}) {
        auto connection =
            std::make_shared<VirtualConnection>(PortTarget{folder.empty() ? runtime : folder, service, 0});
        connection->setTargetQueue(queue);
        connection->setEventHandler(events.handler());
        connection->resume();
        return connection;
    }
};

TEST_F(VirtualConnectionTest, ARequestsReplyArrivesOnTheGivenQueue) {
    auto connection = connect("echo");
    auto replyQueue = std::make_shared<DispatchQueue>("tolvane.test.replies");
    const auto message =
        XpcValue::dictionary({{"n", XpcValue::int64(7)}, {"blob", XpcValue::data({1, 2, 3})}});
    connection->sendWithReply(message, replyQueue, replies.handler());
    auto got = replies.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, XpcEvent::message);
    EXPECT_EQ(got[0].value, XpcValue::dictionary({{"echo", message}}));
    EXPECT_EQ(got[0].queue, "tolvane.test.replies");
    EXPECT_FALSE(connection->isInvalid());
}

TEST_F(VirtualConnectionTest, MessagesAndEventsKeepTheirOrder) {
    auto connection = connect("echo");
    for (int i = 0; i < 5; ++i) connection->send(XpcValue::dictionary({{"i", XpcValue::int64(i)}}));
    auto received = peer.messages("echo", 5);
    ASSERT_EQ(received.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(received[i]["i"].asInt64(), i);

    for (int i = 0; i < 5; ++i) peer.sendEvent("echo", XpcValue::dictionary({{"e", XpcValue::int64(i)}}));
    auto got = events.waitFor(5);
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].event, XpcEvent::message);
        EXPECT_EQ(got[i].value["e"].asInt64(), i);
        EXPECT_EQ(got[i].queue, "tolvane.test.connection");
    }
}

TEST_F(VirtualConnectionTest, AServiceTheDeviceDoesntOfferEndsTheConnection) {
    VirtualConnection connection(PortTarget{runtime, "com.example.none", 0});
    connection.setTargetQueue(queue);
    connection.setEventHandler(events.handler());
    EXPECT_EQ(connection.open(), "No such service");
    EXPECT_TRUE(connection.isInvalid());
    connection.sendWithReply(XpcValue::dictionary(), queue, replies.handler());
    auto got = replies.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, XpcEvent::connectionInvalid);
    EXPECT_EQ(got[0].value, connectionInvalid);
    auto ended = events.waitFor(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].event, XpcEvent::connectionInvalid);
}

TEST_F(VirtualConnectionTest, ADeviceThatIsntThereCantBeReached) {
    struct Case {
        std::filesystem::path folder;
        std::string why;
    };
    const std::vector<Case> cases{
        {root / "no-such-folder", "the simulator isn't running (Couldn't open " +
                                      (root / "no-such-folder").string() + " (No such file or directory))"},
        {root.path(),  // a folder without the socket
         "the simulator isn't running (Couldn't connect to " + (root / "s").string() +
             " (No such file or directory))"},
    };
    for (const auto& c : cases) {
        VirtualConnection connection(PortTarget{c.folder, "echo", 0});
        EXPECT_EQ(connection.open(), c.why) << c.folder;
    }
}

// The peer closing and the client cancelling end a connection alike: every
// reply awaited fails, and the event handler hears it once.
TEST_F(VirtualConnectionTest, AnEndedConnectionFailsEveryAwaitedReplyAndTellsTheHandlerOnce) {
    const std::vector<std::pair<std::string, std::function<void(VirtualConnection&)>>> endings{
        {"peer closes", [this](VirtualConnection&) { peer.closeClients(); }},
        {"cancelled", [](VirtualConnection& c) { c.cancel(); }},
    };
    for (const auto& [name, end] : endings) {
        ConnectionEvents ended, awaited;
        auto connection = std::make_shared<VirtualConnection>(PortTarget{runtime, "deaf", 0});
        connection->setTargetQueue(queue);
        connection->setEventHandler(ended.handler());
        connection->resume();
        ASSERT_TRUE(peer.waitForClients("deaf", 1)) << name;
        for (int i = 0; i < 3; ++i)
            connection->sendWithReply(XpcValue::dictionary(), queue, awaited.handler());
        end(*connection);
        auto failed = awaited.waitFor(3);
        ASSERT_EQ(failed.size(), 3u) << name;
        for (const auto& f : failed) {
            EXPECT_EQ(f.event, XpcEvent::connectionInvalid) << name;
            EXPECT_EQ(f.value, connectionInvalid) << name;
        }
        auto told = ended.waitFor(1);
        ASSERT_EQ(told.size(), 1u) << name;
        EXPECT_EQ(told[0].event, XpcEvent::connectionInvalid) << name;
        EXPECT_TRUE(connection->isInvalid()) << name;
        // A request after the end fails at once; the handler isn't told again.
        connection->sendWithReply(XpcValue::dictionary(), queue, awaited.handler());
        EXPECT_EQ(awaited.waitFor(4).size(), 4u) << name;
        connection->send(XpcValue::dictionary());
        queue->sync([] {});
        EXPECT_EQ(ended.now().size(), 1u) << name;
    }
}

TEST_F(VirtualConnectionTest, ARefusedRequestIsAnInterruptionThatLeavesTheConnectionUp) {
    auto connection = connect("picky");
    connection->sendWithReply(XpcValue::dictionary({{"bad", XpcValue::boolean(true)}}), queue,
                              replies.handler());
    connection->sendWithReply(XpcValue::dictionary({{"good", XpcValue::boolean(true)}}), queue,
                              replies.handler());
    auto got = replies.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, XpcEvent::connectionInterrupted);
    EXPECT_EQ(got[0].value, XpcValue::dictionary({{xpcErrorDescriptionKey, XpcValue::string("wrong keys")}}));
    EXPECT_EQ(got[1].event, XpcEvent::message);
    EXPECT_FALSE(connection->isInvalid());
    EXPECT_TRUE(events.now().empty());
}

TEST_F(VirtualConnectionTest, BytesThatArentAFrameEndTheConnection) {
    auto connection = connect("deaf");
    ASSERT_TRUE(peer.waitForClients("deaf", 1));
    connection->sendWithReply(XpcValue::dictionary(), queue, replies.handler());
    // A length that claims more than a frame may hold.
    peer.sendRaw("deaf", {0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    auto failed = replies.waitFor(1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].event, XpcEvent::connectionInvalid);
    EXPECT_EQ(events.waitFor(1).size(), 1u);
}

TEST_F(VirtualConnectionTest, ARequestWaitsNoLongerThanItsTimeOut) {
    auto deaf = connect("deaf");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(deaf->request(XpcValue::dictionary(), std::chrono::milliseconds(100)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    auto echo = connect("echo");
    EXPECT_EQ(echo->request(XpcValue::string("hi"), std::chrono::seconds(5)),
              XpcValue::dictionary({{"echo", XpcValue::string("hi")}}));
}

TEST_F(VirtualConnectionTest, AFolderPathLongerThanASocketAddressHolds) {
    auto deep = root.path();
    while (deep.string().size() < 200) deep /= "a-long-folder-name-for-the-runtime";
    FakeDevicePeer far(deep);
    far.offer("echo", [](const XpcValue& request) { return Answer{Answer::Kind::reply, request}; });
    auto connection = connect("echo", deep);
    EXPECT_EQ(connection->request(XpcValue::int64(5), std::chrono::seconds(5)), XpcValue::int64(5));
}

}  // namespace
}  // namespace tolvane::priv
