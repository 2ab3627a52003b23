#pragma once
// URLs of this computer's loopback interface, read with libcurl's own URL
// parser, so that what is checked is what a transfer would reach.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// An http URL of the loopback address a local server of ours is named by.
struct LoopbackURL {
    std::string host;  // "127.0.0.1", "[::1]" or "localhost", as libcurl reads it
    std::uint16_t port = 0;
    std::string path;  // "/" at least; the query and fragment are not kept

    // "http://<host>:<port><path>".
    std::string url() const;

    // The URL when it is an http URL whose host is 127.0.0.1, [::1] or
    // localhost (in any of the spellings libcurl reads as those) and that
    // names no user or password: anything else could take a request, and
    // the credentials sent with it, to another host. Nothing for any other
    // URL.
    static std::optional<LoopbackURL> parse(const std::string& url);
};

// Whether a transfer to the URL stays on this computer: its host is
// localhost, an address of 127.0.0.0/8 or ::1. Such a transfer never goes
// through a proxy, whatever the environment names.
bool staysOnThisComputer(const std::string& url);

}  // namespace tolvane
