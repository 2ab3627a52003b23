// The XML form of property lists: a streaming reader over expat that keeps
// its own stack (no recursion, bounded depth, no entity declarations), and a
// writer in the standard layout.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include <expat.h>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane {

namespace {

// What is wrong with a document, raised inside the parser's callbacks.
struct Malformed {
    std::string why;
};

// The scalar parsers below report bad text through this. Malformed is not a std::exception, so a
// callback that runs them needs a catch of its own, as onEnd has; a C++ exception must not unwind
// through expat's C code.
[[noreturn]] void malformed(std::string why) { throw Malformed{std::move(why)}; }

// A stretch of the document for an error message, cut short when long.
std::string quoted(std::string_view raw) {
    constexpr std::size_t limit = 40;
    if (raw.size() <= limit) return "\"" + std::string(raw) + "\"";
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut backs up to a character's
    // first byte. If a two-byte character starts at byte 39, the cut moves from 40 to 39 and the
    // character is dropped whole.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(raw.substr(0, cut)) + "…\"";
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimXmlSpace(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool allXmlSpace(std::string_view s) { return trimXmlSpace(s).empty(); }

// --- Scalars from text

PlistInteger parseInteger(std::string_view raw) {
    // Accepts -2^63 through 2^64 - 1, in decimal or, after 0x, in hexadecimal: "-0x10" drops the
    // sign and the prefix, reads magnitude 16 and gives -16.
    std::string_view s = trimXmlSpace(raw);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for the prefix; it is read as decimal, stops at the x and is
    // refused below.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The end test refuses trailing characters such as "12a". A second sign fails too, since
    // from_chars takes none for an unsigned type, and a magnitude above 64 bits comes back as an
    // error code.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        malformed(quoted(raw) + " is not an integer");
    if (!negative) return PlistInteger::fromUnsigned(magnitude);
    constexpr std::uint64_t limit = std::uint64_t(1) << 63;
    if (magnitude > limit) malformed(quoted(raw) + " is out of the integer range");
    // Subtracting as unsigned lets the lowest value through: for 2^63 the result is again 2^63,
    // which converts to the smallest int64. Negating a signed 2^63 would overflow.
    return PlistInteger::fromSigned(static_cast<std::int64_t>(0 - magnitude));
}

double parseReal(std::string_view raw) {
    std::string_view s = trimXmlSpace(raw);
    std::string lower = text::lowercased(s);
    if (lower == "nan" || lower == "+nan" || lower == "-nan") return std::numeric_limits<double>::quiet_NaN();
    if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
        return std::numeric_limits<double>::infinity();
    if (lower == "-inf" || lower == "-infinity") return -std::numeric_limits<double>::infinity();
    // from_chars does not accept a leading plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double value = 0;
    // Does not depend on the locale, so the decimal separator is a point everywhere. A number too
    // large for a double, such as 1e999, yields an error code and is refused, not turned into
    // infinity.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        malformed(quoted(raw) + " is not a real number");
    return value;
}

// "YYYY-MM-DDTHH:MM:SSZ"; years outside 0 ... 9999 carry a sign or a fifth digit.
PlistDate parseDate(std::string_view raw) {
    std::string_view s = trimXmlSpace(raw);
    auto fail = [&] { malformed(quoted(raw) + " is not a date"); };
    // This and literal() eat the text from the front of s, so the calls further down must stay in
    // the order of the format. Exactly the given count of digits is taken, with no sign or blank.
    auto number = [&](std::size_t digits, int& out) {
        if (s.size() < digits) fail();
        out = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (s[i] < '0' || s[i] > '9') fail();
            out = out * 10 + (s[i] - '0');
        }
        s.remove_prefix(digits);
    };
    auto literal = [&](char c) {
        if (s.empty() || s.front() != c) fail();
        s.remove_prefix(1);
    };
    bool negativeYear = false;
    if (!s.empty() && s.front() == '-') {
        negativeYear = true;
        s.remove_prefix(1);
    }
    std::size_t yearDigits = 0;
    while (yearDigits < s.size() && s[yearDigits] >= '0' && s[yearDigits] <= '9') ++yearDigits;
    if (yearDigits < 4 || yearDigits > 5) fail();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    number(yearDigits, year);
    if (negativeYear) year = -year;
    literal('-');
    number(2, month);
    literal('-');
    number(2, day);
    literal('T');
    number(2, hour);
    literal(':');
    number(2, minute);
    literal(':');
    number(2, second);
    literal('Z');
    if (!s.empty()) fail();
    using namespace std::chrono;
    // The calendar's years run from -32767 to 32767; one outside would wrap.
    if (year < static_cast<int>(std::chrono::year::min()) || year > static_cast<int>(std::chrono::year::max())) fail();
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // ok() checks the day against the month and leap years, so February 30 is refused. A leap
    // second, written as 60, is refused as well.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) fail();
    auto days = sys_days(ymd).time_since_epoch().count();
    // Seconds count from 1970: 2001-01-01T00:00:00Z is day 11323, so 11323 * 86400 = 978307200.
    // Earlier dates have negative days but still add the time of day forward: 1969-12-31T23:59:59Z
    // is -86400 + 86399 = -1.
    const PlistDate date{static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second, 0};
    // What neither writer could put back is refused, as the binary reader does.
    if (!date.representable()) malformed(quoted(raw) + " is a date out of range");
    return date;
}

std::vector<std::uint8_t> parseData(std::string_view raw) {
    // Blanks are dropped so that a body broken into indented lines, as XmlWriter::data writes it,
    // reaches the decoder as one run.
    std::string compact;
    compact.reserve(raw.size());
    for (char c : raw)
        if (!isXmlSpace(c)) compact.push_back(c);
    auto bytes = base64Decode(compact);
    if (!bytes) malformed("<data> does not hold base64 text");
    return std::move(*bytes);
}

// --- Reader

enum class Tag { plist, dict, array, key, string, data, date, integer, real, yes, no };

std::optional<Tag> tagNamed(std::string_view name) {
    static const std::pair<std::string_view, Tag> table[] = {
        {"plist", Tag::plist},   {"dict", Tag::dict}, {"array", Tag::array},     {"key", Tag::key},
        {"string", Tag::string}, {"data", Tag::data}, {"date", Tag::date},       {"integer", Tag::integer},
        {"real", Tag::real},     {"true", Tag::yes},  {"false", Tag::no},
    };
    for (const auto& [n, t] : table)
        if (n == name) return t;
    return std::nullopt;
}

// True for <true/> and <false/> as well: their text is collected so that end() can refuse it
// unless it is blank.
bool holdsText(Tag t) { return t != Tag::plist && t != Tag::dict && t != Tag::array; }

// One open element. The tag decides which other members are used: text for scalars and keys, dict
// and pendingKey for a dictionary, array for an array, value for <plist>.
struct Frame {
    Tag tag;
    std::string text;
    PlistDictionary dict;
    PropertyList::Array array;
    // Set when a <key> ends and cleared once its value is stored. start() reads it to make keys
    // and values alternate.
    std::optional<std::string> pendingKey;
    std::optional<PropertyList> value;  // the <plist> element's one value
};

// Builds one property list from expat's callbacks: start() checks an element against its parent
// and pushes a frame, characters() fills it, and end() pops it, makes the value and gives it to
// the parent or to root_. Callbacks cannot throw through expat, so a failure is kept in error_ and
// read() raises it afterwards. Meant for one read(), as both the parser and root_ are used up by
// it.
class XmlReader {
public:
    explicit XmlReader(bool uniqueKeys) : parser_(XML_ParserCreate(nullptr)), uniqueKeys_(uniqueKeys) {
        if (!parser_) throw std::bad_alloc();
        // expat passes this pointer back to the static callbacks, so the object must not move;
        // copying is deleted below for this and because the destructor frees the parser.
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlReader::onStart, &XmlReader::onEnd);
        XML_SetCharacterDataHandler(parser_, &XmlReader::onText);
        // The parse stops at the declaration itself, before any reference could expand the entity.
        XML_SetEntityDeclHandler(parser_, &XmlReader::onEntityDecl);
        // When a DOCTYPE names an external DTD that is not loaded, expat reports an undeclared
        // entity as skipped and not as an error. Without this handler it would just vanish from
        // the text.
        XML_SetSkippedEntityHandler(parser_, &XmlReader::onSkippedEntity);
    }
    ~XmlReader() { XML_ParserFree(parser_); }
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    PropertyList read(std::span<const std::uint8_t> bytes) {
        const char* data = reinterpret_cast<const char*>(bytes.data());
        std::size_t left = bytes.size();
        // XML_Parse takes its length as an int, so larger input goes in pieces of 1 GiB: 2.5 GiB
        // makes three calls, the last with half a GiB and the final flag.
        constexpr std::size_t chunk = std::size_t(1) << 30;
        // Runs once even for empty input, so that expat sees the final call and reports the
        // missing element.
        do {
            const std::size_t n = std::min(left, chunk);
            const bool last = n == left;
            if (XML_Parse(parser_, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                // Looked at first, because after XML_StopParser expat's own error says only that
                // parsing was aborted.
                if (error_) PropertyListError::readFailure(*error_);
                PropertyListError::readFailure(std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                            std::to_string(XML_GetCurrentLineNumber(parser_)));
            }
            data += n;
            left -= n;
        } while (left > 0);
        if (!root_) PropertyListError::readFailure("the document holds no value");
        return std::move(*root_);
    }

private:
    void fail(std::string why) {
        // The first failure is kept; later ones would only be consequences of it.
        if (!error_) error_ = std::move(why);
        XML_StopParser(parser_, XML_FALSE);
    }

    static void onStart(void* self, const XML_Char* name, const XML_Char**) {
        auto* r = static_cast<XmlReader*>(self);
        if (r->error_) return;
        try {
            r->start(name);
        } catch (const std::exception& e) {
            r->fail(e.what());
        }
    }
    static void onEnd(void* self, const XML_Char*) {
        auto* r = static_cast<XmlReader*>(self);
        // expat may still call back after being stopped, for example with the end of an empty
        // element whose start was refused. That start pushed no frame, so end() would pop the
        // parent's or find the stack empty.
        if (r->error_) return;
        try {
            r->end();
        } catch (const Malformed& e) {
            r->fail(e.why);
        } catch (const std::exception& e) {
            r->fail(e.what());
        }
    }
    static void onText(void* self, const XML_Char* s, int len) {
        auto* r = static_cast<XmlReader*>(self);
        if (r->error_) return;
        try {
            r->characters(std::string_view(s, static_cast<std::size_t>(len)));
        } catch (const std::exception& e) {
            r->fail(e.what());
        }
    }
    static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<XmlReader*>(self)->fail("entity declarations are not allowed");
    }
    static void onSkippedEntity(void* self, const XML_Char* name, int) {
        static_cast<XmlReader*>(self)->fail("unknown entity &" + std::string(name) + ";");
    }

    void start(std::string_view name) {
        auto tag = tagNamed(name);
        if (!tag) return fail("unknown element <" + std::string(name) + ">");
        // Inside <plist>, a value at level n finds n + 1 frames open, counting the root value as
        // level 0. Levels above maxDepth are thus refused, the same bound XmlWriter::value keeps.
        if (stack_.size() > static_cast<std::size_t>(PropertyList::maxDepth) + 1)
            return fail("containers nest too deeply");
        if (stack_.empty()) {
            if (root_) return fail("more than one root element");
            // A key's end hands its text to the dictionary around it, so one
            // needs a dictionary to be in.
            if (*tag == Tag::key) return fail("<key> outside a <dict>");
        } else {
            Frame& parent = stack_.back();
            if (*tag == Tag::plist) return fail("<plist> inside another element");
            switch (parent.tag) {
            case Tag::plist:
                if (parent.value || *tag == Tag::key) return fail("<plist> holds more than one value");
                break;
            case Tag::dict:
                // A key needs no key waiting and a value needs one, so two keys in a row and a
                // value without a key both fail here.
                if (*tag == Tag::key ? parent.pendingKey.has_value() : !parent.pendingKey.has_value())
                    return fail("<dict> entries must alternate <key> and value");
                break;
            case Tag::array:
                if (*tag == Tag::key) return fail("<key> inside <array>");
                break;
            default:
                return fail("element <" + std::string(name) + "> inside a value");
            }
        }
        stack_.push_back(Frame{*tag, {}, {}, {}, {}, {}});
    }

    void characters(std::string_view s) {
        // expat may deliver one text in several calls, for instance around a reference such as
        // &amp;, so the pieces are appended. In containers the blanks used for layout pass and
        // other text fails.
        if (stack_.empty()) return;
        Frame& f = stack_.back();
        if (holdsText(f.tag))
            f.text.append(s);
        else if (!allXmlSpace(s))
            fail("text inside a container");
    }

    void end() {
        // Taken off before its value is built, so that stack_.back() is the parent from here on.
        // expat has already matched the end tag to its start.
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.tag == Tag::key) {
            // start() admits a key only inside a dictionary, so there is a parent here.
            stack_.back().pendingKey = std::move(f.text);
            return;
        }
        PropertyList value;
        switch (f.tag) {
        case Tag::plist:
            if (!f.value) return fail("<plist> holds no value");
            root_ = std::move(*f.value);
            return;
        case Tag::dict: {
            if (f.pendingKey) return fail("<key> without a value");
            // A dictionary of the single integer "CF$UID" is a UID.
            if (f.dict.size() == 1 && f.dict.begin()->first == "CF$UID") {
                // This undoes the form XmlWriter gives a UID. If the entry is not an integer, or
                // uint64() gives nothing, the dictionary stays an ordinary one.
                if (const PlistInteger* i = f.dict.begin()->second.integer(); i && i->uint64()) {
                    value = PropertyList(PlistUid{*i->uint64()});
                    break;
                }
            }
            value = PropertyList(std::move(f.dict));
            break;
        }
        case Tag::array: value = PropertyList(std::move(f.array)); break;
        case Tag::string: value = PropertyList(std::move(f.text)); break;
        case Tag::data: value = PropertyList(parseData(f.text)); break;
        case Tag::date: value = PropertyList(parseDate(f.text)); break;
        case Tag::integer: value = PropertyList(parseInteger(f.text)); break;
        case Tag::real: value = PropertyList(parseReal(f.text)); break;
        case Tag::yes:
        case Tag::no:
            if (!allXmlSpace(f.text)) return fail("text inside <true/> or <false/>");
            value = PropertyList(f.tag == Tag::yes);
            break;
        case Tag::key: break;
        }
        // A document may have a value as its root without <plist> around it.
        if (stack_.empty()) {
            root_ = std::move(value);
            return;
        }
        Frame& parent = stack_.back();
        switch (parent.tag) {
        case Tag::plist: parent.value = std::move(value); break;
        case Tag::dict:
            // Must come before set(), which moves the key out. The key is present because start()
            // refused any value without one.
            if (uniqueKeys_ && parent.dict.contains(*parent.pendingKey))
                return fail("the key \"" + *parent.pendingKey + "\" is given twice");
            parent.dict.set(std::move(*parent.pendingKey), std::move(value));
            // Moving from the string leaves the optional engaged, so without the reset the next
            // <key> would be refused.
            parent.pendingKey.reset();
            break;
        case Tag::array: parent.array.push_back(std::move(value)); break;
        default: break;
        }
    }

