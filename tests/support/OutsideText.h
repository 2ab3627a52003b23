#pragma once
// A device's hostile text for the tests of the answers that quote it, how
// an answer writes it out, and a check that an answer holds none of the
// characters that move, reorder or hide what is shown.
#include <string>

namespace tolvane::testing {

// Right-to-left override, left-to-right isolate, pop isolate, line feed.
inline const std::string hostile = "Pay\u202E now\u2066 x\u2069\nOK";
inline const std::string writtenOut = "Pay\\u{202E} now\\u{2066} x\\u{2069}\\u{A}OK";

// Where the text holds a character that moves, reorders or hides what is
// shown: C0 controls but the answer's own line feeds, DEL, C1 controls, and
// the bidirectional marks, embeddings, overrides and isolates; empty when
// it holds none.
inline std::string rawControlIn(const std::string& text, bool lineFeedsAllowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && !(byte == '\n' && lineFeedsAllowed)) || byte == 0x7F)
            return "byte " + std::to_string(byte) + " at " + std::to_string(i);
        for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068",
                                 "\u2069", "\u200E", "\u200F", "\u2028", "\u2029", "\u0085"})
            if (text.compare(i, std::string(mark).size(), mark) == 0) return "a mark at " + std::to_string(i);
    }
    return "";
}

}  // namespace tolvane::testing
