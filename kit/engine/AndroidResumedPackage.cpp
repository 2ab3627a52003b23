#include "engine/AndroidResumedPackage.h"

#include "devices/DeviceRecord.h"
#include "engine/CleanStatusBar.h"
#include "engine/DeviceEngine.h"
#include "foundation/Regex.h"

namespace tolvane {

bool isAndroidPackageName(std::string_view text) {
    static const text::Regex pattern("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)+$");
    return pattern.search(text);
}

std::optional<std::string> resumedPackage(std::string_view dumpsysOutput) {
    constexpr std::string_view record = "ActivityRecord{";
    std::size_t start = 0;
    while (start <= dumpsysOutput.size()) {
        auto end = dumpsysOutput.find('\n', start);
        if (end == std::string_view::npos) end = dumpsysOutput.size();
        auto line = dumpsysOutput.substr(start, end - start);
        start = end + 1;

        auto opening = line.find(record);
        if (line.find("ResumedActivity") == std::string_view::npos || opening == std::string_view::npos) continue;
        // "ActivityRecord{<hash> u0 com.example/.MainActivity t12}": the
        // first blank-separated piece with a slash is the component.
        auto rest = line.substr(opening + record.size());
        std::size_t at = 0;
        while (at < rest.size()) {
            auto pieceEnd = rest.find(' ', at);
            if (pieceEnd == std::string_view::npos) pieceEnd = rest.size();
            auto piece = rest.substr(at, pieceEnd - at);
            at = pieceEnd + 1;
            if (piece.find('/') == std::string_view::npos) continue;
            auto first = piece.find_first_not_of('/');
            if (first == std::string_view::npos) break;
            auto package = piece.substr(first, piece.find('/', first) - first);
            if (isAndroidPackageName(package)) return std::string(package);
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> resumedPackage(const DeviceEngine& engine) {
    if (engine.kind() != EngineKind::android) return std::nullopt;
    auto serial = engine.device().androidSerial();
    if (!serial) return std::nullopt;
    try {
        return resumedPackage(androidShell(*serial, {"dumpsys", "activity", "activities"}));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tolvane