    XML_Parser parser_;
    bool uniqueKeys_;
    std::vector<Frame> stack_;
    std::optional<PropertyList> root_;
    std::optional<std::string> error_;
};

// --- Writer

class XmlWriter {
public:
    std::string take(const PropertyList& root) {
        out_ =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n";
        // The <plist> element does not count as a level, so the root value is not indented.
        value(root, 0);
        out_ += "</plist>\n";
        return std::move(out_);
    }

private:
    void indent(int level) { out_.append(static_cast<std::size_t>(level), '\t'); }

    void escaped(std::string_view s) {
        // Checked once for the whole string; the loop can then go byte by byte and copy the bytes
        // of longer characters as they are.
        if (!text::isValidUTF8(s)) PropertyListError::writeFailure("text is not UTF-8");
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            switch (c) {
            case '&': out_ += "&amp;"; break;
            case '<': out_ += "&lt;"; break;
            case '>': out_ += "&gt;"; break;
            // Kept as a reference: a reader turns a bare carriage return into a line feed.
            case '\r': out_ += "&#13;"; break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n') PropertyListError::writeFailure("text holds a control character XML cannot carry");
                // U+FFFE and U+FFFF are not XML characters either.
                if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                    (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
                    PropertyListError::writeFailure("text holds a character XML cannot carry");
                out_.push_back(static_cast<char>(c));
            }
        }
    }

