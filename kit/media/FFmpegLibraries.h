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

namespace tolvane::FFmpegLibraries {

// Idempotent and thread-safe; every user of the libraries calls it first.
void initialise();

// Receives the libraries' error lines (without their line break), on
// whichever thread reported them; none set: they are dropped.
void setErrorReceiver(std::function<void(std::string_view)> receiver);

}  // namespace tolvane::FFmpegLibraries
