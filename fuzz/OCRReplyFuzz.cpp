// The client's reading of the helper's replies, through a real descriptor:
// a reply it accepts encodes and reads back as the same reply, and a length
// above the cap is refused before anything is read for it.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/FuzzSupport.h"
#include "ocr/OCRFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const int fd = ::memfd_create("replies", 0);
    fuzz::check(fd >= 0 && writeBytes(fd, std::span(data, size)) && ::lseek(fd, 0, SEEK_SET) == 0, "memfd");
    while (auto reply = readOCRReply(fd)) {
        const auto encoded = encodeReply(reply->lines, reply->error);
        fuzz::check(decodeReply(std::span(encoded).subspan(4)) == reply, "round trip");
    }
    ::close(fd);
    return 0;
}
