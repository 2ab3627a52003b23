// tolvane-ocr: reads request frames on standard input and answers each with
// the recognised lines on standard output, one frame at a time, until its
// input ends. It takes no arguments: --help tells what it is for.
//
// Exit status 0: the input ended (a half-read frame gets no reply) or a reply
// could not be written. Exit status 2: a bad frame header, told on standard
// error. Exit status 64: an argument other than --help.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ocr/OCRFrame.h"
#include "ocr/TextRecognition.h"

using namespace tolvane;

namespace {

// The answer to one whole frame: its lines or the error text.
std::vector<std::uint8_t> answer(const OCRFrameHeader& header, const std::vector<std::uint8_t>& pixels,
                                 const std::vector<std::string>& languages) {
    if (pixels.size() != header.pixelBytes())
        return encodeReply(std::nullopt, "could not make an image of " + std::to_string(header.width) + "\u00D7" +
                                             std::to_string(header.height) + " pixels");
    const OCRPixels picture{pixels.data(), int(header.width), int(header.height), std::size_t(header.bytesPerRow)};
    try {
        return encodeReply(recognizeText(picture, languages), std::nullopt);
    } catch (const std::exception& error) {
        return encodeReply(std::nullopt, std::string(error.what()));
    }
}

}  // namespace

namespace {

// Ends at once: the recogniser's teardown has nothing to save and would
// only talk on standard error.
[[noreturn]] void end(int status) { std::_Exit(status); }

}  // namespace

constexpr const char* usage =
    "usage: tolvane-ocr\n"
    "Reads text-recognition requests (frames of pixels) on standard input and answers each with the lines it\n"
    "recognises on standard output, until its input ends. Tolvane starts it; it takes no arguments.\n";

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string first = argv[1];
        const bool help = argc == 2 && (first == "--help" || first == "-h");
        std::fputs(usage, help ? stdout : stderr);
        return help ? 0 : 64;
    }
    // A reader that went away makes the write fail, and this process ends
    // with status 0 rather than by the signal.
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        const auto headerBytes = readBytes(STDIN_FILENO, ocrFrameHeaderSize);
        if (!headerBytes) end(0);
        // The size checks come before anything is allocated for the frame.
        const auto header = parseFrameHeader(*headerBytes);
        if (!header) {
            std::fputs("tolvane-ocr: bad frame header\n", stderr);
            end(2);
        }
        const auto languageBytes = readBytes(STDIN_FILENO, std::size_t(header->languagesLength));
        if (!languageBytes) end(0);
        const auto pixels = readBytes(STDIN_FILENO, std::size_t(header->pixelBytes()));
        if (!pixels) end(0);
        const auto reply = answer(*header, *pixels, parseLanguages(*languageBytes));
        if (!writeBytes(STDOUT_FILENO, reply)) end(0);
    }
}
