#pragma once
// A byte stream in memory for the protocol library's codecs: each read
// hands out the next scripted chunk (or what of it fits), the end of the
// script is the end of the stream, and every byte written is recorded.
// The script and the record are shared, so a test keeps looking at them
// after the stream has been handed to the code under test.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocols/quellink/IoError.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::testing {

class ScriptedStream : public quellink::ReadWrite {
public:
    struct Script {
        std::deque<std::vector<std::uint8_t>> reads;
        std::vector<std::uint8_t> written;
        // The length of each write call, in order.
        std::vector<std::size_t> writeSizes;
        int flushes = 0;
        int readCalls = 0;
        // Thrown by the read that finds the script empty, instead of the end.
        std::optional<quellink::IoError> readFailure;
        std::optional<quellink::IoError> writeFailure;

        // An empty chunk would read as the end: it is left out.
        void add(std::vector<std::uint8_t> chunk) {
            if (!chunk.empty()) reads.push_back(std::move(chunk));
        }
    };

    static std::pair<quellink::OwnedStream, std::shared_ptr<Script>> make() {
        auto script = std::make_shared<Script>();
        return {std::make_unique<ScriptedStream>(script), script};
    }

    explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    quellink::Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
        ++script_->readCalls;
        if (script_->reads.empty()) {
            if (script_->readFailure) throw *script_->readFailure;
            co_return 0;
        }
        auto& front = script_->reads.front();
        const auto n = std::min(buffer.size(), front.size());
        if (n != 0) std::memcpy(buffer.data(), front.data(), n);
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.empty()) script_->reads.pop_front();
        co_return n;
    }
    quellink::Awaitable<std::size_t> write(quellink::Bytes bytes) override {
        if (script_->writeFailure) throw *script_->writeFailure;
        script_->written.insert(script_->written.end(), bytes.begin(), bytes.end());
        script_->writeSizes.push_back(bytes.size());
        co_return bytes.size();
    }
    quellink::Awaitable<void> flush() override {
        ++script_->flushes;
        co_return;
    }
    quellink::Awaitable<void> shutdown() override { co_return; }
    std::string debugText() const override { return "ScriptedStream"; }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace tolvane::testing
