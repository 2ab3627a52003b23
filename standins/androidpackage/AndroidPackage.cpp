#include "AndroidPackage.h"

#include <unicode/ustring.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tolvane::androidpackage {

namespace {

// The attributes read here, by the framework's resource ids (what a
// manifest whose attribute names were stripped still carries).
constexpr std::uint32_t labelId = 0x01010001, nameId = 0x01010003, versionCodeId = 0x0101021b,
                        versionNameId = 0x0101021c, minSdkId = 0x0101020c, targetSdkId = 0x01010270,
                        schemeId = 0x01010027;
constexpr std::string_view androidNamespace = "http://schemas.android.com/apk/res/android";

// The binary XML's chunks and values.
enum : std::uint16_t {
    stringPoolChunk = 0x0001,
    xmlChunk = 0x0003,
    startElementChunk = 0x0102,
    endElementChunk = 0x0103,
    resourceMapChunk = 0x0180,
};
enum : std::uint8_t { stringValue = 0x03, decimalValue = 0x10, hexValue = 0x11, booleanValue = 0x12 };
constexpr std::uint32_t none = 0xFFFFFFFF;

class Bytes {
public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    bool has(std::size_t at, std::size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
    std::uint16_t u16(std::size_t at) const {
        return has(at, 2) ? std::uint16_t(std::uint8_t(bytes_[at]) | std::uint8_t(bytes_[at + 1]) << 8) : 0;
    }
    std::uint32_t u32(std::size_t at) const { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; }
    std::uint8_t u8(std::size_t at) const { return has(at, 1) ? std::uint8_t(bytes_[at]) : 0; }
    std::string_view view(std::size_t at, std::size_t count) const {
        return has(at, count) ? bytes_.substr(at, count) : std::string_view();
    }

private:
    std::string_view bytes_;
};

// UTF-16 code units as UTF-8, broken pairs replaced.
std::string utf8Of(const std::u16string& units) {
    std::string out(units.size() * 3, '\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), std::int32_t(out.size()), &length, units.data(), std::int32_t(units.size()), 0xFFFD,
                       nullptr, &status);
    out.resize(U_SUCCESS(status) ? std::size_t(length) : 0);
    return out;
}

// The string pool's texts, UTF-8 or UTF-16 as its flag says, as UTF-8.
std::optional<std::vector<std::string>> stringPool(const Bytes& b, std::size_t chunk, std::size_t size) {
    constexpr std::uint32_t utf8Flag = 0x100;
    const std::uint32_t count = b.u32(chunk + 8), flags = b.u32(chunk + 16), start = b.u32(chunk + 20);
    const std::size_t headerSize = b.u16(chunk + 2);
    if (count > size / 4 || !b.has(chunk + headerSize, std::size_t(count) * 4)) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = chunk + start + b.u32(chunk + headerSize + std::size_t(i) * 4);
        if (at >= chunk + size) return std::nullopt;
        std::string text;
        if (flags & utf8Flag) {
            // The length in UTF-16 units, then in bytes, each one or two bytes long.
            at += (b.u8(at) & 0x80) ? 2 : 1;
            std::size_t length = b.u8(at);
            if (length & 0x80) length = (length & 0x7F) << 8 | b.u8(++at);
            ++at;
            if (!b.has(at, length)) return std::nullopt;
            text = std::string(b.view(at, length));
        } else {
            std::size_t length = b.u16(at);
            if (length & 0x8000) length = (length & 0x7FFF) << 16 | b.u16(at += 2);
            at += 2;
            if (!b.has(at, length * 2)) return std::nullopt;
            std::u16string units(length, u'\0');
            for (std::size_t k = 0; k < length; ++k) units[k] = char16_t(b.u16(at + k * 2));
            text = utf8Of(units);
        }
        strings.push_back(std::move(text));
    }
    return strings;
}

struct Attribute {
    std::string name;  // as the pool names it
    std::uint32_t id = 0;  // the framework's resource id, 0 when unmapped
    bool android = false;
    std::string text;  // a string value, or a number as a decimal
};

struct Walker {
    PackageManifest manifest;
    bool sawManifest = false;
    std::vector<std::string> path;  // the open elements' names
    std::string activity;
    bool main = false, launcher = false, view = false;
    std::vector<std::string> filterSchemes;  // the open intent filter's data schemes

    static const std::string* find(const std::vector<Attribute>& attributes, std::uint32_t id, std::string_view name) {
        for (const auto& a : attributes)
            if ((a.id != 0 && a.id == id) || (a.id == 0 && a.android && a.name == name)) return &a.text;
        return nullptr;
    }
    static std::string value(const std::vector<Attribute>& attributes, std::uint32_t id, std::string_view name) {
        const auto* text = find(attributes, id, name);
        return text ? *text : std::string();
    }

