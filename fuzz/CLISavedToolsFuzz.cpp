// The tool list the app's MCP server leaves on disk, as tolvane-cli reads
// it while the app isn't running: whatever the bytes, a list or nothing,
// and every tool read has a name and a schema that is JSON text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/AppStateQueries.h"
#include "foundation/Json.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The folder lives in a plain buffer, so removing it at exit needs no
// object that may already be destroyed by then.
char toolsFolder[] = "/tmp/fuzz-cli-tools-XXXXXX";

const std::filesystem::path& toolsFile() {
    static const std::filesystem::path file = [] {
        if (!::mkdtemp(toolsFolder)) std::abort();
        std::atexit([] { std::filesystem::remove_all(toolsFolder); });
        return std::filesystem::path(toolsFolder) / "mcp-tools.json";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const int fd = ::open(toolsFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) std::abort();
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (auto tools = readSavedToolList(toolsFile())) {
        for (const auto& tool : *tools) {
            const auto schema = readJson(tool.inputSchema);
            fuzz::check(!schema.is_discarded(), "a tool's schema is JSON text");
        }
    }
    return 0;
}
