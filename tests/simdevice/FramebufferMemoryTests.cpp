/*
 * Checks the shared framebuffer from a reader's side. Each test creates a FramebufferMemory as the
 * writer and works on its descriptor, in two of them through a second, read-only mapping whose raw
 * fields are compared at the layout's offsets. That mapping is shared, so what publish writes
 * shows in the reader without mapping again. A value needed from before a publish must therefore
 * be read before it.
 */
#include "simdevice/FramebufferMemory.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "private/FramebufferLayout.h"

namespace tolvane::simdevice {
namespace {

namespace fb = priv::framebuffer;

// A reader's view: the memory mapped again through the descriptor, as
// another process maps it.
class MappedFramebuffer {
public:
    explicit MappedFramebuffer(int fd) {
        struct stat st {};
        fstat(fd, &st);
        size_ = static_cast<std::size_t>(st.st_size);
        base_ = static_cast<const std::uint8_t*>(mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0));
    }
    ~MappedFramebuffer() { munmap(const_cast<std::uint8_t*>(base_), size_); }
    template <class T>
    T at(std::size_t offset) const {
        T value;
        // Copied byte by byte, so the offset need not be aligned for T.
        std::memcpy(&value, base_ + offset, sizeof value);
        return value;
    }
    const std::uint8_t* front() const {
        // The front slot's index picks one of the 8-byte offsets, which count from the start of
        // the mapping. With 1179 × 2556 pixels, index 1 gives 4096 + 4736 × 2556 = 12109312. Both
        // fields are read at each call, so the result moves after a publish.
        return base_ + at<std::uint64_t>(fb::slotOffsetsAt + 8 * at<std::uint32_t>(fb::frontSlotAt));
    }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* base_;
    std::size_t size_;
};

TEST(FramebufferMemory, TheHeaderDescribesTheMemory) {
    FramebufferMemory memory(1179, 2556, 7);
    MappedFramebuffer reader(memory.fd().get());
    // 1179 × 4 = 4716 bytes a row, rounded up to a multiple of 64: 4736.
    const std::pair<std::size_t, std::uint32_t> fields[] = {
        {fb::magicAt, 0x42465654u}, {fb::versionAt, 1},        {fb::headerSizeAt, 4096},
        {fb::pixelFormatAt, 0x42475241u}, {fb::widthAt, 1179}, {fb::heightAt, 2556},
        {fb::bytesPerRowAt, 4736},  {fb::bytesPerElementAt, 4}, {fb::slotCountAt, 2},
        {fb::screenIDAt, 7},        {fb::frontSlotAt, 0},
    };
    for (const auto& [offset, value] : fields) EXPECT_EQ(reader.at<std::uint32_t>(offset), value) << offset;
    EXPECT_EQ(reader.at<std::uint64_t>(fb::sequenceAt), 0u);
    EXPECT_EQ(reader.at<std::uint64_t>(fb::slotOffsetsAt), 4096u);
    EXPECT_EQ(reader.at<std::uint64_t>(fb::slotOffsetsAt + 8), 4096u + 4736u * 2556u);
    EXPECT_EQ(reader.size(), 4096u + 2u * 4736u * 2556u);
}

TEST(FramebufferMemory, TheMemoryCannotShrinkUnderAReader) {
    FramebufferMemory memory(64, 64, 1);
    // 64 × 64 pixels take 4096 + 2 × 256 × 64 = 36864 bytes, so 4096 is a real shrink. Were it
    // allowed, a reader touching its mapping past the new end would be killed by SIGBUS.
    EXPECT_NE(ftruncate(memory.fd().get(), 4096), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(fcntl(memory.fd().get(), F_GET_SEALS) & F_SEAL_SHRINK);
}

TEST(FramebufferMemory, PublishingPutsTheBackSlotInFront) {
    FramebufferMemory memory(100, 50, 1);
    MappedFramebuffer reader(memory.fd().get());
    std::uint64_t drawnBefore = 0;
    for (int picture = 1; picture <= 3; ++picture) {
        SCOPED_TRACE(picture);
        std::uint8_t* back = memory.backSlot();
        ASSERT_NE(back, reader.front());
        // 100 × 4 = 400 bytes a row round up to 448, so the fill covers 22400 bytes, padding
        // included. The checks below look at its first and last byte.
        std::memset(back, picture, memory.bytesPerRow() * 50);
        const auto frontBefore = reader.at<std::uint32_t>(fb::frontSlotAt);
        memory.publish(static_cast<std::uint32_t>(picture % 4));
        // Each publish adds two: 2, 4, 6.
        EXPECT_EQ(reader.at<std::uint64_t>(fb::sequenceAt), 2u * picture);  // even: nothing being published
        EXPECT_EQ(reader.at<std::uint32_t>(fb::frontSlotAt), 1 - frontBefore);
        EXPECT_EQ(reader.at<std::uint32_t>(fb::contentTurnsAt), static_cast<std::uint32_t>(picture % 4));
        EXPECT_EQ(reader.front()[0], picture);
        EXPECT_EQ(reader.front()[memory.bytesPerRow() * 50 - 1], picture);
        const auto drawnAt = reader.at<std::uint64_t>(fb::drawnAtAt);
        EXPECT_GT(drawnAt, drawnBefore);
        drawnBefore = drawnAt;
    }
}

}  // namespace
}  // namespace tolvane::simdevice
