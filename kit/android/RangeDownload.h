#pragma once
// One SDK archive fetched over HTTP into a file that may already hold its
// beginning: only the rest is asked for (Range: bytes=<size>-), each chunk is
// written as it arrives and the bytes on disk are reported as they grow.
// The file is never deleted or checked here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class RangeDownload {
public:
    using Progress = std::function<void(std::int64_t bytesOnDisk)>;

    RangeDownload(std::filesystem::path file, std::int64_t expectedSize, Progress progress);
    ~RangeDownload();
    RangeDownload(const RangeDownload&) = delete;
    RangeDownload& operator=(const RangeDownload&) = delete;

    // Blocks until the whole archive is on disk. Throws TolvaneError for an
    // answer other than 200 or 206, a transport failure, a short end or more
    // bytes than expectedSize (the file then ends at that size), the
    // file system's error when the file can't be written, and
    // CancellationError when the calling task is cancelled. One call per
    // object.
    void start(const std::string& url);

    const std::filesystem::path& file() const { return file_; }
    std::int64_t expectedSize() const { return expectedSize_; }

private:
    struct State;
    std::filesystem::path file_;
    std::int64_t expectedSize_;
    Progress progress_;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
