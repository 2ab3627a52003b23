#include "cli/CLIChannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"

namespace tolvane {

namespace fs = std::filesystem;

std::string CLIChannel::requestName(const std::string& bundleID) { return bundleID + ".cli.request"; }

std::string CLIChannel::responseName(const std::string& bundleID) { return bundleID + ".cli.response"; }

fs::path CLIChannel::directory() {
    const char* chosen = std::getenv("TOLVANE_CLI_DIR");
    if (chosen && *chosen) return fs::path(chosen);
    return paths::applicationSupport() / "Tolvane" / "cli";
}

bool CLIChannel::isValidID(std::string_view candidate) {
    if (candidate.size() != 36) return false;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const unsigned char c = static_cast<unsigned char>(candidate[i]);
        if (hyphenPlace ? c != '-' : !std::isxdigit(c)) return false;
    }
    return true;
}

fs::path CLIChannel::requestURL(const std::string& id, const fs::path& folder) {
    return folder / (id + ".request.json");
}

fs::path CLIChannel::responseURL(const std::string& id, const fs::path& folder) {
    return folder / (id + ".response.json");
}

fs::path CLIChannel::waitingURL(const std::string& id, const fs::path& folder) { return folder / (id + ".waiting"); }

std::optional<std::string> CLIChannel::waitingMarkID(std::string_view name) {
    constexpr std::string_view suffix = ".waiting";
    if (name.size() != 36 + suffix.size() || !name.ends_with(suffix) || !isValidID(name.substr(0, 36)))
        return std::nullopt;
    return std::string(name.substr(0, 36));
}

bool CLIChannel::callerGaveUp(const std::string& id, const fs::path& folder) {
    const auto mark = waitingURL(id, folder);
    const int fd = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    int locked;
    do {
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    ::close(fd);
    return locked == 0;
}

namespace {

// A file system error whose text is a sentence for the person who meets it:
// "Couldn't create the exchange folder (/path): Permission denied." The
// standard library's own text ("filesystem error: …") is for programmers.
class FolderError : public fs::filesystem_error {
  public:
    // `said` is the sentence without its end; `why` adds the code's reason.
    FolderError(const std::string& said, const fs::path& path, std::error_code code, bool why)
        : fs::filesystem_error(said, path, code),
          sentence_(said + " (" + path.string() + ")" + (why ? ": " + code.message() : std::string()) + ".") {}
    const char* what() const noexcept override { return sentence_.c_str(); }

  private:
    std::string sentence_;
};

std::string capitalised(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

std::error_code errnoCode(int code) { return std::error_code(code, std::generic_category()); }

}  // namespace

void CLIChannel::prepare(const fs::path& folder, std::string_view name) {
    const std::string called(name);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw FolderError("Couldn't create " + called, folder, error, true);
    // The folder itself is looked at, never what a link there points to:
    // someone else may have planted one where the folder was to be.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        struct stat link{};
        if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw FolderError(capitalised(called) + " is a symbolic link", folder,
                              std::make_error_code(std::errc::operation_not_permitted), false);
        throw FolderError("Couldn't open " + called, folder, errnoCode(code), true);
    }
    struct stat st{};
    const bool read = ::fstat(fd, &st) == 0;
    const int readError = errno;
    if (!read || st.st_uid != ::geteuid()) {
        ::close(fd);
        if (!read) throw FolderError("Couldn't read " + called, folder, errnoCode(readError), true);
        throw FolderError(capitalised(called) + " belongs to another user", folder,
                          std::make_error_code(std::errc::operation_not_permitted), false);
    }
    // create_directories leaves the mode of a folder that already exists,
    // and the umask may have narrowed the new ones differently: set it.
    const bool narrowed = ::fchmod(fd, 0700) == 0;
    const int chmodError = errno;
    ::close(fd);
    if (!narrowed) throw FolderError("Couldn't make " + called + " private", folder, errnoCode(chmodError), true);
}

std::string CLIChannel::sentence(const fs::filesystem_error& error) {
    if (dynamic_cast<const FolderError*>(&error)) return error.what();
    const auto reason = error.code().message();
    if (error.path1().empty()) return capitalised(reason) + ".";
    return "Couldn't use " + error.path1().string() + ": " + reason + ".";
}

bool CLIChannel::isExchangeFileName(std::string_view name) {
    for (const std::string_view suffix : {".request.json", ".response.json"})
        if (name.size() == 36 + suffix.size() && name.ends_with(suffix) && isValidID(name.substr(0, 36)))
            return true;
    return name.size() == 1 + 36 + 4 && name.front() == '.' && name.ends_with(".tmp") && isValidID(name.substr(1, 36));
}

std::string CLIChannel::encode(const nlohmann::json& value) {
    JsonStyle style;
    style.sortedKeys = true;
    style.escapeSlashes = false;
    return writeJson(value, style);
}

namespace {

// Creates the file with its whole contents and mode 0600; false on any
// failure, with nothing left behind.
bool createPrivateFile(const fs::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool written = ::fchmod(fd, 0600) == 0;
    std::string_view rest(bytes);
    while (written && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) written = false;
    if (!written) ::unlink(file.c_str());
    return written;
}

}  // namespace

void CLIChannel::writeValue(const nlohmann::json& value, const fs::path& target) {
    const std::string bytes = encode(value);
    const fs::path temporary = target.parent_path() / ("." + Uuid::random().string() + ".tmp");
    if (!createPrivateFile(temporary, bytes))
        throw FolderError("Couldn't write the exchange file", temporary,
                          std::make_error_code(std::errc::permission_denied), true);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno != 0 ? errno : EIO;
        ::unlink(temporary.c_str());
        throw std::system_error(code, std::generic_category(), "rename " + temporary.string());
    }
}

std::optional<nlohmann::json> CLIChannel::readValue(const fs::path& file, std::optional<std::uint64_t> maxBytes) {
    // Only a plain file of this user's that nobody else can touch counts:
    // a link, another user's file or one open to others is not read.
    std::string refusal;
    const auto bytes = readOwnedFile(file, refusal, 077,
                                     maxBytes ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                    *maxBytes, std::numeric_limits<std::size_t>::max()))
                                              : std::numeric_limits<std::size_t>::max());
    if (!bytes) return std::nullopt;
    auto value = readJson(*bytes);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

template <class Record>
void CLIChannel::write(const Record& value, const fs::path& target) {
    writeValue(nlohmann::json(value), target);
}

template <class Record>
std::optional<Record> CLIChannel::read(const fs::path& file, std::optional<std::uint64_t> maxBytes) {
    auto value = readValue(file, maxBytes);
    if (!value) return std::nullopt;
    try {
        return value->template get<Record>();
    } catch (const std::exception&) {  // a field of the wrong shape
        return std::nullopt;
    }
}

template void CLIChannel::write<CLIRequest>(const CLIRequest&, const fs::path&);
template void CLIChannel::write<CLIResponse>(const CLIResponse&, const fs::path&);
template std::optional<CLIRequest> CLIChannel::read<CLIRequest>(const fs::path&, std::optional<std::uint64_t>);
template std::optional<CLIResponse> CLIChannel::read<CLIResponse>(const fs::path&, std::optional<std::uint64_t>);

}  // namespace tolvane
