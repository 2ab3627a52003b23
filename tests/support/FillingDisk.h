#pragma once
// What a recording on a disk that fills needs: the disk, put in place of the
// recorders' own file operations, and pictures that fill it quickly.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "media/RGBAImage.h"
#include "media/ScreenRecorder.h"

namespace tolvane::testing {

// A busy picture: a gradient under fine noise that differs from seed to
// seed, so that every picture costs the encoder all the bits it may spend.
inline std::shared_ptr<const RGBAImage> busyPicture(int width, int height, std::uint32_t seed) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * height);
    std::uint32_t state = seed * 2654435761u + 1;
    std::uint8_t* p = picture->pixels.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 27);  // 0…31
            p[0] = static_cast<std::uint8_t>((x * 200 / width) + noise);
            p[1] = static_cast<std::uint8_t>((y * 200 / height) + noise);
            p[2] = static_cast<std::uint8_t>(100 + noise);
            p[3] = 255;
        }
    return picture;
}

// A disk that fills: every movie file the recorders write takes bytes from
// one store of room, a write that finds too little writes what fits and the
// next one fails with ENOSPC, as a full file system answers.
class FillingDisk {
  public:
    explicit FillingDisk(long room) : room_(room) {
        ScreenRecorder::useFileOperations(
            {[this](int fd, const void* bytes, std::size_t size) -> long {
                 const long fits = std::min<long>(static_cast<long>(size), room_.load());
                 if (fits <= 0) {
                     errno = ENOSPC;
                     return -1;
                 }
                 const long wrote = static_cast<long>(::write(fd, bytes, static_cast<std::size_t>(fits)));
                 if (wrote > 0) room_ -= wrote;
                 return wrote;
             },
             [this](const std::filesystem::path&) {
                 return std::optional<std::uint64_t>(std::max(0L, room_.load()));
             }});
    }
    ~FillingDisk() { ScreenRecorder::useFileOperations({}); }
    FillingDisk(const FillingDisk&) = delete;
    FillingDisk& operator=(const FillingDisk&) = delete;

    void makeRoom(long room) { room_ = room; }

  private:
    std::atomic<long> room_;
};

}  // namespace tolvane::testing
