// The binary "bplist00" form of property lists: a header, the objects, a
// table of their offsets and a 32-byte trailer that says where the table is,
// how wide its entries and the object references are, how many objects there
// are and which one is the top.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <unicode/ustring.h>

#include "protocols/plist/PropertyList.h"

namespace tolvane {

namespace {

constexpr std::size_t headerSize = 8;
constexpr std::size_t trailerSize = 32;

// Writers share equal objects, so a value can grow far beyond its file: a
// megabyte of one-byte references to one number is a million values. The
// memory a value takes, estimated as it is read, may pass the input's own
// size by at most this much, which no device reply, pairing record or
// Info.plist comes near.
constexpr std::uint64_t expansionBudget = std::uint64_t(128) << 20;
// The estimate for one dictionary entry besides its key's characters and
// its value's contents: the entry, and what the key index that larger
// dictionaries keep takes for it (a copy of the key, its place, the link
// and the bucket).
constexpr std::uint64_t dictionaryEntryBytes =
    sizeof(PlistDictionary::Entry) + sizeof(std::string) + 4 * sizeof(void*);

// Object markers (high nibble) and the fixed single-byte ones.
enum : std::uint8_t {
    markerFalse = 0x08,
    markerTrue = 0x09,
    typeInteger = 0x1,
    typeReal = 0x2,
    markerDate = 0x33,
    typeData = 0x4,
    typeAscii = 0x5,
    typeUtf16 = 0x6,
    typeUid = 0x8,
    typeArray = 0xA,
    typeDict = 0xD,
};

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// --- Reader

class BinaryReader {
public:
    BinaryReader(std::span<const std::uint8_t> bytes, bool uniqueKeys) : bytes_(bytes), uniqueKeys_(uniqueKeys) {}

    PropertyList read() {
        if (bytes_.size() < headerSize + 1 + 1 + trailerSize) PropertyListError::readFailure("binary data too short");
        if (std::memcmp(bytes_.data(), "bplist00", headerSize) != 0) PropertyListError::readFailure("not a binary property list");
        const std::uint8_t* trailer = bytes_.data() + bytes_.size() - trailerSize;
        offsetWidth_ = trailer[6];
        refWidth_ = trailer[7];
        const std::uint64_t count = readBigEndian(trailer + 8, 8);
        const std::uint64_t top = readBigEndian(trailer + 16, 8);
        const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || refWidth_ < 1 || refWidth_ > 8)
            PropertyListError::readFailure("binary trailer gives a bad offset or reference width");
        const std::uint64_t end = bytes_.size() - trailerSize;
        // Every object takes at least one byte between the header and the table.
        if (count < 1 || tableOffset < headerSize + 1 || tableOffset > end || count > tableOffset - headerSize)
            PropertyListError::readFailure("binary trailer points outside the data");
        if ((end - tableOffset) / offsetWidth_ < count) PropertyListError::readFailure("binary offset table runs past the data");
        if (refWidth_ < 8 && count > (std::uint64_t(1) << (8 * refWidth_)))
            PropertyListError::readFailure("binary object references are too narrow for the object count");
        if (top >= count) PropertyListError::readFailure("binary top object does not exist");
        count_ = count;
        tableOffset_ = tableOffset;
        state_.assign(count, State::unseen);
        budget_ = expansionBudget + bytes_.size();
        spend(sizeof(PropertyList));
        return object(top, 0);
    }

private:
    enum class State : std::uint8_t { unseen, open, done };

    std::uint64_t offsetOf(std::uint64_t index) const {
        const std::uint64_t offset = readBigEndian(bytes_.data() + tableOffset_ + index * offsetWidth_, offsetWidth_);
        if (offset < headerSize || offset >= tableOffset_)
            PropertyListError::readFailure("binary object " + std::to_string(index) + " lies outside the object area");
        return offset;
    }

    // Bytes [at, at + n) must lie in the object area.
    void need(std::uint64_t at, std::uint64_t n) const {
        if (at > tableOffset_ || n > tableOffset_ - at) PropertyListError::readFailure("binary object runs past the object area");
    }

    // The element count of a marker: its low nibble, or an integer object after it.
    std::uint64_t count(std::uint8_t info, std::uint64_t& at) const {
        if (info != 0x0F) return info;
        need(at, 1);
        const std::uint8_t marker = bytes_[at];
        if ((marker >> 4) != typeInteger || (marker & 0x0F) > 3) PropertyListError::readFailure("binary object has a bad length");
        const std::size_t width = std::size_t(1) << (marker & 0x0F);
        need(at + 1, width);
        const std::uint64_t n = readBigEndian(bytes_.data() + at + 1, width);
        at += 1 + width;
        return n;
    }

