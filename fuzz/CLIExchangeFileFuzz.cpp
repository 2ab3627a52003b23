// Request and response files of the command-line exchange, read as either
// side reads them: whatever the bytes, reading gives a record or nothing,
// and a record read writes out as a file that reads back the same.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "fuzz/FuzzSupport.h"

namespace {

const std::filesystem::path& exchangeFile() {
    static const auto file = tolvane::fuzz::scratchFile("E621E1F8-C36C-495A-93FC-0C247A3E6E5F.request.json");
    return file;
}

void put(const std::uint8_t* data, std::size_t size) { tolvane::fuzz::putFile(exchangeFile(), data, size); }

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
