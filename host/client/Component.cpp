// Loading the bundle, opening instances, and the shared property and parameter calls.
#include "host/client/Component.h"

#include "engine/Product.h"
#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/CFSupport.h"

#include <AudioToolbox/AudioToolbox.h>

#include <algorithm>
#include <cstring>

namespace vrell {

// Keeps the path as well as the handle, because keyComponent() loads from it again. A null handle
// counts as a failure even when the status is noErr.
Component::Component(const std::string& bundlePath) : path_(bundlePath) {
    OSStatus status = AudioComponentLoadBundle(bundlePath.c_str(), &component_);
    if (status != noErr || !component_) {
        // The Copy call hands over a reference, which the owner releases as the exception leaves.
        // With no error to report, the text is empty and the message shows the status alone.
        CFOwned<CFStringRef> reason(AudioComponentCopyLoadError());
        std::string why = toStdString(reason.get());
        throw ComponentError("cannot load the component bundle '" + bundlePath + "' (status " +
                                 describeStatus(status) + (why.empty() ? "" : ": " + why) +
                                 "); give the path of a built OrvaneVrell.component",
                             status);
    }
}

// Delegates first, so the bundle is loaded before the lookup, and a load failure throws before any
// search. The handle found here then replaces the one the load gave.
Component::Component(const std::string& bundlePath, const AudioComponentDescription& which)
    : Component(bundlePath) {
    AudioComponentDescription wanted = which;
    component_ = AudioComponentFindNext(nullptr, &wanted);
    if (!component_)
        throw ComponentError(
            "the bundle '" + bundlePath + "' has no component " + fourCC(which.componentType) +
                " " + fourCC(which.componentSubType) + " " + fourCC(which.componentManufacturer),
            kAudioUnitErr_InvalidFile);
}

// Only the subtype changes; type and manufacturer carry over from this component, so both must
// match for the key component to be found.
Component Component::keyComponent() const {
    AudioComponentDescription wanted = description();
    wanted.componentSubType = product::kKeySubtype;
    return Component(path_, wanted);
}

// A probe: the format itself is discarded, and any status other than noErr counts as having no
// key, so nothing is raised for a plain effect.
bool hasKeyElement(const Instance& instance) {
    AudioStreamBasicDescription format{};
    return instance.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, format) == noErr;
}

AudioComponentDescription Component::description() const {
    AudioComponentDescription d{};
    check(AudioComponentGetDescription(component_, &d), "AudioComponentGetDescription");
    return d;
}

std::string Component::name() const {
    // The owner exists before the call, so the copied name is released on every way out.
    CFOwned<CFStringRef> name;
    check(AudioComponentCopyName(component_, name.out()), "AudioComponentCopyName");
    return toStdString(name.get());
}

UInt32 Component::version() const {
    UInt32 v = 0;
    check(AudioComponentGetVersion(component_, &v), "AudioComponentGetVersion");
    return v;
}

Instance::Instance(const Component& component) {
    check(AudioComponentInstanceNew(component.handle(), &unit_), "AudioComponentInstanceNew");
}

Instance::~Instance() {
    if (unit_) AudioComponentInstanceDispose(unit_);
}

void Instance::setStreamFormat(AudioUnitScope scope, UInt32 channels, double sampleRate,
                               AudioUnitElement element) {
    // The element matters to the wording only in the input scope: input element 1 with 2 channels
    // at 44100 reads "setting the key stream format to 2 channel(s) at 44100 Hz". The rate loses
    // its fraction in the message alone; the unit gets the full double.
    check(set(kAudioUnitProperty_StreamFormat, scope, element, floatFormat(channels, sampleRate)),
          std::string("setting the ") +
              (scope != kAudioUnitScope_Input ? "output"
               : element == 0                 ? "input"
                                              : "key") +
              " stream format to " + std::to_string(channels) + " channel(s) at " +
              std::to_string(static_cast<long>(sampleRate)) + " Hz");
}

void Instance::configure(double sampleRate, UInt32 inputs, UInt32 outputs, UInt32 maxFrames) {
    setStreamFormat(kAudioUnitScope_Input, inputs, sampleRate);
    setStreamFormat(kAudioUnitScope_Output, outputs, sampleRate);
    UInt32 current = 0;
    check(get(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, current),
          "reading the maximum frames per slice");
    // The limit is only ever raised. If the instance allows 1156 frames, asking for 512 leaves it
    // alone and asking for 4096 sets 4096.
    if (maxFrames > current)
        check(set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, maxFrames),
              "setting the maximum frames per slice to " + std::to_string(maxFrames));
}

