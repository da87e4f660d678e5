// Audio data types shared by hosts and components: stream formats, buffers, time stamps.
#pragma once

#include "MacTypes.h"

// Describes audio and its timing in plain records that cross the boundary between host and
// component. The format tells how samples are laid out, a buffer list carries them, and a time
// stamp places them in time. Both sides read the same memory, so field order and sizes are fixed.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
// One 8-byte rate plus eight 4-byte fields; an added field or padding stops the build.
static_assert(sizeof(AudioStreamBasicDescription) == 40);

enum : UInt32 {
    kAudioFormatLinearPCM = 0x6C70636D, // 'lpcm'
};

enum : UInt32 {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
    kAudioFormatFlagsNativeEndian = 0, // little-endian machines only
    // Works out as 1 | 0 | 8 = 9.
    kAudioFormatFlagsNativeFloatPacked =
        kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
};

struct AudioBuffer {
    UInt32 mNumberChannels;
    // Bytes, not frames: 512 mono Float32 frames are 2048.
    UInt32 mDataByteSize;
    void* mData;
};

// Variable length: mNumberBuffers entries follow in the same allocation.
struct AudioBufferList {
    UInt32 mNumberBuffers;
    // For two buffers allocate 8 + 2 * 16 = 40 bytes with 8-byte pointers; sizeof covers just one.
    AudioBuffer mBuffers[1];
};

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};

struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    // Says which fields hold valid values; test the matching bit before reading one.
    UInt32 mFlags;
    UInt32 mReserved;
};

enum : UInt32 {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
};

enum : OSStatus {
    kAudio_UnimplementedError = -4,
    kAudio_FileNotFoundError = -43,
    kAudio_ParamError = -50,
    kAudio_MemFullError = -108,
};
