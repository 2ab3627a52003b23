// The property-list codec, checked against libplist as an independent
// reader and writer of both forms, and against hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <sys/resource.h>

#include <plist/plist.h>

#include "foundation/Text.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/plist/PropertyListText.h"

using namespace tolvane;

namespace tolvane {
// Readable failures: a one-line form of the value.
void PrintTo(const PropertyList& v, std::ostream* os) {
    // GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the same
    // namespace as PropertyList; elsewhere a failed comparison would fall back to a raw byte dump.
    switch (v.kind()) {
    case PropertyList::Kind::dictionary: {
        *os << "{";
        // Empty for the first entry and ", " after it, so no separator leads or trails and an
        // empty container prints as a bare pair of brackets.
        const char* sep = "";
        for (const auto& [key, item] : *v.dictionary()) {
            *os << sep << '"' << key << "\": ";
            PrintTo(item, os);
            sep = ", ";
        }
        *os << "}";
        break;
    }
    case PropertyList::Kind::array: {
        *os << "[";
        const char* sep = "";
        for (const auto& item : *v.array()) {
            *os << sep;
            PrintTo(item, os);
            sep = ", ";
        }
        *os << "]";
        break;
    }
    case PropertyList::Kind::string: *os << '"' << *v.string() << '"'; break;
    // Only the length is shown, so two data values of equal size but different bytes print alike
    // in a failure message.
    case PropertyList::Kind::data: *os << "<" << v.data()->size() << " bytes>"; break;
    case PropertyList::Kind::date: *os << "date(" << v.date()->seconds << "s " << v.date()->nanoseconds << "ns)"; break;
    case PropertyList::Kind::integer: *os << v.integer()->decimal(); break;
    case PropertyList::Kind::real: *os << "real(" << *v.real() << ")"; break;
    case PropertyList::Kind::boolean: *os << (*v.boolean() ? "true" : "false"); break;
    case PropertyList::Kind::uid: *os << "uid(" << v.uid()->value << ")"; break;
    }
}
}  // namespace tolvane

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = PropertyList::Kind;

// --- libplist as the oracle

struct PlistFree {
    // plist_free releases a node with everything below it, so a Node may hold only the root of a
    // tree; wrapping a child as well would free it twice.
    void operator()(plist_t p) const { plist_free(p); }
};
using Node = std::unique_ptr<void, PlistFree>;

// The text is copied by its reported length, and libplist's buffer then goes back through
// libplist's own release function.
std::string libplistXml(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

// Recurses through the tree and copies each value out. The node is only borrowed: the caller keeps
// ownership, and nothing in the result points into it.
PropertyList fromLibplist(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        PropertyList::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // The iterator signals its end by leaving the value null. The key is a fresh allocation
        // that has to be freed on each pass, while the value still belongs to the dictionary and
        // must not be.
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) break;
            dict.set(key, fromLibplist(value));
            free(key);
        }
        // The iterator is a plain allocation handed to the caller, separate from the node, so
        // freeing the tree would not release it.
        free(it);
        // libplist 2.2 leaves the XML form of a UID as the dictionary it is written as.
        if (dict.size() == 1 && dict.begin()->first == "CF$UID" && dict.begin()->second.integer())
            return PlistUid{*dict.begin()->second.integer()->uint64()};
        return dict;
    }
    case PLIST_ARRAY: {
        PropertyList::Array array;
        // Items come back as borrowed children of the array, so none of them is freed here.
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) array.push_back(fromLibplist(plist_array_get_item(node, i)));
        return array;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        // The string is taken up to its first zero byte, and the copy has to be made before the
        // buffer is freed.
        std::string out(s);
        free(s);
        return out;
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &d, &n);
        // Built from pointer and length, because data may hold zero bytes; a length of zero gives
        // an empty value.
        PropertyList::Data out(d, d + n);
        free(d);
        return out;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // libplist counts dates from the start of 2001 and PlistDate from 1970, so the reference
        // epoch is added back. Microseconds times 1000 give nanoseconds.
        return PlistDate{PlistDate::referenceEpoch + sec, static_cast<std::uint32_t>(usec) * 1000};
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Up to the signed maximum the 64 bits mean the same number whether signed or not, so only
        // larger patterns need the slower look at the XML.
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return PlistInteger::fromUnsigned(v);
        // libplist keeps whether a number above the signed range is unsigned;
        // its XML form tells.
        const bool negative = libplistXml(node).find("<integer>-") != std::string::npos;
        // For example, -1 arrives as 18446744073709551615. If the XML form says "<integer>-1" it
        // becomes the signed -1; if it spells the large number, it stays unsigned.
        return negative ? PlistInteger::fromSigned(static_cast<int64_t>(v)) : PlistInteger::fromUnsigned(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b != 0;
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return PlistUid{u};
    }
    // Records a test failure but still returns a value, so the rest of the tree is converted and
    // the comparison can show where the odd node sat.
    default: ADD_FAILURE() << "unexpected libplist node"; return PropertyList();
    }
}

