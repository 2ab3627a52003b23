#pragma once
// What the typing code asks of an engine whose text goes through the device's
// own keyboards, and whether an engine takes text that the computer's input
// method has already composed.
//
// An engine adopts KeyboardRouting beside DeviceEngine; the tools find it by
// cast and never test engine types.
namespace tolvane {

class DeviceEngine;

class KeyboardRouting {
  public:
    virtual ~KeyboardRouting() = default;
    // The engine routes typing through the device keyboards and takes
    // composed text.
    virtual bool takesComposedText() const = 0;
};

namespace TolvaneTools {

// True for a real Apple device's engine; else the engine's own answer when it
// routes typing through the device keyboards; else false.
bool takesComposedText(const DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
