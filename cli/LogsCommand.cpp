#include "LogsCommand.h"

#include "logging/Log.h"
#include "logging/LogFile.h"

namespace tolvane {

std::filesystem::path Logs::logFile() {
    return Log::defaultDirectory() / LogFile::fileName(0);
}

std::vector<std::string> Logs::lastLines(std::string_view text, int count) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::size_t keep = count < 1 ? 0 : static_cast<std::size_t>(count);
    if (pieces.size() > keep) pieces.erase(pieces.begin(), pieces.end() - static_cast<std::ptrdiff_t>(keep));
    return pieces;
}

std::vector<std::string> Logs::tailCommand(int count, bool follow, const std::filesystem::path& file) {
    std::vector<std::string> command{"/usr/bin/tail", "-n", std::to_string(count < 1 ? 0 : count)};
    if (follow) command.emplace_back("-F");
    command.push_back(file.string());
    return command;
}

}  // namespace tolvane
