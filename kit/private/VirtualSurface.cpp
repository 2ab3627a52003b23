/*
 * Maps a display's shared memory read-only and hands out the picture in front. map checks the
 * header and the bounds of the slots before it returns a surface, and copies the dimensions into
 * members. The front slot, the sequence and the screen's fields are read from the memory at each
 * ask, so they follow the device. Picture pointers lead into the mapping and end with the surface.
 */
#include "private/VirtualSurface.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "private/FramebufferLayout.h"

namespace tolvane::priv {

namespace fb = framebuffer;

VirtualSurface::VirtualSurface(const std::uint8_t* base, std::size_t size) : base_(base), size_(size) {}

VirtualSurface::~VirtualSurface() {
    ::munmap(const_cast<std::uint8_t*>(base_), size_);
}

// memcpy reads at any alignment, where a cast pointer would need an aligned offset.
std::uint32_t VirtualSurface::u32(std::size_t at) const {
    std::uint32_t value;
    std::memcpy(&value, base_ + at, sizeof value);
    return value;
}

std::uint64_t VirtualSurface::u64(std::size_t at) const {
    std::uint64_t value;
    std::memcpy(&value, base_ + at, sizeof value);
    return value;
}

std::shared_ptr<VirtualSurface> VirtualSurface::map(const SharedFd& memory) {
    struct stat status {};
    if (!memory.valid() || ::fstat(memory.get(), &status) != 0) return nullptr;
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size < fb::headerBytes) return nullptr;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, memory.get(), 0);
    if (mapped == MAP_FAILED) return nullptr;
    // The surface owns the mapping from here, so the null return below unmaps it through the
    // destructor. make_shared couldn't reach the private constructor.
    std::shared_ptr<VirtualSurface> surface(
        new VirtualSurface(static_cast<const std::uint8_t*>(mapped), size));
    const auto width = surface->u32(fb::widthAt), height = surface->u32(fb::heightAt);
    const auto bytesPerRow = surface->u32(fb::bytesPerRowAt);
    // The row check multiplies in 64 bits: a width of 0x40000000 times 4 would wrap to 0 in 32
    // bits, and no row would be too short.
    bool sound = surface->u32(fb::magicAt) == fb::magic && surface->u32(fb::versionAt) == fb::version &&
                 surface->u32(fb::headerSizeAt) == fb::headerBytes &&
                 surface->u32(fb::pixelFormatAt) == pixelFormatBGRA &&
                 surface->u32(fb::bytesPerElementAt) == 4 && surface->u32(fb::slotCountAt) == fb::slotCount &&
                 width > 0 && height > 0 && std::uint64_t(bytesPerRow) >= std::uint64_t(width) * 4;
    const auto picture = std::uint64_t(bytesPerRow) * height;
    for (std::uint32_t slot = 0; sound && slot < fb::slotCount; ++slot) {
        const auto offset = surface->u64(fb::slotOffsetsAt + 8 * slot);
        // offset <= size is tested first so that the subtraction can't wrap. With size 1000 and a
        // slot at 900, a picture of 100 bytes fits and one of 101 doesn't.
        sound = offset >= fb::headerBytes && offset <= size && picture <= size - offset;
    }
    if (!sound) return nullptr;
    surface->width_ = static_cast<int>(width);
    surface->height_ = static_cast<int>(height);
    surface->bytesPerRow_ = bytesPerRow;
    return surface;
}

const std::uint8_t* VirtualSurface::lockReadOnly() {
    // While the device publishes (an odd sequence) the front slot is
    // changing hands; that lasts two stores.
    for (int spins = 0; (seed() & 1) && spins < 1000; ++spins) std::this_thread::yield();
    // Acquire order keeps the reads of the offset and the pixels from moving ahead of this one.
    const auto front =
        __atomic_load_n(reinterpret_cast<const std::uint32_t*>(base_ + fb::frontSlotAt), __ATOMIC_ACQUIRE);
    // The remainder keeps the index inside the offset table whatever number the memory holds.
    return base_ + u64(fb::slotOffsetsAt + 8 * (front % fb::slotCount));
}

std::uint64_t VirtualSurface::seed() const {
    return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(base_ + fb::sequenceAt), __ATOMIC_ACQUIRE);
}

std::uint32_t VirtualSurface::screenID() const {
    return u32(fb::screenIDAt);
}

std::uint32_t VirtualSurface::contentTurns() const {
    return u32(fb::contentTurnsAt);
}

}  // namespace tolvane::priv
