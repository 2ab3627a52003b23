#include "KeyedArchiveReader.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolvane::bridge::keyed {

Archive Archive::parse(std::span<const std::uint8_t> bytes) {
    PropertyList whole;
    try {
        whole = PropertyList::read(bytes);
    } catch (const std::exception& e) {
        throw ArchiveError(std::string("archive: ") + e.what());
    }
    auto* top = whole.dictionary();
    if (!top) throw ArchiveError("archive: not a dictionary");
    const auto* roots = top->find("$top");
    const auto* root = roots && roots->dictionary() ? roots->dictionary()->find("root") : nullptr;
    if (!root || !root->uid()) throw ArchiveError("archive: no root object");
    const std::uint64_t index = root->uid()->value;
    auto* objects = top->find("$objects");
    if (!objects || !objects->array()) throw ArchiveError("archive: no objects");
    Archive archive;
    archive.objects = std::move(*objects->array());
    if (index >= archive.objects.size()) throw ArchiveError("archive: root out of range");
    archive.root = static_cast<std::size_t>(index);
    return archive;
}

const PropertyList* Archive::resolve(const PlistUid& uid) const {
    return uid.value < objects.size() ? &objects[static_cast<std::size_t>(uid.value)] : nullptr;
}

namespace {

// A UID stands for the object it names, once; anything else for itself.
const PropertyList* followed(const Archive& archive, const PropertyList* value) {
    if (!value) return nullptr;
    if (const auto* uid = value->uid()) return archive.resolve(*uid);
    return value;
}

bool numberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The usual decimal notation: an optional sign, digits with an optional
// fraction, an optional exponent; the whole piece or nothing.
std::optional<double> decimalNumber(std::string_view piece) {
    std::string_view body = piece;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '-' || body.front() == '+')) return std::nullopt;
    }
    if (body.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
    // from_chars reads no "inf" or "nan" here: those letters split pieces.
    return value;
}

}  // namespace

const PropertyList* Obj::get(const Archive& archive, const PropertyList* object, std::string_view key) {
    if (!object) return nullptr;
    const auto* fields = object->dictionary();
    if (!fields) return nullptr;
    return followed(archive, fields->find(key));
}

std::optional<std::int64_t> Obj::integer(const PropertyList* value) {
    if (!value) return std::nullopt;
    if (const auto* flag = value->boolean()) return *flag ? 1 : 0;
    if (const auto* real = value->real()) {
        if (!std::isfinite(*real)) return std::nullopt;
        const double truncated = std::trunc(*real);
        if (truncated >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (truncated <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(truncated);
    }
    if (const auto* number = value->integer()) return static_cast<std::int64_t>(number->bits());
    return std::nullopt;
}

std::optional<bool> Obj::boolean(const PropertyList* value) {
    if (!value) return std::nullopt;
    if (const auto* flag = value->boolean()) return *flag;
    if (const auto* number = value->integer()) {
        auto signedValue = number->int64();
        if (!signedValue) return std::nullopt;
        return *signedValue != 0;
    }
    return std::nullopt;
}

std::optional<std::string_view> Obj::string(const Archive& archive, const PropertyList* value) {
    for (int wrappers = 0; value; ++wrappers) {
        if (const auto* text = value->string()) {
            if (*text == "$null") return std::nullopt;
            return std::string_view(*text);
        }
        const auto* fields = value->dictionary();
        if (!fields || wrappers == 3) return std::nullopt;
        const auto* inner = fields->find("NS.string");
        if (!inner) inner = fields->find("NSString");
        value = followed(archive, inner);
    }
    return std::nullopt;
}

std::optional<std::vector<double>> Obj::nsValueNumbers(const Archive& archive, const PropertyList* object) {
    if (!object || !object->dictionary()) return std::nullopt;
    std::optional<std::string_view> text;
    for (const char* key : {"NS.rectval", "NS.pointval", "NS.sizeval"}) {
        text = string(archive, get(archive, object, key));
        if (text) break;
    }
    if (!text) return std::nullopt;
    std::vector<double> numbers;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text->size(); ++i) {
        if (i < text->size() && numberCharacter((*text)[i])) continue;
        if (i > start)
            if (auto number = decimalNumber(text->substr(start, i - start))) numbers.push_back(*number);
        start = i + 1;
    }
    return numbers;
}

}  // namespace tolvane::bridge::keyed
