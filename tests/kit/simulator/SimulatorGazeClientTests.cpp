// The Apple Vision Pro input client: its 192-byte message, byte for byte,
// and its sends through a legacy input client that completes as told.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <mutex>

#include "HostedSimulatorPlatform.h"
#include "LoggedErrors.h"
#include "Refusal.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "private/SimPlatform.h"
#include "simulator/CoreSimulator.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorGazeClient.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using GazePoint = SimulatorGazeClient::Point;
using Bytes = std::vector<std::uint8_t>;

// Takes two digits per byte. The bound i + 1 < size means a lone digit at the end is dropped
// instead of being read as half a byte.
Bytes fromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Builds the number from its lowest byte up by shifting, which works at offsets that are not
// multiples of four, such as 87, and on any host byte order. The caller must make sure that four
// bytes are there, as nothing checks the range.
float floatAt(const Bytes& bytes, std::size_t at) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return std::bit_cast<float>(bits);
}

// The time has eight different bytes, so their order is visible: they appear reversed, 08 first,
// from offset 36. Each line of the expected text covers 32 bytes. The -1 of the look direction
// starts at byte 95, so it runs from the end of the third line into the fourth.
TEST(SimulatorGazeClient, ALookStraightAheadByteForByte) {
    auto message = SimulatorGazeClient::message(false, 0x0102030405060708, GazePoint{{0, 0, -1, 0}, {0, 0, 0, 0}});
    const std::string golden =
        "000000000000000000000000000000000000000000000000a000000001000000"
        "010000000807060504030201000000002e010000030000000002000300000000"
        "0100000000000000000000000000000000000000000000000000000000000000"
        "0080bf000000009a9919be9a9999be3333b3be00000000000000000000000000"
        "0000000000803f9a99193e9a9999be3333b3be00000000000000000000000000"
        "0000000000803f00000000000000000000000000000000000000000000000000";
    EXPECT_EQ(message, fromHex(golden));
}

