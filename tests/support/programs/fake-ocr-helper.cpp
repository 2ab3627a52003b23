// Plays a text-recognition helper that misbehaves, for the client's tests.
// It reads whole frames as the real helper does, then, by its argument:
//   lines     answers one line per frame, its text the frame's number
//   stubborn  as lines, but stays when its input ends, deaf to SIGTERM
//   held:F    as lines, but answers a frame only once a byte can be read
//             from the FIFO F (one byte per frame), so a test decides when
//   size      answers one line at (0.1, 0.5, 0.2, 0.01), its text the
//             frame's width and height ("393x852")
//   error     answers an error for every frame
//   both      answers lines and an error
//   neither   answers an empty object
//   garbage   answers five bytes that aren't JSON
//   empty     answers a reply of length 0
//   huge      sends the length 0xFFFFFFFF and then waits
//   exit:N    exits with status N without answering
//   signal    ends by SIGSEGV without answering
//   hang      waits for ever without answering, deaf to SIGTERM
//   deaf      as hang, but without reading anything
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ocr/OCRFrame.h"

using namespace tolvane;

namespace {

std::optional<OCRFrameHeader> readFrame() {
    const auto header = readBytes(STDIN_FILENO, ocrFrameHeaderSize);
    if (!header) return std::nullopt;
    const auto parsed = parseFrameHeader(*header);
    if (!parsed) std::exit(2);
    if (!readBytes(STDIN_FILENO, std::size_t(parsed->languagesLength) + std::size_t(parsed->pixelBytes())))
        return std::nullopt;
    return parsed;
}

void send(const std::string& json) {
    std::vector<std::uint8_t> bytes{std::uint8_t(json.size()), std::uint8_t(json.size() >> 8),
                                    std::uint8_t(json.size() >> 16), std::uint8_t(json.size() >> 24)};
    bytes.insert(bytes.end(), json.begin(), json.end());
    if (!writeBytes(STDOUT_FILENO, bytes)) std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "lines";
    if (mode == "deaf") {
        ::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
    }
    const bool held = mode.rfind("held:", 0) == 0;
    const int gate = held ? ::open(mode.c_str() + 5, O_RDONLY) : -1;
    if (held && gate < 0) return 3;
    int frame = 0;
    while (const auto header = readFrame()) {
        ++frame;
        if (held && !readBytes(gate, 1)) return 0;
        if (mode == "lines" || mode == "stubborn" || held) {
            send(R"({"lines":[{"text":"frame )" + std::to_string(frame) +
                 R"(","x":0.25,"y":0,"width":0.5,"height":1,"confidence":1}]})");
        } else if (mode == "size") {
            send(R"({"lines":[{"text":")" + std::to_string(header->width) + "x" + std::to_string(header->height) +
                 R"(","x":0.1,"y":0.5,"width":0.2,"height":0.01}]})");
        } else if (mode == "error") {
            send(R"({"error":"the model is out of order"})");
        } else if (mode == "both") {
            send(R"({"lines":[],"error":"half done"})");
        } else if (mode == "neither") {
            send("{}");
        } else if (mode == "garbage") {
            send("hello");
        } else if (mode == "empty") {
            send("");
        } else if (mode == "huge") {
            const std::uint8_t length[] = {0xFF, 0xFF, 0xFF, 0xFF};
            writeBytes(STDOUT_FILENO, length);
            for (;;) ::pause();
        } else if (mode.rfind("exit:", 0) == 0) {
            return std::atoi(mode.c_str() + 5);
        } else if (mode == "signal") {
            ::signal(SIGSEGV, SIG_DFL);
            ::raise(SIGSEGV);
        } else if (mode == "hang") {
            ::signal(SIGTERM, SIG_IGN);
            for (;;) ::pause();
        }
    }
    if (mode == "stubborn") {
        ::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
    }
    return 0;
}
