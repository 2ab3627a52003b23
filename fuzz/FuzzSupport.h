#pragma once
// What the fuzz targets share: the entry point's signature, a check that
// stops the run like a crash, and the ways a stream reader is handed the
// same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tolvane::fuzz {

// A property the input broke: told on stderr, then an abort, which
// libFuzzer reports and keeps as a crash.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Readers fed as bytes arrive must not care how they were cut: whole, in
// two halves, or a byte at a time.
enum class Delivery { whole, halves, bytewise };
inline constexpr Delivery deliveries[] = {Delivery::whole, Delivery::halves, Delivery::bytewise};

// Calls `piece` with consecutive pieces of `bytes` that make all of it.
template <class Piece>
void deliver(std::span<const std::uint8_t> bytes, Delivery how, Piece&& piece) {
    switch (how) {
        case Delivery::whole:
            piece(bytes);
            break;
        case Delivery::halves:
            piece(bytes.first(bytes.size() / 2));
            piece(bytes.subspan(bytes.size() / 2));
            break;
        case Delivery::bytewise:
            for (std::size_t i = 0; i < bytes.size(); ++i) piece(bytes.subspan(i, 1));
            break;
    }
}

// What `read` makes of the whole bytes, checked to be what it makes of them
// delivered in every other way.
template <class Read>
auto sameHoweverCut(std::span<const std::uint8_t> bytes, Read read, const char* what) {
    auto whole = read(bytes, Delivery::whole);
    for (const auto how : deliveries)
        if (how != Delivery::whole) check(read(bytes, how) == whole, what);
    return whole;
}

// For readers that pull from a stream until it ends or goes wrong: what
// `read` gives for the whole bytes, checked to begin with what it gives for
// their first half (a stream cut short loses only what comes after the cut).
template <class Read>
auto keepsItsFirstPart(std::span<const std::uint8_t> bytes, Read read, const char* what) {
    const auto whole = read(bytes);
    const auto firstHalf = read(bytes.first(bytes.size() / 2));
    check(firstHalf.size() <= whole.size() && std::equal(firstHalf.begin(), firstHalf.end(), whole.begin()), what);
    return whole;
}

// For readers of files: `name` in a folder of this run's own, made on first
// use and removed at exit. The folder's name lives in a plain buffer, so
// removing it at exit needs no object that may already be destroyed.
inline std::filesystem::path scratchFile(const std::string& name) {
    static char folder[] = "/tmp/fuzz-XXXXXX";
    static const bool made = [] {
        if (!::mkdtemp(folder)) std::abort();
        std::atexit([] { std::filesystem::remove_all(folder); });
        return true;
    }();
    (void)made;
    return std::filesystem::path(folder) / name;
}

// Replaces the file's content with the bytes, whole.
inline void putFile(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) std::abort();
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace tolvane::fuzz
