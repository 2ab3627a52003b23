// A folder laid out as /proc, as the process list reads it: a process's
// status, stat, cmdline and environ, the kernel's stat and the TCP tables.
// Such files come from the kernel, or from another user's process (its
// arguments and environment are its own bytes). The input is cut at each
// "\x1e" into those files, in that order. A process read is the one asked
// for; each listener read is a listening socket of the tables, with an
// address that parses back as one; a holder of a listener is a process of
// the folder. The process holds socket inode 12345.
#include <arpa/inet.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/ProcessList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    static const auto root = [] {
        const auto folder = fuzz::scratchFile("proc");
        std::filesystem::create_directories(folder / "4242");
        std::filesystem::create_directories(folder / "net");
        // The process holds socket 12345, which a table may list.
        std::filesystem::create_directories(folder / "4242/fd");
        std::filesystem::create_symlink("socket:[12345]", folder / "4242/fd/3");
        return folder;
    }();
    const std::array<std::filesystem::path, 7> files{root / "4242/status", root / "4242/stat",
                                                     root / "4242/cmdline", root / "4242/environ",
                                                     root / "stat",         root / "net/tcp",
                                                     root / "net/tcp6"};
    const auto text = fuzz::text(data, size);
    std::size_t from = 0;
    for (const auto& file : files) {
        const auto cut = std::min(text.find('\x1e', from), text.size());
        const auto piece = from < text.size() ? text.substr(from, cut - from) : std::string_view();
        fuzz::putFile(file, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        from = cut < text.size() ? cut + 1 : text.size();
    }

    for (const auto& list : {ProcessList(root), ProcessList(root, ProcessList::Scope{"MARK", "1"})}) {
        if (const auto process = list.process(4242)) fuzz::check(process->pid == 4242, "a process is the one asked for");
        if (const auto all = list.all())
            for (const auto& process : *all) fuzz::check(process.pid == 4242, "only the folder's process is listed");
        (void)list.arguments(4242);
        (void)list.environment(4242);
        (void)list.start(4242);
        (void)list.startTime(4242);
        if (const auto sockets = list.listeningSockets())
            for (const auto& socket : *sockets) {
                unsigned char address[16];
                const int family = socket.address.find(':') == std::string::npos ? AF_INET : AF_INET6;
                fuzz::check(::inet_pton(family, socket.address.c_str(), address) == 1,
                            "a listener's address reads back as one");
            }
        if (const auto listeners = list.listenersOn(5554)) (void)list.holdsEvery(4242, *listeners);
        if (const auto holder = list.holderOfListener(5554))
            fuzz::check(*holder == 4242, "a listener's holder is a process of the folder");
    }
    return 0;
}
