#include "FramebufferMemory.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "private/FramebufferLayout.h"

namespace tolvane::simdevice {

namespace fb = priv::framebuffer;

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

template <class T>
void put(std::uint8_t* base, std::size_t at, T value) {
    std::memcpy(base + at, &value, sizeof value);  // the header is little-endian, like this machine
}

template <class T>
std::atomic_ref<T> field(std::uint8_t* base, std::size_t at) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(base + at));
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

FramebufferMemory::FramebufferMemory(int width, int height, std::uint32_t screenID)
    : width_(width), height_(height) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    bytesPerRow_ = (row + fb::rowAlignment - 1) / fb::rowAlignment * fb::rowAlignment;
    const std::size_t slotBytes = bytesPerRow_ * static_cast<std::size_t>(height);
    size_ = fb::headerBytes + fb::slotCount * slotBytes;
    fd_ = priv::SharedFd(memfd_create("tolvane-framebuffer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd_.valid()) fail("memfd_create");
    if (ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0) fail("ftruncate");
    if (fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK) != 0) fail("F_ADD_SEALS");
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (mapped == MAP_FAILED) fail("mmap");
    base_ = static_cast<std::uint8_t*>(mapped);
    put<std::uint32_t>(base_, fb::magicAt, fb::magic);
    put<std::uint32_t>(base_, fb::versionAt, fb::version);
    put<std::uint32_t>(base_, fb::headerSizeAt, static_cast<std::uint32_t>(fb::headerBytes));
    put<std::uint32_t>(base_, fb::pixelFormatAt, 0x42475241);  // 'BGRA'
    put<std::uint32_t>(base_, fb::widthAt, static_cast<std::uint32_t>(width));
    put<std::uint32_t>(base_, fb::heightAt, static_cast<std::uint32_t>(height));
    put<std::uint32_t>(base_, fb::bytesPerRowAt, static_cast<std::uint32_t>(bytesPerRow_));
    put<std::uint32_t>(base_, fb::bytesPerElementAt, 4);
    put<std::uint32_t>(base_, fb::slotCountAt, fb::slotCount);
    put<std::uint32_t>(base_, fb::screenIDAt, screenID);
    for (std::uint32_t i = 0; i < fb::slotCount; ++i)
        put<std::uint64_t>(base_, fb::slotOffsetsAt + 8 * i, fb::headerBytes + i * slotBytes);
    // Fresh memory is zero: black, transparent pixels, sequence 0, slot 0 in front.
}

FramebufferMemory::~FramebufferMemory() {
    if (base_) munmap(base_, size_);
}

std::uint32_t FramebufferMemory::frontIndex() const {
    return field<std::uint32_t>(base_, fb::frontSlotAt).load(std::memory_order_acquire);
}

std::uint8_t* FramebufferMemory::slot(std::uint32_t index) const {
    std::uint64_t offset;
    std::memcpy(&offset, base_ + fb::slotOffsetsAt + 8 * index, sizeof offset);
    return base_ + offset;
}

std::uint8_t* FramebufferMemory::backSlot() { return slot(1 - frontIndex()); }
const std::uint8_t* FramebufferMemory::frontSlot() const { return slot(frontIndex()); }

std::uint64_t FramebufferMemory::sequence() const {
    return field<std::uint64_t>(base_, fb::sequenceAt).load(std::memory_order_acquire);
}

void FramebufferMemory::publish(std::uint32_t contentTurns) {
    auto sequence = field<std::uint64_t>(base_, fb::sequenceAt);
    sequence.fetch_add(1, std::memory_order_acq_rel);
    field<std::uint32_t>(base_, fb::frontSlotAt).store(1 - frontIndex(), std::memory_order_release);
    field<std::uint32_t>(base_, fb::contentTurnsAt).store(contentTurns, std::memory_order_release);
    field<std::uint64_t>(base_, fb::drawnAtAt).store(monotonicNanoseconds(), std::memory_order_release);
    sequence.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace tolvane::simdevice
