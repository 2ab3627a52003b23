#pragma once
// The two screen-stream profiles a real Apple device can be asked for.
namespace tolvane {

enum class NativeQuality { high, standard };

}  // namespace tolvane
