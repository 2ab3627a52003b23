#include "flows/FlowArtifacts.h"

#include "flows/FlowRunner.h"

namespace tolvane {

std::filesystem::path FlowArtifacts::runFolder(const std::filesystem::path& artifacts, const std::string& flowName) {
    return artifacts / FlowRunner::slug(flowName);
}

std::string FlowArtifacts::keepImage(const std::optional<std::filesystem::path>&, const std::string& path,
                                     const std::string&) {
    return path;
}

std::string FlowArtifacts::outputPath(const std::optional<std::filesystem::path>&, const std::string& value) {
    return value;
}

}  // namespace tolvane
