#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "protocols/quellink/SyslogRelayClient.h"

namespace tolvane::quellink::syslogrelay {
namespace {

using ::tolvane::testing::runAwaitable;
using ::tolvane::testing::ScriptedStream;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

struct Relay {
    std::shared_ptr<ScriptedStream::Script> script;
    SyslogRelayClient client;

    explicit Relay(std::vector<std::string> reads) : Relay(ScriptedStream::make(), std::move(reads)) {}

    std::string nextText() {
        auto bytes = runAwaitable(client.next());
        return std::string(bytes.begin(), bytes.end());
    }

private:
    Relay(std::pair<OwnedStream, std::shared_ptr<ScriptedStream::Script>> made, std::vector<std::string> reads)
        : script(made.second), client(Quellink(std::move(made.first), "test")) {
        for (const auto& read : reads) script->add(bytesOf(read));
    }
};

const std::string end("\n\0", 2);

TEST(SyslogRelayClient, SplitsTheStreamAtLineFeedNul) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> messages;
        int readsAfterAll;  // reads made once every message was taken
    };
    const Case cases[] = {
        {"split over two reads", {"first ha", "lf" + end}, {"first half"}, 2},
        {"three in one read", {"a" + end + "b" + end + "c" + end}, {"a", "b", "c"}, 1},
        {"terminator split between reads", {"x\n", std::string("\0", 1) + "y" + end}, {"x", "y"}, 2},
        {"inner line feed kept", {"a\nb" + end}, {"a\nb"}, 1},
        {"a lone NUL is no terminator", {std::string("a\0b", 3) + end}, {std::string("a\0b", 3)}, 1},
        {"line feeds only", {"\n\n" + end}, {"\n\n"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay relay(c.reads);
        for (const auto& message : c.messages) EXPECT_EQ(relay.nextText(), message);
        EXPECT_EQ(relay.script->readCalls, c.readsAfterAll);
    }
}

TEST(SyslogRelayClient, EndOfStreamGivesTheRestOnceThenFails) {
    Relay relay({"whole" + end + "partial"});
    EXPECT_EQ(relay.nextText(), "whole");
    EXPECT_EQ(relay.nextText(), "partial");
    const auto failure = ::tolvane::testing::awaitQuellinkFailure(relay.client.next());
    EXPECT_EQ(failure.debugText(), "UnexpectedResponse(\"syslog relay returned EOF\")");

    Relay broken({});
    broken.script->readFailure = IoError(IoError::Kind::ConnectionReset, "reset");
    EXPECT_EQ(::tolvane::testing::awaitQuellinkFailure(broken.client.next()).kind(), QuellinkError::Kind::Socket);
}

// A relay that never ends its message can't make the client hold more than
// the limit: the bytes come out as a message of that length.
TEST(SyslogRelayClient, AnEndlessMessageIsHandedOverAtTheLimit) {
    Relay relay({std::string(SyslogRelayClient::messageLimit + 10, 'z')});
    EXPECT_EQ(relay.nextText().size(), SyslogRelayClient::messageLimit);
    EXPECT_EQ(relay.nextText(), std::string(10, 'z'));
}

TEST(SyslogRelayClient, MessageLinesAreLossyTextWithoutTrailingBreaks) {
    const std::string bad("ok \xff\xfe!", 6);
    EXPECT_EQ(messageLine(bytesOf(bad)), "ok \xEF\xBF\xBD\xEF\xBF\xBD!");
    EXPECT_EQ(messageLine(bytesOf(std::string("text\n\0\n", 7))), "text");
    EXPECT_EQ(messageLine(bytesOf("\n\n")), "");
    EXPECT_EQ(messageLine(bytesOf("a\nb")), "a\nb");
}

}  // namespace
}  // namespace tolvane::quellink::syslogrelay
