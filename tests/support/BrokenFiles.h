#pragma once
// What may stand where a program keeps a file of its own, planted for a
// test of its reader: a FIFO (an open that waits for a writer), a link to
// /dev/zero (bytes without end), 50 MiB (a sparse file: no disk taken), a
// folder, and a file this user may not read. A reader that holds takes
// none of them, at once and with bounded memory.
//
//   for (const auto& broken : brokenFiles()) {
//       SCOPED_TRACE(broken.what);
//       broken.plant(file);
//       const DeniedAsRoot denied;   // so that root too meets the unreadable one
//       ... read file ...
//   }
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {

struct BrokenFile {
    std::string what;
    // Puts it at `file`, whatever stood there before; the folder exists.
    std::function<void(const std::filesystem::path& file)> plant;
    // Whether it is a file the system refuses to this user (then the
    // reader has nothing to judge it by and may not move it).
    bool unreadable = false;
};

const std::vector<BrokenFile>& brokenFiles();

// While it lives, this thread's opens are checked against the files'
// modes even when the tests run as root: root's override of those checks
// is set aside for this thread alone, and given back at the end.
class DeniedAsRoot {
  public:
    DeniedAsRoot();
    ~DeniedAsRoot();
    DeniedAsRoot(const DeniedAsRoot&) = delete;
    DeniedAsRoot& operator=(const DeniedAsRoot&) = delete;

  private:
    bool dropped_ = false;
};

}  // namespace tolvane::testing
