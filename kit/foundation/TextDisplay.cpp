// Texts from outside made safe to show: control, format and separator
// characters written out or left out, directional controls held inside
// the text, markup's special characters as entities.
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tolvane::text {

namespace {

bool isHiddenScalar(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// \u{1B}: upper-case hexadecimal digits, no leading zeros.
void appendEscaped(std::string& shown, std::uint32_t c) {
    char digits[8];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[c % 16];
        c /= 16;
    } while (c != 0);
    shown += "\\u{";
    while (count > 0) shown += digits[--count];
    shown += '}';
}

bool isPictograph(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC); }

// What may stand between a pictograph and the joiner after it: a variation
// selector or a skin-tone modifier.
bool extendsPictograph(UChar32 c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER);
}

// Hands each scalar of the text to `keep` (its bytes) or to `hide` (the
// scalar), as escapedForDisplay sorts them; invalid bytes are kept as
// U+FFFD.
template <class Keep, class Hide>
void sortHiddenScalars(std::string_view s, bool keepsLineFeeds, Keep&& keep, Hide&& hide) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    bool afterPictograph = false;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            keep(std::string_view("\xEF\xBF\xBD"));
            afterPictograph = false;
            continue;
        }
        bool hidden = isHiddenScalar(c) && !(c == '\n' && keepsLineFeeds);
        if (c == 0x200D && afterPictograph) {
            int32_t next = i;
            UChar32 following = -1;
            if (next < length) U8_NEXT(p, next, length, following);
            hidden = following < 0 || !isPictograph(following);
        }
        if (hidden)
            hide(c);
        else
            keep(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        afterPictograph = isPictograph(c) || (afterPictograph && extendsPictograph(c));
    }
}

bool isPrintableASCII(std::string_view s, bool keepsLineFeeds) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || (c == '\n' && keepsLineFeeds);
    });
}

}  // namespace

std::string escapedForDisplay(std::string_view s, bool keepsLineFeeds) {
    if (isPrintableASCII(s, keepsLineFeeds)) return std::string(s);
    std::string shown;
    shown.reserve(s.size() + 16);
    sortHiddenScalars(
        s, keepsLineFeeds, [&](std::string_view bytes) { shown.append(bytes); },
        [&](UChar32 c) { appendEscaped(shown, static_cast<std::uint32_t>(c)); });
    return shown;
}

std::string withoutHiddenCharacters(std::string_view s) {
    if (isPrintableASCII(s, false)) return std::string(s);
    std::string kept;
    kept.reserve(s.size());
    sortHiddenScalars(s, false, [&](std::string_view bytes) { kept.append(bytes); }, [](UChar32) {});
    return kept;
}

std::string isolated(std::string_view s) {
    // ASCII has no right-to-left letters and no directional controls.
    if (isASCII(s)) return std::string(s);
    enum class Open { embedding, isolate };
    std::vector<Open> open;
    std::string inside;
    inside.reserve(s.size() + 8);
    bool reorders = false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            inside += "\xEF\xBF\xBD";
            continue;
        }
        const auto direction = u_charDirection(c);
        switch (direction) {
            case U_LEFT_TO_RIGHT_EMBEDDING:
            case U_RIGHT_TO_LEFT_EMBEDDING:
            case U_LEFT_TO_RIGHT_OVERRIDE:
            case U_RIGHT_TO_LEFT_OVERRIDE:
                open.push_back(Open::embedding);
                break;
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
                open.push_back(Open::isolate);
                break;
            case U_POP_DIRECTIONAL_FORMAT:
                // A closer with nothing of its kind open is dropped: the
                // bidirectional algorithm would ignore it inside the text
                // but not beside it.
                if (open.empty() || open.back() != Open::embedding) continue;
                open.pop_back();
                break;
            case U_POP_DIRECTIONAL_ISOLATE: {
                // It ends its isolate and whatever was opened inside it.
                const auto isolate = std::find(open.rbegin(), open.rend(), Open::isolate);
                if (isolate == open.rend()) continue;
                open.erase(std::next(isolate).base(), open.end());
                break;
            }
            default:
                break;
        }
        switch (direction) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
            case U_ARABIC_NUMBER:
            case U_LEFT_TO_RIGHT_EMBEDDING:
            case U_RIGHT_TO_LEFT_EMBEDDING:
            case U_LEFT_TO_RIGHT_OVERRIDE:
            case U_RIGHT_TO_LEFT_OVERRIDE:
            case U_POP_DIRECTIONAL_FORMAT:
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
            case U_POP_DIRECTIONAL_ISOLATE:
                reorders = true;
                break;
            default:
                break;
        }
        inside.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        inside += *it == Open::isolate ? "\xE2\x81\xA9" : "\xE2\x80\xAC";  // PDI, PDF
    if (!reorders) return inside;
    return "\xE2\x81\xA8" + inside + "\xE2\x81\xA9";  // FSI … PDI
}

std::string escapedMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace tolvane::text
