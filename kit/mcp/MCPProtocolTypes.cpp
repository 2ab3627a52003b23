/*
 * Builds the JSON for tool descriptions and call results, and settles which protocol revision
 * applies. Both json() overloads of a content item or call result share one template, whose
 * deduced argument type decides between copying and moving. A call result converts its items
 * through the content template, then lets the revision decide on structured content.
 */
#include "mcp/MCPProtocolTypes.h"

#include <algorithm>

#include "foundation/ForwardLike.h"

namespace tolvane {

const std::vector<std::string>& mcpSupportedProtocolVersions() {
    // Order matters: the front entry is the fallback in negotiation. Built on first use, and the
    // reference stays valid afterwards.
    static const std::vector<std::string> versions{"2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

const std::string& mcpLatestProtocolVersion() { return mcpSupportedProtocolVersions().front(); }

bool mcpIsSupportedProtocolVersion(std::string_view version) {
    const auto& versions = mcpSupportedProtocolVersions();
    return std::find(versions.begin(), versions.end(), version) != versions.end();
}

// "2024-11-05" comes back unchanged, while an unlisted "2024-01-01" yields "2025-06-18".
std::string mcpNegotiateProtocolVersion(std::string_view requested) {
    return mcpIsSupportedProtocolVersion(requested) ? std::string(requested) : mcpLatestProtocolVersion();
}

// Compares text without consulting the supported list, so a later, unlisted date passes too.
bool mcpRevisionHasStructuredContent(std::string_view version) { return version >= "2025-06-18"; }

bool mcpRevisionTakesBatches(std::string_view version) { return version < "2025-06-18"; }

nlohmann::json MCPProtocolToolDescription::json() const {
    return {{"name", name}, {"description", description}, {"inputSchema", inputSchema}};
}

namespace {

// The objects are built member by member, and the parts of a value nobody
// reads afterwards are moved in: an image's Base64 text can be megabytes.
template <class Content>
nlohmann::json contentJSON(Content&& content) {
    // Must start as an object: get_ref throws on a value of another type.
    nlohmann::json value(nlohmann::json::value_t::object);
    auto& members = value.get_ref<nlohmann::json::object_t&>();
    if (content.kind == MCPProtocolContent::Kind::image) {
        members.emplace("type", "image");
        members.emplace("data", forwardLike<Content>(content.text));
        members.emplace("mimeType", forwardLike<Content>(content.mimeType));
    } else {
        members.emplace("type", "text");
        members.emplace("text", forwardLike<Content>(content.text));
    }
    return value;
}

template <class Result>
nlohmann::json callResultJSON(Result&& result, std::string_view protocolVersion) {
    // Starting as an array makes a result without items send [] rather than null.
    nlohmann::json items(nlohmann::json::value_t::array);
    auto& list = items.get_ref<nlohmann::json::array_t&>();
    list.reserve(result.content.size());
    // `item` is an lvalue even when the result is expiring; forwardLike passes on the result's own
    // category, without which its texts would be copied.
    for (auto& item : result.content) list.push_back(contentJSON(forwardLike<Result>(item)));
    nlohmann::json value(nlohmann::json::value_t::object);
    auto& members = value.get_ref<nlohmann::json::object_t&>();
    members.emplace("content", std::move(items));
    members.emplace("isError", result.isError);
    // Under "2025-03-26" the member is dropped, leaving content and isError.
    if (result.structuredContent && mcpRevisionHasStructuredContent(protocolVersion))
        members.emplace("structuredContent", forwardLike<Result>(*result.structuredContent));
    return value;
}

}  // namespace

nlohmann::json MCPProtocolContent::json() const& { return contentJSON(*this); }

nlohmann::json MCPProtocolContent::json() && { return contentJSON(std::move(*this)); }

nlohmann::json MCPProtocolCallResult::json(std::string_view protocolVersion) const& {
    return callResultJSON(*this, protocolVersion);
}

// *this is an lvalue even here, so std::move is what selects the moving path.
nlohmann::json MCPProtocolCallResult::json(std::string_view protocolVersion) && {
    return callResultJSON(std::move(*this), protocolVersion);
}

}  // namespace tolvane