// The mirror of fromLibplist. The returned node belongs to the caller; children pass to their
// parent as they are inserted, which is why the recursive results are not wrapped in a Node.
plist_t toLibplist(const PropertyList& v) {
    switch (v.kind()) {
    case Kind::dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, item] : *v.dictionary()) plist_dict_set_item(d, key.c_str(), toLibplist(item));
        return d;
    }
    case Kind::array: {
        plist_t a = plist_new_array();
        for (const auto& item : *v.array()) plist_array_append_item(a, toLibplist(item));
        return a;
    }
    // Passed as a C string, so text with an embedded zero byte would be cut there. The sample
    // values hold none.
    case Kind::string: return plist_new_string(v.string()->c_str());
    case Kind::data:
        return plist_new_data(reinterpret_cast<const char*>(v.data()->data()), v.data()->size());
    case Kind::date: {
        const PlistDate& d = *v.date();
        // libplist takes 32-bit seconds from 2001, so this works only for dates within about 68
        // years of it. The sample date 1'709'622'489 becomes 731'315'289. Anything finer than a
        // microsecond is dropped.
        return plist_new_date(static_cast<int32_t>(d.seconds - PlistDate::referenceEpoch),
                              static_cast<int32_t>(d.nanoseconds / 1000));
    }
    // Negative numbers go in as their 64-bit pattern, so -1 and the unsigned maximum look the same
    // in this call. Values above the signed range are therefore kept out of sample().
    case Kind::integer: return plist_new_uint(v.integer()->bits());
    case Kind::real: return plist_new_real(*v.real());
    case Kind::boolean: return plist_new_bool(*v.boolean());
    case Kind::uid: return plist_new_uid(v.uid()->value);
    }
    // Each kind returns from the switch above; this line only gives the function an ending for a
    // kind outside the enumeration.
    return nullptr;
}

PropertyList libplistReadsXml(const std::string& xml) {
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    // libplist shows a refusal by leaving the node null. Throwing makes the running test fail
    // instead of comparing against an empty value.
    if (!node) throw std::runtime_error("libplist refused the XML");
    // Takes ownership before the conversion starts, so the tree is freed even if fromLibplist
    // throws.
    Node owner(node);
    return fromLibplist(node);
}

PropertyList libplistReadsBinary(const Bytes& bin) {
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bin.data()), static_cast<uint32_t>(bin.size()), &node);
    if (!node) throw std::runtime_error("libplist refused the binary form");
    Node owner(node);
    return fromLibplist(node);
}

std::string libplistWritesXml(const PropertyList& v) {
    // Owns the temporary tree until the text has been copied out of it.
    Node node(toLibplist(v));
    return libplistXml(node.get());
}

Bytes libplistWritesBinary(const PropertyList& v) {
    Node node(toLibplist(v));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &bin, &length);
    // Copied into a vector before the buffer is released, so callers need not know who allocated
    // it.
    Bytes out(bin, bin + length);
    plist_to_bin_free(bin);
    return out;
}

// --- Sample values

PlistDate dateOf(std::int64_t unixSeconds, std::uint32_t nanos = 0) { return PlistDate{unixSeconds, nanos}; }

