#include "platform/LoginItem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <system_error>

#include "foundation/Paths.h"
#include "foundation/StoredFile.h"
#include "foundation/TolvaneError.h"
#include "platform/InstallLayout.h"

namespace tolvane {

namespace {

std::filesystem::path runningProgram() { return InstallLayout::programPath().value_or("Tolvane"); }

// One argument of a desktop entry's Exec line, whatever the path holds.
std::string execArgument(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    // A literal percent sign is doubled in an Exec line.
    std::string escaped;
    for (char c : out) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

LoginItem::LoginItem()
    : LoginItem(paths::config() / "autostart" / "com.vantorel.tolvane.desktop", runningProgram()) {}

LoginItem::LoginItem(std::filesystem::path file, std::filesystem::path program)
    : file_(std::move(file)), program_(std::move(program)) {}

LoginItem::Status LoginItem::status(std::string* refusal) const {
    // A few lines; a link of the user's to an entry of the user's own is
    // how dotfile managers keep it.
    const auto stored = StoredFile::read(file_, StoredFile::recordLimit, {}, StoredFile::Links::followedToTheUsersOwn);
    if (stored.state == StoredFile::State::refused && refusal) *refusal = stored.sentence(file_);
    if (stored.state != StoredFile::State::read) return Status::notRegistered;
    std::istringstream lines(stored.bytes);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = lower(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return Status::notRegistered;
    }
    return Status::enabled;
}

void LoginItem::registerItem() {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) throw TolvaneError("Couldn't create " + file_.parent_path().string() + ": " + error.message());
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=Tolvane\nExec=" + execArgument(program_.string()) +
        "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    const std::filesystem::path temporary = file_.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw TolvaneError("Couldn't write " + file_.string() + ": " + std::strerror(errno));
    const char* data = entry.data();
    std::size_t left = entry.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, data, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw TolvaneError("Couldn't write " + file_.string() + ": " + std::strerror(code));
        }
        data += wrote;
        left -= std::size_t(wrote);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), file_.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw TolvaneError("Couldn't write " + file_.string() + ": " + std::strerror(code));
    }
}

void LoginItem::unregister() {
    std::error_code error;
    std::filesystem::remove(file_, error);
    if (error) throw TolvaneError("Couldn't remove " + file_.string() + ": " + error.message());
}

}  // namespace tolvane
