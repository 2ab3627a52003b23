#include "android/RangeDownload.h"

#include "foundation/TolvaneError.h"

namespace tolvane {

struct RangeDownload::State {};

RangeDownload::RangeDownload(std::filesystem::path file, std::int64_t expectedSize, Progress progress)
    : file_(std::move(file)), expectedSize_(expectedSize), progress_(std::move(progress)),
      state_(std::make_unique<State>()) {}
RangeDownload::~RangeDownload() = default;
void RangeDownload::start(const std::string&) { throw TolvaneError("not yet"); }

}  // namespace tolvane
