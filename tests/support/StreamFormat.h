// The stream format every test host asks for: 32-bit float, native endian, non-interleaved.
#pragma once

#include <CoreAudio/CoreAudioTypes.h>

namespace vrelltest {

inline AudioStreamBasicDescription floatFormat(UInt32 channels, Float64 rate = 44100.0) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

} // namespace vrelltest
