// The helper's reading of request frames: a stream of frames read through a
// real descriptor as tolvane-ocr reads its standard input. Every header it
// accepts passes the size checks, and the languages it reads are non-empty
// pieces without commas.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/FuzzSupport.h"
#include "ocr/OCRFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const int fd = ::memfd_create("frames", 0);
    fuzz::check(fd >= 0 && writeBytes(fd, std::span(data, size)) && ::lseek(fd, 0, SEEK_SET) == 0, "memfd");
    for (;;) {
        const auto headerBytes = readBytes(fd, ocrFrameHeaderSize);
        if (!headerBytes) break;
        const auto header = parseFrameHeader(*headerBytes);
        if (!header) break;
        fuzz::check(header->width > 0 && header->height > 0 && header->bytesPerRow >= 4 * header->width,
                    "accepted sizes");
        fuzz::check(header->languagesLength <= std::int64_t(ocrMaxLanguagesLength) &&
                        header->pixelBytes() <= ocrMaxPixelBytes,
                    "accepted lengths");
        const auto languageBytes = readBytes(fd, std::size_t(header->languagesLength));
        if (!languageBytes) break;
        for (const auto& language : parseLanguages(*languageBytes))
            fuzz::check(!language.empty() && language.find(',') == std::string::npos, "language pieces");
        // A frame that claims more pixels than the input holds must end the
        // reading, not allocate beyond the cap.
        if (!readBytes(fd, std::size_t(header->pixelBytes()))) break;
    }
    ::close(fd);
    return 0;
}
