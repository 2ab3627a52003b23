#include "AccessibilityMessages.h"

#include "KeyedArchiveReader.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::ax {

namespace {

using keyed::Archive;
using keyed::Obj;
namespace wire = quellink::dtx;

constexpr std::int64_t pressRequestType = 7;
constexpr std::size_t maxPressAnswer = 65'536;

// The bytes of archived data: the root itself, or a wrapper's "NS.data".
const PropertyList::Data* wrappedData(const Archive& archive) {
    const PropertyList* root = &archive.rootObject();
    if (const auto* data = root->data()) return data;
    const PropertyList* inner = Obj::get(archive, root, "NS.data");
    return inner ? inner->data() : nullptr;
}

// The first argument, when it is an archived object.
std::optional<std::vector<std::uint8_t>> firstArchivedArgument(const wire::Aux& aux) {
    if (aux.values.empty() || aux.values.front().kind() != wire::AuxValue::Kind::Array) return std::nullopt;
    return aux.values.front().bytes();
}

PropertyList classRecord(const char* name) {
    return PlistDictionary{{"$classes", PropertyList::Array{PropertyList(name), PropertyList("NSObject")}},
                           {"$classname", name}};
}

}  // namespace

dtx::AuxValue capabilities() {
    PlistDictionary offered{{"com.apple.private.DTXBlockCompression", 0}, {"com.apple.private.DTXConnection", 1}};
    return dtx::AuxValue::array(wire::archive(PropertyList(std::move(offered))));
}

dtx::AuxValue needsAccessibility(bool needed) { return dtx::AuxValue::array(wire::archive(PropertyList(needed))); }

std::vector<std::uint8_t> pressRequest(std::int64_t pid, std::uint64_t object) {
    PlistDictionary request{{"$class", PlistUid{5}},       {"actionType", 5},   {"attributeType", 0},
                            {"clientType", 2},             {"parameters", PlistUid{0}}, {"requestType", 7},
                            {"translation", PlistUid{2}}};
    PlistDictionary translation{{"$class", PlistUid{4}},
                                {"bridgeDelegateToken", PlistUid{0}},
                                {"didPopuldateAppInfo", false},
                                {"isApplicationElement", false},
                                {"objectID", PlistUid{3}},
                                {"pid", pid},
                                {"rawElementData", PlistUid{0}}};
    PropertyList::Array objects{PropertyList("$null"), PropertyList(std::move(request)),
                                PropertyList(std::move(translation)), PropertyList(object),
                                classRecord("AXPTranslationObject"), classRecord("AXPTranslatorRequest")};
    PlistDictionary whole{{"$archiver", "NSKeyedArchiver"},
                          {"$objects", std::move(objects)},
                          {"$top", PlistDictionary{{"root", PlistUid{1}}}},
                          {"$version", 100000}};
    return PropertyList(std::move(whole)).binary();
}

dtx::AuxValue pressArgument(std::int64_t pid, std::uint64_t object) {
    return dtx::AuxValue::array(wire::archive(PropertyList(pressRequest(pid, object))));
}

std::string outcomeText(const PressOutcome& outcome) {
    if (const auto* pressed = std::get_if<bool>(&outcome)) return *pressed ? "Ok(true)" : "Ok(false)";
    return "Err(" + std::to_string(std::get<std::int64_t>(outcome)) + ")";
}

std::optional<PressOutcome> pressReply(std::span<const std::uint8_t> aux) {
    if (aux.size() > maxPressAnswer) return std::nullopt;
    try {
        auto argument = firstArchivedArgument(wire::Aux::fromBytes({aux.begin(), aux.end()}));
        if (!argument) return std::nullopt;
        Archive outer = Archive::parse(*argument);
        const auto* data = wrappedData(outer);
        if (!data) return std::nullopt;
        Archive inner = Archive::parse(*data);
        const PropertyList* root = &inner.rootObject();
        if (!root->dictionary() || Obj::integer(Obj::get(inner, root, "associatedRequestType")) != pressRequestType)
            return std::nullopt;
        if (auto error = Obj::integer(Obj::get(inner, root, "error")); error && *error != 0) return PressOutcome(*error);
        return PressOutcome(Obj::boolean(Obj::get(inner, root, "resultData")).value_or(false));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

MessageTree parseMessage(std::span<const std::uint8_t> aux, const Tree* previous) {
    std::optional<std::vector<std::uint8_t>> argument;
    try {
        argument = firstArchivedArgument(wire::Aux::fromBytes({aux.begin(), aux.end()}));
    } catch (const quellink::QuellinkError& error) {
        return "arguments: " + error.debugText();
    }
    if (!argument) return NoDump{};
    Archive archive;
    try {
        archive = Archive::parse(*argument);
    } catch (const keyed::ArchiveError& error) {
        return std::string(error.what());
    }
    const auto* data = wrappedData(archive);
    if (!data) return NoDump{};
    auto parsed = parseDump(*data, previous);
    if (auto* tree = std::get_if<std::shared_ptr<Tree>>(&parsed)) return std::move(*tree);
    if (auto* text = std::get_if<std::string>(&parsed)) return std::move(*text);
    return NoDump{};
}

}  // namespace tolvane::bridge::ax
