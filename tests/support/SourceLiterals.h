#pragma once
// The string literals of the project's C and C++ sources, as written, so a
// test can read every text the programs hold where it is written: a text
// added anywhere is read too.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {

struct Literal {
    int line = 0;
    std::string text;
};

inline bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The string literals of a C or C++ source, comments skipped: plain and
// prefixed ones with their escapes as written, raw ones whole. A quote
// between digits is a digit separator, one around a character a character
// literal.
inline std::vector<Literal> literalsOf(const std::string& source) {
    std::vector<Literal> found;
    int line = 1;
    std::size_t at = 0;
    const std::size_t size = source.size();
    auto countLines = [&](std::size_t from, std::size_t to) {
        line += static_cast<int>(std::count(source.begin() + from, source.begin() + std::min(to, size), '\n'));
    };
    while (at < size) {
        const char c = source[at];
        if (c == '\n') {
            ++line;
            ++at;
        } else if (source.compare(at, 2, "//") == 0) {
            at = source.find('\n', at);
            if (at == std::string::npos) at = size;
        } else if (source.compare(at, 2, "/*") == 0) {
            const auto end = source.find("*/", at + 2);
            const std::size_t next = end == std::string::npos ? size : end + 2;
            countLines(at, next);
            at = next;
        } else if (c == 'R' && at + 1 < size && source[at + 1] == '"' &&
                   (at == 0 || !isWordCharacter(source[at - 1]) || source[at - 1] == '8' || source[at - 1] == 'u' ||
                    source[at - 1] == 'U' || source[at - 1] == 'L')) {
            const auto open = source.find('(', at + 2);
            if (open == std::string::npos) break;
            const std::string closing = ")" + source.substr(at + 2, open - at - 2) + "\"";
            const auto end = source.find(closing, open + 1);
            const std::size_t stop = end == std::string::npos ? size : end;
            found.push_back({line, source.substr(open + 1, stop - open - 1)});
            countLines(at, stop);
            at = end == std::string::npos ? size : end + closing.size();
        } else if (c == '\'') {
            const bool separator = at > 0 && at + 1 < size && std::isxdigit(static_cast<unsigned char>(source[at - 1])) &&
                                   std::isxdigit(static_cast<unsigned char>(source[at + 1])) &&
                                   std::isdigit(static_cast<unsigned char>(source[at - 1]));
            if (separator) {
                ++at;
                continue;
            }
            ++at;
            while (at < size && source[at] != '\'' && source[at] != '\n') at += source[at] == '\\' ? 2 : 1;
            ++at;
        } else if (c == '"') {
            std::string text;
            ++at;
            while (at < size && source[at] != '"' && source[at] != '\n') {
                if (source[at] == '\\' && at + 1 < size) {
                    text += source.substr(at, 2);
                    at += 2;
                } else {
                    text += source[at++];
                }
            }
            ++at;
            found.push_back({line, std::move(text)});
        } else {
            ++at;
        }
    }
    return found;
}

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace tolvane::testing
