// What the window around the editor says while a control moves: the view itself shows no
// value, so the window's title names the control and its value in its unit for as long as the
// gesture lasts ("Oscillator Frequency 440 Hz"), and returns to its own title after. It hears
// the gestures and values through the listener services, as any host does, on the run loop
// of the thread that makes it (the window's).
#pragma once

#include <AudioToolbox/AudioUnitUtilities.h>
#include <AudioUnit/AudioUnit.h>

#include <cstdio>
#include <functional>
#include <string>

namespace vrell {

class GestureTitle {
  public:
    using SetTitle = std::function<void(const std::string&)>;
    // `changes`, when given, gets one line for every value heard ("Dry/Wet Balance 30 %").
    // Throws ComponentError when the listener cannot be made.
    GestureTitle(AudioUnit unit, std::string title, SetTitle setTitle,
                 std::FILE* changes = nullptr);
    ~GestureTitle();
    GestureTitle(const GestureTitle&) = delete;
    GestureTitle& operator=(const GestureTitle&) = delete;

    // "Oscillator Frequency 440 Hz": the control's name and the value in its unit.
    static std::string describe(AudioUnit unit, AudioUnitParameterID id, float value);

  private:
    static void heard(void* self, void*, const AudioUnitEvent* event, UInt64,
                      AudioUnitParameterValue value);

    AudioUnit unit_;
    std::string title_;
    SetTitle setTitle_;
    std::FILE* changes_;
    AUEventListenerRef listener_ = nullptr;
    AudioUnitParameterID moving_ = 0;
    bool inGesture_ = false;
};

} // namespace vrell
