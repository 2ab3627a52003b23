// AFC packets from both sides. With an even first byte the rest is a
// device's answers to a client running a fixed round of requests (file
// information, a listing, device information, a file opened, read whole,
// read in part, sought and closed): the same results and failures however
// the stream is cut, and no length taken on the device's word before it is
// capped. With an odd first byte the rest is a host's packets to the
// virtual iPhone's AFC server over a folder of its own: whatever they ask,
// nothing appears beside that folder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "appledevice/AfcService.h"
#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/AfcFileDescriptor.h"
#include "protocols/quellink/QuellinkError.h"

namespace {

using namespace tolvane;
using namespace tolvane::quellink;

quellink::Awaitable<void> afcRequestRound(afc::AfcClient& client, std::vector<std::string>& results) {
    const auto step = [&](auto operation) { return fuzz::recordStep(results, std::move(operation)); };
    co_await step([&]() -> quellink::Awaitable<std::string> {
        const auto info = co_await client.getFileInfo("/a");
        co_return std::to_string(info.stSize) + info.stIfmt + info.stLinkTarget.value_or("");
    });
    co_await step([&]() -> quellink::Awaitable<std::string> {
        std::string joined;
        for (const auto& name : co_await client.listDir("/")) joined += name + "/";
        co_return joined;
    });
    co_await step([&]() -> quellink::Awaitable<std::string> {
        const auto info = co_await client.getDeviceInfo();
        co_return info.model + std::to_string(info.freeBytes);
    });
    co_await step([&]() -> quellink::Awaitable<std::string> {
        auto file = co_await client.open("/f", afc::openForReading);
        std::string seen;
        std::exception_ptr failure;
        try {
            seen += std::to_string((co_await file.read()).size()) + ",";
            seen += std::to_string((co_await file.readN(3)).size()) + ",";
            seen += std::to_string(co_await file.seek(afc::SeekFrom{afc::SeekFrom::Whence::end, -1})) + ",";
            std::vector<std::uint8_t> buffer(5);
            ReadWrite& stream = file;
            seen += std::to_string(co_await stream.read(buffer));
        } catch (...) {
            failure = std::current_exception();
        }
        co_await std::move(file).close();
        if (failure) std::rethrow_exception(failure);
        co_return seen;
    });
    co_await step([&]() -> quellink::Awaitable<std::string> {
        co_await client.mkDir("/d");
        co_return std::string("made");
    });
}

std::vector<std::string> clientResults(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    afc::AfcClient client(Quellink(std::make_unique<fuzz::ChunkStream>(bytes, how), "fuzz"));
    std::vector<std::string> results;
    fuzz::runToEnd(afcRequestRound(client, results));
    return results;
}

void serveHostPackets(std::span<const std::uint8_t> bytes) {
    const auto scratch = fuzz::scratchFile("root").parent_path();
    const auto root = scratch / "root";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "inside");
    {
        appledevice::AfcServer server(root);
        std::size_t at = 0;
        server.serve(
            [&](std::span<std::uint8_t> buffer) {
                if (bytes.size() - at < buffer.size()) return false;
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), buffer.size(), buffer.begin());
                at += buffer.size();
                return true;
            },
            [](std::span<const std::uint8_t>) {});
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        fuzz::check(entry.path() == root, "the server writes nothing beside its folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A handle whose close fails says so on standard output, as the library
    // must; most inputs end the stream before the close, and a line each
    // would bury libFuzzer's own report (on standard error).
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzz::sameHoweverCut(rest, clientResults, "the same results however the device's stream is cut");
    else
        serveHostPackets(rest);
    return 0;
}
