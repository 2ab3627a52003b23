#include "foundation/Json.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "foundation/JsonLongStrings.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

class Writer {
public:
    explicit Writer(JsonStyle style) : style_(style) {}

    void value(const nlohmann::json& v, int depth) {
        using T = nlohmann::json::value_t;
        switch (v.type()) {
        case T::null: out_ += "null"; break;
        case T::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
        case T::number_integer: out_ += std::to_string(v.get<std::int64_t>()); break;
        case T::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); break;
        case T::number_float: {
            double d = v.get<double>();
            if (!std::isfinite(d)) throw std::invalid_argument("JSON can't hold the number " + formatDouble(d));
            out_ += formatDouble(d, style_.wholeDoublesWithFraction);
            break;
        }
        case T::string: string(v.get_ref<const std::string&>()); break;
        case T::array: array(v, depth + 1); break;
        case T::object: object(v, depth + 1); break;
        case T::binary: throw std::invalid_argument("JSON can't hold binary data");
        case T::discarded: throw std::invalid_argument("JSON can't hold a discarded value");
        }
    }

    std::string take() { return std::move(out_); }

private:
    void string(const std::string& raw) {
        const std::string repaired = text::isValidUTF8(raw) ? std::string() : text::fromBytesLossy(raw);
        const std::string& s = repaired.empty() ? raw : repaired;
        static const char hex[] = "0123456789abcdef";
        out_.push_back('"');
        for (char ch : s) {
            auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/':
                if (style_.escapeSlashes)
                    out_ += "\\/";
                else
                    out_.push_back('/');
                break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    out_ += "\\u00";
                    out_.push_back(hex[c >> 4]);
                    out_.push_back(hex[c & 0xF]);
                } else {
                    out_.push_back(ch);
                }
            }
        }
        out_.push_back('"');
    }

    void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

    // The pretty layout writes an empty container as its brackets around an
    // empty line, as the platform's writer does.
    void array(const nlohmann::json& v, int depth) {
        out_.push_back('[');
        if (style_.pretty) out_.push_back('\n');
        bool first = true;
        for (const auto& element : v) {
            if (!first) out_ += style_.pretty ? ",\n" : ",";
            first = false;
            if (style_.pretty) indent(depth);
            value(element, depth);
        }
        if (style_.pretty) {
            out_.push_back('\n');
            indent(depth - 1);
        }
        out_.push_back(']');
    }

    // nlohmann::json keeps object members ordered by their UTF-8 bytes, which
    // is the sorted order; unsorted output is allowed any order, so both
    // styles write the members as they are held.
    void object(const nlohmann::json& v, int depth) {
        out_.push_back('{');
        if (style_.pretty) out_.push_back('\n');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out_ += style_.pretty ? ",\n" : ",";
            first = false;
            if (style_.pretty) indent(depth);
            string(it.key());
            out_ += style_.pretty ? " : " : ":";
            value(it.value(), depth);
        }
        if (style_.pretty) {
            out_.push_back('\n');
            indent(depth - 1);
        }
        out_.push_back('}');
    }

    JsonStyle style_;
    std::string out_;
};

// A string this long (longJsonStringBytes) is read apart from the rest of
// its text. nlohmann's parser holds each string it reads three times over
// beside the text (the characters it keeps for an error message, the string
// it decodes, and the value's copy of that), and one that never ends more
// again for its error: a request body of one 20 MiB text cost some 80 MB
// while it was read.
constexpr std::size_t longStringBytes = longJsonStringBytes;

}  // namespace

// One pass over the bytes before parsing, counting brackets, commas and
// strings outside strings. It costs far less than nlohmann's parser
// callback, which reports depth but slows every parse down; for text that
// is JSON its figures are exact, and text that is not fails the parse
// anyway.
JsonText::JsonText(std::string_view text) : text_(text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (std::all_of(text.begin(), text.end(), blank)) return;
    // The value the text is; each opening bracket then counts its first
    // element or member, each comma the next.
    values_ = 1;
    int depth = 0;
    std::size_t strings = 0;
    std::size_t stringAt = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (i - stringAt >= longStringBytes) longStrings_.push_back({strings - 1, stringAt, i});
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            stringAt = i + 1;
            ++strings;
            break;
        case '[':
        case '{':
            ++values_;
            if (++depth > maxNestingDepth) {
                tooDeepAt_ = i;
                return;
            }
            break;
        case ']':
        case '}': --depth; break;
        case ',': ++values_; break;
        default: break;
        }
    }
    endsInString_ = inString;
}

