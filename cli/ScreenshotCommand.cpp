#include "cli/ScreenshotCommand.h"

#include "cli/CLIOutput.h"

namespace tolvane {

void Screenshot::declareOptions(CommandArguments& arguments) {
    arguments.option("-o,--output", "output", "A .png/.jpg file, or a folder for a new file in it.", output);
    arguments.flag("--overwrite", "Replace the file if there is one.", overwrite);
    arguments.flag("--lossless", "A lossless frame from the device instead of the live video (slower).", lossless);
}

ToolCall Screenshot::toolCall() {
    // The session gives save_screenshot the approval's extra time: the app
    // may ask before it replaces a file.
    ToolCall call{"take a screenshot", "save_screenshot", nlohmann::json::object(), 120};
    if (output) call.arguments["path"] = absolutePath(*output);
    if (overwrite) call.arguments["overwrite"] = true;
    if (lossless) call.arguments["lossless"] = true;
    return call;
}

std::string Screenshot::text(const CLIToolResult& result) const { return savedFileText(result); }
std::string Record::Stop::text(const CLIToolResult& result) const { return savedFileText(result); }

std::string Record::Start::text(const CLIToolResult& result) const {
    static constexpr std::string_view agents = "Call stop_recording to save it.";
    std::string answer = result.text;
    if (const auto at = answer.find(agents); at != std::string::npos)
        answer.replace(at, agents.size(), "tolvane-cli record stop saves it.");
    return answer;
}

std::string savedFileText(const CLIToolResult& result) {
    if (const auto object = resultObject(result)) return textFor("path", *object);
    return result.text;
}

namespace {
const RegisterCommand screenshotCommandRegistration{[] {
    return commandType<Screenshot>({"screenshot", Screenshot::abstract, Screenshot::discussion, std::nullopt, {}});
}};
const RegisterCommand recordCommandRegistration{[] {
    return commandGroup({"record", Record::abstract, "", std::nullopt, {}},
                        {commandType<Record::Start>(
                             {"start", "Start recording; `record stop` saves the movie.", "", std::nullopt, {}}),
                         commandType<Record::Stop>(
                             {"stop", "Stop recording and save the movie: prints its path.", "", std::nullopt, {}})});
}};
}  // namespace

}  // namespace tolvane
