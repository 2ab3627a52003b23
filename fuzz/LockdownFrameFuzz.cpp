// The lockdown framing, fed a device's byte stream: the same answers and
// the same failure however the stream is cut, device errors turned into
// their kinds, and a lying length refused before anything is allocated.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"

namespace {

using namespace tolvane;

fuzz::ReadOutcome readLockdownAnswers(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    quellink::Quellink link(std::make_unique<fuzz::ChunkStream>(bytes, how), "fuzz");
    return fuzz::readEveryAnswer(link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::sameHoweverCut({data, size}, readLockdownAnswers,
                         "the same answers and failure however the stream is cut");
    return 0;
}
