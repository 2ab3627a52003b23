#include "foundation/Json.h"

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

#include <nlohmann/json.hpp>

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

// Where arrays and objects first nest deeper than maxNestingDepth, counting
// brackets outside strings. A pass over the bytes before parsing costs far
// less than nlohmann's parser callback, which reports depth but slows every
// parse down; for text that is JSON the count is exact, and text that is not
// fails the parse anyway.
std::optional<std::size_t> tooDeepAt(std::string_view text) {
    // Nesting deeper takes more opening brackets than the text has bytes.
    if (text.size() <= static_cast<std::size_t>(maxNestingDepth)) return std::nullopt;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxNestingDepth) return i;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json readJson(std::string_view text, bool allowExceptions) {
    if (const auto at = tooDeepAt(text)) {
        if (!allowExceptions) return nlohmann::json(nlohmann::json::value_t::discarded);
        const auto what = "arrays and objects nest more than " + std::to_string(maxNestingDepth) + " deep";
        throw nlohmann::json::parse_error::create(101, *at + 1, what, nullptr);
    }
    return nlohmann::json::parse(text, nullptr, allowExceptions);
}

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
