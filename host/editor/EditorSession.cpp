// The headless editor's session: opening, driving and closing the editor the way a host does.
#include "host/editor/EditorSession.h"

#include "host/Errors.h"
#include "host/client/CFSupport.h"
#include "host/client/Renderer.h"
#include "host/files/AtomicFile.h"
#include "host/window/EditorView.h"

#include "engine/Parameters.h"

#include <AppKit/AppKit.h>
#include <AudioUnit/AUCocoaUIView.h>
#include <OrvaneVrell/ViewState.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vrell::editor {

namespace {

// Runs one effect instance and its editor view without a real host or screen. The constructor sets
// up the clock, the unit, its input callback and the event listener; openView then adds the view
// and its window. render() pulls audio block by block, and provideInput supplies the input from
// gFeed, whose position and phase render() keeps up to date. wait() runs the run loop, pointer()
// sends mouse events through the window, and heard() collects parameter events. close() drops the
// view but leaves the unit usable for sound and parameters.
constexpr UInt32 kBlock = 512;
constexpr double kToneRate = 44100;
constexpr double kToneFrequency = 220;
constexpr float kToneLevel = 0.5f;

// What the input callback reads: the input file, then silence; or an endless tone.
struct Feed {
    const Audio* input = nullptr;
    std::uint64_t position = 0;
    double phase = 0;
    std::vector<std::vector<float>> staging;
};

// Fills one block without moving the feed on: position and phase stay as they are for the whole
// call, so every channel gets the same stretch of time. render() advances them between blocks.
OSStatus provideInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                      UInt32 frames, AudioBufferList* data) {
    auto* feed = static_cast<Feed*>(refCon);
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        float* dst = inputChannel(data, b, feed->staging, frames);
        if (dst == nullptr) {
            return kAudio_ParamError;
        }
        if (feed->input != nullptr) {
            const Audio& in = *feed->input;
            // When the unit asks for more channels than the file has, the extra ones repeat the
            // file's last channel.
            const auto& src = in.channels[std::min<size_t>(b, in.channelCount() - 1)];
            const std::uint64_t available =
                feed->position < in.frames() ? in.frames() - feed->position : 0;
            // With 1000 frames of input and position 512, a block of 512 copies 488 frames and
            // fills the last 24 with silence.
            const auto copied = static_cast<UInt32>(std::min<std::uint64_t>(frames, available));
            std::copy_n(src.data() + feed->position, copied, dst);
            std::fill(dst + copied, dst + frames, 0.0f);
        } else {
            const double step = 2 * std::numbers::pi * kToneFrequency / kToneRate;
            for (UInt32 i = 0; i < frames; ++i) {
                dst[i] = kToneLevel * static_cast<float>(std::sin(feed->phase + step * i));
            }
        }
    }
    return noErr;
}

// Static storage, because the unit keeps this address as its callback's context.
Feed gFeed; // one session per process

AudioUnitParameter address(AudioUnit unit, unsigned id) {
    return {unit, id, kAudioUnitScope_Global, 0};
}

} // namespace

EditorSession::EditorSession(const std::string& componentPath, const Audio* input) : input_(input) {
    // Comes first, so that everything created below already runs on the manual clock, starting at
    // zero.
    CFRunLoopUseManualClock(0.0);
    component_ = std::make_unique<Component>(componentPath);
    instance_ = std::make_unique<Instance>(*component_);
    const double rate = input != nullptr ? input->sampleRate : kToneRate;
    const UInt32 channels = input != nullptr ? input->channelCount() : 2;
    instance_->configure(rate, channels, channels, kBlock);
    // Clears any position and phase left behind, then sizes the staging to kBlock frames a
    // channel, the largest block render() asks for. Both happen before the callback is installed.
    gFeed = Feed{};
    gFeed.input = input;
    gFeed.staging.assign(channels, std::vector<float>(kBlock));
    AURenderCallbackStruct callback{provideInput, &gFeed};
    check(instance_->set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
          "setting the input render callback");
    check(AudioUnitInitialize(instance_->unit()), "AudioUnitInitialize");
    initialized_ = true;

    // Events are delivered through this thread's run loop in the default mode, the one wait()
    // runs. The notification interval is 0.1 seconds, and a granularity of zero filters out no
    // value change.
    check(AUEventListenerCreate(heard, this, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, 0.1f,
                                0.0f, &hostListener_),
          "AUEventListenerCreate");
    // An event registration names one type and one parameter, so each parameter needs three: its
    // value, the start of a gesture and its end.
    for (unsigned id = 0; id < kNumberOfParameters; ++id) {
        for (AudioUnitEventType type :
             {kAudioUnitEvent_ParameterValueChange, kAudioUnitEvent_BeginParameterChangeGesture,
              kAudioUnitEvent_EndParameterChangeGesture}) {
            AudioUnitEvent e{};
            e.mEventType = type;
            e.mArgument.mParameter = address(instance_->unit(), id);
            check(AUEventListenerAddEventType(hostListener_, nullptr, &e),
                  "AUEventListenerAddEventType");
        }
    }
}

EditorSession::~EditorSession() {
    // The view goes first, while the unit it was made for is still initialised and the listener
    // still exists.
    close();
    if (hostListener_ != nullptr) {
        AUListenerDispose(hostListener_);
    }
    NSAutoreleasePool::drainThreadPool();
    if (initialized_) {
        AudioUnitUninitialize(instance_->unit());
    }
}