    // Counts `n` more bytes of the value being built against the budget.
    // Containers pay for their items' places before making room for them;
    // strings and data pay for their contents.
    void spend(std::uint64_t n) {
        if (n > budget_) PropertyListError::readFailure("binary property list expands too far");
        budget_ -= n;
    }

    std::uint64_t reference(std::uint64_t at) const {
        const std::uint64_t ref = readBigEndian(bytes_.data() + at, refWidth_);
        if (ref >= count_) PropertyListError::readFailure("binary object reference " + std::to_string(ref) + " does not exist");
        return ref;
    }

    PropertyList object(std::uint64_t index, int depth) {
        if (depth > PropertyList::maxDepth) PropertyListError::readFailure("containers nest too deeply");
        std::uint64_t at = offsetOf(index);
        const std::uint8_t marker = bytes_[at++];
        const std::uint8_t type = marker >> 4;
        const std::uint8_t info = marker & 0x0F;
        switch (type) {
        case 0x0:
            if (marker == markerFalse) return PropertyList(false);
            if (marker == markerTrue) return PropertyList(true);
            break;
        case typeInteger: return PropertyList(integer(info, at));
        case typeReal: {
            if (info == 2) {
                need(at, 4);
                return PropertyList(
                    static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(&bytes_[at], 4)))));
            }
            if (info == 3) {
                need(at, 8);
                return PropertyList(std::bit_cast<double>(readBigEndian(&bytes_[at], 8)));
            }
            break;
        }
        case 0x3:
            if (marker == markerDate) {
                need(at, 8);
                return PropertyList(PlistDate::fromReferenceSeconds(std::bit_cast<double>(readBigEndian(&bytes_[at], 8))));
            }
            break;
        case typeData: {
            const std::uint64_t n = count(info, at);
            need(at, n);
            spend(n);
            return PropertyList(PropertyList::Data(bytes_.begin() + at, bytes_.begin() + at + n));
        }
        case typeAscii:
        case typeUtf16: return PropertyList(string(type, info, at));
        case typeUid: {
            if (info > 7) break;
            need(at, info + 1u);
            return PropertyList(PlistUid{readBigEndian(&bytes_[at], info + 1u)});
        }
        case typeArray: {
            const std::uint64_t n = count(info, at);
            if (n > (tableOffset_ - std::min(at, tableOffset_)) / refWidth_) PropertyListError::readFailure("binary array runs past the object area");
            Open open(*this, index);
            spend(n * sizeof(PropertyList));
            PropertyList::Array items;
            items.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) items.push_back(object(reference(at + i * refWidth_), depth + 1));
            return PropertyList(std::move(items));
        }
        case typeDict: {
            const std::uint64_t n = count(info, at);
            if (n > (tableOffset_ - std::min(at, tableOffset_)) / refWidth_ / 2)
                PropertyListError::readFailure("binary dictionary runs past the object area");
            Open open(*this, index);
            spend(n * dictionaryEntryBytes);
            PlistDictionary dict;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::string key = keyString(reference(at + i * refWidth_));
                if (uniqueKeys_ && dict.contains(key)) PropertyListError::readFailure("the key \"" + key + "\" is given twice");
                dict.set(std::move(key), object(reference(at + (n + i) * refWidth_), depth + 1));
            }
            return PropertyList(std::move(dict));
        }
        default: break;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", marker);
        PropertyListError::readFailure(std::string("binary object has the unsupported marker ") + hex);
    }

    PlistInteger integer(std::uint8_t info, std::uint64_t at) const {
        if (info > 4) PropertyListError::readFailure("binary integer has a bad width");
        const std::size_t width = std::size_t(1) << info;
        need(at, width);
        if (width < 8) return PlistInteger::fromUnsigned(readBigEndian(&bytes_[at], width));
        if (width == 8) return PlistInteger::fromSigned(static_cast<std::int64_t>(readBigEndian(&bytes_[at], 8)));
        // Sixteen bytes: a signed 128-bit number that must fit the integer range.
        const std::uint64_t high = readBigEndian(&bytes_[at], 8);
        const std::uint64_t low = readBigEndian(&bytes_[at + 8], 8);
        if (high == 0) return PlistInteger::fromUnsigned(low);
        if (high == ~std::uint64_t(0) && (low >> 63) == 1) return PlistInteger::fromSigned(static_cast<std::int64_t>(low));
        PropertyListError::readFailure("binary integer is out of range");
    }

    std::string string(std::uint8_t type, std::uint8_t info, std::uint64_t at) {
        const std::uint64_t n = count(info, at);
        if (type == typeAscii) {
            need(at, n);
            spend(n);
            std::string s(reinterpret_cast<const char*>(&bytes_[at]), n);
            for (unsigned char c : s)
                if (c >= 0x80) PropertyListError::readFailure("binary ASCII string holds a byte above 0x7F");
            return s;
        }
        if (n > std::numeric_limits<std::int32_t>::max() / 4) PropertyListError::readFailure("binary string is too long");
        need(at, n * 2);
        spend(n * 3);
        std::u16string units(n, u'\0');
        for (std::uint64_t i = 0; i < n; ++i)
            units[i] = static_cast<char16_t>(readBigEndian(&bytes_[at + 2 * i], 2));
        std::string out(n * 3, '\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(), static_cast<int32_t>(n), &status);
        if (U_FAILURE(status)) PropertyListError::readFailure("binary string is not valid UTF-16");
        out.resize(static_cast<std::size_t>(length));
        return out;
    }

    std::string keyString(std::uint64_t index) {
        std::uint64_t at = offsetOf(index);
        const std::uint8_t marker = bytes_[at++];
        const std::uint8_t type = marker >> 4;
        if (type != typeAscii && type != typeUtf16) PropertyListError::readFailure("binary dictionary key is not a string");
        return string(type, marker & 0x0F, at);
    }

    // Marks a container open while its children are read: reaching it again
    // is a cycle; reaching it after it closed means it is shared, which a
    // writer never does and which could make the value explode.
    class Open {
    public:
        Open(BinaryReader& r, std::uint64_t index) : r_(r), index_(index) {
            State& s = r_.state_[index];
            if (s == State::open) PropertyListError::readFailure("binary object " + std::to_string(index) + " contains itself");
            if (s == State::done) PropertyListError::readFailure("binary container " + std::to_string(index) + " is reached more than once");
            s = State::open;
        }
        ~Open() { r_.state_[index_] = State::done; }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

    private:
        BinaryReader& r_;
        std::uint64_t index_;
    };

    std::span<const std::uint8_t> bytes_;
    bool uniqueKeys_;
    std::size_t offsetWidth_ = 0;
    std::size_t refWidth_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::vector<State> state_;
    std::uint64_t budget_ = 0;
};