// Every kind, nested, with keys out of alphabetical order, text beyond
// ASCII, and numbers at the edges that every reader must keep apart.
PropertyList sample() {
    PropertyList::Array many;
    // Forty items are more than the 14 that fit in the low half of a binary marker byte, so the
    // count has to be written as a separate integer.
    for (int i = 0; i < 40; ++i) many.emplace_back(i * 1000);
    // 300 bytes need a two-byte length in the binary form. Since 7 is odd, the pattern below runs
    // through all 256 byte values before it repeats.
    PropertyList::Data blob(300);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
    // The numbers 255, 65535 and 4294967295 are the largest that fit one, two and four bytes; a
    // reader that took those widths as signed would turn them into -1. The old date falls on
    // 2000-01-02, before the 2001 reference, so its stored offset is negative.
    return PlistDictionary{
        {"zeta", "last key first"},
        {"alpha", PlistDictionary{{"b", 1}, {"a", 2}, {"B", 3}}},
        {"MessageType", "Attached"},
        {"unicode", "Grüße, 東京 and 🙂"},
        {"escapes", "a < b && c > d"},
        {"empty string", ""},
        {"empty dict", PlistDictionary{}},
        {"empty array", PropertyList::Array{}},
        {"empty data", PropertyList::Data{}},
        {"blob", blob},
        {"small", 7},
        {"byte", 255},
        {"short", 65535},
        {"word", 4294967295u},
        {"wide", std::int64_t(1) << 40},
        {"minus one", -1},
        {"int64 min", std::numeric_limits<std::int64_t>::min()},
        {"int64 max", std::numeric_limits<std::int64_t>::max()},
        {"real", 2.5},
        {"negative real", -1234.0625},
        {"tiny real", 1e-300},
        {"yes", true},
        {"no", false},
        {"date", dateOf(1'709'622'489)},
        {"old date", dateOf(978'307'200 - 86'400 * 365)},
        {"uid", PlistUid{5}},
        {"wide uid", PlistUid{70'000}},
        {"numbers", many},
        {"nested", PropertyList::Array{PlistDictionary{{"k", PropertyList::Array{PropertyList::Array{"deep"}}}}}},
    };
}

// What libplist 2.2 cannot build through its interface: numbers above the
// signed range, and dates with fractions.
PropertyList wideSample() {
    // The entries form two pairs with identical 64-bit patterns: the unsigned maximum with -1, and
    // 2^63 with the signed minimum. A codec that loses the sign anywhere makes one of a pair equal
    // to the other.
    return PlistDictionary{
        {"uint64 max", std::numeric_limits<std::uint64_t>::max()},
        {"2^63", std::uint64_t(1) << 63},
        {"int64 min", std::numeric_limits<std::int64_t>::min()},
        {"minus one", -1},
    };
}

}  // namespace

TEST(PropertyList, OurWritersAreReadByLibplist) {
    const PropertyList value = sample();
    // Equality includes the order of dictionary keys, so this also shows that the order written is
    // the order libplist reads.
    EXPECT_EQ(libplistReadsXml(value.xml()), value);
    EXPECT_EQ(libplistReadsBinary(value.binary()), value);
}

TEST(PropertyList, LibplistWritersAreReadByOurs) {
    const PropertyList value = sample();
    const std::string xml = libplistWritesXml(value);
    EXPECT_EQ(PropertyList::read(xml), value);
    // Filled in by the read below, which works out the form from the bytes and reports it through
    // the optional pointer.
    PropertyList::Format format;
    const Bytes bin = libplistWritesBinary(value);
    EXPECT_EQ(PropertyList::read(bin, &format), value);
    EXPECT_EQ(format, PropertyList::Format::binary);
}

TEST(PropertyList, NumbersAboveTheSignedRangeStayUnsignedThroughLibplist) {
    const PropertyList value = wideSample();
    // libplist keeps our sixteen-byte integers unsigned and our eight-byte
    // negative ones signed, and writes them back in its own forms.
    const PropertyList viaBinary = libplistReadsBinary(value.binary());
    EXPECT_EQ(viaBinary, value);
    // Parsed again because the next check needs the libplist node itself. Building one with
    // toLibplist would lose the unsigned mark that the binary reader sets.
    plist_t node = nullptr;
    const Bytes bin = value.binary();
    plist_from_bin(reinterpret_cast<const char*>(bin.data()), static_cast<uint32_t>(bin.size()), &node);
    // Stops the test here, since the calls below would otherwise be handed a null node.
    ASSERT_NE(node, nullptr);
    Node owner(node);
    EXPECT_EQ(PropertyList::read(libplistXml(node)), value);
    EXPECT_EQ(libplistReadsXml(value.xml()), value);

    const auto* d = value.dictionary();
    // The narrowing accessors return nothing when the number does not fit, rather than wrapping:
    // the unsigned maximum has no int64, and -1 below has no uint64.
    EXPECT_FALSE(d->find("uint64 max")->int64());
    EXPECT_EQ(d->find("uint64 max")->integer()->uint64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(d->find("minus one")->int64(), -1);
    EXPECT_FALSE(d->find("minus one")->integer()->uint64());
    // Numbers compare by value, not by the C++ type they came from: 5 equals 5u, yet -1 differs
    // from the unsigned maximum although their bits agree.
    EXPECT_EQ(PropertyList(5), PropertyList(5u));
    EXPECT_NE(PropertyList(-1), PropertyList(std::numeric_limits<std::uint64_t>::max()));
}

TEST(PropertyList, OwnRoundTripsKeepEveryValue) {
    PropertyList value = sample();
    // A reference into value, so the entries set through it change the very value that is written
    // and read back below.
    auto& d = *value.dictionary();
    const PropertyList wide = wideSample();
    // The prefix keeps these entries apart from the sample's own: both hold "int64 min" and "minus
    // one", and set replaces an entry whose key exists.
    for (const auto& [key, item] : *wide.dictionary()) d.set("wide " + key, item);
    // NaN is unequal to itself as a plain double, so the comparisons below pass only because
    // property list equality treats one NaN as equal to another.
    d.set("nan", std::numeric_limits<double>::quiet_NaN());
    d.set("infinity", std::numeric_limits<double>::infinity());
    d.set("minus infinity", -std::numeric_limits<double>::infinity());
    // XML parsers turn a literal carriage return and line feed into a single line feed, so this
    // text comes back whole only if the return is written in a form that escapes that rule.
    d.set("carriage return", "line one\r\nline two\ttabbed");
    d.set("far past", dateOf(-62'135'596'800));  // 0001-01-01
    d.set("uid max", PlistUid{std::numeric_limits<std::uint64_t>::max()});
    // 0.1 has no exact binary value, so the XML text must carry enough digits to lead back to the
    // same double.
    d.set("shortest real", 0.1);

    EXPECT_EQ(PropertyList::read(value.xml()), value);
    EXPECT_EQ(PropertyList::read(value.binary()), value);

    // The binary form keeps fractions of a second; the XML form keeps whole seconds.
    PropertyList fraction(PlistDictionary{{"d", dateOf(1'709'622'489, 500'000'000)}});
    EXPECT_EQ(PropertyList::read(fraction.binary()), fraction);
    // The temporary read from XML lives until the end of this full expression, which is long
    // enough for the pointer that find returns into it.
    EXPECT_EQ(*PropertyList::read(fraction.xml()).dictionary()->find("d"), PropertyList(dateOf(1'709'622'489)));
}

TEST(PropertyList, ManyObjectsWidenReferencesAndOffsets) {
    // Enough objects for two-byte references, and enough bytes for
    // four-byte offsets; every string distinct so none are shared.
    for (auto [count, width] : {std::pair{300, 12}, std::pair{1000, 100}}) {
        SCOPED_TRACE(count);
        PropertyList::Array items;
        for (int i = 0; i < count; ++i) {
            std::string s = "item " + std::to_string(i);
            // Pads with dots to a fixed length: "item 7" becomes "item 7......" at width 12. The
            // longest name, "item 999", is shorter than either width, so nothing is cut and the
            // strings stay distinct.
            s.resize(static_cast<std::size_t>(width), '.');
            items.push_back(s);
        }
        const PropertyList value(std::move(items));
        const Bytes bin = value.binary();
        // The trailer is the last 32 bytes: six bytes, the offset width, the reference width, then
        // three 64-bit numbers. The reference width is therefore 25 bytes from the end and the
        // offset width 26.
        EXPECT_EQ(bin[bin.size() - 25], count > 255 ? 2 : 1);      // reference width
        // 300 strings of 12 characters stay far below 65,536 bytes, so two-byte offsets reach them
        // all; 1000 strings of 100 characters take over 100,000 bytes and need the wider offsets.
        EXPECT_EQ(bin[bin.size() - 26], bin.size() > 65'600 ? 4 : 2);  // offset width
        EXPECT_EQ(PropertyList::read(bin), value);
        EXPECT_EQ(libplistReadsBinary(bin), value);
        EXPECT_EQ(PropertyList::read(libplistWritesBinary(value)), value);
    }
}

TEST(PropertyList, DictionariesWithManyObjectsUseTwoByteReferences) {
    // Keys and values all distinct, so that the references of both halves
    // of the dictionary run past 255; small and large values alike, and a
    // nested dictionary, so that a key or value read one reference off
    // shows.
    for (int count : {150, 2000}) {
        SCOPED_TRACE(count);
        PlistDictionary dict;
        // With 150 entries there are already at least 301 objects: the dictionary, 150 keys and
        // 150 values. In the binary form all key references come first and the value references
        // follow, so a wrong width shifts the second half.
        for (int i = 0; i < count; ++i) {
            const std::string key = "key " + std::to_string(i);
            if (i % 3 == 0)
                dict.set(key, i * 1000);
            else if (i % 3 == 1)
                dict.set(key, "value " + std::to_string(i));
            else
                dict.set(key, PlistDictionary{{"inner " + std::to_string(i), i % 2 == 0}});
        }
        const PropertyList value(std::move(dict));
        const Bytes bin = value.binary();
        EXPECT_EQ(bin[bin.size() - 25], 2);  // reference width: over 255 objects
        EXPECT_EQ(PropertyList::read(bin), value);
        EXPECT_EQ(libplistReadsBinary(bin), value);
        const Bytes theirs = libplistWritesBinary(value);
        // Confirms that libplist also chose two-byte references, so the read below exercises them
        // on a file this codec did not write.
        EXPECT_EQ(theirs[theirs.size() - 25], 2);
        EXPECT_EQ(PropertyList::read(theirs), value);
    }
}

TEST(PropertyList, XmlLayoutIsTheStandardDocument) {
    const PropertyList value(PlistDictionary{
        {"MessageType", "Listen"},
        {"kLibUSBMuxVersion", 3},
        {"list", PropertyList::Array{true, PlistDictionary{}}},
        {"data", PropertyList::Data{0, 1, 2}},
        {"ref", PlistUid{1}},
    });
    // Pins the exact text: keys in insertion order, one tab for each level, empty containers as a
    // single tag, and base64 indented like its own tag. Bytes 0, 1, 2 encode to AAEC. A UID
    // appears as a dictionary with the one key CF$UID.
    EXPECT_EQ(value.xml(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>MessageType</key>\n"
              "\t<string>Listen</string>\n"
              "\t<key>kLibUSBMuxVersion</key>\n"
              "\t<integer>3</integer>\n"
              "\t<key>list</key>\n"
              "\t<array>\n"
              "\t\t<true/>\n"
              "\t\t<dict/>\n"
              "\t</array>\n"
              "\t<key>data</key>\n"
              "\t<data>\n"
              "\tAAEC\n"
              "\t</data>\n"
              "\t<key>ref</key>\n"
              "\t<dict>\n"
              "\t\t<key>CF$UID</key>\n"
              "\t\t<integer>1</integer>\n"
              "\t</dict>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(PropertyList, XmlReaderAcceptsWhatOtherWritersWrite) {
    // No document type, a bare root value, hexadecimal integers, base64
    // broken over lines, CF$UID dictionaries and keys given twice (the
    // later value wins, the first place stays).
    const char* xml = R"(<?xml version="1.0"?>
<dict>
  <key>a</key><integer> 0x1F </integer>
  <key>b</key><data>
    AAEC
    AwQ=
  </data>
  <key>a</key><integer>-12</integer>
  <key>u</key><dict><key>CF$UID</key><integer>9</integer></dict>
  <key>r</key><real>+infinity</real>
  <key>s</key><string/>
  <key>e</key><string>&lt;&amp;&#x1F642;</string>
</dict>)";
    // 0x1F is read first as 31 and then replaced by -12, still ahead of "b". The two base64 lines
    // join to AAECAwQ=, which is the bytes 0 to 4.
    const PropertyList expected(PlistDictionary{
        {"a", -12},
        {"b", PropertyList::Data{0, 1, 2, 3, 4}},
        {"u", PlistUid{9}},
        {"r", std::numeric_limits<double>::infinity()},
        {"s", ""},
        {"e", "<&🙂"},
    });
    EXPECT_EQ(PropertyList::read(std::string_view(xml)), expected);
}

TEST(PropertyList, MalformedXmlIsRefused) {
    std::string deep;
    // The nesting is well formed and a bare root is accepted, so depth is the only ground for
    // refusing this document.
    for (int i = 0; i < 600; ++i) deep += "<array>";
    for (int i = 0; i < 600; ++i) deep += "</array>";
    // The numeric entries sit one step past the edge: 18446744073709551616 is 2^64, and
    // -9223372036854775809 is one below the signed minimum. 1e999 overflows a double, so it is
    // refused even though infinity may be written by name. February 2024 has 29 days, not 30. AAE
    // lacks its base64 padding, and in \xC3\x28 the second byte cannot continue the character the
    // first one starts.
    const std::string cases[] = {
        "",
        "not xml at all",
        "<plist><dict>",
        "<plist></plist>",
        "<plist><true/><false/></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>no key</string></dict></plist>",
        "<plist><dict><key>a</key><key>b</key><true/></dict></plist>",
        "<plist><array><key>a</key></array></plist>",
        "<plist><dict>stray text</dict></plist>",
        "<plist><foo/></plist>",
        "<plist><string><true/></string></plist>",
        "<plist><true>yes</true></plist>",
        "<plist><integer></integer></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>18446744073709551616</integer></plist>",
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><real>abc</real></plist>",
        "<plist><real>1e999</real></plist>",
        "<plist><date>2024-13-01T00:00:00Z</date></plist>",
        "<plist><date>2024-02-30T00:00:00Z</date></plist>",
        "<plist><date>2024-03-05 07:08:09</date></plist>",
        "<plist><data>!!!!</data></plist>",
        "<plist><data>AAE</data></plist>",
        "<plist><plist><true/></plist></plist>",
        "<plist><true/></plist><junk/>",
        "<plist><true/></plist><key>a</key>",
        "<plist><true/></plist></plist>",
        "</key>",
        "<string>a</string></string>",
        "<plist><key>a</key></plist>",
        "<plist><string>\xC3\x28</string></plist>",
        "<plist><string>&undefined;</string></plist>",
        // Entity expansion, internal and external, is never done.
        "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<plist><string>&b;</string></plist>",
        "<!DOCTYPE plist [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><plist><string>&xxe;</string></plist>",
        "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\"><plist><string>&xxe;</string></plist>",
        deep,
    };
    for (const auto& xml : cases) {
        // Cut to 120 characters because the deeply nested case alone is 9000 characters long.
        SCOPED_TRACE(xml.substr(0, 120));
        // Calls readXml directly, so the XML reader itself must do the refusing, with no choice of
        // form before it. An exception of another type fails the check.
        EXPECT_THROW(PropertyList::readXml(text::bytes(xml)), PropertyListError);
    }
    // Depth up to the bound is fine.
    std::string allowed;
    // Exactly maxDepth nested arrays, so the bound itself is still allowed. A reader that refused
    // at the limit instead of beyond it would fail here.
    for (int i = 0; i < PropertyList::maxDepth; ++i) allowed += "<array>";
    for (int i = 0; i < PropertyList::maxDepth; ++i) allowed += "</array>";
    EXPECT_NO_THROW(PropertyList::readXml(text::bytes("<plist>" + allowed + "</plist>")));
}

TEST(PropertyList, XmlKeyOutsideADictionaryIsRefused) {
    // A <key> at the root once sent the reader popping its empty stack.
    for (const std::string xml : {"<key>a</key>", "<key/>", "<?xml version=\"1.0\"?>\n<key>a</key>\n"}) {
        SCOPED_TRACE(xml);
        // Written out instead of using EXPECT_THROW because the message is checked too, which
        // tells this refusal from a general parse error.
        try {
            PropertyList::readXml(text::bytes(xml));
            ADD_FAILURE() << "read";
        } catch (const PropertyListError& e) {
            EXPECT_EQ(e.message(), "The property list couldn't be read: <key> outside a <dict>");
        }
    }
}

TEST(PropertyList, XmlDatesOutsideTheRepresentableRangeAreRefused) {
    // The earliest date both forms carry is -29688-04-06T22:13:20Z; the
    // latest the XML form spells is 32767-12-31T23:59:59Z.
    const PlistDate earliest{PlistDate::referenceEpoch - 1'000'000'000'000, 0};
    // Counted in seconds from 1970, as PlistDate does. The earliest date above lies 10^12 seconds
    // before the 2001 reference.
    const PlistDate latest{971'890'963'199, 0};
    // An entry without a date must be refused. The years include a year 0: -62'167'219'201 is one
    // second before 0000-01-01, and its text says year -0001. 22:13:19 is one second before the
    // earliest date, and year 32768 no longer fits a signed 16-bit number, so a reader that
    // narrowed it would come out with a wrong year.
    const std::pair<std::string, std::optional<PlistDate>> cases[] = {
        {"-29688-04-06T22:13:20Z", earliest},
        {"32767-12-31T23:59:59Z", latest},
        {"-0001-12-31T23:59:59Z", dateOf(-62'167'219'201)},
        {"-29688-04-06T22:13:19Z", std::nullopt},
        {"-32767-01-01T00:00:00Z", std::nullopt},
        {"-32768-01-01T00:00:00Z", std::nullopt},
        {"-99999-01-01T00:00:00Z", std::nullopt},
        {"32768-01-01T00:00:00Z", std::nullopt},
        {"99999-12-31T23:59:59Z", std::nullopt},
    };
    for (const auto& [text, date] : cases) {
        SCOPED_TRACE(text);
        const std::string xml = "<plist><date>" + text + "</date></plist>";
        if (!date) {
            EXPECT_THROW(PropertyList::readXml(text::bytes(xml)), PropertyListError);
            continue;
        }
        EXPECT_EQ(PropertyList::readXml(text::bytes(xml)), PropertyList(*date));
        // Takes the accepted dates through both writers as well, so the limits of reading and
        // writing agree at both ends.
        EXPECT_EQ(PropertyList::read(PropertyList(*date).xml()), PropertyList(*date));
        EXPECT_EQ(PropertyList::read(PropertyList(*date).binary()), PropertyList(*date));
    }
}

TEST(PropertyList, TextFormEscapesMakeValidUTF8) {
    // \U escapes are UTF-16 units: a surrogate pair is one character.
    const std::pair<std::string, std::string> read[] = {
        {R"("\UD83D\UDE42")", "🙂"},
        {R"("a\Ud83d\Ude42b")", "a🙂b"},
        {R"("\U00e9\U6771")", "é東"},
        {R"("\UDBFF\UDFFF")", "\xF4\x8F\xBF\xBF"},
    };
    // For the first pair, 0xD83D gives 0x3D and 0xDE42 gives 0x242; 0x10000 + (0x3D << 10) + 0x242
    // is 0x1F642. An escape takes exactly four digits, so the b after \Ude42 is ordinary text
    // although it is also a hexadecimal digit.
    for (const auto& [text, expected] : read) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readPropertyListText(text), PropertyList(expected));
    }
    // Each text breaks the pairing in another way: a first half followed by the closing quote, a
    // letter, an ordinary escape or another first half; a second half alone or ahead of its
    // partner; and input that ends right after a first half.
    for (const std::string text : {R"("\UD83D")", R"("\UD83Dx")", R"("\UD83D\U0041")", R"("\UD83D\UD83D")",
                                   R"("\UDE42")", R"("\UDE42\UD83D")", R"("\UD83D)"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(readPropertyListText(text), PropertyListError);
    }
}

namespace {

// A binary property list put together by hand: objects, then the offset
// table and the trailer, with widths and counts the test chooses.
struct Handmade {
    // Lets a test start empty and fill in the fields one by one, as the larger cases below do; the
    // other constructor would otherwise suppress this one.
    Handmade() = default;
    Handmade(std::vector<Bytes> objects, std::uint8_t refWidth = 1, std::uint8_t offsetWidth = 1,
             std::optional<std::uint64_t> count = std::nullopt, std::uint64_t top = 0,
             std::optional<std::uint64_t> tableOffset = std::nullopt, std::vector<std::uint64_t> offsetOverrides = {})
        : objects(std::move(objects)),
          refWidth(refWidth),
          offsetWidth(offsetWidth),
          count(count),
          top(top),
          tableOffset(tableOffset),
          offsetOverrides(std::move(offsetOverrides)) {}

    // Raw encoded objects, marker byte included. An object's position here is the number by which
    // references name it.
    std::vector<Bytes> objects;
    std::uint8_t refWidth = 1;
    std::uint8_t offsetWidth = 1;
    // Left empty, the trailer states the true number of objects; a value set here is written
    // instead, however wrong. tableOffset works the same way.
    std::optional<std::uint64_t> count;
    std::uint64_t top = 0;
    std::optional<std::uint64_t> tableOffset;
    std::vector<std::uint64_t> offsetOverrides;  // replaces offsets by position

    // Writes whatever it is told without checking, so that widths, counts and offsets can
    // contradict the contents.
    Bytes build() const {
        Bytes out = text::bytes("bplist00");
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects) {
            // Offsets count from the start of the file, and the header takes eight bytes, so the
            // first object is at 8. After a single one-byte object the table begins at 9, which is
            // why the overrides 2 and 9 land in the header and in the table.
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        for (std::size_t i = 0; i < offsetOverrides.size() && i < offsets.size(); ++i) offsets[i] = offsetOverrides[i];
        const std::uint64_t table = out.size();
        // Each offset is written high byte first in offsetWidth bytes. A width of zero writes no
        // table at all, and an offset too large for the width loses its high bytes, so big files
        // need a larger width.
        for (auto off : offsets)
            for (int b = offsetWidth - 1; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(off >> (8 * b)));
        // From here on comes the 32-byte trailer: these six zeros, the two widths, and then object
        // count, top object and table position as 64-bit big-endian numbers.
        out.insert(out.end(), 6, 0);
        out.push_back(offsetWidth);
        out.push_back(refWidth);
        auto be64 = [&](std::uint64_t v) {
            for (int b = 7; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        };
        be64(count.value_or(objects.size()));
        be64(top);
        be64(tableOffset.value_or(table));
        return out;
    }
};

}  // namespace

TEST(PropertyList, MalformedBinaryIsRefused) {
    // The high half of a marker byte gives the kind and the low half the length, so 0x51 is an
    // ASCII string of one character.
    const Bytes ascii = {0x51, 'a'};
    struct Case {
        const char* name;
        Handmade plist;
    };
    // 0xA1 is an array of one, 0xD1 a dictionary of one pair, 0x09 true. In the first case object
    // 0 is an array whose only reference is 0, itself. The overlong data claims 2^63 - 1 bytes,
    // where adding a position could overflow. The sixteen-byte integer has 1 in its upper half, so
    // it is 2^64. The two bad dates are a NaN and 2^1023, finite but far out of range.
    std::vector<Case> cases = {
        {"array holds itself", {{{0xA1, 0x00}}}},
        {"dictionary holds itself through a child", {{{0xD1, 0x01, 0x02}, ascii, {0xA1, 0x00}}}},
        {"container shared by two parents", {{{0xA2, 0x01, 0x01}, {0xA1, 0x02}, {0x09}}}},
        {"reference past the objects", {{{0xA1, 0x05}}}},
        {"top object past the objects", {{{0x09}}, 1, 1, std::nullopt, 3}},
        {"object count zero", {{{0x09}}, 1, 1, 0}},
        {"object count beyond the table", {{{0x09}}, 1, 1, std::uint64_t(1) << 62}},
        {"references too narrow for the count", {std::vector<Bytes>(300, Bytes{0x09}), 1, 2}},
        {"offset width zero", {{{0x09}}, 1, 0}},
        {"reference width nine", {{{0x09}}, 9, 1}},
        {"offset into the header", {{{0x09}}, 1, 1, std::nullopt, 0, std::nullopt, {2}}},
        {"offset into the table", {{{0x09}}, 1, 1, std::nullopt, 0, std::nullopt, {9}}},
        {"table offset past the end", {{{0x09}}, 1, 1, std::nullopt, 0, 4000}},
        {"data longer than the file", {{{0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}},
        {"length marker not an integer", {{{0x4F, 0x22, 0, 0, 0, 0}}}},
        {"string past its object", {{{0x5E, 'a', 'b'}}}},
        {"ASCII string above 0x7F", {{{0x51, 0xC3}}}},
        {"unpaired surrogate", {{{0x61, 0xD8, 0x00}}}},
        {"key that is not a string", {{{0xD1, 0x01, 0x01}, {0x10, 0x01}}}},
        {"sixteen-byte integer out of range", {{{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}}},
        {"integer of 32 bytes", {{{0x15, 0}}}},
        {"date that is not a number", {{{0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}}}},
        {"date out of range", {{{0x33, 0x7F, 0xE0, 0, 0, 0, 0, 0, 0}}}},
        {"null object", {{{0x00}}}},
        {"set", {{{0xC1, 0x01}, {0x09}}}},
        {"fill byte", {{{0x0F}}}},
        {"real of one byte", {{{0x20, 0x00}}}},
        {"UID of sixteen bytes", {{{0x8F, 0}}}},
    };
    // Nesting past the bound: 600 arrays, each holding the next.
    Handmade deep;
    // Objects 0 to 598 are arrays with one two-byte reference, left zero for now; object 599 is
    // true and ends the chain.
    for (int i = 0; i < 600; ++i) deep.objects.push_back(i < 599 ? Bytes{0xA1, 0x00, 0x00} : Bytes{0x09});
    // 600 objects cannot be numbered in one byte, and the last one starts past offset 255, so both
    // widths are two. Otherwise the file would be refused for its widths and not its depth.
    deep.refWidth = 2;
    deep.offsetWidth = 2;
    // Points array i at object i + 1, high byte first: array 255 gets the bytes 1 and 0, which is
    // 256.
    for (int i = 0; i < 599; ++i) {
        deep.objects[static_cast<std::size_t>(i)][1] = static_cast<std::uint8_t>((i + 1) >> 8);
        deep.objects[static_cast<std::size_t>(i)][2] = static_cast<std::uint8_t>(i + 1);
    }
    cases.push_back({"nesting past the bound", deep});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(PropertyList::readBinary(c.plist.build()), PropertyListError);
    }

    // The header alone, with no room for the 32-byte trailer.
    const Bytes tooShort = text::bytes("bplist00");
    EXPECT_THROW(PropertyList::readBinary(tooShort), PropertyListError);
    // The smallest good file, a single true. Reading it below shows that the builder's output is
    // acceptable, so the refusals above come from the damage in each case.
    Handmade fine{{{0x09}}};
    Bytes wrongMagic = fine.build();
    // Byte 7 is the last character of the header, so bplist00 turns into bplist01.
    wrongMagic[7] = '1';
    EXPECT_THROW(PropertyList::readBinary(wrongMagic), PropertyListError);
    EXPECT_EQ(PropertyList::readBinary(fine.build()), PropertyList(true));

    // Shared strings are how writers save space, and they stay readable.
    Handmade sharedKey{{{0xA2, 0x01, 0x01}, ascii}};
    // Both references name object 1, the string. Sharing a container in the same way is among the
    // refused cases above.
    EXPECT_EQ(PropertyList::readBinary(sharedKey.build()), PropertyList(PropertyList::Array{"a", "a"}));
}

TEST(PropertyList, SharedDataCannotBlowUpTheValue) {
    // One megabyte of data referenced 200 times: a small file that would
    // become 200 MB.
    Handmade bomb;
    // 0xAF is an array whose count follows as an integer object: 0x10 marks one byte, and 200 is
    // the count. Each reference added below names object 1, the data.
    Bytes array = {0xAF, 0x10, 200};
    for (int i = 0; i < 200; ++i) array.push_back(1);
    bomb.objects.push_back(array);
    // 0x4F is data with its length given separately, and 0x12 marks a four-byte integer:
    // 0x00100000 is 1,048,576, the number of bytes added below. The object is valid in itself, so
    // only its expansion can cause the refusal.
    Bytes data = {0x4F, 0x12, 0x00, 0x10, 0x00, 0x00};
    data.resize(data.size() + (1u << 20), 0xAB);
    bomb.objects.push_back(data);
    bomb.offsetWidth = 4;
    EXPECT_THROW(PropertyList::readBinary(bomb.build()), PropertyListError);
}

// The most this process has held resident, in bytes.
std::uint64_t peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this figure in kilobytes. It is a high-water mark that does not fall when
    // memory is freed, so callers compare it before and after a step.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(PropertyList, SharedScalarsCannotBlowUpTheValue) {
    // Writers share equal scalars, so a long array of references to one
    // `true` is a real form; four million of them, a 4 MB file, would take
    // some 350 MB as values. It is refused before any of them is built.
    auto manyTrues = [](std::uint32_t n) {
        Handmade list;
        Bytes array = {0xAF, 0x12};
        // The count goes in as four bytes, high byte first: 4'000'000 is 0x003D0900.
        for (int shift = 24; shift >= 0; shift -= 8) array.push_back(static_cast<std::uint8_t>(n >> shift));
        // Appends n one-byte references, each with the value 1, which is the number of the single
        // true object.
        array.resize(array.size() + n, 1);
        list.objects = {array, {0x09}};
        // The true object lies behind all the references, at 4'000'014 for the large list, so
        // one-byte or two-byte offsets could not reach it.
        list.offsetWidth = 4;
        return list.build();
    };
    const Bytes bomb = manyTrues(4'000'000);
    // Taken after the file has been built, so that its own 4 MB does not count towards the growth
    // measured below.
    const std::uint64_t peakBefore = peakResidentBytes();
    try {
        PropertyList::readBinary(bomb);
        ADD_FAILURE() << "read";
    } catch (const PropertyListError& e) {
        // The exact message shows that the expansion limit caused the refusal and not some flaw in
        // the handmade file.
        EXPECT_EQ(e.message(), "The property list couldn't be read: binary property list expands too far");
    }
    // 32 MiB is far below what the built values would take, so a reader that built them first and
    // refused afterwards would push the peak past this bound.
    EXPECT_LT(peakResidentBytes() - peakBefore, std::uint64_t(32) << 20);

    // A quarter of that is a list of a size devices and tools really send.
    const PropertyList read = PropertyList::readBinary(manyTrues(1'000'000));
    ASSERT_TRUE(read.array());
    EXPECT_EQ(read.array()->size(), 1'000'000u);
    EXPECT_EQ(read.array()->back(), PropertyList(true));
}

TEST(PropertyList, EveryDamagedByteIsReadOrRefusedCleanly) {
    const PropertyList value(PlistDictionary{
        {"DeviceList", PropertyList::Array{PlistDictionary{{"DeviceID", 7}, {"Properties", PlistDictionary{{"SerialNumber", "Grüße"}}}}}},
        {"n", -5},
        {"d", dateOf(1'700'000'000)},
        {"u", PlistUid{3}},
        {"r", 2.5},
        {"b", PropertyList::Data{1, 2, 3}},
    });
    const Bytes bin = value.binary();
    const std::string xml = value.xml();
    // Swallows only PropertyListError. The result is dropped, since a changed byte may still leave
    // a readable list; any other exception, or a crash, fails the test.
    auto survives = [](auto&& read) {
        try {
            read();
        } catch (const PropertyListError&) {
        }
    };
    for (std::size_t i = 0; i < bin.size(); ++i) {
        // The values mix plain extremes, the sign boundary at 0x7F and 0x80, and marker bytes:
        // 0xAF and 0xDF turn an object into an array or dictionary that takes its count from the
        // bytes after it.
        for (int v : {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xAF, 0xDF, 0xFF}) {
            Bytes damaged = bin;
            damaged[i] = static_cast<std::uint8_t>(v);
            survives([&] { PropertyList::readBinary(damaged); });
        }
        // Also reads the first i bytes alone, from empty input up to one byte short of the whole
        // file.
        survives([&] { PropertyList::readBinary(std::span(bin).first(i)); });
    }
    for (std::size_t i = 0; i < xml.size(); ++i) {
        std::string damaged = xml;
        // Opens a tag at each position in turn. Inside the ü or ß this also breaks a two-byte
        // character, and so do some of the cuts below.
        damaged[i] = '<';
        survives([&] { PropertyList::read(damaged); });
        survives([&] { PropertyList::read(std::string_view(xml).substr(0, i)); });
    }
}

TEST(PropertyList, WritersRefuseWhatTheirFormCannotCarry) {
    // The value itself accepts any bytes; the text is checked only when it is written. The third
    // check shows that keys are held to the same rule as values.
    const PropertyList notUtf8("\xC3\x28");
    EXPECT_THROW(notUtf8.xml(), PropertyListError);
    EXPECT_THROW(notUtf8.binary(), PropertyListError);
    EXPECT_THROW(PropertyList(PlistDictionary{{"\xFF", 1}}).xml(), PropertyListError);

    // Control characters have no XML form but travel in the binary one.
    const PropertyList control(std::string("bell \x07"));
    EXPECT_THROW(control.xml(), PropertyListError);
    EXPECT_EQ(PropertyList::read(control.binary()), control);

    // The smallest 64-bit number of seconds, below the range of both forms. Subtracting the
    // reference epoch from it would overflow.
    const PropertyList farFuture(PlistDate{std::numeric_limits<std::int64_t>::min(), 0});
    EXPECT_THROW(farFuture.xml(), PropertyListError);
    EXPECT_THROW(farFuture.binary(), PropertyListError);
    // Past the year 32767 the binary form still carries a date; the XML
    // form has no spelling for it rather than a wrong year.
    const PropertyList year33000(PlistDate{979'212'240'000, 0});
    EXPECT_THROW(year33000.xml(), PropertyListError);
    EXPECT_EQ(PropertyList::read(year33000.binary()), year33000);

    PropertyList deep(PropertyList::Array{});
    // Starting from one empty array, this wraps it maxDepth + 1 times, which gives maxDepth + 2
    // nested arrays. Values can be built deeper than the readers allow, so the writers have to
    // hold the bound themselves.
    for (int i = 0; i < PropertyList::maxDepth + 1; ++i) deep = PropertyList(PropertyList::Array{std::move(deep)});
    EXPECT_THROW(deep.xml(), PropertyListError);
    EXPECT_THROW(deep.binary(), PropertyListError);
}

TEST(PropertyList, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    PlistDictionary d;
    // Inserted from k20 down to k1, so insertion order differs from sorted order and a key's index
    // is 20 minus its number.
    for (int i = 20; i > 0; --i) d.set("k" + std::to_string(i), i);
    d.set("k15", "again");
    ASSERT_EQ(d.size(), 20u);
    // k15 was the sixth key inserted, at index 20 - 15 = 5. It stays there with its new value, and
    // the size stays 20.
    EXPECT_EQ(d.entries()[5].first, "k15");
    EXPECT_EQ(*d.find("k15"), PropertyList("again"));
    EXPECT_TRUE(d.erase("k20"));
    EXPECT_FALSE(d.contains("k20"));
    EXPECT_EQ(d.entries().front().first, "k19");
    // Erasing the first entry moves all the others up by one, so finding the last key shows that
    // lookup follows the new positions.
    EXPECT_EQ(*d.find("k1"), PropertyList(1));
    // Order is part of the value.
    EXPECT_NE(PropertyList(PlistDictionary{{"a", 1}, {"b", 2}}), PropertyList(PlistDictionary{{"b", 2}, {"a", 1}}));
}