// hostTime is in nanoseconds: 1500000000 becomes 1.5 seconds. Reading mParameter from the event is
// valid because only parameter events were registered.
void EditorSession::heard(void* user, void*, const AudioUnitEvent* event, UInt64 hostTime,
                          AudioUnitParameterValue value) {
    auto* self = static_cast<EditorSession*>(user);
    self->events_.push_back({CFAbsoluteTimeGetCurrent(), static_cast<double>(hostTime) * 1e-9,
                             event->mEventType, event->mArgument.mParameter.mParameterID, value});
}

void EditorSession::openView(double scale) {
    scale_ = scale;
    // Set before the view is made, so the view can already see the right scale when it is built.
    NSScreen::mainScreen()->setBackingScaleFactor(scale);

    view_ = makeEditorView(instance_->unit());
    // Null when the view does not offer this interface. It points into the same object as view_,
    // so the two are cleared together.
    state_ = dynamic_cast<const OrvaneVrellViewState*>(view_);
    window_ = new NSWindow(view_->frame());
    window_->contentView()->addSubview(view_);
    window_->backingPropertiesChanged();
}

void EditorSession::wait(double seconds) {
    // The false keeps the loop going after it has handled a source, instead of returning at the
    // first one.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

void EditorSession::render(long frames) {
    const auto channels = static_cast<UInt32>(gFeed.staging.size());
    std::vector<std::vector<float>> out(channels, std::vector<float>(kBlock));
    BufferList list(channels);
    const double step = 2 * std::numbers::pi * kToneFrequency / kToneRate;
    // Splits the request into blocks: 1200 frames become 512, 512 and 176. Zero frames render
    // nothing.
    for (long done = 0; done < frames;) {
        const auto n = static_cast<UInt32>(std::min<long>(kBlock, frames - done));
        // The callback reads this during renderBlock, so it must be set first. position_ lasts
        // between calls, and the next render() goes on where this one stopped.
        gFeed.position = position_;
        check(renderBlock(instance_->unit(), list.list(), out, n, position_),
              "AudioUnitRender of " + std::to_string(n) + " frames");
        // Moves the tone on by the block just rendered, so the next one joins without a jump. A
        // full block adds about 16.05 radians, kept as about 3.48 after whole turns are taken off.
        gFeed.phase = std::fmod(gFeed.phase + step * n, 2 * std::numbers::pi);
        position_ += n;
        done += n;
    }
}

void EditorSession::set(unsigned id, float value) {
    const AudioUnitParameter p = address(instance_->unit(), id);
    // With no sending listener named, no listener is left out of the notification, so
    // hostListener_ hears this change too.
    check(AUParameterSet(nullptr, nullptr, &p, value, 0),
          "AUParameterSet of parameter " + std::to_string(id));
}

void EditorSession::bareSet(unsigned id, float value) {
    instance_->setParameter(id, value);
}

void EditorSession::pointer(int phase, double x, double y, bool command, bool option) {
    if (view_ == nullptr) {
        throw UserError("the editor is closed: no pointer events after \"close\"");
    }
    const NSEventType type = phase == 0   ? NSEventTypeLeftMouseDown
                             : phase == 1 ? NSEventTypeLeftMouseDragged
                                          : NSEventTypeLeftMouseUp;
    NSEventModifierFlags flags = 0;
    if (command) {
        flags |= NSEventModifierFlagCommand;
    }
    if (option) {
        flags |= NSEventModifierFlagOption;
    }
    NSEvent* event =
        NSEvent::mouseEventWithType(type, view_->convertPointToView(NSMakePoint(x, y), nullptr),
                                    flags, CFAbsoluteTimeGetCurrent(), window_);
    window_->sendEvent(event);
}

// May be called again, as the destructor does after a scripted close: the pointers are cleared, so
// nothing is released twice.
void EditorSession::close() {
    if (view_ != nullptr) {
        // The parent view holds its own reference, so the view must leave it as well as lose ours.
        view_->removeFromSuperview();
        view_->release();
        view_ = nullptr;
        state_ = nullptr;
    }
    if (window_ != nullptr) {
        window_->release();
        window_ = nullptr;
    }
    NSAutoreleasePool::drainThreadPool();
}

float EditorSession::monitor() const {
    Float32 value = 0;
    instance_->get(kEnvelopeMonitorProperty, kAudioUnitScope_Global, 0, value);
    return value;
}

void EditorSession::writeScreenshot(const std::string& path) const {
    if (view_ == nullptr) {
        throw UserError("cannot write the screenshot " + path + ": the editor is closed");
    }
    NSBitmapImageRep* bitmap = view_->bitmapImageRepForCachingDisplayInRect(view_->bounds());
    view_->cacheDisplayInRect(view_->bounds(), bitmap);
    const NSData png = bitmap->representationUsingType(NSBitmapImageFileTypePNG, {});
    // Tested before the output is opened, so a failed encoding leaves an existing file at that
    // path untouched.
    if (png.length() == 0) {
        throw UserError("cannot write the screenshot " + path +
                        ": the picture could not be encoded");
    }
    // Through AtomicFile like every output: a FIFO or device is written, not replaced.
    AtomicFile out(path);
    writeAll(out.fd(), reinterpret_cast<const char*>(png.bytes()), png.length(), path);
    // If writing throws before this point, AtomicFile's destructor removes the temporary file.
    out.commit();
}

} // namespace vrell::editor
