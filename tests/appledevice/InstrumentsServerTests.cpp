// The virtual iPhone's instruments server on one connection, spoken to in
// plain DTX messages: what it answers to calls it serves, refuses and
// doesn't know, and how it ends a connection that isn't DTX or asks too much.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <optional>
#include <thread>

#include "appledevice/DeviceProcesses.h"
#include "appledevice/InstrumentsServer.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

namespace dtx = quellink::dtx;

// The server on one end of a socket pair, the test's blocking host on the other.
class InstrumentsConnection {
  public:
    // Starts the server at once on a thread of its own and keeps the other end for the test. The
    // process list is held by reference and is used from that thread, so it must outlive this
    // object; the tests declare it first, which destroys it last.
    explicit InstrumentsConnection(appledevice::DeviceProcesses& processes) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        host_ = ends[0];
        readsEndAfter(host_);
        // The descriptor is copied because the array it comes from ends with the constructor,
        // while the thread may start later.
        ended_ = aside([&processes, fd = ends[1]] {
            return appledevice::InstrumentsServer(processes).serve(fd);
        });
    }
    ~InstrumentsConnection() {
        ::shutdown(host_, SHUT_RDWR);
        // The shutdown before this gives the server the end of its stream, so the wait can finish.
        // It has to finish before the destructor returns, because the thread still uses the
        // caller's process list. The check skips the wait when ended() has already taken the
        // result.
        if (ended_.valid()) waitReady(ended_, "the server's end");
        ::close(host_);
    }

    void send(const dtx::ByteString& bytes) const {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error here,
        // where SIGPIPE would end the whole test program. A failed assertion returns from this
        // helper but not from the test that called it.
        ASSERT_EQ(::send(host_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Builds one method call by hand, with a channel and identifier the test chooses, so that
    // calls a proper client would not make can be sent too: to a channel that was never opened, or
    // without the arguments a selector needs.
    void call(std::int32_t channel, std::uint32_t identifier, std::string selector, std::vector<dtx::AuxValue> args = {},
              bool expectsReply = true) const {
        dtx::Message message;
        message.messageHeader.channel = channel;
        message.messageHeader.identifier = identifier;
        message.messageHeader.expectsReply = expectsReply;
        message.payloadHeader.msgType = 2;
        message.data = PropertyList(std::move(selector));
        // With no arguments the auxiliary part is left out entirely and not sent empty.
        if (!args.empty()) message.aux = dtx::Aux{std::move(args), {}};
        send(message.serialize());
    }
    // The next message, nothing when the server has closed the connection.
    std::optional<dtx::Message> receive() const {
        // Reads in two steps: a header of fixed size, then as many bytes as it announces. Both
        // reads must be complete, since the next message starts right behind this one.
        std::array<std::uint8_t, dtx::messageHeaderSize> raw;
        if (!readExact(raw.data(), raw.size())) return std::nullopt;
        const auto header = dtx::MessageHeader::parse(raw);
        dtx::ByteString payload(header.length);
        // A connection that closes in the middle of a message is treated like one that closes
        // before it: there is no message.
        if (!readExact(payload.data(), payload.size())) return std::nullopt;
        return dtx::decodeMessage(header, std::move(payload));
    }
    // Waits until serve() returns and takes the reason it gives. The result can be taken once, so
    // a test calls this a single time.
    std::string ended() { return ended_.get(); }

  private:
    bool readExact(std::uint8_t* into, std::size_t count) const {
        // A blocking socket: one call waits for all of it, or the peer's end.
        return count == 0 || ::recv(host_, into, count, MSG_WAITALL) == static_cast<ssize_t>(count);
    }

    int host_ = -1;
    Aside<std::string> ended_;
};

// The code travels as a plain 32-bit number and the service name as an archived string; the
// refused requests further down leave these out or send other kinds.
std::vector<dtx::AuxValue> channelRequest(std::uint32_t code, const std::string& service) {
    return {dtx::AuxValue::u32(code), dtx::AuxValue::array(dtx::archive(PropertyList(service)))};
}

// The description of the NSError an error message carries; what else came
// when the answer was no error message of that shape.
std::string refusal(const dtx::Message& reply) {
    // The results in parentheses can't be mistaken for a description from the server, so a failed
    // comparison shows how far the answer got: not an error, no NSError, no domain or code, or no
    // description.
    if (reply.payloadHeader.msgType != 4) return "(a message of type " + std::to_string(reply.payloadHeader.msgType) + ")";
    const auto* fields = reply.data ? reply.data->dictionary() : nullptr;
    const auto* className = fields ? fields->find("$classname") : nullptr;
    if (!className || *className != PropertyList("NSError")) return "(no NSError)";
    // Domain and code have to be present, but their values are not compared.
    if (fields->find("NSDomain") == nullptr || fields->find("NSCode") == nullptr) return "(an NSError without its domain)";
    const auto* userInfo = fields->find("NSUserInfo");
    const auto* description = userInfo && userInfo->dictionary() ? userInfo->dictionary()->find("NSLocalizedDescription")
                                                                  : nullptr;
    return description && description->string() ? *description->string() : "(no description)";
}

// Sends thirteen calls in a row before reading any answer, then matches the answers by position.
// This checks two things at once: what each call gets, and that answers come in the order of the
// calls even when some are refused in between.
TEST(InstrumentsServer, AnswersTheCallsOfTheChannelsItOpened) {
    appledevice::DeviceProcesses processes;
    const auto app = processes.launch("com.example.sample", "Sample");
    InstrumentsConnection connection(processes);
    // The server speaks first. This message must be taken off the stream, or every reply below
    // would be one place out.
    const auto capabilities = connection.receive();
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(capabilities->data, PropertyList("_notifyOfPublishedCapabilities:"));

    connection.call(0, 1, "_requestChannelWithCode:identifier:",
                    channelRequest(3, "com.apple.instruments.server.services.deviceinfo"));
    connection.call(0, 2, "_requestChannelWithCode:identifier:",
                    channelRequest(4, "com.apple.instruments.server.services.processcontrol"));
    // A refused channel must not end the connection: all the calls after it still expect answers.
    connection.call(0, 3, "_requestChannelWithCode:identifier:", channelRequest(5, "com.apple.instruments.nothing"));
    // Listed before the kill that follows it, so the app must still be in this answer.
    connection.call(3, 4, "runningProcesses");
    connection.call(4, 5, "killPid:", {dtx::AuxValue::array(dtx::archive(PropertyList(std::int64_t{app})))});
    connection.call(4, 6, "killPid:", {dtx::AuxValue::array(dtx::archive(PropertyList(std::int64_t{999999})))});
    connection.call(4, 7, "killPid:", {dtx::AuxValue::array(dtx::archive(PropertyList(std::int64_t{1})))});
    connection.call(3, 8, "machTimeInfo");
    // Channel 9 was never requested, so this is refused for its channel, although the selector is
    // one that channel 3 answers.
    connection.call(9, 9, "runningProcesses");
    // No reply asked: none comes, and the next call is answered in turn.
    connection.call(3, 10, "runningProcesses", {}, false);
    connection.call(3, 11, "runningProcesses");
    // The first of two malformed requests: this one has no arguments at all, the next has both,
    // but the code is a string where a number belongs.
    connection.call(0, 12, "_requestChannelWithCode:identifier:");
    connection.call(0, 13, "_requestChannelWithCode:identifier:",
                    {dtx::AuxValue::string("7"), dtx::AuxValue::string(appledevice::InstrumentsServer::serviceName)});

    std::vector<dtx::Message> replies;
    // Thirteen calls less the one that wants no reply, number 10.
    for (int i = 0; i < 12; ++i) {
        auto reply = connection.receive();
        ASSERT_TRUE(reply) << i;
        replies.push_back(std::move(*reply));
    }
    std::vector<std::uint32_t> identifiers;
    for (const auto& reply : replies) identifiers.push_back(reply.messageHeader.identifier);
    // From here on a reply's index is its call's identifier less one up to 9. After the gap it is
    // less two: replies[9] answers call 11 and replies[11] answers call 13.
    EXPECT_EQ(identifiers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}));
    for (const auto& reply : replies) EXPECT_EQ(reply.messageHeader.conversationIndex, 1u);

    // A channel that opens is acknowledged with an empty reply; a refused one carries an error.
    EXPECT_FALSE(replies[0].data);
    EXPECT_FALSE(replies[1].data);
    EXPECT_EQ(refusal(replies[2]), "The service com.apple.instruments.nothing is not offered.");
    ASSERT_TRUE(replies[3].data && replies[3].data->array());
    const auto& listed = *replies[3].data->array();
    const auto entry = std::find_if(listed.begin(), listed.end(), [&](const PropertyList& p) {
        return p.dictionary() && p.dictionary()->find("pid") && *p.dictionary()->find("pid") == PropertyList(std::int64_t{app});
    });
    // Ends the test here when the app isn't listed, since the lines below read through the
    // iterator.
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(*entry->dictionary()->find("name"), PropertyList("Sample"));
    EXPECT_EQ(*entry->dictionary()->find("isApplication"), PropertyList(true));
    EXPECT_EQ(replies[3].messageHeader.channel, 3);

    EXPECT_FALSE(replies[4].data);
    EXPECT_EQ(refusal(replies[5]), "No such process.");
    EXPECT_EQ(refusal(replies[6]), "No such process.");  // launchd stays
    EXPECT_EQ(refusal(replies[7]),
              "Unable to invoke -[<com.apple.instruments.server.services.deviceinfo> machTimeInfo] - it does not "
              "respond to the selector");
    EXPECT_EQ(refusal(replies[8]), "No such channel.");
    EXPECT_EQ(refusal(replies[10]), "A channel request names a code and a service.");
    EXPECT_EQ(refusal(replies[11]), "A channel request names a code and a service.");
    // The replies alone don't prove the effect, so the process list itself is asked: the app is
    // gone and process 1 is still there.
    EXPECT_FALSE(processes.process(app));
    EXPECT_TRUE(processes.process(1));
}