namespace {

// The characters between a string's quotes, read by the rules nlohmann's
// parser reads them by: the escapes JSON has (a \u of a surrogate only as
// the first of a pair), no control characters, and well-formed UTF-8 only;
// none when they are broken.
std::optional<std::string> stringBody(std::string_view body) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    const std::size_t size = body.size();
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    // The next byte, when it lies between low and high.
    const auto next = [&](unsigned char low, unsigned char high) {
        if (i >= size || bytes[i] < low || bytes[i] > high) return false;
        ++i;
        return true;
    };
    const auto hexQuad = [&]() -> std::optional<std::uint32_t> {
        if (size - i < 4) return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(body.data() + i, body.data() + i + 4, value, 16);
        if (ec != std::errc() || end != body.data() + i + 4) return std::nullopt;
        i += 4;
        return value;
    };
    const auto append = [&](std::uint32_t code) {
        char encoded[U8_MAX_LENGTH];
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(encoded, length, code);
        out.append(encoded, static_cast<std::size_t>(length));
    };
    // Bytes as they stand are copied a run at a time.
    std::size_t runAt = 0;
    while (i < size) {
        const unsigned char c = bytes[i++];
        bool wellFormed = true;
        if (c == '\\') {
            out.append(body, runAt, i - 1 - runAt);
            if (i >= size) return std::nullopt;
            switch (bytes[i++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto code = hexQuad();
                if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return std::nullopt;
                if (*code >= 0xD800 && *code <= 0xDBFF) {
                    if (!next('\\', '\\') || !next('u', 'u')) return std::nullopt;
                    const auto low = hexQuad();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                    code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                }
                append(*code);
                break;
            }
            default: return std::nullopt;
            }
            runAt = i;
            continue;
        }
        if (c < 0x20 || c == '"')
            wellFormed = false;
        else if (c < 0x80)
            wellFormed = true;
        else if (c >= 0xC2 && c <= 0xDF)
            wellFormed = next(0x80, 0xBF);
        else if (c == 0xE0)
            wellFormed = next(0xA0, 0xBF) && next(0x80, 0xBF);
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            wellFormed = next(0x80, 0xBF) && next(0x80, 0xBF);
        else if (c == 0xED)
            wellFormed = next(0x80, 0x9F) && next(0x80, 0xBF);
        else if (c == 0xF0)
            wellFormed = next(0x90, 0xBF) && next(0x80, 0xBF) && next(0x80, 0xBF);
        else if (c >= 0xF1 && c <= 0xF3)
            wellFormed = next(0x80, 0xBF) && next(0x80, 0xBF) && next(0x80, 0xBF);
        else if (c == 0xF4)
            wellFormed = next(0x80, 0x8F) && next(0x80, 0xBF) && next(0x80, 0xBF);
        else
            wellFormed = false;
        if (!wellFormed) return std::nullopt;
    }
    out.append(body, runAt, size - runAt);
    return out;
}

// Builds the value from the parser's events as nlohmann's own builder does,
// except that each long string's place (an empty string in the text parsed)
// gets the long string, read by stringBody() and moved in.
class LongStringBuilder {
public:
    using json = nlohmann::json;

    LongStringBuilder(json& root, std::string_view text, const std::vector<JsonText::LongString>& longStrings)
        : root_(root), text_(text), longStrings_(longStrings) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool binary(json::binary_t& value) { return put(std::move(value)); }
    bool string(json::string_t& value) {
        auto kept = take(value);
        return kept && put(std::move(*kept));
    }
    bool key(json::string_t& name) {
        auto kept = take(name);
        if (!kept) return false;
        element_ = &stack_.back()->get_ref<json::object_t&>()[std::move(*kept)];
        return true;
    }
    bool start_object(std::size_t) {
        stack_.push_back(place(json::value_t::object));
        return true;
    }
    bool start_array(std::size_t) {
        stack_.push_back(place(json::value_t::array));
        return true;
    }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

private:
    // The string the parser read, or the long string whose place it is.
    std::optional<std::string> take(json::string_t& read) {
        const auto ordinal = strings_++;
        if (next_ == longStrings_.size() || longStrings_[next_].ordinal != ordinal) return std::move(read);
        const auto& found = longStrings_[next_++];
        return stringBody(text_.substr(found.begin, found.end - found.begin));
    }

