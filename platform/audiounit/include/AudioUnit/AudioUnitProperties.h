// Audio Unit scopes, property identifiers, parameter units and flags, and the records that
// properties carry.
#pragma once

#include "AudioUnit/AUComponent.h"

// Defines the numbers and records a host and an Audio Unit use to talk about properties and
// parameters. A scope selects a group of elements, a property identifier selects what is read or
// set there, and the structures further down are the values some of those properties carry.
// Parameter units and flags are fields of AudioUnitParameterInfo. Host and component are built
// separately and share only these values and layouts, so existing numbers and field orders must
// not change.
enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,
    kAudioUnitScope_Part = 4,
    kAudioUnitScope_Note = 5,
    kAudioUnitScope_Layer = 6,
    kAudioUnitScope_LayerItem = 7,
};

// The numbering has gaps, so every value is written out. A new entry needs the platform's own
// number, not the next free one.
enum : AudioUnitPropertyID {
    // Carries the saved-state dictionary whose keys are defined at the end of this header.
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_CPULoad = 6,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    // The largest frame count a single render call may ask for; buffers are sized from it before
    // rendering starts.
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_AudioChannelLayout = 19,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_LastRenderError = 22,
    // Carries an AURenderCallbackStruct.
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_RenderQuality = 26,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_ElementName = 30,
    kAudioUnitProperty_CocoaUI = 31,
    kAudioUnitProperty_SupportedChannelLayoutTags = 32,
    kAudioUnitProperty_ParameterStringFromValue = 33,
    kAudioUnitProperty_ParameterIDName = 34,
    kAudioUnitProperty_ParameterClumpName = 35,
    kAudioUnitProperty_PresentPreset = 36,
    kAudioUnitProperty_OfflineRender = 37,
    kAudioUnitProperty_ParameterValueFromString = 38,
    kAudioUnitProperty_PresentationLatency = 40,
    kAudioUnitProperty_ShouldAllocateBuffer = 51,
};

typedef UInt32 AudioUnitParameterUnit;
// Tells a host how to show and edit a value; it does not convert the value itself.
enum : AudioUnitParameterUnit {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
    kAudioUnitParameterUnit_CustomUnit = 26,
};

typedef UInt32 AudioUnitParameterOptions;
// Single bits to be combined with OR. The unsigned 1u matters for bit 31, which does not fit a
// signed int: readable and writable together are 0xC0000000.
enum : AudioUnitParameterOptions {
    // The receiver of the info must release cfNameString when it is done with it.
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
    kAudioUnitParameterFlag_IsGlobalMeta = 1u << 18,
    kAudioUnitParameterFlag_IsElementMeta = 1u << 19,
    // Without this bit clumpID carries no meaning.
    kAudioUnitParameterFlag_HasClump = 1u << 20,
    kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21,
    kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,
    kAudioUnitParameterFlag_IsHighResolution = 1u << 23,
    kAudioUnitParameterFlag_NonRealTime = 1u << 24,
    kAudioUnitParameterFlag_CanRamp = 1u << 25,
    kAudioUnitParameterFlag_ExpertMode = 1u << 26,
    // Marks cfNameString as valid, to be preferred over the fixed-size name.
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

struct AudioUnitParameterInfo {
    // Room for 51 bytes of text and the terminator. With 8-byte pointers, 4 padding bytes follow,
    // so unitName starts at offset 56.
    char name[52];
    // Used only when unit is kAudioUnitParameterUnit_CustomUnit.
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions flags;
};

// One supported pairing of input and output channel counts, such as 2 in and 2 out. The fields are
// signed because negative counts act as wildcards: -1 with -1 means any count, equal on both
// sides.
struct AUChannelInfo {
    SInt16 inChannels;
    SInt16 outChannels;
};

struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    // Handed back as the callback's first argument, so whatever it points at must outlive the
    // connection.
    void* inputProcRefCon;
};

struct AudioUnitCocoaViewInfo {
    CFURLRef mCocoaAUViewBundleLocation;
    // Variable length: one entry is declared, more may follow in the same allocation. Three class
    // names take 8 + 3 * 8 = 32 bytes with 8-byte pointers.
    CFStringRef mCocoaAUViewClass[1];
};

struct AUPreset {
    // Factory presets use numbers from 0 up; a negative number marks a user preset.
    SInt32 presetNumber;
    CFStringRef presetName;
};

// Keys of the class-info (saved state) dictionary.
#define kAUPresetVersionKey "version"
// These are C string literals, not CFStringRefs, so they need converting before a dictionary
// lookup. Saved states depend on the exact spelling.
#define kAUPresetTypeKey "type"
#define kAUPresetSubtypeKey "subtype"
#define kAUPresetManufacturerKey "manufacturer"
#define kAUPresetDataKey "data"
#define kAUPresetNameKey "name"
#define kAUPresetRenderQualityKey "render-quality"
#define kAUPresetCPULoadKey "cpu-load"
#define kAUPresetElementNameKey "element-name"
#define kAUPresetPartKey "part"
