// Turning a device that reports its pose, and the notes of its checks.
#include "nativeengine/NativeEngine.h"

namespace tolvane {

RotationNote NativeEngine::screenStayedNote(const AgentText& reason) const {
    return RotationNote(RotationNote::Kind::screenStayed, reason);
}

RotationNote NativeEngine::unconfirmedTurnNote(DeviceOrientation) const {
    return RotationNote(RotationNote::Kind::screenUnconfirmed, std::string());
}

std::optional<RotationNote> NativeEngine::displayReportNote() const { return std::nullopt; }

std::optional<Size> NativeEngine::innerScreenPoints() const { return std::nullopt; }

}  // namespace tolvane
