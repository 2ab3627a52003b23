/*
 * Plants each obstacle through a table of named lambdas and lowers this thread's file-access
 * capabilities for DeniedAsRoot. Each lambda clears the path first, so they can be planted at one
 * path in turn. The guard's constructor takes the bits out of the effective set and records
 * whether that worked; its destructor raises them again only in that case.
 */
#include "BrokenFiles.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "TestSupport.h"

namespace tolvane::testing {

namespace fs = std::filesystem;

namespace {

void clear(const fs::path& file) { fs::remove_all(file); }

// The capability sets of this thread: the raw call acts on the calling
// thread only, where the C library's would act on every thread.
bool capabilities(__user_cap_data_struct (&data)[2], bool set) {
    // Version 3 spreads 64 capability bits over two structs, hence the array of two; pid 0 names
    // the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// Either bit alone lets root read a file of mode 000, so both have to go.
constexpr unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

const std::vector<BrokenFile>& brokenFiles() {
    static const std::vector<BrokenFile> all = {
        {"a FIFO",
         [](const fs::path& file) {
             clear(file);
             if (::mkfifo(file.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
         }},
        {"a link to /dev/zero",
         [](const fs::path& file) {
             clear(file);
             fs::create_symlink("/dev/zero", file);
         }},
        {"50 MiB",
         [](const fs::path& file) {
             clear(file);
             writeFile(file, "{");
             // 50u << 20 is 52,428,800 bytes; all past the brace is a hole that reads as zeros.
             fs::resize_file(file, 50u << 20);
         }},
        {"a folder",
         [](const fs::path& file) {
             clear(file);
             fs::create_directories(file / "inside");
         }},
        {"a file this user may not read",
         [](const fs::path& file) {
             clear(file);
             writeFile(file, R"({"kept": true})");
             fs::permissions(file, fs::perms::none);
         },
         true},
    };
    return all;
}

DeniedAsRoot::DeniedAsRoot() {
    __user_cap_data_struct data[2]{};
    if (!capabilities(data, false) || (data[0].effective & overrides) == 0) return;
    // The permitted set keeps the bits, which is what lets the destructor raise them again.
    data[0].effective &= ~overrides;
    dropped_ = capabilities(data, true);
}

DeniedAsRoot::~DeniedAsRoot() {
    if (!dropped_) return;
    __user_cap_data_struct data[2]{};
    if (!capabilities(data, false)) return;
    data[0].effective |= overrides & data[0].permitted;
    capabilities(data, true);
}

}  // namespace tolvane::testing
