// Umbrella header of the host-side Audio Unit services stand-in.
#pragma once

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CoreFoundation.h>

#include "AudioToolbox/AudioComponentLoader.h"
#if __has_include(<AudioToolbox/AudioUnitUtilities.h>)
#include <AudioToolbox/AudioUnitUtilities.h>
#endif
