// One headless editor: the effect opened from its bundle, its view bundle found through the
// Cocoa view property and loaded, a view asked of the factory and put in an off-screen
// window, everything driven on the hand-made clock. A host event listener records every
// change and gesture it sees, for the dump.
#pragma once

#include "host/client/Component.h"
#include "host/files/AudioFile.h"

#include <AudioToolbox/AudioUnitUtilities.h>

#include <memory>
#include <string>
#include <vector>

class NSView;
class NSWindow;
class NSObject;
class OrvaneVrellViewState;

namespace vrell::editor {

struct HostEvent {
    double time;      // when the host's listener received it (clock seconds)
    double announced; // when it was announced
    AudioUnitEventType type;
    AudioUnitParameterID parameter;
    float value;
};

class EditorSession {
  public:
    // Opens the component and an instance, initialised for `input`'s format (or the built-in
    // tone's, stereo 44.1 kHz, when null); throws UserError / ComponentError.
    EditorSession(const std::string& componentPath, const Audio* input);
    ~EditorSession();
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    Instance& instance() { return *instance_; }
    // Reads property 31, loads the view bundle, asks the factory for a view at `scale`.
    void openView(double scale);
    bool viewOpen() const { return view_ != nullptr; }
    NSView* view() const { return view_; }
    const OrvaneVrellViewState* viewState() const { return state_; }
    double scale() const { return scale_; }

    void wait(double seconds);
    void render(long frames);
    void set(unsigned id, float value);     // set and announce, as a host does
    void bareSet(unsigned id, float value); // storage only: no listener hears it
    void pointer(int phase, double x, double y, bool command, bool option); // 0 down, 1 drag, 2 up
    void close();

    float monitor() const;
    const std::vector<HostEvent>& events() const { return events_; }
    void writeScreenshot(const std::string& path) const;
    void writeDump(const std::string& path) const;

  private:
    static void heard(void* user, void* object, const AudioUnitEvent* event, UInt64 hostTime,
                      AudioUnitParameterValue value);

    std::unique_ptr<Component> component_;
    std::unique_ptr<Instance> instance_;
    const Audio* input_ = nullptr;
    Audio tone_;
    std::uint64_t position_ = 0; // frames of input rendered so far
    bool initialized_ = false;
    AUEventListenerRef hostListener_ = nullptr;
    std::vector<HostEvent> events_;
    NSWindow* window_ = nullptr;
    NSView* view_ = nullptr;
    const OrvaneVrellViewState* state_ = nullptr;
    double scale_ = 1;
};

} // namespace vrell::editor
