// CONTRACT STUB: replaced by the real implementation.
// Screen recordings and the live stream.
#include "appmodel/AppModel.h"

namespace tolvane {

std::optional<std::filesystem::path> AppModel::startRecording(const std::string&) { return std::nullopt; }
std::optional<std::filesystem::path> AppModel::stopRecording(const std::string&) { return std::nullopt; }
void AppModel::updateLiveStreamServer() {}

}  // namespace tolvane