    void start(const std::string& element, const std::vector<Attribute>& attributes) {
        const std::string parent = path.empty() ? std::string() : path.back();
        path.push_back(element);
        if (path.size() == 1 && element == "manifest") {
            sawManifest = true;
            for (const auto& a : attributes)
                if (a.name == "package" && !a.android) manifest.package = a.text;
            manifest.versionCode = value(attributes, versionCodeId, "versionCode");
            manifest.versionName = value(attributes, versionNameId, "versionName");
        } else if (parent == "manifest" && element == "application") {
            manifest.label = value(attributes, labelId, "label");
        } else if (parent == "manifest" && element == "uses-sdk") {
            manifest.minSdkVersion = value(attributes, minSdkId, "minSdkVersion");
            manifest.targetSdkVersion = value(attributes, targetSdkId, "targetSdkVersion");
        } else if (parent == "manifest" && element == "uses-permission") {
            if (auto name = value(attributes, nameId, "name"); !name.empty()) manifest.permissions.push_back(name);
        } else if (parent == "application" && (element == "activity" || element == "activity-alias")) {
            activity = value(attributes, nameId, "name");
        } else if ((parent == "activity" || parent == "activity-alias") && element == "intent-filter") {
            main = launcher = view = false;
            filterSchemes.clear();
        } else if (parent == "intent-filter" && element == "action") {
            const auto action = value(attributes, nameId, "name");
            main = main || action == "android.intent.action.MAIN";
            view = view || action == "android.intent.action.VIEW";
        } else if (parent == "intent-filter" && element == "data") {
            if (auto scheme = value(attributes, schemeId, "scheme"); !scheme.empty()) filterSchemes.push_back(scheme);
        } else if (parent == "intent-filter" && element == "category") {
            launcher = launcher || value(attributes, nameId, "name") == "android.intent.category.LAUNCHER";
        }
    }
    void end() {
        if (path.empty()) return;
        if (path.back() == "intent-filter" && main && launcher && manifest.launcherActivity.empty())
            manifest.launcherActivity = activity;
        if (path.back() == "intent-filter" && view)
            for (auto& scheme : filterSchemes)
                if (std::find(manifest.linkSchemes.begin(), manifest.linkSchemes.end(), scheme) == manifest.linkSchemes.end())
                    manifest.linkSchemes.push_back(scheme);
        path.pop_back();
    }
};

}  // namespace

std::optional<PackageManifest> readBinaryManifest(std::string_view xml) {
    const Bytes b(xml);
    if (b.u16(0) != xmlChunk || b.u32(4) > xml.size()) return std::nullopt;
    const std::size_t end = b.u32(4);
    std::vector<std::string> strings;
    std::vector<std::uint32_t> ids;
    Walker walker;
    auto text = [&](std::uint32_t index) { return index < strings.size() ? strings[index] : std::string(); };
    for (std::size_t chunk = b.u16(2); chunk + 8 <= end;) {
        const std::uint16_t type = b.u16(chunk);
        const std::size_t headerSize = b.u16(chunk + 2), size = b.u32(chunk + 4);
        if (size < 8 || size > end - chunk || headerSize > size) return std::nullopt;
        if (type == stringPoolChunk) {
            auto pool = stringPool(b, chunk, size);
            if (!pool) return std::nullopt;
            strings = std::move(*pool);
        } else if (type == resourceMapChunk) {
            for (std::size_t at = chunk + headerSize; at + 4 <= chunk + size; at += 4) ids.push_back(b.u32(at));
        } else if (type == startElementChunk) {
            const std::size_t ext = chunk + headerSize;
            const std::size_t attributeStart = b.u16(ext + 8), attributeSize = b.u16(ext + 10), count = b.u16(ext + 12);
            if (attributeSize < 20 || !b.has(ext + attributeStart, count * attributeSize) ||
                ext + attributeStart + count * attributeSize > chunk + size)
                return std::nullopt;
            std::vector<Attribute> attributes;
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t at = ext + attributeStart + k * attributeSize;
                Attribute a;
                const std::uint32_t ns = b.u32(at), name = b.u32(at + 4), raw = b.u32(at + 8);
                const std::uint8_t dataType = b.u8(at + 15);
                const std::uint32_t data = b.u32(at + 16);
                a.name = text(name);
                a.id = name < ids.size() ? ids[name] : 0;
                a.android = ns != none && text(ns) == androidNamespace;
                if (dataType == stringValue) a.text = text(data);
                else if (dataType == decimalValue) a.text = std::to_string(std::int32_t(data));
                else if (dataType == hexValue) a.text = std::to_string(data);
                else if (dataType == booleanValue) a.text = data ? "true" : "false";
                else if (raw != none) a.text = text(raw);
                attributes.push_back(std::move(a));
            }
            walker.start(text(b.u32(ext + 4)), attributes);
        } else if (type == endElementChunk) {
            walker.end();
        }
        chunk += size;
    }
    if (!walker.sawManifest || walker.manifest.package.empty()) return std::nullopt;
    return walker.manifest;
}

PackageReading readPackage(std::string_view apk) {
    PackageReading reading;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(apk.data(), apk.size(), 0, &error);
    if (!source) return reading;
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!zip) {
        zip_source_free(source);
        return reading;
    }
    const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip, zip_discard);
    reading.problem = PackageProblem::noManifest;
    zip_stat_t stat;
    if (zip_stat(zip, "AndroidManifest.xml", 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return reading;
    reading.problem = PackageProblem::badManifest;
    // A manifest is small; one claiming more is no manifest.
    if (stat.size > 16 * 1024 * 1024) return reading;
    std::string xml(std::size_t(stat.size), '\0');
    zip_file_t* file = zip_fopen(zip, "AndroidManifest.xml", 0);
    if (!file) return reading;
    const auto read = zip_fread(file, xml.data(), stat.size);
    zip_fclose(file);
    if (read != zip_int64_t(stat.size)) return reading;
    reading.manifest = readBinaryManifest(xml);
    return reading;
}

}  // namespace tolvane::androidpackage
