/*
 * Reads text property lists by recursive descent, in one class that holds a view of the input and
 * a byte position. The methods share that position: each goes on where the last one stopped,
 * skipping blanks and comments between tokens. Nesting runs through value(), which calls array()
 * or dictionaryBody(), and these call value() again with a depth that bounds the recursion. Errors
 * carry the position reached. The any-form function looks at the first bytes and hands the input
 * to the binary, XML or text reader.
 */
#include "protocols/plist/PropertyListText.h"

#include <cctype>
#include <string>

namespace tolvane {

namespace {

class TextReader {
public:
    explicit TextReader(std::string_view text) : s_(text) {}

    PropertyList document() {
        skip();
        if (atEnd()) fail("is empty");
        // Kept for a second attempt: "a = 1;" first reads as the bare string a, the "=" left over
        // shows it was no lone value, and parsing starts again from here. A lone "a" reaches the
        // end and is returned as a string.
        std::size_t start = pos_;
        auto value = this->value(0);
        skip();
        if (atEnd()) return value;
        // More after one value: the braceless "key = value;" form.
        pos_ = start;
        // The implied dictionary adds no level: its values start at depth 0, while those inside
        // braces start at 1.
        return dictionaryBody(false, 0);
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw PropertyListError("The text property list " + why + " (at byte " + std::to_string(pos_) + ")");
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    // Gives '\0' at the end, which begins no token, so callers can test it without a bounds check;
    // take() throws there instead.
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    char take() {
        if (atEnd()) fail("ends too early");
        return s_[pos_++];
    }

    void skip() {
        while (!atEnd()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                auto end = s_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else if (s_.substr(pos_, 2) == "/*") {
                auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) fail("has an unclosed comment");
                pos_ = end + 2;
            } else {
                return;
            }
        }
    }

    // The slash is included, so /usr/bin reads whole and a//b is one string: comments are
    // recognised only where a token would begin. The cast is needed because isalnum is undefined
    // for negative char values.
    static bool isBare(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' ||
               c == ':' || c == '.' || c == '-';
    }

    PropertyList value(int depth) {
        // Each brace or parenthesis adds one, so this test keeps the call stack bounded whatever
        // the input.
        if (depth > PropertyList::maxDepth) fail("nests too deep");
        skip();
        char c = peek();
        if (c == '{') {
            ++pos_;
            return dictionaryBody(true, depth + 1);
        }
        if (c == '(') {
            ++pos_;
            return array(depth + 1);
        }
        if (c == '<') {
            ++pos_;
            return data();
        }
        return PropertyList(string());
    }

    std::string string() {
        skip();
        char c = peek();
        if (c == '"' || c == '\'') {
            ++pos_;
            return quoted(c);
        }
        std::size_t start = pos_;
        while (!atEnd() && isBare(s_[pos_])) ++pos_;
        if (pos_ == start) fail("has no value where one belongs");
        return std::string(s_.substr(start, pos_ - start));
    }

    static void appendUTF8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The up to four hexadecimal digits of a \U escape.
    char32_t unicodeUnit() {
        char32_t code = 0;
        // Stops at the first character that is not hexadecimal and leaves it unread: \U41; gives
        // 0x41 and the semicolon stays.
        for (int digits = 0; digits < 4 && hexValue(peek()) >= 0; ++digits)
            code = code * 16 + static_cast<char32_t>(hexValue(take()));
        return code;
    }

    std::string quoted(char quote) {
        std::string out;
        for (;;) {
            char c = take();
            if (c == quote) return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = take();
            switch (e) {
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case 'U': {
                    // A UTF-16 unit: a character beyond the first 65,536 is
                    // a high surrogate escaped right before a low one.
                    char32_t code = unicodeUnit();
                    if (code >= 0xDC00 && code <= 0xDFFF) fail("has a low surrogate without a high one");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (s_.substr(pos_, 2) != "\\U") fail("has a high surrogate without a low one");
                        pos_ += 2;
                        const char32_t low = unicodeUnit();
                        if (low < 0xDC00 || low > 0xDFFF) fail("has a high surrogate without a low one");
                        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUTF8(out, code);
                    break;
                }
                default:
                    // Up to three octal digits, the first already taken: \101 is 64 + 0 + 1 = 65,
                    // "A". The low eight bits serve as a code point, so \351 becomes U+00E9, two
                    // bytes in the output.
                    if (e >= '0' && e <= '7') {
                        char32_t code = static_cast<char32_t>(e - '0');
                        for (int digits = 1; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits)
                            code = code * 8 + static_cast<char32_t>(take() - '0');
                        appendUTF8(out, code & 0xFF);
                    } else {
                        out += e;
                    }
            }
        }
    }

    PropertyList data() {
        PropertyList::Data bytes;
        // The first digit of a pair, or -1 between pairs. Blanks and comments may therefore fall
        // even inside a byte: <4 1> is the single byte 0x41.
        int high = -1;
        for (;;) {
            skip();
            char c = take();
            if (c == '>') break;
            int nibble = hexValue(c);
            if (nibble < 0) fail("has data that is not hexadecimal");
            if (high < 0) {
                high = nibble;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
                high = -1;
            }
        }
        if (high >= 0) fail("has data with an odd number of digits");
        return PropertyList(std::move(bytes));
    }

    PropertyList array(int depth) {
        PropertyList::Array out;
        for (;;) {
            skip();
            // Tested before each value, so () is an empty array and a trailing comma, as in (a,
            // b,), is accepted.
            if (peek() == ')') {
                ++pos_;
                return PropertyList(std::move(out));
            }
            out.push_back(value(depth));
            skip();
            char c = take();
            if (c == ')') return PropertyList(std::move(out));
            if (c != ',') fail("has an array without a comma between its values");
        }
    }

    PropertyList dictionaryBody(bool braced, int depth) {
        PlistDictionary out;
        for (;;) {
            skip();
            if (braced && peek() == '}') {
                ++pos_;
                return PropertyList(std::move(out));
            }
            // Without braces the end of the text closes the dictionary; with braces it is an
            // error, raised by string() when it finds no key.
            if (!braced && atEnd()) return PropertyList(std::move(out));
            std::string key = string();
            skip();
            // "key;" alone is short for "key = key;", as strings files use it.
            if (peek() == ';') {
                ++pos_;
                out.set(key, PropertyList(key));
                continue;
            }
            if (take() != '=') fail("has a key without \"=\"");
            auto item = value(depth);
            skip();
            if (take() != ';') fail("has an entry without \";\"");
            out.set(std::move(key), std::move(item));
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

PropertyList readPropertyListText(std::string_view text) { return TextReader(text).document(); }

PropertyList readPropertyListAnyForm(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("bplist")) return PropertyList::readBinary(bytes);
    auto start = text.find_first_not_of(" \t\r\n");
    // All-blank input has no start, and substr(npos) would throw std::out_of_range. The empty head
    // matches no XML opening, so the text reader gets to report the input as empty.
    std::string_view head = start == std::string_view::npos ? std::string_view() : text.substr(start);
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    if (head.starts_with("<?xml") || head.starts_with("<!DOCTYPE") || head.starts_with("<plist"))
        return PropertyList::readXml(bytes);
    // The whole text goes on, not head, so byte positions in errors count from the start of the
    // input.
    return readPropertyListText(text);
}

}  // namespace tolvane
