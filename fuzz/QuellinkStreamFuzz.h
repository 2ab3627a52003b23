#pragma once
// For fuzz targets of the device protocol library's stream readers: the
// input as a byte stream that hands it out in the chunks of a delivery, and
// a coroutine run to its end on a runtime of its own.
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "fuzz/FuzzSupport.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::fuzz {

// One copy of the bytes and where each chunk ends: a chunk of its own for
// every byte would cost an allocation a byte, most of a bytewise round.
class ChunkStream : public quellink::ReadWrite {
public:
    ChunkStream(std::span<const std::uint8_t> bytes, Delivery how) : bytes_(bytes.begin(), bytes.end()) {
        std::size_t end = 0;
        deliver(bytes, how, [&](std::span<const std::uint8_t> chunk) {
            if (chunk.empty()) return;
            end += chunk.size();
            ends_.push_back(end);
        });
    }

    quellink::Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (next_ == ends_.size()) co_return 0;
        const std::size_t n = std::min(buffer.size(), ends_[next_] - offset_);
        std::memcpy(buffer.data(), bytes_.data() + offset_, n);
        offset_ += n;
        if (offset_ == ends_[next_]) ++next_;
        co_return n;
    }
    quellink::Awaitable<std::size_t> write(quellink::Bytes bytes) override { co_return bytes.size(); }
    quellink::Awaitable<void> flush() override { co_return; }
    quellink::Awaitable<void> shutdown() override { co_return; }
    std::string debugText() const override { return "ChunkStream"; }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> ends_;  // ascending
    std::size_t next_ = 0;           // the chunk being read
    std::size_t offset_ = 0;         // into bytes_
};

// Runs the coroutine to its end; its failure is rethrown.
inline void runToEnd(quellink::Awaitable<void> operation) {
    asio::io_context runtime;
    std::exception_ptr failure;
    asio::co_spawn(runtime, std::move(operation), [&](std::exception_ptr e) { failure = e; });
    runtime.run();
    if (failure) std::rethrow_exception(failure);
}

// What a failed request says: the library's error in its debug form,
// anything else as "other: " and its text.
inline std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const quellink::QuellinkError& e) {
        return e.debugText();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

// One request of a round: what `operation` (a coroutine giving a text)
// gives, or its failure's text, goes to the results.
template <class Operation>
quellink::Awaitable<void> recordStep(std::vector<std::string>& results, Operation operation) {
    std::exception_ptr failure;
    try {
        results.push_back(co_await operation());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) results.push_back(failureText(failure));
}

// What a connection's readPlist gives, answer after answer, until it fails
// (as it must: the stream ends).
struct ReadOutcome {
    std::vector<PlistDictionary> answers;
    std::string failure;
    bool operator==(const ReadOutcome&) const = default;
};

template <class Connection>
ReadOutcome readEveryAnswer(Connection& connection) {
    ReadOutcome outcome;
    auto readAll = [](Connection& connection, ReadOutcome& outcome) -> quellink::Awaitable<void> {
        for (;;) outcome.answers.push_back(co_await connection.readPlist());
    };
    try {
        runToEnd(readAll(connection, outcome));
    } catch (const quellink::QuellinkError& error) {
        outcome.failure = error.debugText();
    }
    check(!outcome.failure.empty(), "reading ends with a failure");
    return outcome;
}

}  // namespace tolvane::fuzz
