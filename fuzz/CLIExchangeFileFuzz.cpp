// Request and response files of the command-line exchange, read as either
// side reads them: whatever the bytes, reading gives a record or nothing,
// and a record read writes out as a file that reads back the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The folder lives in a plain buffer, so removing it at exit needs no
// object that may already be destroyed by then.
char exchangeFolder[] = "/tmp/fuzz-cli-XXXXXX";

const std::filesystem::path& exchangeFile() {
    static const std::filesystem::path file = [] {
        if (!::mkdtemp(exchangeFolder)) std::abort();
        std::atexit([] { std::filesystem::remove_all(exchangeFolder); });
        return std::filesystem::path(exchangeFolder) / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.request.json";
    }();
    return file;
}

void put(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(exchangeFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) std::abort();
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

template <class Record>
void readsBack(const Record& record, const char* what) {
    using namespace tolvane;
    const std::string text = CLIChannel::encode(nlohmann::json(record));
    fuzz::check(text.find('\n') == std::string::npos, "files are one line");
    const auto again = nlohmann::json::parse(text).get<Record>();
    fuzz::check(CLIChannel::encode(nlohmann::json(again)) == text, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    put(data, size);
    if (auto request = CLIChannel::read<CLIRequest>(exchangeFile())) {
        readsBack(*request, "a request reads back as written");
        fuzz::check(nlohmann::json::parse(CLIChannel::encode(nlohmann::json(*request))).get<CLIRequest>() == *request,
                    "a request reads back the same");
    }
    if (auto response = CLIChannel::read<CLIResponse>(exchangeFile())) {
        // Recorded calls' dates pass through a clock's ticks, so only the
        // written form is held to stay the same.
        readsBack(*response, "a response reads back as written");
    }
    return 0;
}