// --- Writer

std::size_t widthFor(std::uint64_t maxValue) {
    if (maxValue <= 0xFF) return 1;
    if (maxValue <= 0xFFFF) return 2;
    if (maxValue <= 0xFFFFFFFF) return 4;
    return 8;
}

class BinaryWriter {
public:
    std::vector<std::uint8_t> take(const PropertyList& root) {
        flatten(root, 0);
        refWidth_ = widthFor(objects_.size() - 1);
        out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& o : objects_) {
            offsets.push_back(out_.size());
            write(o);
        }
        const std::uint64_t tableOffset = out_.size();
        const std::size_t offsetWidth = widthFor(tableOffset);
        for (std::uint64_t offset : offsets) bigEndian(offset, offsetWidth);
        out_.insert(out_.end(), 6, 0);
        out_.push_back(static_cast<std::uint8_t>(offsetWidth));
        out_.push_back(static_cast<std::uint8_t>(refWidth_));
        bigEndian(objects_.size(), 8);
        bigEndian(0, 8);
        bigEndian(tableOffset, 8);
        return std::move(out_);
    }

private:
    struct Object {
        const PropertyList* value = nullptr;  // null for a dictionary key
        const std::string* key = nullptr;
        std::vector<std::uint64_t> refs;      // array items, or dictionary keys then values
    };

    std::uint64_t stringObject(const std::string& s) {
        auto [it, inserted] = strings_.try_emplace(std::string_view(s), objects_.size());
        if (inserted) objects_.push_back(Object{nullptr, &s, {}});
        return it->second;
    }

    std::uint64_t flatten(const PropertyList& v, int depth) {
        if (depth > PropertyList::maxDepth) PropertyListError::writeFailure("containers nest too deeply");
        if (const std::string* s = v.string()) return stringObject(*s);
        const std::uint64_t index = objects_.size();
        objects_.push_back(Object{&v, nullptr, {}});
        std::vector<std::uint64_t> refs;
        if (const auto* a = v.array()) {
            refs.reserve(a->size());
            for (const auto& item : *a) refs.push_back(flatten(item, depth + 1));
        } else if (const auto* d = v.dictionary()) {
            refs.reserve(2 * d->size());
            for (const auto& entry : *d) refs.push_back(stringObject(entry.first));
            for (const auto& entry : *d) refs.push_back(flatten(entry.second, depth + 1));
        }
        objects_[index].refs = std::move(refs);
        return index;
    }

    void bigEndian(std::uint64_t v, std::size_t width) {
        for (std::size_t i = width; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    void integerObject(std::uint64_t v) {
        const std::size_t width = widthFor(v);
        out_.push_back(static_cast<std::uint8_t>((typeInteger << 4) | std::countr_zero(width)));
        bigEndian(v, width);
    }

    void marker(std::uint8_t type, std::uint64_t n) {
        if (n < 15) {
            out_.push_back(static_cast<std::uint8_t>((type << 4) | n));
            return;
        }
        out_.push_back(static_cast<std::uint8_t>((type << 4) | 0x0F));
        integerObject(n);
    }

    void string(const std::string& s) {
        bool ascii = true;
        for (unsigned char c : s) ascii = ascii && c < 0x80;
        if (ascii) {
            marker(typeAscii, s.size());
            out_.insert(out_.end(), s.begin(), s.end());
            return;
        }
        if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            PropertyListError::writeFailure("text is too long");
        std::u16string units(s.size(), u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                      &status);
        if (U_FAILURE(status)) PropertyListError::writeFailure("text is not UTF-8");
        marker(typeUtf16, static_cast<std::uint64_t>(length));
        for (int32_t i = 0; i < length; ++i) bigEndian(units[static_cast<std::size_t>(i)], 2);
    }

    void write(const Object& o) {
        if (o.key) return string(*o.key);
        const PropertyList& v = *o.value;
        switch (v.kind()) {
        case PropertyList::Kind::dictionary:
            marker(typeDict, o.refs.size() / 2);
            for (std::uint64_t r : o.refs) bigEndian(r, refWidth_);
            break;
        case PropertyList::Kind::array:
            marker(typeArray, o.refs.size());
            for (std::uint64_t r : o.refs) bigEndian(r, refWidth_);
            break;
        case PropertyList::Kind::string: string(*v.string()); break;
        case PropertyList::Kind::data: {
            const auto& d = *v.data();
            marker(typeData, d.size());
            out_.insert(out_.end(), d.begin(), d.end());
            break;
        }
        case PropertyList::Kind::date:
            if (!v.date()->representable()) PropertyListError::writeFailure("date out of range");
            out_.push_back(markerDate);
            bigEndian(std::bit_cast<std::uint64_t>(v.date()->referenceSeconds()), 8);
            break;
        case PropertyList::Kind::integer: {
            const PlistInteger i = *v.integer();
            if (i.isNegative()) {
                out_.push_back((typeInteger << 4) | 3);
                bigEndian(i.bits(), 8);
            } else if (!i.int64()) {
                // Above the signed range: sixteen bytes, the high half zero.
                out_.push_back((typeInteger << 4) | 4);
                bigEndian(0, 8);
                bigEndian(i.bits(), 8);
            } else {
                integerObject(i.bits());
            }
            break;
        }
        case PropertyList::Kind::real:
            out_.push_back((typeReal << 4) | 3);
            bigEndian(std::bit_cast<std::uint64_t>(*v.real()), 8);
            break;
        case PropertyList::Kind::boolean: out_.push_back(*v.boolean() ? markerTrue : markerFalse); break;
        case PropertyList::Kind::uid: {
            const std::uint64_t u = v.uid()->value;
            const std::size_t width = widthFor(u);
            out_.push_back(static_cast<std::uint8_t>((typeUid << 4) | (width - 1)));
            bigEndian(u, width);
            break;
        }
        }
    }

    std::vector<Object> objects_;
    std::unordered_map<std::string_view, std::uint64_t> strings_;
    std::size_t refWidth_ = 1;
    std::vector<std::uint8_t> out_;
};

}  // namespace

PropertyList PropertyList::readBinary(std::span<const std::uint8_t> bytes, bool uniqueKeys) {
    return BinaryReader(bytes, uniqueKeys).read();
}

std::vector<std::uint8_t> PropertyList::binary() const { return BinaryWriter().take(*this); }

}  // namespace tolvane