TEST(SimulatorGazeClient, MessageFields) {
    struct Case {
        const char* what;
        bool pinched;
        GazePoint point;
        // The expected three floats of the look direction and of the two hands. The hands rest at
        // x -0.15 and 0.15, and the point's second vector is added to both.
        std::array<float, 3> look, first, second;
    };
    // The sums are spelled out as float arithmetic because the comparison below is exact, and a
    // rounded literal could differ in the last bit. The third case puts 9 in both fourth
    // components, which must not reach the message.
    const Case cases[] = {
        {"straight ahead", false, {{0, 0, -1, 0}, {}}, {0, 0, -1}, {-0.15f, -0.3f, -0.35f}, {0.15f, -0.3f, -0.35f}},
        {"pinching", true, {{0, 0, -1, 0}, {}}, {0, 0, -1}, {-0.15f, -0.3f, -0.35f}, {0.15f, -0.3f, -0.35f}},
        {"hand moved right", true, {{0.5f, -0.25f, -0.8f, 9}, {0.1f, 0, 0, 9}}, {0.5f, -0.25f, -0.8f},
         {0.1f - 0.15f, -0.3f, -0.35f}, {0.1f + 0.15f, -0.3f, -0.35f}},
        {"hand moved up and in", false, {{0, 0, -1, 0}, {0, 0.2f, 0.1f, 0}}, {0, 0, -1},
         {-0.15f, 0.2f + -0.3f, 0.1f + -0.35f}, {0.15f, 0.2f + -0.3f, 0.1f + -0.35f}},
    };
    // Both ends of each range are included. Bytes 99 to 102, 115 to 118 and 147 to 150 follow the
    // look and hand vectors, so a fourth component copied by mistake would show up there.
    const std::size_t alwaysZero[][2] = {{0, 23},   {29, 31},   {44, 47},   {58, 58},   {65, 70},
                                         {83, 86},  {99, 102},  {115, 118}, {147, 150}, {167, 191}};
    for (const auto& c : cases) {
        auto m = SimulatorGazeClient::message(c.pinched, 77, c.point);
        ASSERT_EQ(m.size(), 192u) << c.what;
        EXPECT_EQ(m[56], c.pinched ? 1 : 0) << c.what;
        EXPECT_EQ(m[63], c.pinched ? 1 : 0) << c.what;
        // The vectors start at 71, 87, 103 and 135 with three floats each. The first of them is
        // zero in every case.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(floatAt(m, 71 + 4 * i), 0.0f) << c.what;
            EXPECT_EQ(floatAt(m, 87 + 4 * i), c.look[i]) << c.what << " look " << i;
            EXPECT_EQ(floatAt(m, 103 + 4 * i), c.first[i]) << c.what << " first hand " << i;
            EXPECT_EQ(floatAt(m, 135 + 4 * i), c.second[i]) << c.what << " second hand " << i;
        }
        // Two groups of four floats that read 0, 0, 0, 1 whatever the input; the 1 sits 12 bytes
        // in, at 131 and 163.
        for (std::size_t at : {119, 151}) {
            EXPECT_EQ(floatAt(m, at + 12), 1.0f) << c.what;
            for (int i = 0; i < 3; ++i) EXPECT_EQ(floatAt(m, at + 4 * i), 0.0f) << c.what;
        }
        for (const auto& range : alwaysZero)
            for (std::size_t i = range[0]; i <= range[1]; ++i) EXPECT_EQ(m[i], 0) << c.what << " byte " << i;
    }
    // Checks the third case against plain decimals too: 0.1 - 0.15 = -0.05 and 0.1 + 0.15 = 0.25.
    // The tolerant comparison is needed because the float sums may be off in the last bits.
    EXPECT_FLOAT_EQ(floatAt(SimulatorGazeClient::message(false, 0, cases[2].point), 103), -0.05f);
    EXPECT_FLOAT_EQ(floatAt(SimulatorGazeClient::message(false, 0, cases[2].point), 135), 0.25f);

    // The pinch changes bytes 56 and 63 and nothing else; the time only 36 to 43.
    auto open = SimulatorGazeClient::message(false, 1, cases[2].point);
    auto pinched = SimulatorGazeClient::message(true, 1, cases[2].point);
    // Stored lowest byte first, this time differs from 1 in all eight positions, so the loop can
    // demand a change at every byte from 36 to 43.
    auto later = SimulatorGazeClient::message(false, 0xFFEEDDCCBBAA9988, cases[2].point);
    for (std::size_t i = 0; i < 192; ++i) {
        // Comparing two truth values tests both directions: a byte that should change but doesn't
        // fails, and so does one that changes but shouldn't.
        EXPECT_EQ(open[i] != pinched[i], i == 56 || i == 63) << i;
        EXPECT_EQ(open[i] != later[i], i >= 36 && i < 44) << i;
    }
    EXPECT_EQ(Bytes(later.begin() + 36, later.begin() + 44), (Bytes{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
}

TEST(SimulatorGazeClient, SimulatorKitFollowsTheDeveloperFolder) {
    struct Case {
        const char* developer;
        const char* kit;
    };
    // The framework folder sits beside the developer folder, so the last path component is
    // replaced. A trailing slash must not count as a component of its own, and the folder need not
    // be called Developer.
    const Case cases[] = {
        {"/Applications/Xcode.app/Contents/Developer",
         "/Applications/Xcode.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit"},
        {"/opt/Xcode-beta.app/Contents/Developer/",
         "/opt/Xcode-beta.app/Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit"},
        {"/home/me/xcode/dev", "/home/me/xcode/SharedFrameworks/SimulatorKit.framework/SimulatorKit"},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorGazeClient::simulatorKitPath(c.developer), c.kit) << c.developer;
}

// A null client is turned into an exception, with the given reason or, when there is none, a
// general one.
TEST(SimulatorGazeClient, ACreationThatGaveNoClient) {
    EXPECT_EQ(testing::plainFailure([] {
                  SimulatorGazeClient::wrapping(nullptr, "Xcode's SimulatorKit didn't load (not found)");
              }),
              "Apple Vision Pro input needs Xcode's SimulatorKit: Xcode's SimulatorKit didn't load (not found)");
    EXPECT_EQ(testing::plainFailure([] { SimulatorGazeClient::wrapping(nullptr, std::nullopt); }),
              "Apple Vision Pro input needs Xcode's SimulatorKit: it didn't start");
}

// SimulatorKit's input client as the tests tell it to answer: completes on
// the given queue with the next scripted error (none: success), or raises
// the platform's exception instead of sending.
class ScriptedLegacyClient : public priv::LegacyHIDClient {
public:
    void send(std::vector<std::uint8_t> message, std::shared_ptr<DispatchQueue> queue,
              std::function<void(std::optional<std::string>)> done) override {
        std::optional<std::string> error;
        {
            std::lock_guard guard(mutex_);
            // Thrown before the message is recorded, so a refused send leaves sent() unchanged.
            // The guard releases the lock as the exception passes.
            if (raise_) throw priv::PlatformException("NSInvalidArgumentException", *raise_);
            sent_.push_back(std::move(message));
            queues_.push_back(queue->label());
            error = next_;
        }
        // The answer is copied into the block, so a later answerWith cannot alter a send already
        // accepted. The lock is no longer held here, which leaves the completion free to call back
        // into this object.
        queue->async([done, error, queue] {
            EXPECT_TRUE(queue->isCurrent());
            done(error);
        });
    }
    void answerWith(std::optional<std::string> error) {
        std::lock_guard guard(mutex_);
        next_ = std::move(error);
    }
    void raise(std::optional<std::string> reason) {
        std::lock_guard guard(mutex_);
        raise_ = std::move(reason);
    }
    std::vector<Bytes> sent() const {
        std::lock_guard guard(mutex_);
        return sent_;
    }
    std::vector<std::string> queues() const {
        std::lock_guard guard(mutex_);
        return queues_;
    }

private:
    mutable std::mutex mutex_;
    // Both stay in force until they are replaced; they are not used up by one send. A set raise_
    // wins over next_.
    std::optional<std::string> next_, raise_;
    std::vector<Bytes> sent_;
    std::vector<std::string> queues_;
};


TEST(SimulatorGazeClient, UnconfirmedSendsRecordTheirOutcome) {
    testing::LoggedInfo log;
    auto kit = std::make_shared<ScriptedLegacyClient>();
    auto client = SimulatorGazeClient::wrapping(kit, std::nullopt);
    EXPECT_EQ(client->client(), kit);
    EXPECT_EQ(client->queue()->label(), "tolvane.simulator.gaze");
    // The completion was put on the same queue during send, so a block added afterwards runs after
    // it. Once that block has run, failed() shows the outcome.
    auto settled = [&] {
        Waiter<bool> drained;
        client->queue()->async([&] { drained.resolve(true); });
        tolvane::testing::waitReady(drained, "the gaze queue's turn");
    };

    auto look = SimulatorGazeClient::message(false, 5, GazePoint{{0, 0, -1, 0}, {}});
    kit->answerWith("the simulator is busy");
    client->send(look);
    settled();
    EXPECT_EQ(client->failed(), "the simulator is busy");
    // The message was handed over even though its completion reported an error, so it counts as
    // sent.
    EXPECT_EQ(kit->sent(), std::vector<Bytes>{look});
    EXPECT_EQ(kit->queues(), std::vector<std::string>{"tolvane.simulator.gaze"});

    kit->answerWith(std::nullopt);
    client->send(look);
    settled();
    EXPECT_EQ(client->failed(), std::nullopt);

    // A send refused outright completes at once, on the caller's thread.
    kit->raise("no such client");
    client->send(look);
    // No settling is needed here, because the exception was dealt with inside send itself. The
    // count below stays at 2 for the two sends that were accepted.
    EXPECT_EQ(client->failed(), "no such client");
    EXPECT_EQ(kit->sent().size(), 2u);

    // A completion without an error clears the remembered failure; one with an error replaces it.
    client->noteCompletion(std::nullopt);
    EXPECT_EQ(client->failed(), std::nullopt);
    client->noteCompletion("gone");
    EXPECT_EQ(client->failed(), "gone");

    auto lines = log.lines();
    std::vector<std::string> dropped;
    for (const auto& line : lines)
        if (line.starts_with("Apple Vision Pro")) dropped.push_back(line);
    // One line for each of the three failures, in order, and none for the successes.
    EXPECT_EQ(dropped, (std::vector<std::string>{"Apple Vision Pro input dropped: the simulator is busy",
                                                 "Apple Vision Pro input dropped: no such client",
                                                 "Apple Vision Pro input dropped: gone"}));
}

TEST(SimulatorGazeClient, ConfirmedSendsWaitAndFail) {
    testing::LoggedInfo log;
    auto kit = std::make_shared<ScriptedLegacyClient>();
    SimulatorGazeClient client(kit);
    auto pinch = SimulatorGazeClient::message(true, 9, GazePoint{{0, 0, -1, 0}, {}});

    // Returns only after the completion has run, so failed() can be read straight away without
    // settling the queue.
    client.sendConfirmed(pinch);
    EXPECT_EQ(kit->sent(), std::vector<Bytes>{pinch});
    EXPECT_EQ(client.failed(), std::nullopt);

    kit->answerWith("out of memory");
    EXPECT_EQ(testing::plainFailure([&] { client.sendConfirmed(pinch); }),
              "Apple Vision Pro's input was refused: out of memory");
    EXPECT_EQ(client.failed(), "out of memory");

    kit->raise("");  // an exception without a reason gives its name
    EXPECT_EQ(testing::plainFailure([&] { client.sendConfirmed(pinch); }),
              "Apple Vision Pro's input was refused: NSInvalidArgumentException");

    // The exception has to be switched off as well, since it would win over the successful answer
    // set on the next line.
    kit->raise(std::nullopt);
    kit->answerWith(std::nullopt);
    client.sendConfirmed(pinch);
    EXPECT_EQ(client.failed(), std::nullopt);
    // A confirmed failure reaches the caller as an exception, so it must not also be logged as
    // dropped input.
    for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("Apple Vision Pro")) << line;
}

TEST(SimulatorGazeClient, OpenedWithTheSimulatorKitInUse) {
    testing::InstalledHostedPlatform hosted;
    SimDevice sim(hosted.platform->addDevice());
    // A reference, so the changes made to the kit further down affect the next call to open.
    auto& kit = hosted.platform->kit;

    auto client = SimulatorGazeClient::open(sim);
    EXPECT_EQ(client->client(), kit.client);
    // Comparing the whole list shows that the framework was loaded once, from the path derived
    // from the current developer folder.
    EXPECT_EQ(kit.loadedPaths,
              std::vector<std::string>{SimulatorGazeClient::simulatorKitPath(CoreSimulator::developerFolder())});
    client->sendConfirmed(SimulatorGazeClient::message(true, 1, GazePoint{{0, 0, -1, 0}, {}}));
    EXPECT_EQ(kit.client->sent().size(), 1u);

    // The earlier success must not hide this: each open loads the framework again and reports the
    // loader's own reason.
    kit.loadFailure = "image not found";
    EXPECT_EQ(testing::plainFailure([&] { SimulatorGazeClient::open(sim); }),
              "Apple Vision Pro input needs Xcode's SimulatorKit: Xcode's SimulatorKit didn't load (image not found)");
    kit.loadFailure.reset();
    // Loading works again here, so the next obstacle is reported instead: a framework that loads
    // but lacks the client class.
    kit.hasClientClass = false;
    EXPECT_EQ(testing::plainFailure([&] { SimulatorGazeClient::open(sim); }),
              "Apple Vision Pro input needs Xcode's SimulatorKit: this Xcode's SimulatorKit has no "
              "SimDeviceLegacyHIDClient");
}

}  // namespace
}  // namespace tolvane
