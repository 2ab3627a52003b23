/*
 * Reads and writes flow files whole, and builds a new one from the tool calls a service has
 * recorded. Both agents and flowFile start from the same recordedCalls list, handed to
 * FlowRecorder, and flowFile pairs the YAML it gets back with the name from proposedName. Nothing
 * is kept between calls.
 */
#include "agent/FlowExport.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "appmodel/ToolCallService.h"
#include "flows/FlowRecorder.h"
#include "flows/FlowRunner.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Text.h"

namespace tolvane {

FlowFile FlowFile::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A stream that fails to open may leave errno at 0, so ENOENT stands in and the error thrown
    // never carries a success code.
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), file.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FlowFile flow;
    flow.text = text::fromBytesLossy(bytes);
    const std::string name = file.filename().string();
    // A path that ends in a separator has no file name.
    flow.name = name.empty() ? "flow.yaml" : name;
    return flow;
}

void FlowFile::write(const std::filesystem::path& file) const {
    writeFileReplacing(file, text);
}

std::vector<std::string> FlowExport::agents(const ToolCallService& toolCalls) {
    return FlowRecorder::agents(toolCalls.recordedCalls());
}

std::string FlowExport::proposedName(const std::optional<std::string>& agent) {
    return (agent ? FlowRunner::slug(*agent) : std::string("agents")) + "-flow.yaml";
}

FlowFile FlowExport::flowFile(const ToolCallService& toolCalls, const std::optional<std::string>& agent,
                              Clock::WallTime now, const std::map<std::string, std::string>& environment) {
    const auto saved = FlowRecorder::save(toolCalls.recordedCalls(), agent, std::nullopt, now, environment);
    return {saved.yaml, proposedName(agent)};
}

}  // namespace tolvane