// Asks twice: first for the size in bytes, to allocate the vector, then for the ids themselves.
std::vector<AudioUnitParameterID> Instance::parameterList() const {
    UInt32 size = 0;
    Boolean writable = false;
    check(AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                   0, &size, &writable),
          "reading the size of the parameter list");
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (!ids.empty())
        check(AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                   0, ids.data(), &size),
              "reading the parameter list");
    // The second call rewrites size with the bytes it delivered, so the list is trimmed to match:
    // 40 bytes make 10 four-byte ids. Without this, a shorter answer would leave zero ids at the
    // end.
    ids.resize(size / sizeof(AudioUnitParameterID));
    return ids;
}

// Builds one entry per listed id, in list order. The id travels in the element argument, which is
// how this property selects a parameter.
std::vector<ParameterInfo> Instance::parameters() const {
    std::vector<ParameterInfo> result;
    for (AudioUnitParameterID id : parameterList()) {
        AudioUnitParameterInfo raw{};
        check(get(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, raw),
              "reading the info of parameter " + std::to_string(id));
        ParameterInfo info;
        // This owner must outlive the conversion below, which still reads the string. It releases
        // at the end of each pass, and holds null when the unit keeps its reference.
        info.id = id;
        // The name is handed over only when the flag says so.
        const CFOwned<CFStringRef> handedName(
            (raw.flags & kAudioUnitParameterFlag_CFNameRelease) ? raw.cfNameString : nullptr);
        if ((raw.flags & kAudioUnitParameterFlag_HasCFNameString) && raw.cfNameString)
            info.name = toStdString(raw.cfNameString);
        // Falls back to the fixed char array when there is no string or it converts to nothing.
        // The length is bounded because a name that fills the array may have no terminating null.
        if (info.name.empty())
            info.name = std::string(raw.name, strnlen(raw.name, sizeof raw.name));
        info.unit = raw.unit;
        info.minValue = raw.minValue;
        info.maxValue = raw.maxValue;
        info.defaultValue = raw.defaultValue;
        info.flags = raw.flags;
        result.push_back(info);
    }
    return result;
}

float Instance::parameter(AudioUnitParameterID id) const {
    AudioUnitParameterValue v = 0;
    check(AudioUnitGetParameter(unit_, id, kAudioUnitScope_Global, 0, &v),
          "reading parameter " + std::to_string(id));
    return v;
}

void Instance::setParameter(AudioUnitParameterID id, float value) {
    // The last argument is an offset in frames into the next buffer; 0 applies the value from its
    // start.
    check(AudioUnitSetParameter(unit_, id, kAudioUnitScope_Global, 0, value, 0),
          "setting parameter " + std::to_string(id));
}

std::vector<AUChannelInfo> Instance::channelTable() const {
    UInt32 size = 0;
    Boolean writable = false;
    // An error here means the unit publishes no table, which is a valid answer, so it becomes an
    // empty one. channelTableAccepts() then returns false for every pair.
    if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_SupportedNumChannels,
                                 kAudioUnitScope_Global, 0, &size, &writable) != noErr)
        return {};
    std::vector<AUChannelInfo> table(size / sizeof(AUChannelInfo));
    if (!table.empty())
        check(AudioUnitGetProperty(unit_, kAudioUnitProperty_SupportedNumChannels,
                                   kAudioUnitScope_Global, 0, table.data(), &size),
              "reading the channel table");
    table.resize(size / sizeof(AUChannelInfo));
    return table;
}

std::string fourCC(OSType code) {
    std::string s;
    // Takes the highest byte first, so the text reads in the order the code is written.
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        // Bytes outside printable ASCII become '?', keeping the result at four characters:
        // 0x61750078 gives "au?x". Bytes from 128 up fail one of the two tests whether char is
        // signed or not.
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// The first row that fits decides. A single -1 frees its own side only: a row of -1 in, 2 out
// accepts 6 to 2 but not 6 to 6.
bool channelTableAccepts(const std::vector<AUChannelInfo>& table, int inputs, int outputs) {
    for (const auto& row : table) {
        bool in = row.inChannels == inputs || row.inChannels == -1;
        bool out = row.outChannels == outputs || row.outChannels == -1;
        // Two wildcards together mean any count, equal on both sides: 2 to 2 passes, while 1 to 2
        // moves on to the next row. This has to come before the general test, where such a row
        // would accept every pair.
        if (row.inChannels == -1 && row.outChannels == -1) {
            if (inputs == outputs) return true;
            continue;
        }
        if (in && out) return true;
    }
    return false;
}

// Rows of 1, 1 and 2, 2 give "1 in 1 out, 2 in 2 out"; a wildcard prints as -1.
std::string describeChannelTable(const std::vector<AUChannelInfo>& table) {
    std::string s;
    for (const auto& row : table)
        s += (s.empty() ? "" : ", ") + std::to_string(row.inChannels) + " in " +
             std::to_string(row.outChannels) + " out";
    return s.empty() ? "no configurations" : s;
}

} // namespace vrell
