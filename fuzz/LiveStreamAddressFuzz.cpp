// A live-stream request's path, read against a fixed token: whatever the
// bytes, reading never fails; what it finds lies under the token, another
// token finds nothing there, and the server's own link to what it found
// reads back the same.
#include <string>
#include <string_view>

#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"
#include "livestream/LiveStreamServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using Kind = LiveStreamServer::Address::Kind;
    constexpr std::string_view token = "0123456789abcdef0123456789abcdef0123456789abcdef";
    const auto path = fuzz::text(data, size);
    const auto address = LiveStreamServer::address(path, token);
    if (address.kind == Kind::notFound) return 0;
    fuzz::check(LiveStreamServer::address(path, "another token").kind == Kind::notFound,
                "another token finds nothing");
    const std::string root = "/" + std::string(token) + "/";
    if (address.kind == Kind::redirect) {
        fuzz::check(address.location.starts_with(root), "a redirect stays under the token");
        const auto target = LiveStreamServer::address(address.location, token);
        fuzz::check(target.kind == Kind::index || target.kind == Kind::player, "a redirect leads to a page");
        return 0;
    }
    if (address.kind == Kind::media)
        fuzz::check(address.file.ends_with(".m4s") || address.file.ends_with(".mp4"),
                    "media is .m4s or .mp4");
    // Ids and names that aren't UTF-8 stay escaped, so only UTF-8 ones read back.
    if (!text::isValidUTF8(address.udid) || !text::isValidUTF8(address.file)) return 0;
    std::string link = root;
    if (address.kind != Kind::index && address.kind != Kind::devices)
        link += LiveStreamServer::pathComponent(address.udid) + "/";
    if (address.kind == Kind::devices) link += "devices.json";
    if (address.kind == Kind::playlist) link += "index.m3u8";
    if (address.kind == Kind::media) link += LiveStreamServer::pathComponent(address.file);
    fuzz::check(LiveStreamServer::address(link, token) == address,
                "the server's own link reads back the same");
    return 0;
}
