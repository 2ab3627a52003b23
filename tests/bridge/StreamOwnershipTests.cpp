// Who owns the device's streams, read from the stream server's status, and
// stopping them only when one is this session's, against a stream server
// that answers as scripted.
#include <gtest/gtest.h>

#include <deque>

#include "RunAwaitable.h"
#include "StepFailure.h"
#include "StreamControl.h"
#include "StreamOwnership.h"

namespace tolvane::bridge::stream {
namespace {

using tolvane::testing::runAwaitable;

// Parsed once before the first test runs. The dereference relies on the text being a well-formed
// UUID.
const Uuid ours = *Uuid::parse("6F1D2C3B-4A59-4687-9A1B-2C3D4E5F6A7B");

// Nests the dictionaries from the inside out, so a reader finds the id at connection, options,
// avcMediaStreamOptionClientSessionID, uuid. The id comes in as a PropertyList because the cases
// give it both as text and as raw bytes.
PropertyList sessionWith(PropertyList uuid) {
    PlistDictionary id;
    id.set("uuid", std::move(uuid));
    PlistDictionary options;
    options.set("avcMediaStreamOptionClientSessionID", PropertyList(std::move(id)));
    PlistDictionary connection;
    connection.set("options", PropertyList(std::move(options)));
    PlistDictionary session;
    session.set("connection", PropertyList(std::move(connection)));
    return PropertyList(std::move(session));
}

PropertyList status(PropertyList::Array sessions) {
    PlistDictionary out;
    out.set("sessions", PropertyList(std::move(sessions)));
    return PropertyList(std::move(out));
}

// The other form of answer, which lists no sessions and so can't tell whose stream is running.
PropertyList running(bool flag) {
    PlistDictionary out;
    out.set("running", PropertyList(flag));
    return PropertyList(std::move(out));
}

PropertyList::Data bytesOf(const Uuid& uuid) { return {uuid.bytes().begin(), uuid.bytes().end()}; }

TEST(StreamOwner, ReadsTheSessionsAndTheRunningFlag) {
    std::string lower = ours.string();
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    PropertyList::Data fifteen = bytesOf(ours);
    // One byte short of a UUID: all that is left matches ours, yet it must not count as ours.
    fifteen.pop_back();
    PlistDictionary both;
    both.set("sessions", PropertyList(PropertyList::Array{}));
    both.set("running", PropertyList(true));
    struct Case {
        const char* what;
        PropertyList status;
        Owner owner;
        bool runs;
    };
    // An answer that can't be read clearly counts as another app's running stream, so doubt never
    // leads to a stop. The 7 ahead of our 16 bytes shows that an entry of the wrong type doesn't
    // hide a later match. Where both keys are present the list decides: empty beside running =
    // true is still Nobody.
    const Case cases[] = {
        {"our UUID text", status({sessionWith(PropertyList(ours.string()))}), Owner::Us, true},
        {"our UUID in lower case", status({sessionWith(PropertyList(lower))}), Owner::Us, true},
        {"our 16 bytes", status({PropertyList(7), sessionWith(PropertyList(bytesOf(ours)))}), Owner::Us, true},
        {"15 bytes", status({sessionWith(PropertyList(fifteen))}), Owner::Other, true},
        {"another app's", status({sessionWith(PropertyList(Uuid::random().string()))}), Owner::Other, true},
        {"an entry of no shape", status({PropertyList(PlistDictionary{})}), Owner::Other, true},
        {"no sessions", status({}), Owner::Nobody, false},
        {"running", running(true), Owner::Other, true},
        {"not running", running(false), Owner::Nobody, false},
        {"neither", PropertyList(PlistDictionary{}), Owner::Other, true},
        {"an empty list beside running", PropertyList(both), Owner::Nobody, false},
        {"no dictionary", PropertyList(std::string("idle")), Owner::Other, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(owner(c.status, ours), c.owner) << c.what;
        EXPECT_EQ(runsStreams(c.status), c.runs) << c.what;
    }
}

// A stream server whose status answers come from a script (the last one
// repeats) and whose stop is counted.
class ScriptedServer : public StreamControl {
public:
    // Needs at least one entry unless statusFailure is set, since front() on an empty deque is
    // undefined.
    std::deque<PropertyList> statuses;
    std::optional<std::string> statusFailure;
    std::optional<std::string> stopFailure;
    int statusCalls = 0;
    int stops = 0;

    quellink::Awaitable<PropertyList> start(quellink::xpc::XPCDictionary) override {
        // The co_return after the throw is never reached, but it makes this a coroutine, so the
        // failure comes out through the awaitable.
        throw StepFailure("not scripted");
        co_return PropertyList();
    }
    quellink::Awaitable<PropertyList> status() override {
        ++statusCalls;
        if (statusFailure) throw StepFailure(*statusFailure);
        PropertyList next = statuses.front();
        // The last answer stays in place, so a caller may poll for as long as it likes.
        if (statuses.size() > 1) statuses.pop_front();
        co_return next;
    }
    quellink::Awaitable<void> stopAll() override {
        // Counted before the failure is thrown, so a refused stop counts as well.
        ++stops;
        if (stopFailure) throw StepFailure(*stopFailure);
        co_return;
    }
};

std::string outcome(ScriptedServer& server) {
    // Turns success and failure into one text to compare. Exceptions other than StepFailure pass
    // through and fail the test.
    return runAwaitable([](ScriptedServer& s) -> quellink::Awaitable<std::string> {
        try {
            co_await stopIfOurs(s, ours);
        } catch (const StepFailure& failure) {
            co_return failure.text();
        }
        co_return "stopped";
    }(server));
}

TEST(StopIfOurs, LeavesAnotherAppsStreamAlone) {
    ScriptedServer server;
    server.statuses = {status({sessionWith(PropertyList(Uuid::random().string()))})};
    EXPECT_EQ(outcome(server), "stopped");
    EXPECT_EQ(server.stops, 0);
}

TEST(StopIfOurs, StopsOursAndWaitsUntilItIsGone) {
    ScriptedServer server;
    PropertyList mine = status({sessionWith(PropertyList(ours.string()))});
    // The first answer shows that the stream is ours, the next two still list it after the stop,
    // and the fourth is empty: four status calls for one stop.
    server.statuses = {mine, mine, mine, status({})};
    EXPECT_EQ(outcome(server), "stopped");
    EXPECT_EQ(server.stops, 1);
    EXPECT_EQ(server.statusCalls, 4);
}

TEST(StopIfOurs, GivesUpAfterFourSecondsOfOurStreamListed) {
    ScriptedServer server;
    server.statuses = {status({sessionWith(PropertyList(ours.string()))})};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(server), "stream stop timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(server.stops, 1);
    // Asked again every 50 ms, not in a tight loop.
    EXPECT_LE(server.statusCalls, 4000 / 50 + 2);
    // The upper bound above comes to 82: 80 waits of 50 ms and two calls to spare. This lower
    // bound is loose so that a slow machine still passes.
    EXPECT_GT(server.statusCalls, 3);
}

TEST(StopIfOurs, PassesTheServersFailuresOn) {
    ScriptedServer failingStatus;
    failingStatus.statusFailure = "the service hung up";
    EXPECT_EQ(outcome(failingStatus), "the service hung up");
    ScriptedServer failingStop;
    // The status has to list our stream, or the stop that is meant to fail would not be called.
    failingStop.statuses = {status({sessionWith(PropertyList(ours.string()))})};
    failingStop.stopFailure = "stop stream: no";
    EXPECT_EQ(outcome(failingStop), "stop stream: no");
}

}  // namespace
}  // namespace tolvane::bridge::stream
