#pragma once
// HTTP(S) requests through libcurl, as the framework's blocking calls: a
// whole answer, or an answer streamed to a handler chunk by chunk.
// Redirects are followed; only http and https are spoken. A cancellation of
// the calling task stops the transfer. Transfers keep no cookies, cache or
// credentials between requests.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

struct URLRequest {
    std::string url;
    // Seconds the request may go without a byte arriving (connecting
    // included) before it fails as timed out.
    double timeout = 60;
    std::vector<std::pair<std::string, std::string>> headers;
    // "GET", or "POST" with the body (none: empty), or with the body read
    // from the file as it is sent. No header is added beyond those given
    // and what HTTP itself needs (Host, Content-Length).
    std::string method = "GET";
    std::optional<std::string> body = std::nullopt;
    std::optional<std::filesystem::path> bodyFile = std::nullopt;
    // Bytes of the body sent so far and the whole body's length, whenever
    // more has gone out.
    std::function<void(std::int64_t sent, std::int64_t expected)> onBodySent = nullptr;
};

// A transfer that ended without a whole answer.
class URLError : public std::exception {
public:
    enum class Code { cancelled, timedOut, cannotConnect, connectionLost, badURL, other };
    URLError(Code code, std::string description) : code_(code), description_(std::move(description)) {}
    Code code() const { return code_; }
    // A sentence for people: "The network connection was lost."
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Code code_;
    std::string description_;
};

// Receives a streamed answer on the calling thread. Either call may answer
// false to stop the transfer, which then ends as cancelled.
class URLResponseHandler {
public:
    virtual ~URLResponseHandler() = default;
    // The final answer's HTTP status, once, before any of its body.
    virtual bool didReceiveResponse(int status) = 0;
    virtual bool didReceiveData(std::span<const std::uint8_t> chunk) = 0;
};

namespace URLLoading {

struct Response {
    int status = 0;
    std::vector<std::uint8_t> body;
};

// The answer whatever its status. Throws URLError, and CancellationError
// when the calling task is cancelled (both calls).
Response load(const URLRequest& request);
// Streams the answer to the handler and returns once it is whole. Throws
// URLError (cancelled when the handler stopped it).
void stream(const URLRequest& request, URLResponseHandler& handler);

}  // namespace URLLoading
}  // namespace tolvane
