// start_recording and stop_recording through the app's own host: the
// answers an agent gets, the refusals, and the movie the mirror's frames
// make, read back with FFmpeg's own reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AppModelMediaHarness.h"
#include "Deadlines.h"
#include "ScopedManualClock.h"
#include "appmodel/AppAgentHost.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace tt = tolvane::TolvaneTools;
using nlohmann::json;

namespace {

// A picture with a different colour in each quarter.
MirrorFrame quarters(int width, int height) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = &picture->pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = x < width / 2 ? 255 : 0;
            pixel[1] = y < height / 2 ? 255 : 0;
            pixel[2] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[3] = 255;
        }
    return MirrorFrame{std::shared_ptr<const RGBAImage>(picture)};
}

struct RecordingToolsFixture : ::testing::Test, AppModelMediaHarness {
    // Runs a tool on an agent's thread, as the server does, while the test
    // thread serves the main queue; answers its text or its failure.
    std::string call(tt::ContextHandler handler, const std::shared_ptr<MCPCall>& data = nullptr) {
        std::optional<std::string> answer;
        EndingThread agent([&] {
            try {
                const auto run = [&] { return handler(json::object(), context).at(0).text; };
                answer = data ? MCPCall::withCurrent(data, run) : run();
            } catch (const std::exception& error) {
                answer = std::string("failed: ") + error.what();
            }
        });
        EXPECT_TRUE(MainQueue::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(60)));
        agent.join("the tool's end");
        return answer.value_or("");
    }

    tt::ToolContext context;
};

}  // namespace

TEST_F(RecordingToolsFixture, ARecordingOfTheMirrorLeavesAMovieOfItsFrames) {
    ScopedManualClock clock;
    auto& m = makeModel();
    listBooted("SIM-1", "Shot Phone");
    auto engine = mirror("SIM-1", "Shot Phone");
    engine->goLive();
    engine->feed->show(quarters(1179, 2556));
    MainQueue::drain();
    m.agentHost().select("SIM-1");
    context.host = std::make_shared<AppAgentHost>(m);

    const auto started = call(tt::startRecording);
    EXPECT_EQ(started.rfind("Recording Shot Phone to " + movies.string() + "/Shot Phone ", 0), 0u) << started;
    EXPECT_EQ(call(tt::startRecording),
              "failed: Shot Phone is already recording (call stop_recording), or its last recording is still being "
              "saved.");
    engine->feed->show(quarters(1179, 2556));
    for (int frame = 0; frame < 10; ++frame) {
        clock->advance(std::chrono::milliseconds(50));
        engine->feed->show(quarters(390 + frame % 2, 844));
    }
    clock->advance(std::chrono::milliseconds(1500));

    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto stopped = call(tt::stopRecording, data);
    const auto record = json::parse(data->structured.get().value());
    const std::filesystem::path movie = record.at("path").get<std::string>();
    EXPECT_EQ(movie.parent_path(), movies);
    EXPECT_EQ(movie.extension(), ".mp4");
    EXPECT_EQ(record.at("format"), "mp4");
    EXPECT_EQ(record.at("bytes"), std::filesystem::file_size(movie));
    EXPECT_EQ(stopped.rfind("Saved Shot Phone's recording (", 0), 0u) << stopped;
    EXPECT_EQ(stopped.substr(stopped.size() - movie.string().size() - 3), "): " + movie.string());
    // 2 seconds in all, the last picture standing still for most of them.
    EXPECT_NEAR(record.at("durationMs").get<double>(), 2000, 50);
    EXPECT_NE(stopped.find("(2.0 s, "), std::string::npos) << stopped;
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{});

    // FFmpeg's own reader finds an H.264 stream the size of the first picture.
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, movie.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    EXPECT_EQ(format->streams[video]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(format->streams[video]->codecpar->width, 1178);  // made even
    int frames = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) ++frames;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    EXPECT_GE(frames, 2);

    // Stopped, it is refused a second stop; once the movie is written the
    // device records again.
    EXPECT_EQ(call(tt::stopRecording), "failed: Shot Phone isn't recording. Call start_recording first.");
    ASSERT_TRUE(MainQueue::runUntil([&] { return !AppModelMediaTestAccess::finishing(m, "SIM-1"); }));
    EXPECT_EQ(call(tt::startRecording).rfind("Recording Shot Phone to ", 0), 0u);
    engine->feed->show(quarters(390, 844));
    EXPECT_EQ(call(tt::stopRecording).rfind("Saved Shot Phone's recording (", 0), 0u);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !AppModelMediaTestAccess::finishing(m, "SIM-1"); }));
}
