#pragma once
// The Protocol Buffers field codec of the screen-stream negotiation blobs:
// an encoder that appends varint and length-delimited fields to a buffer,
// and a decoder that walks the fields of borrowed bytes. There are no
// message descriptors; callers know their field numbers.
//
//   protobuf::Encoder out;
//   out.uintField(1, 300);          // 08 ac 02
//   out.bytesField(9, {});          // 4a 00
//   protobuf::Decoder in(out.bytes());
//   while (auto field = in.nextField()) ...
//
// The decoder never allocates: a length-delimited value is a view into the
// decoded bytes, and a length is checked against the bytes left first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::quellink::displaystream::protobuf {

class Encoder {
public:
    // Key with wire type 0, then the value as a varint.
    void uintField(std::uint32_t number, std::uint64_t value);
    // Key with wire type 2, the byte count, the bytes (an empty value too).
    void bytesField(std::uint32_t number, std::span<const std::uint8_t> value);
    void stringField(std::uint32_t number, std::string_view value);

    const std::vector<std::uint8_t>& bytes() const noexcept { return out_; }
    std::vector<std::uint8_t> take() && { return std::move(out_); }

private:
    void varint(std::uint64_t value);
    std::vector<std::uint8_t> out_;
};

// One decoded field: a varint value, or the contents of a length-delimited
// field borrowed from the decoder's bytes.
struct Field {
    std::uint32_t number = 0;
    bool isVarint = true;
    std::uint64_t varint = 0;
    std::span<const std::uint8_t> bytes;
};

class Decoder {
public:
    explicit Decoder(std::span<const std::uint8_t> data) noexcept : data_(data) {}

    // The next varint; nothing at the end, on a cut-off varint or on a
    // tenth byte with its top bit set.
    std::optional<std::uint64_t> readVarint() noexcept;
    // The next varint or length-delimited field, skipping fixed 32-bit and
    // 64-bit fields; nothing at the end and on malformed data alike.
    std::optional<Field> nextField() noexcept;

    std::size_t position() const noexcept { return position_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace tolvane::quellink::displaystream::protobuf
