// take_screenshot, save_screenshot, start_recording and stop_recording.
#include "screentools/ScreenHandlers.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accessibility/PromptDetector.h"
#include "clirecords/CLIRecords.h"
#include "clirecords/CLISavedFile.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "engine/TextRecognizer.h"
#include "foundation/Clock.h"
#include "foundation/PointSizes.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/LogFile.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "media/ImageEncoding.h"
#include "media/SavedMedia.h"
#include "media/ScreenRecorder.h"
#include "screentools/PromptAdvice.h"
#include "screentools/PromptHandoff.h"
#include "screentools/Screenshots.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

namespace fs = std::filesystem;

// How long take_screenshot waits for the prompt check.
constexpr std::chrono::duration<double> promptReadTimeout{1.5};
// Screen and picture proportions this close are the same shape, told apart
// only by rounding or a cropped edge.
constexpr double sameShape = 0.02;

// What take_screenshot is given.
struct TakeScreenshotArguments {
    std::optional<std::string> device;
    std::optional<double> maxWidth;  // pixels; default: the screen's width in points
    bool lossless = false;
    static TakeScreenshotArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), numberArgument("max_width", arguments),
                boolArgument("lossless", arguments).value_or(false)};
    }
};

// What save_screenshot is given.
struct SaveScreenshotArguments {
    std::optional<std::string> device;
    std::optional<std::string> path;  // a file or a folder
    bool overwrite = false;
    bool lossless = false;
    static SaveScreenshotArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("path", arguments),
                boolArgument("overwrite", arguments).value_or(false),
                boolArgument("lossless", arguments).value_or(false)};
    }
};

std::string screenSideText(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

void storeSavedFile(const CLISavedFile& record) {
    auto call = MCPCall::current();
    if (call && call->wantsData) storeRecord(call, record);
}

// Whether the user lets the screenshot replace the file at `file`. Asked
// through the server's gate; with no gate to ask, nothing is replaced.
void approveReplacing(const fs::path& file, const ToolContext& context) {
    const auto server = context.server.lock();
    if (!server || !server->toolGate)
        throw TolvaneError("Replacing " + file.string() +
                           " needs the user's approval, and there is no one to ask here. Give another path.");
    if (auto refusal = server->toolGate({"save_screenshot_overwrite", "path=" + file.string()}))
        throw TolvaneError(*refusal);
}

// The screen's size in points as the picture shows it, else the picture's
// own size in pixels. The engine tells the size of the frame it shows now,
// which right at a turn may already be one of the other shape than the
// picture taken a moment before: the picture's own shape decides which
// side is the width, so that the size said and the picture are of one frame.
Size screenOf(DeviceEngine& engine, const RGBAImage& picture) {
    try {
        const auto size = engine.screenSize();
        const Size pixels{static_cast<double>(picture.width), static_cast<double>(picture.height)};
        if (size.width > 0 && size.height > 0) return orientedPointSize(pixels, size).value_or(size);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // The picture's own size stands in for the screen's.
    }
    return {static_cast<double>(picture.width), static_cast<double>(picture.height)};
}

using Encoded = std::optional<std::vector<std::uint8_t>>;

// The picture as take_screenshot's JPEG: `maxWidth` wide (else the screen's
// width in points), in the screen's proportions when the picture has them
// but for rounding or a cropped edge.
Encoded encodedShot(const RGBAImage& picture, Size screen, std::optional<double> maxWidth) {
    const double pixelRatio = static_cast<double>(picture.width) / picture.height;
    std::optional<double> aspect;
    const double screenRatio = screen.width / screen.height;
    if (std::abs(screenRatio / pixelRatio - 1) < sameShape) aspect = screenRatio;
    return ImageEncoding::encode(picture, maxWidth.value_or(screen.width), aspect, ImageType::jpeg, 0.75);
}

// A screenshot's work on one picture: the screen it was taken of and its
// JPEG, being encoded.
struct ShotWork {
    std::shared_ptr<const RGBAImage> picture;
    Size screen;
    Task<Encoded> jpeg;
};

}  // namespace

