#include "devices/BridgeFailureText.h"

#include <cctype>
#include <optional>

#include "foundation/TolvaneError.h"

namespace tolvane::BridgeFailureText {

namespace {

// A cursor over the text that takes expected pieces or gives up.
struct FailureCursor {
    std::string_view text;
    std::size_t at;

    bool take(std::string_view piece) {
        if (text.substr(at, piece.size()) != piece) return false;
        at += piece.size();
        return true;
    }
    // A name made of letters and digits: the error kind.
    std::optional<std::string_view> name() {
        const auto from = at;
        while (at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]))) ++at;
        if (at == from) return std::nullopt;
        return text.substr(from, at - from);
    }
    bool integer() {
        take("-");
        const auto from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        return at != from;
    }
    // A quoted text with its escapes undone.
    std::optional<std::string> quoted() {
        if (!take("\"")) return std::nullopt;
        std::string out;
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) return std::nullopt;
            const char escaped = text[at++];
            switch (escaped) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case '0': out += ' '; break;
                case 'u': {
                    // \u{1b}: a control character, said as a blank.
                    const auto close = text.find('}', at);
                    if (close == std::string_view::npos) return std::nullopt;
                    at = close + 1;
                    out += ' ';
                    break;
                }
                default: out += escaped; break;
            }
        }
        return std::nullopt;
    }
};

// "NotFound" as "not found", "UnexpectedEof" as "unexpected end of file".
std::string failureKindWords(std::string_view kind) {
    if (kind == "UnexpectedEof") return "unexpected end of file";
    std::string words;
    for (const char c : kind) {
        if (std::isupper(static_cast<unsigned char>(c)) && !words.empty()) words += ' ';
        words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return words;
}

// One system error in diagnostic form at the cursor: its words.
std::optional<std::string> failureSystemError(FailureCursor& cursor) {
    auto start = cursor.at;
    if (cursor.take("Os { code: ") && cursor.integer() && cursor.take(", kind: ") && cursor.name() &&
        cursor.take(", message: "))
        if (auto message = cursor.quoted(); message && cursor.take(" }")) return message;
    cursor.at = start;
    if (cursor.take("Custom { kind: ") && cursor.name() && cursor.take(", error: "))
        if (auto error = cursor.quoted(); error && cursor.take(" }")) return error;
    cursor.at = start;
    if (cursor.take("Kind("))
        if (auto kind = cursor.name(); kind && cursor.take(")")) return failureKindWords(*kind);
    cursor.at = start;
    return std::nullopt;
}

}  // namespace

std::string plain(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    FailureCursor cursor{text, 0};
    while (cursor.at < text.size()) {
        const auto start = cursor.at;
        std::optional<std::string> words;
        if (cursor.take("Socket(")) {
            words = failureSystemError(cursor);
            if (!words || !cursor.take(")")) words.reset();
        }
        if (!words) {
            cursor.at = start;
            words = failureSystemError(cursor);
        }
        if (words) {
            out += *words;
            continue;
        }
        cursor.at = start + 1;
        out += text[start];
    }
    return out;
}

// What an agent does about a device the bridge found no way to.
constexpr const char* reconnectHint =
    "Ask the user to connect it to this computer (with a cable, or on the same Wi-Fi), then try again.";

std::string notReady(const std::string& name, const std::string& words) {
    std::string text = name + " isn't ready: " + words;
    if (words.starts_with("device is not connected")) text += std::string(". ") + reconnectHint;
    return text;
}

std::string forAgents(const std::string& name, std::string_view message) {
    auto words = plain(message);
    if (words.starts_with("device is not connected")) return notReady(name, words);
    return words;
}

bool tellsNotReady(const std::string& name, std::string_view text) { return text.starts_with(name + " isn't ready: "); }

TolvaneError errorForAgents(const std::string& name, std::string_view message) {
    auto text = forAgents(name, message);
    if (tellsNotReady(name, text)) return TolvaneError(std::move(text), ToolErrorCode::deviceNotReady, false);
    return TolvaneError(std::move(text));
}

}  // namespace tolvane::BridgeFailureText
