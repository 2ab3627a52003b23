#pragma once
// The file through which programs outside the app find its MCP server: where
// it listens, the bearer token, whether it is switched on and which process
// wrote it; and the cached tool list beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

struct MCPToolList;

// What a client keeps of the endpoint file.
struct MCPEndpoint {
    std::string url;  // empty when the app's server listens nowhere now
    std::string token;
    bool enabled = true;
    std::optional<std::int32_t> pid;
    // Why the app runs on settings other than the user's file (one others
    // may change, refused; one damaged, set aside), for an agent asking
    // how the app is: the sentence the app told its user.
    std::optional<std::string> settingsTrouble;

    bool operator==(const MCPEndpoint&) const = default;
};

struct MCPEndpointFile {
    // $TOLVANE_MCP_ENDPOINT_FILE (made absolute) when set and not empty, else
    // "Tolvane/mcp.json" under the user's Application Support folder. Read
    // afresh on every call.
    static std::filesystem::path url();

    // Writes {"url", "port", "token", "enabled", "pid"} (this process), and
    // "settingsTrouble" when there is some, to
    // url(), owner-only; "url" and "port" only with the port a server of
    // this process listens on now, so that the file never leads a client
    // that sends the token to a port someone else may hold (before our
    // server listens, after it stopped, or when another program has the
    // port). Never throws: a failure is answered as "could not write
    // <path>: <reason>" (nothing once it is written), for the caller to log
    // once rather than at every try. The token is never in it.
    static std::optional<std::string> write(std::optional<std::uint16_t> listeningPort, const std::string& token,
                                            bool enabled,
                                            const std::optional<std::string>& settingsTrouble = std::nullopt);
    // Writes the tool list beside url(); a failure is answered the same way.
    static std::optional<std::string> write(const MCPToolList& list);

    // The token in the endpoint file when it is a text of at least 32
    // characters and the file passes readPrivate()'s check (this user's own,
    // nobody else may read or change it, no link), else a new one: 32 bytes from the
    // kernel's secure random source as 64 lower-case hexadecimal digits.
    // Writes nothing.
    static std::string loadOrCreateToken();

    // The endpoint as a client reads it, tolerant of what it doesn't use:
    // "token" (a text) is required; "url", when there, must be a text that
    // parses as a URL (without it the server listens nowhere, and the url
    // is empty); "enabled" counts as true unless it is a boolean false;
    // "pid" is kept only when it is an integer within 32 bits; everything
    // else is ignored. Nothing when the file is missing, unreadable or not
    // such an object; when something that isn't a file of its kind stands
    // there (a link, a FIFO, a folder, megabytes), `refusal` gets the
    // sentence that names it and what to do.
    static std::optional<MCPEndpoint> read(const std::filesystem::path& file, std::string* refusal = nullptr);
    // read() for a client that will send the token: only a regular file
    // (not a link) of this user's own that nobody else may read or change
    // counts, since
    // anyone who could write it could point us at a server of theirs and
    // collect the token; and only a URL of this computer's loopback address
    // without a user part (LoopbackURL), given in the form it was checked
    // in. A file refused for either reason gives nothing and fills
    // `refusal` with why (never with the token); a missing or unreadable
    // file leaves it empty.
    static std::optional<MCPEndpoint> readPrivate(const std::filesystem::path& file, std::string* refusal = nullptr);

    // "http://127.0.0.1:<port>/mcp".
    static std::string endpointURL(std::uint16_t port);
};

}  // namespace tolvane
