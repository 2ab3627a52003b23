#include "mcp/MCPToolList.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Hashing.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/StoredFile.h"

namespace tolvane {

MCPToolList::MCPToolList() = default;
MCPToolList::MCPToolList(std::string name, std::string version, std::string instructions,
                         std::vector<nlohmann::json> tools)
    : name(std::move(name)), version(std::move(version)), instructions(std::move(instructions)), tools(std::move(tools)) {}
MCPToolList::MCPToolList(const MCPToolList&) = default;
MCPToolList::MCPToolList(MCPToolList&&) noexcept = default;
MCPToolList& MCPToolList::operator=(const MCPToolList&) = default;
MCPToolList& MCPToolList::operator=(MCPToolList&&) noexcept = default;
MCPToolList::~MCPToolList() = default;

bool MCPToolList::operator==(const MCPToolList& other) const {
    return name == other.name && version == other.version && instructions == other.instructions &&
           tools == other.tools;
}

std::size_t MCPToolList::hashValue() const {
    std::size_t seed = 0;
    hashInto(seed, name);
    hashInto(seed, version);
    hashInto(seed, instructions);
    hashCombine(seed, tools.size());
    for (const auto& tool : tools) hashCombine(seed, std::hash<nlohmann::json>{}(tool));
    return seed;
}

nlohmann::json MCPToolList::json() const {
    return {{"name", name}, {"version", version}, {"instructions", instructions}, {"tools", tools}};
}

std::optional<nlohmann::json> decodeToolDescription(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto name = value.find("name");
    auto schema = value.find("inputSchema");
    if (name == value.end() || !name->is_string() || schema == value.end() || !schema->is_object())
        return std::nullopt;
    nlohmann::json tool = {{"name", *name}, {"inputSchema", *schema}};
    if (auto description = value.find("description"); description != value.end() && !description->is_null()) {
        if (!description->is_string()) return std::nullopt;
        tool["description"] = *description;
    }
    return tool;
}

std::optional<MCPToolList> MCPToolList::decode(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* name = text("name");
    const std::string* version = text("version");
    const std::string* instructions = text("instructions");
    auto tools = value.find("tools");
    if (!name || !version || !instructions || tools == value.end() || !tools->is_array()) return std::nullopt;
    MCPToolList list(*name, *version, *instructions, {});
    list.tools.reserve(tools->size());
    for (const auto& element : *tools) {
        auto tool = decodeToolDescription(element);
        if (!tool) return std::nullopt;
        list.tools.push_back(std::move(*tool));
    }
    return list;
}

std::filesystem::path MCPToolList::url(const std::filesystem::path& nextTo) {
    return nextTo.parent_path() / (nextTo.stem().string() + "-tools.json");
}

void MCPToolList::write(const std::filesystem::path& nextTo) const {
    const auto target = url(nextTo);
    if (auto stored = read(nextTo); stored && *stored == *this) return;
    writeOwnerOnlyFile(target, writeJson(json(), {.sortedKeys = true, .pretty = false, .escapeSlashes = false}));
}

std::optional<MCPToolList> MCPToolList::read(const std::filesystem::path& nextTo, std::string* refusal) {
    const auto file = url(nextTo);
    const auto stored = StoredFile::read(file, StoredFile::settingsLimit);
    if (stored.state == StoredFile::State::refused && refusal) *refusal = stored.sentence(file);
    if (stored.state != StoredFile::State::read) return std::nullopt;
    auto value = readJson(stored.bytes);
    if (value.is_discarded()) return std::nullopt;
    return decode(value);
}

}  // namespace tolvane