// Covers the other way to end an app, by signal number. Each row launches an app, sends one signal
// and checks both the reply and whether the process is still there; every row gets the same empty
// success.
TEST(InstrumentsServer, SendsASignalAsHostsEndAnApp) {
    appledevice::DeviceProcesses processes;
    InstrumentsConnection connection(processes);
    ASSERT_TRUE(connection.receive());
    connection.call(0, 1, "_requestChannelWithCode:identifier:",
                    channelRequest(4, "com.apple.instruments.server.services.processcontrol"));
    ASSERT_TRUE(connection.receive());
    const auto archived = [](std::int64_t number) { return dtx::AuxValue::array(dtx::archive(PropertyList(number))); };
    // Numbers are the device's, not the host's: SIGSTOP is 17 on Apple's systems but 19 on most
    // Linux machines, so the host's constant would send something else.
    const struct {
        const char* what;
        std::int64_t signal;
        bool appRuns;  // after the call, answered with an empty reply
    } cases[] = {
        {"SIGKILL", 9, false},
        {"SIGTERM", 15, false},
        {"signal 0 only asks", 0, true},
        {"SIGSTOP leaves it", 17, true},
    };
    // Starts at 2 because opening the channel used 1.
    std::uint32_t identifier = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto app = processes.launch("com.example.sample", "Sample");
        connection.call(4, identifier, "sendSignal:toPid:", {archived(c.signal), archived(app)});
        const auto reply = connection.receive();
        ASSERT_TRUE(reply);
        // Compares with the number the call above was sent under, then moves on to the next, so
        // each call has an identifier of its own.
        EXPECT_EQ(reply->messageHeader.identifier, identifier++);
        EXPECT_EQ(reply->payloadHeader.msgType, 3);
        EXPECT_FALSE(reply->data);
        EXPECT_EQ(processes.process(app).has_value(), c.appRuns);
        // Clears away the app in the rows where it survives, so that the next row starts without
        // it. After SIGKILL and SIGTERM it is already gone.
        processes.kill(app);
    }
    // A process that isn't there, and launchd, which stays.
    for (const std::int64_t pid : {std::int64_t{999999}, std::int64_t{1}}) {
        // Signal 9 is the strongest case: process 1 must survive even that, and it is refused with
        // the same words as a pid that doesn't exist.
        connection.call(4, identifier++, "sendSignal:toPid:", {archived(9), archived(pid)});
        const auto reply = connection.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(refusal(*reply), "No such process.") << pid;
    }
    EXPECT_TRUE(processes.process(1));
}

TEST(InstrumentsServer, EndsAConnectionThatIsNotDtxOrAsksTooMuch) {
    appledevice::DeviceProcesses processes;
    {
        InstrumentsConnection connection(processes);
        ASSERT_TRUE(connection.receive());
        // Plain letters, so the stream doesn't begin with the DTX magic and nothing after that can
        // be relied on to find the next message.
        connection.send(dtx::ByteString(32, 0x41));
        // Nothing comes back but the close; the reason is known to the server's side alone,
        // through what serve() returns.
        EXPECT_FALSE(connection.receive());
        EXPECT_EQ(connection.ended(), "not DTX (bad magic)");
    }
    {
        InstrumentsConnection connection(processes);
        ASSERT_TRUE(connection.receive());
        dtx::MessageHeader header;
        // 64 shifted left by 20 is 67,108,864 bytes. As the payload is not sent, the server has to
        // decide from the header: one that waited for the bytes first would leave the connection
        // open and the next check without its end.
        header.length = 64u << 20;  // announced, never sent
        connection.send(header.serialize());
        EXPECT_FALSE(connection.receive());
        EXPECT_EQ(connection.ended(), "message too long");
    }
}

}  // namespace
}  // namespace tolvane::testing
