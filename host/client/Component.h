// The effect as vrell sees it: a component loaded from its bundle, instances of it, and the
// handful of property and parameter calls the subcommands share. Only host-side calls.
#pragma once

#include "engine/Interfaces.h"
#include "host/client/StreamFormat.h"

#include <AudioUnit/AudioUnit.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vrell {

struct ParameterInfo {
    AudioUnitParameterID id = 0;
    std::string name;
    AudioUnitParameterUnit unit = 0;
    float minValue = 0, maxValue = 0, defaultValue = 0;
    UInt32 flags = 0;
};

// One loaded component bundle. Loading twice gives the same component; nothing is unloaded.
class Component {
  public:
    explicit Component(const std::string& bundlePath); // throws ComponentError / UserError
    // The bundle's component of this type, subtype and manufacturer (the bundle's first is
    // the plain effect; the key component is another): throws ComponentError if it has none.
    Component(const std::string& bundlePath, const AudioComponentDescription& which);
    // The key component of the same bundle: the effect with a key input on element 1 and the
    // envelope of every frame; throws ComponentError when the bundle has none.
    Component keyComponent() const;
    AudioComponent handle() const { return component_; }
    const std::string& bundlePath() const { return path_; }
    AudioComponentDescription description() const;
    std::string name() const;
    UInt32 version() const;

  private:
    std::string path_;
    AudioComponent component_ = nullptr;
};

// One open instance; closed on destruction.
class Instance {
  public:
    explicit Instance(const Component& component);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AudioUnit unit() const { return unit_; }

    template <typename T>
    OSStatus get(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                 T& value) const {
        UInt32 size = sizeof(T);
        return AudioUnitGetProperty(unit_, id, scope, element, &value, &size);
    }
    template <typename T>
    OSStatus set(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                 const T& value) {
        return AudioUnitSetProperty(unit_, id, scope, element, &value, sizeof(T));
    }

    // Non-interleaved 32-bit float linear PCM, the effect's native format; element 1 of the
    // input scope is a key component's key.
    void setStreamFormat(AudioUnitScope scope, UInt32 channels, double sampleRate,
                         AudioUnitElement element = 0);
    // Sets the input and output formats, and the maximum frames per slice if maxFrames needs
    // more than the instance allows now; the instance must be uninitialised.
    void configure(double sampleRate, UInt32 inputs, UInt32 outputs, UInt32 maxFrames);

    std::vector<AudioUnitParameterID> parameterList() const;
    std::vector<ParameterInfo> parameters() const; // as GetParameterInfo reports them
    float parameter(AudioUnitParameterID id) const;
    void setParameter(AudioUnitParameterID id, float value);
    std::vector<AUChannelInfo> channelTable() const;

  private:
    AudioUnit unit_ = nullptr;
};

// Whether the instance has a key input: an input element 1 with a stream format.
bool hasKeyElement(const Instance& instance);

// "aufx" from 0x61756678.
std::string fourCC(OSType code);

// True when the channel table (with the platform's -1 wildcard) lists inputs -> outputs.
bool channelTableAccepts(const std::vector<AUChannelInfo>& table, int inputs, int outputs);
std::string describeChannelTable(const std::vector<AUChannelInfo>& table);

} // namespace vrell
