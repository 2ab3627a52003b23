#include "mcp/MCPEndpointFile.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/SecureRandom.h"
#include "foundation/StoredFile.h"
#include "foundation/Text.h"
#include "mcp/MCPToolList.h"
#include "platform/LoopbackURL.h"

namespace tolvane {

namespace {

std::optional<nlohmann::json> parseObject(const std::optional<std::string>& contents) {
    if (!contents) return std::nullopt;
    auto value = readJson(*contents);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> readObject(const std::filesystem::path& file, std::string* refusal) {
    auto stored = StoredFile::read(file, StoredFile::recordLimit);
    if (stored.state == StoredFile::State::refused && refusal) *refusal = stored.sentence(file);
    if (stored.state != StoredFile::State::read) return std::nullopt;
    return parseObject(std::move(stored.bytes));
}

std::optional<MCPEndpoint> decodeEndpoint(const std::optional<nlohmann::json>& object);

// A URL reference as RFC 3986 writes it: a scheme or path-like start, only
// characters a URL may carry, and "%" only before two hexadecimal digits.
bool parsesAsURL(std::string_view text) {
    if (text.empty()) return false;
    static constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// No token at all rather than one from a weaker source.
std::string newToken() { return secureRandomHex(32); }

// $TOLVANE_MCP_ENDPOINT_FILE as written, when set and not empty.
std::optional<std::filesystem::path> chosenFile() {
    const char* chosen = std::getenv("TOLVANE_MCP_ENDPOINT_FILE");
    if (!chosen || !*chosen) return std::nullopt;
    return std::filesystem::path(chosen);
}

// The endpoint file a failure names: `resolved` when url() gave it, else the
// file as it was chosen (a relative path url() could not make absolute).
std::filesystem::path failedFile(const std::filesystem::path& resolved) {
    if (!resolved.empty()) return resolved;
    return chosenFile().value_or(std::filesystem::path());
}

// "could not write <path>: <reason>". The reason of a failed system call is
// its own words ("No space left on device"), not the library's text naming
// the temporary file it wrote first.
std::string writeFailure(const std::filesystem::path& path, const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    return fmt::format("could not write {}: {}", path.string(), system ? system->code().message() : error.what());
}

}  // namespace

std::filesystem::path MCPEndpointFile::url() {
    // A relative path names a file under the current folder, as a file URL
    // made from it would.
    if (const auto chosen = chosenFile()) return std::filesystem::absolute(*chosen);
    return paths::tolvaneSupport() / "mcp.json";
}

std::string MCPEndpointFile::endpointURL(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}/mcp", port);
}

std::optional<std::string> MCPEndpointFile::write(std::optional<std::uint16_t> listeningPort, const std::string& token,
                                                  bool enabled, const std::optional<std::string>& settingsTrouble) {
    // Resolved inside: a relative file can't be made absolute once the
    // working folder is gone, and that too is only a failure to write.
    std::filesystem::path file;
    try {
        file = url();
        nlohmann::json object = {{"token", token}, {"enabled", enabled}, {"pid", static_cast<std::int64_t>(::getpid())}};
        if (listeningPort) {
            object["url"] = endpointURL(*listeningPort);
            object["port"] = *listeningPort;
        }
        if (settingsTrouble) object["settingsTrouble"] = *settingsTrouble;
        writeOwnerOnlyFile(file, writeJson(object, {.sortedKeys = true, .pretty = true, .escapeSlashes = false}));
    } catch (const std::exception& error) {
        return writeFailure(failedFile(file), error);
    }
    return std::nullopt;
}

std::optional<std::string> MCPEndpointFile::write(const MCPToolList& list) {
    std::filesystem::path endpoint;
    try {
        endpoint = url();
        list.write(endpoint);
    } catch (const std::exception& error) {
        return writeFailure(MCPToolList::url(failedFile(endpoint)), error);
    }
    return std::nullopt;
}

std::string MCPEndpointFile::loadOrCreateToken() {
    // A token someone else could have planted or read is no secret of ours:
    // the file must pass the same check as for a client that sends it.
    std::string refusal;
    if (auto object = parseObject(readOwnedFile(url(), refusal, 077, StoredFile::recordLimit))) {
        auto token = object->find("token");
        if (token != object->end() && token->is_string()) {
            const auto& text = token->get_ref<const std::string&>();
            if (text::graphemeCount(text) >= 32) return text;
        }
    }
    return newToken();
}

std::optional<MCPEndpoint> MCPEndpointFile::read(const std::filesystem::path& file, std::string* refusal) {
    return decodeEndpoint(readObject(file, refusal));
}

std::optional<MCPEndpoint> MCPEndpointFile::readPrivate(const std::filesystem::path& file, std::string* refusal) {
    std::string why;
    auto endpoint = decodeEndpoint(parseObject(readOwnedFile(file, why, 077, StoredFile::recordLimit)));
    if (endpoint && !endpoint->url.empty()) {
        // The token goes only where the app listens: this computer's
        // loopback address, with no user part that could send it elsewhere.
        if (const auto loopback = LoopbackURL::parse(endpoint->url)) {
            endpoint->url = loopback->url();
        } else {
            why = "its URL names no loopback address of this computer, or names a user";
            endpoint.reset();
        }
    }
    if (refusal) *refusal = why;
    return endpoint;
}

namespace {

std::optional<MCPEndpoint> decodeEndpoint(const std::optional<nlohmann::json>& object) {
    if (!object) return std::nullopt;
    auto token = object->find("token");
    if (token == object->end() || !token->is_string()) return std::nullopt;
    MCPEndpoint endpoint;
    if (auto url = object->find("url"); url != object->end()) {
        if (!url->is_string() || !parsesAsURL(url->get_ref<const std::string&>())) return std::nullopt;
        endpoint.url = url->get<std::string>();
    }
    endpoint.token = token->get<std::string>();
    if (auto enabled = object->find("enabled"); enabled != object->end() && enabled->is_boolean())
        endpoint.enabled = enabled->get<bool>();
    if (auto pid = object->find("pid"); pid != object->end()) {
        if (pid->is_number_integer() && !pid->is_number_unsigned()) {
            const auto value = pid->get<std::int64_t>();
            if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
                endpoint.pid = static_cast<std::int32_t>(value);
        } else if (pid->is_number_unsigned()) {
            const auto value = pid->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                endpoint.pid = static_cast<std::int32_t>(value);
        }
    }
    if (auto trouble = object->find("settingsTrouble"); trouble != object->end() && trouble->is_string())
        endpoint.settingsTrouble = trouble->get<std::string>();
    return endpoint;
}

}  // namespace

}  // namespace tolvane
