#pragma once
// FFmpeg's libraries, set up once per process before the first encoder
// opens. Left alone they print to standard error, which a headless run's
// terminal shows: the H.264 encoder's start-up and its statistics at every
// close. Set up, they print nothing; their errors go, one line each, to the
// receiver the log installs.
//
//   FFmpegLibraries::initialise();  // then open codecs and muxers
#include <functional>
#include <string_view>

struct AVCodecContext;
struct SwsContext;

namespace tolvane::FFmpegLibraries {

// Idempotent and thread-safe; every user of the libraries calls it first.
void initialise();

// Receives the libraries' error lines (without their line break), on
// whichever thread reported them; none set: they are dropped.
void setErrorReceiver(std::function<void(std::string_view)> receiver);

// Screen pictures are encoded as BT.709 in video range, and the stream says
// so: players take an HD stream that says nothing for BT.709, and a picture
// converted with another matrix shows its colours shifted.
void describeAsBT709(AVCodecContext& codec);
// Sets a scaler from full-range RGB to video-range BT.709 YUV; false when
// the scaler refuses. A cached scaler keeps this while its sizes stay.
bool convertToBT709(SwsContext& scaler);

}  // namespace tolvane::FFmpegLibraries
