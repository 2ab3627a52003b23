#include "Protobuf.h"

namespace tolvane::quellink::displaystream::protobuf {

void Encoder::varint(std::uint64_t value) {
    while (value >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(value));
}

void Encoder::uintField(std::uint32_t number, std::uint64_t value) {
    varint(static_cast<std::uint32_t>(number << 3));
    varint(value);
}

void Encoder::bytesField(std::uint32_t number, std::span<const std::uint8_t> value) {
    varint(static_cast<std::uint32_t>((number << 3) + 2));
    varint(value.size());
    out_.insert(out_.end(), value.begin(), value.end());
}

void Encoder::stringField(std::uint32_t number, std::string_view value) {
    bytesField(number, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

std::optional<std::uint64_t> Decoder::readVarint() noexcept {
    if (position_ >= data_.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned k = 0; k < 10; ++k) {
        if (position_ >= data_.size()) return std::nullopt;
        std::uint8_t byte = data_[position_++];
        if (k == 9) {
            if (byte & 0x80) return std::nullopt;
            value |= static_cast<std::uint64_t>(byte & 0x01) << 63;
            return value;
        }
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * k);
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

std::optional<Field> Decoder::nextField() noexcept {
    if (position_ >= data_.size()) return std::nullopt;
    for (;;) {
        std::optional<std::uint64_t> key = readVarint();
        if (!key) return std::nullopt;
        unsigned wireType = static_cast<unsigned>(*key & 7);
        auto number = static_cast<std::uint32_t>(*key >> 3);
        switch (wireType) {
            case 0: {
                std::optional<std::uint64_t> value = readVarint();
                if (!value) return std::nullopt;
                return Field{number, true, *value, {}};
            }
            case 2: {
                std::optional<std::uint64_t> length = readVarint();
                if (!length) return std::nullopt;
                if (*length > data_.size() - position_) return std::nullopt;
                Field field{number, false, 0, data_.subspan(position_, static_cast<std::size_t>(*length))};
                position_ += static_cast<std::size_t>(*length);
                return field;
            }
            case 1:
            case 5: {
                std::size_t width = wireType == 1 ? 8 : 4;
                // The skipped field must leave another key behind it.
                if (width >= data_.size() - position_) return std::nullopt;
                position_ += width;
                continue;
            }
            default:
                return std::nullopt;
        }
    }
}

}  // namespace tolvane::quellink::displaystream::protobuf