std::vector<MCPContent> takeScreenshot(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TakeScreenshotArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    const auto maxWidth = arguments.maxWidth;
    // While the engine settles, the picture it waits out is encoded and read
    // for prompts already: a screen that stays quiet settles on that very
    // picture, whose work is then done or under way.
    std::optional<ShotWork> prepared;
    auto picture =
        screenImage(engine, arguments.lossless,
                    [&](std::shared_ptr<const RGBAImage> settling) {
                        const Size screen = screenOf(engine, *settling);
                        TextRecognizer::ofDevice(device.udid.text()).preparePromptLines(settling, screen);
                        auto jpeg = Task<Encoded>::child(
                            [settling, screen, maxWidth] { return encodedShot(*settling, screen, maxWidth); },
                            "tolvane.screenshot.encode");
                        prepared = ShotWork{std::move(settling), screen, std::move(jpeg)};
                    });
    const Size screen = screenOf(engine, *picture);
    const bool settledOnPrepared = prepared && prepared->screen == screen && samePixels(*prepared->picture, *picture);
    if (settledOnPrepared) picture = prepared->picture;

    auto promptRead = Task<std::optional<std::vector<std::string>>>::child(
        [&recognizer = TextRecognizer::ofDevice(device.udid.text()), picture, screen] {
            return recognizer.promptLines(picture, screen, promptReadTimeout);
        },
        "tolvane.screenshot.prompt");
    auto jpeg = settledOnPrepared ? prepared->jpeg.value() : encodedShot(*picture, screen, maxWidth);
    if (!jpeg) {
        promptRead.wait();
        throw TolvaneError("Could not encode the screenshot");
    }

    std::vector<MCPContent> answer{
        MCPContent::makeImage(std::move(*jpeg), "image/jpeg"),
        MCPContent::makeText(device.name + ": " + screenSideText(screen.width) + "x" + screenSideText(screen.height) +
                             " points")};
    const auto lines = [&]() -> std::optional<std::vector<std::string>> {
        try {
            return promptRead.value();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // A failed read sees no prompt.
            return std::nullopt;
        }
    }();
    if (lines) {
        if (const auto prompt = PromptDetector::detect(*lines)) {
            const bool notified = notifyPrompt(*prompt, device);
            answer.push_back(MCPContent::makeText(
                promptAdvice(prompt->reason, notified, promptHandling(prompt->kind, device.udid.text()))));
        }
    }
    return answer;
}

std::vector<MCPContent> saveScreenshot(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SaveScreenshotArguments::read(json);
    const auto destination = ScreenshotDestination::from(arguments.path);
    bool replace = false;
    if (arguments.overwrite &&
        destination.kind == ScreenshotDestination::Kind::file) {
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(destination.path, ignored))) {
            approveReplacing(destination.path, context);
            replace = true;
        }
    }

    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    const auto picture = screenImage(*resolved.second, arguments.lossless);
    const auto name = SavedMedia::name(device.name, Clock::shared()->now());
    const auto written = writeScreenshot(*picture, destination, name, replace);

    const bool png = written.type == ScreenshotImageType::png;
    storeSavedFile(CLISavedFile{written.file.string(), static_cast<std::int64_t>(written.bytes), picture->width,
                                picture->height, png ? "png" : "jpeg", std::nullopt, std::nullopt});
    return {MCPContent::makeText("Saved " + device.name + "'s screen (" + std::to_string(picture->width) + "x" +
                                 std::to_string(picture->height) + " pixels, " + (png ? "PNG" : "JPEG") + ", " +
                                 fileByteCountText(static_cast<std::int64_t>(written.bytes)) + ") to " +
                                 written.file.string())};
}

std::vector<MCPContent> startRecording(const nlohmann::json& arguments, const ToolContext& context) {
    // The recording records the mirror, so the mirror must run.
    const auto device = deviceAndEngine(deviceArgument(arguments), *context.host).first;
    const auto file = context.host->startRecording(device.udid.text());
    if (!file)
        throw TolvaneError(device.name +
                           " is already recording (call stop_recording), or its last recording is still being saved.");
    CLISavedFile record;
    record.path = file->string();
    storeSavedFile(record);
    return {MCPContent::makeText("Recording " + device.name + " to " + file->string() +
                                 ". Call stop_recording to save it.")};
}

std::vector<MCPContent> stopRecording(const nlohmann::json& arguments, const ToolContext& context) {
    // A recording that ended with its device (unplugged, shut down, gone
    // from the list) is still this device's to stop: its movie was saved.
    const auto argument = deviceArgument(arguments);
    std::optional<std::string> sessionUDID;
    if (const auto agent = MCPAgent::current()) sessionUDID = agent->deviceUDID();
    if (!sessionUDID) sessionUDID = context.host->selectedUDID();
    auto ended = context.host->endedRecording(argument, sessionUDID);
    const auto device = ended ? *ended : TolvaneTools::device(argument, false, *context.host);
    const auto saved = context.host->stopRecording(device.udid.text());
    if (!saved) throw TolvaneError(device.name + " isn't recording. Call start_recording first.");
    const auto* file = &saved->movie;
    const double seconds = ScreenRecorder::duration(*file).value_or(0);
    std::error_code failed;
    auto size = fs::file_size(*file, failed);
    if (failed) size = 0;
    auto extension = file->extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    storeSavedFile(CLISavedFile{file->string(), static_cast<std::int64_t>(size), std::nullopt, std::nullopt, extension,
                                std::llround(seconds * 1000), std::nullopt});
    return {MCPContent::makeText(withWhatEnded("Saved " + device.name + "'s recording (" +
                                                   fmt::format("{:.1f}", seconds) + " s, " +
                                                   fileByteCountText(static_cast<std::int64_t>(size)) +
                                                   "): " + file->string(),
                                               saved->endings))};
}

}  // namespace tolvane::TolvaneTools