    template <typename Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    template <typename Value>
    json* place(Value&& value) {
        if (stack_.empty()) {
            root_ = json(std::forward<Value>(value));
            return &root_;
        }
        if (stack_.back()->is_array()) {
            auto& array = stack_.back()->get_ref<json::array_t&>();
            array.emplace_back(std::forward<Value>(value));
            return &array.back();
        }
        *element_ = json(std::forward<Value>(value));
        return element_;
    }

    bool end() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    std::string_view text_;
    const std::vector<JsonText::LongString>& longStrings_;
    std::vector<json*> stack_;
    json* element_ = nullptr;
    std::size_t strings_ = 0;
    std::size_t next_ = 0;
};

// The text read with its long strings apart: the parser reads the rest, with
// an empty string in each long string's place, and the long strings go into
// the value whole, so that a long string costs the text and the value's one
// copy. None when the text is not JSON.
std::optional<nlohmann::json> readApart(std::string_view text, const std::vector<JsonText::LongString>& longStrings) {
    std::size_t longBytes = 0;
    for (const auto& found : longStrings) longBytes += found.end - found.begin;
    std::string rest;
    rest.reserve(text.size() - longBytes);
    std::size_t from = 0;
    for (const auto& found : longStrings) {
        rest.append(text, from, found.begin - from);
        from = found.end;
    }
    rest.append(text, from);
    nlohmann::json value;
    LongStringBuilder builder(value, text, longStrings);
    if (!nlohmann::json::sax_parse(rest, &builder)) return std::nullopt;
    return value;
}

}  // namespace

nlohmann::json JsonText::read(bool allowExceptions) const {
    if (const auto at = tooDeepAt_) {
        if (!allowExceptions) return nlohmann::json(nlohmann::json::value_t::discarded);
        const auto what = "arrays and objects nest more than " + std::to_string(maxNestingDepth) + " deep";
        throw nlohmann::json::parse_error::create(101, *at + 1, what, nullptr);
    }
    // Text that is not JSON is read by nlohmann's parser again when the
    // caller wants its error, and the error it names is nlohmann's.
    if (!allowExceptions && endsInString_) return nlohmann::json(nlohmann::json::value_t::discarded);
    if (!longStrings_.empty() && !endsInString_) {
        if (auto value = readApart(text_, longStrings_)) return std::move(*value);
        if (!allowExceptions) return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(text_, nullptr, allowExceptions);
}

nlohmann::json readJson(std::string_view text, bool allowExceptions) { return JsonText(text).read(allowExceptions); }

nlohmann::json readJson(std::span<const std::uint8_t> bytes, bool allowExceptions) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return readJson(text, allowExceptions);
}

std::string writeJson(const nlohmann::json& value, JsonStyle style) {
    Writer writer(style);
    writer.value(value, 0);
    return writer.take();
}

std::string formatDouble(double value, bool keepWholeFraction) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) {
        std::string zero = std::signbit(value) ? "-0" : "0";
        return keepWholeFraction ? zero + ".0" : zero;
    }

    // The shortest digits that read back as the same double, in scientific
    // form: "-1.2345e+02" or "5e-05".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) throw std::runtime_error("cannot format a number");
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int count = static_cast<int>(digits.size());

    std::string out = negative ? "-" : "";
    // Exponent form for tiny values and for values past 2^53, where not every
    // whole number is representable any more.
    if (exponent < -4 || std::fabs(value) > 9007199254740992.0) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        int magnitude = std::abs(exponent);
        if (magnitude < 10) out.push_back('0');
        out += std::to_string(magnitude);
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    if (exponent + 1 < count) {
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exponent + 1));
        return out;
    }
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    if (keepWholeFraction) out += ".0";
    return out;
}

std::string formatFixed(double value, int fractionDigits) {
    if (fractionDigits < 0) fractionDigits = 0;
    std::string out(static_cast<std::size_t>(330 + fractionDigits), '\0');
    auto [end, ec] = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, fractionDigits);
    if (ec != std::errc()) throw std::runtime_error("cannot format a number");
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::optional<double> readDecimal(const std::string& text) {
    // strtod would read nothing as 0 and step over leading white space.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tolvane
