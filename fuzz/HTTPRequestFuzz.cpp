// The MCP server's HTTP request parser, fed a byte stream: whatever the
// bytes, it completes the same requests and stops at the same error however
// the stream is cut, and parseRequest() agrees on the first request.
#include <optional>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "mcp/HTTPParser.h"

namespace {

using namespace tolvane;

// Small enough that inputs reach both limits.
constexpr std::size_t maxHeader = 1024;
constexpr std::size_t maxBody = 2048;

struct RequestOutcome {
    std::vector<HTTPRawRequest> requests;
    std::optional<HTTPParseError> error;
    bool operator==(const RequestOutcome&) const = default;
};

RequestOutcome parseRequest(std::span<const std::uint8_t> stream, fuzz::Delivery how) {
    HTTPParser parser(maxHeader, maxBody);
    RequestOutcome outcome;
    try {
        fuzz::deliver(stream, how, [&](std::span<const std::uint8_t> piece) {
            std::size_t used = 0;
            while (true) {
                used += parser.feed(piece.subspan(used));
                if (auto request = parser.takeRequest()) {
                    outcome.requests.push_back(std::move(*request));
                    continue;
                }
                // The parser also stops at the end of a head, before its body.
                if (!parser.stoppedAtHead()) break;
                fuzz::check(parser.head() != nullptr, "a head the parser stopped at is there to judge");
            }
            fuzz::check(used == piece.size(), "the parser takes every byte it is given");
        });
    } catch (const HTTPParseError& error) {
        outcome.error = error;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    const RequestOutcome whole =
        fuzz::sameHoweverCut(stream, parseRequest, "the same requests and error however the bytes are cut");
    for (const auto& request : whole.requests)
        for (const auto& [name, value] : request.headers)
            for (const char c : name) fuzz::check(c < 'A' || c > 'Z', "header names are in lower case");

    std::optional<HTTPParser::Parsed> first;
    std::optional<HTTPParseError> error;
    try {
        first = HTTPParser::parseRequest(stream, maxHeader, maxBody);
    } catch (const HTTPParseError& e) {
        error = e;
    }
    if (!whole.requests.empty())
        fuzz::check(first && first->request == whole.requests.front(),
                    "parseRequest gives the first request");
    else
        fuzz::check(!first && error == whole.error, "parseRequest fails as the stream does");
    return 0;
}
