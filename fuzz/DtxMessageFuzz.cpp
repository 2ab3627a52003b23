// The DTX reader, fed the bytes of an instruments-server stream from a
// device: fragments joined, payload headers, argument lists and keyed
// archives. Whatever it accepts must serialise to bytes that read back to
// the same arguments; the argument-list parser and the archive reader are
// also fed the bytes alone.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "fuzz/FuzzSupport.h"
#include "protocols/dtx/DtxMessage.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace {

using namespace tolvane::quellink;

// The input as a byte stream, handed out in small reads.
class BytesStream : public ReadWrite {
public:
    explicit BytesStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override {
        auto n = std::min({buffer.size(), bytes_.size() - position_, std::size_t(7)});
        if (n) std::memcpy(buffer.data(), bytes_.data() + position_, n);
        position_ += n;
        co_return n;
    }
    Awaitable<std::size_t> write(Bytes bytes) override { co_return bytes.size(); }
    Awaitable<void> flush() override { co_return; }
    Awaitable<void> shutdown() override { co_return; }
    std::string debugText() const override { return "BytesStream"; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

std::vector<dtx::Message> readAll(std::span<const std::uint8_t> bytes) {
    std::vector<dtx::Message> messages;
    asio::io_context runtime;
    auto loop = [](std::span<const std::uint8_t> input, std::vector<dtx::Message>& out) -> Awaitable<void> {
        BytesStream stream(input);
        try {
            for (;;) out.push_back(co_await dtx::readDtxMessage(stream));
        } catch (const QuellinkError&) {
        }
    };
    asio::co_spawn(runtime, loop(bytes, messages), asio::detached);
    runtime.run();
    return messages;
}

bool withoutNull(const std::vector<dtx::AuxValue>& values) {
    return std::none_of(values.begin(), values.end(),
                        [](const dtx::AuxValue& v) { return v.kind() == dtx::AuxValue::Kind::Null; });
}

bool pairsAlign(const dtx::Message& message) {
    return !message.aux || withoutNull(message.aux->values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    std::span<const std::uint8_t> bytes(data, size);

    for (const auto& message : readAll(bytes)) {
        (void)message.debugText();
        fuzz::check(!message.rawData || message.rawData->size() <= size, "raw data lies within the input");
        dtx::ByteString serialised;
        try {
            serialised = message.serialize();
        } catch (const std::exception&) {
            continue;  // a decoded value the property-list writer refuses (a date out of its range)
        }
        // A written list reads back in the bare-dictionary form, where a Null
        // argument would shift keys and values: only lists without one
        // must come back.
        if (!pairsAlign(message)) continue;
        auto again = readAll(serialised);
        fuzz::check(again.size() == 1, "a serialised message reads back as one");
        // Compared as bytes: a NaN argument is equal to itself only there.
        auto arguments = [](const dtx::Message& m) { return m.aux ? m.aux->serialize() : dtx::ByteString{}; };
        fuzz::check(arguments(again.front()) == arguments(message), "the arguments read back unchanged");
    }

    try {
        auto aux = dtx::Aux::fromBytes(dtx::ByteString(bytes.begin(), bytes.end()));
        for (const auto& value : aux.values)
            fuzz::check(value.kind() != dtx::AuxValue::Kind::PrimitiveDictionary, "received dictionaries are skipped");
        if (withoutNull(aux.values)) {
            auto serialised = aux.serialize();
            fuzz::check(dtx::Aux::fromBytes(serialised).serialize() == serialised, "an argument list reads back");
        }
    } catch (const QuellinkError&) {
    }

    std::optional<PropertyList> value;
    try {
        value = dtx::unarchive(bytes);
    } catch (const dtx::KeyedArchiveError&) {
    }
    if (value) {
        try {
            (void)dtx::archive(*value);
        } catch (const PropertyListError&) {
        }
    }
    return 0;
}
