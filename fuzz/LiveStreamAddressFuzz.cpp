// A live-stream request's path, read against a fixed token: whatever the
// bytes, reading never fails, and every address it finds is what the
// server's own link to that address reads back as.
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "livestream/LiveStreamServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    constexpr std::string_view token = "0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto address = LiveStreamServer::address(path, token);
    if (!address) return 0;
    using Kind = LiveStreamServer::Address::Kind;
    std::string link = "/" + std::string(token) + "/";
    if (address->kind != Kind::index) {
        fuzz::check(!address->udid.empty(), "a device address names a device");
        link += LiveStreamServer::pathComponent(address->udid) + "/";
        if (address->kind == Kind::playlist) link += "index.m3u8";
        if (address->kind == Kind::segment) link += address->file;
    }
    fuzz::check(LiveStreamServer::address(link, token) == address, "the server's own link reads back the same");
    fuzz::check(!LiveStreamServer::address(link, "another token").has_value(), "another token finds nothing");
    return 0;
}