    // The body is not escaped, so it must hold no markup; callers pass only numbers and dates.
    // They also write the indent beforehand.
    void element(std::string_view tag, std::string_view body) {
        out_ += '<';
        out_ += tag;
        out_ += '>';
        out_ += body;
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }

    void value(const PropertyList& v, int level) {
        if (level > PropertyList::maxDepth) PropertyListError::writeFailure("containers nest too deeply");
        indent(level);
        switch (v.kind()) {
        case PropertyList::Kind::dictionary: dictionary(*v.dictionary(), level); break;
        case PropertyList::Kind::array: array(*v.array(), level); break;
        case PropertyList::Kind::string:
            out_ += "<string>";
            escaped(*v.string());
            out_ += "</string>\n";
            break;
        case PropertyList::Kind::data: data(*v.data(), level); break;
        case PropertyList::Kind::date:
            if (!v.date()->representable()) PropertyListError::writeFailure("date out of range");
            element("date", dateText(*v.date()));
            break;
        case PropertyList::Kind::integer: element("integer", v.integer()->decimal()); break;
        case PropertyList::Kind::real: real(*v.real()); break;
        case PropertyList::Kind::boolean: out_ += *v.boolean() ? "<true/>\n" : "<false/>\n"; break;
        case PropertyList::Kind::uid:
            // A UID has no XML element of its own, so it is written as a one-entry dictionary,
            // which XmlReader::end turns back into a UID.
            out_ += "<dict>\n";
            indent(level + 1);
            out_ += "<key>CF$UID</key>\n";
            indent(level + 1);
            element("integer", std::to_string(v.uid()->value));
            indent(level);
            out_ += "</dict>\n";
            break;
        }
    }

