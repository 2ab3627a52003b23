// The frame sinks of each device's mirror across its sessions: attached to
// the session's surface and kept for the next one, let go by an ending one,
// detached from both, one device's never given to another's surface.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/FrameSink.h"
#include "mirror/DeviceFrameSinks.h"
#include "support/PictureOnlySurface.h"

using namespace tolvane;

namespace {

class QuietSink : public FrameSink {
public:
    void append(const MirrorFrame&) override {}
};

class Surface : public tolvane::testing::PictureOnlySurface {
public:
    std::shared_ptr<const RGBAImage> snapshot() override { return nullptr; }
};

using Sinks = std::vector<std::shared_ptr<FrameSink>>;

TEST(DeviceFrameSinks, SinksFollowTheDeviceFromSessionToSession) {
    DeviceFrameSinks sinks;
    Surface first, next, other;
    auto recorder = std::make_shared<QuietSink>();
    auto stream = std::make_shared<QuietSink>();
    auto elsewhere = std::make_shared<QuietSink>();

    // Attached without a session, a sink waits for the device's next one.
    sinks.attach("A", recorder, nullptr);
    EXPECT_TRUE(sinks.feed("A", &first));
    EXPECT_EQ(first.frameSinks(), Sinks{recorder});
    sinks.attach("A", stream, &first);
    sinks.attach("A", stream, &first);  // attached already
    sinks.attach("B", elsewhere, &other);
    EXPECT_EQ(first.frameSinks(), (Sinks{recorder, stream}));
    EXPECT_EQ(other.frameSinks(), Sinks{elsewhere});

    // The session ends and another takes over.
    sinks.release("A", first);
    EXPECT_EQ(first.frameSinks(), Sinks{});
    EXPECT_TRUE(sinks.feed("A", &next));
    EXPECT_EQ(next.frameSinks(), (Sinks{recorder, stream}));
    EXPECT_EQ(other.frameSinks(), Sinks{elsewhere});

    sinks.detach("A", recorder, &next);
    EXPECT_EQ(next.frameSinks(), Sinks{stream});
    // Detached while the device has no session, it is gone from the next one too.
    sinks.release("A", next);
    sinks.detach("A", stream, nullptr);
    EXPECT_FALSE(sinks.feed("A", &next));
    EXPECT_EQ(next.frameSinks(), Sinks{});
    EXPECT_TRUE(sinks.feed("B", nullptr));
}

}  // namespace
