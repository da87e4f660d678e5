// The platform's basic scalar types, as our stand-ins and the plug-in use them.
#pragma once

#include <cstdint>

typedef std::uint8_t UInt8;
typedef std::int8_t SInt8;
typedef std::uint16_t UInt16;
typedef std::int16_t SInt16;
typedef std::uint32_t UInt32;
typedef std::int32_t SInt32;
typedef std::uint64_t UInt64;
typedef std::int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef SInt32 OSStatus;
typedef SInt16 OSErr;
typedef UInt32 OSType;
typedef UInt32 FourCharCode;

enum : OSStatus {
    noErr = 0,
    paramErr = -50,
    fnfErr = -43,
    memFullErr = -108,
    unimpErr = -4,
};