    // Each of these follows the indent of its opening line at `level`.
    void dictionary(const PropertyList::Dictionary& d, int level) {
        if (d.empty()) {
            out_ += "<dict/>\n";
            return;
        }
        out_ += "<dict>\n";
        for (const auto& [key, item] : d) {
            indent(level + 1);
            out_ += "<key>";
            escaped(key);
            out_ += "</key>\n";
            value(item, level + 1);
        }
        indent(level);
        out_ += "</dict>\n";
    }

    void array(const PropertyList::Array& a, int level) {
        if (a.empty()) {
            out_ += "<array/>\n";
            return;
        }
        out_ += "<array>\n";
        for (const auto& item : a) value(item, level + 1);
        indent(level);
        out_ += "</array>\n";
    }

    void data(const PropertyList::Data& bytes, int level) {
        const std::string b64 = base64Encode(bytes);
        if (b64.empty()) {
            out_ += "<data></data>\n";
            return;
        }
        out_ += "<data>\n";
        // A multiple of four, so each full line holds whole base64 groups, 51 bytes: 100 bytes
        // encode to 136 characters, which is two lines. append() stops at the end of the string
        // for a shorter last line.
        constexpr std::size_t line = 68;
        for (std::size_t at = 0; at < b64.size(); at += line) {
            indent(level);
            out_.append(b64, at, line);
            out_ += '\n';
        }
        indent(level);
        out_ += "</data>\n";
    }

