#pragma once
// The movie formats of screen recordings: what the settings name and what a
// recording is written as.
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class RecordingFormat { mp4, mov };

// The raw value is also the format's id.
template <>
struct EnumTraits<RecordingFormat> {
    using E = RecordingFormat;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::mp4, "mp4"},
        {E::mov, "mov"},
    }}};
};

inline constexpr RecordingFormat defaultRecordingFormat = RecordingFormat::mp4;

// "MP4", "MOV": what the settings show.
constexpr std::string_view title(RecordingFormat format) { return format == RecordingFormat::mov ? "MOV" : "MP4"; }

// The file name's extension, without its point.
constexpr std::string_view fileExtension(RecordingFormat format) {
    return format == RecordingFormat::mov ? "mov" : "mp4";
}

// The movie writer's name of the container: an MPEG-4 or a QuickTime movie.
constexpr std::string_view fileType(RecordingFormat format) { return format == RecordingFormat::mov ? "mov" : "mp4"; }

}  // namespace tolvane
