#pragma once
// The shared memory of a virtual simulator display: a 4096-byte header, then
// `slotCount` whole pictures. The device draws into the slot that is not in
// front, then publishes it: sequence becomes odd, front slot and drawn-at
// change, sequence becomes even again. A reader takes the front slot and,
// when it has copied it, checks that the sequence did not move far enough
// for that slot to be drawn over meanwhile.
// All fields little-endian at fixed offsets.
#include <cstddef>
#include <cstdint>

namespace tolvane::priv::framebuffer {

inline constexpr std::uint32_t magic = 0x42465654;  // "TVFB"
inline constexpr std::uint32_t version = 1;
inline constexpr std::size_t headerBytes = 4096;
inline constexpr std::uint32_t slotCount = 2;

// Byte offsets in the header.
inline constexpr std::size_t magicAt = 0;            // u32
inline constexpr std::size_t versionAt = 4;          // u32
inline constexpr std::size_t headerSizeAt = 8;       // u32, headerBytes
inline constexpr std::size_t pixelFormatAt = 12;     // u32, 'BGRA'
inline constexpr std::size_t widthAt = 16;           // u32 pixels
inline constexpr std::size_t heightAt = 20;          // u32 pixels
inline constexpr std::size_t bytesPerRowAt = 24;     // u32, a multiple of 64
inline constexpr std::size_t bytesPerElementAt = 28; // u32, 4
inline constexpr std::size_t slotCountAt = 32;       // u32
inline constexpr std::size_t screenIDAt = 36;        // u32
inline constexpr std::size_t sequenceAt = 40;        // u64, atomic; odd while publishing
inline constexpr std::size_t frontSlotAt = 48;       // u32, atomic
inline constexpr std::size_t contentTurnsAt = 52;    // u32 quarter turns of the drawn content
inline constexpr std::size_t drawnAtAt = 56;         // u64 CLOCK_MONOTONIC ns of the front picture
inline constexpr std::size_t slotOffsetsAt = 64;     // slotCount x u64 byte offsets from the start

inline constexpr std::size_t rowAlignment = 64;

}  // namespace tolvane::priv::framebuffer