    // The names for NaN and the infinities are ones parseReal accepts.
    void real(double d) {
        if (std::isnan(d))
            element("real", "nan");
        else if (std::isinf(d))
            element("real", d < 0 ? "-infinity" : "+infinity");
        else
            element("real", formatDouble(d));
    }

    static std::string dateText(const PlistDate& date) {
        using namespace std::chrono;
        // Whole seconds: the XML form carries no fraction.
        const std::int64_t days = date.seconds >= 0 ? date.seconds / 86400 : -((-date.seconds + 86399) / 86400);
        const std::int64_t rest = date.seconds - days * 86400;
        // The calendar's years end at 32767, long before the last date the
        // binary form carries; a later one would come out with a wrapped year.
        constexpr auto lastDay = sys_days(std::chrono::year::max() / December / 31);
        if (days > lastDay.time_since_epoch().count()) PropertyListError::writeFailure("date out of range");
        const year_month_day ymd{sys_days(std::chrono::days(days))};
        const int y = static_cast<int>(ymd.year());
        char buffer[48];
        // The minus is written apart because %04d counts it in the width: year -5 must come out as
        // -0005, not -005, since parseDate wants at least four digits.
        std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02uT%02d:%02d:%02dZ", y < 0 ? "-" : "", y < 0 ? -y : y,
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
        return buffer;
    }

    std::string out_;
};

}  // namespace

PropertyList PropertyList::readXml(std::span<const std::uint8_t> bytes, bool uniqueKeys) {
    return XmlReader(uniqueKeys).read(bytes);
}

std::string PropertyList::xml() const { return XmlWriter().take(*this); }

}  // namespace tolvane
