// The stream format vrell, and every test host, asks the effect for: 32-bit float, native
// endian, non-interleaved.
#pragma once

#include <CoreAudio/CoreAudioTypes.h>

namespace vrell {

inline AudioStreamBasicDescription floatFormat(UInt32 channels, double sampleRate = 44100.0) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

} // namespace vrell
