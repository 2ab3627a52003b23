#include "engine/RotationNote.h"

#include <vector>

#include "foundation/EnumTable.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {
using K = RotationNote::Kind;
constexpr EnumTable<K, std::string_view, 5> noteTitles{{{
    {K::lockRotationTurnedOff, "Lock Rotation Turned Off"},
    {K::screenStayed, "Screen Didn't Turn"},
    {K::holdsPose, "Fold and Orientation Held"},
    {K::screenUnconfirmed, "Turn Not Confirmed"},
    {K::displayReportStayed, "Rotated"},
}}};
// Which kind wins when two notes are combined: the higher rank.
constexpr EnumTable<K, int, 5> ranks{{{
    {K::lockRotationTurnedOff, 2},
    {K::screenStayed, 4},
    {K::holdsPose, 1},
    {K::screenUnconfirmed, 3},
    {K::displayReportStayed, 0},
}}};

std::optional<std::string> joinPresent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && b) return *a + " " + *b;
    return a ? a : b;
}
}  // namespace

std::string_view englishTitle(RotationNote::Kind kind) { return noteTitles.raw(kind); }

std::string RotationNote::title() const {
    return Localization::lookup(LocalizedString(std::string(englishTitle(kind))));
}

std::string RotationNote::answer() const {
    return forAgents ? message + " " + *forAgents : message;
}

RotationNote RotationNote::adding(const std::optional<RotationNote>& other) const {
    if (!other) return *this;
    const RotationNote& b = *other;
    const bool aStayed = kind == K::displayReportStayed;
    const bool bStayed = b.kind == K::displayReportStayed;
    if (bStayed && !aStayed) {
        RotationNote result = *this;
        result.forAgents = joinPresent(forAgents, b.message);
        return result;
    }
    if (aStayed && !bStayed) {
        RotationNote result = b;
        result.forAgents = joinPresent(message, b.forAgents);
        return result;
    }
    RotationNote result = *this;
    if (ranks.raw(kind) < ranks.raw(b.kind)) result.kind = b.kind;
    result.message = message + " " + b.message;
    result.localizedMessage = localizedMessage + " " + b.localizedMessage;
    result.forAgents = forAgents ? forAgents : b.forAgents;
    return result;
}

}  // namespace tolvane
