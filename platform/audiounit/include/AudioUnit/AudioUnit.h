// Umbrella header of the Audio Unit framework stand-in.
#pragma once

#include "AudioUnit/AUComponent.h"
#include "AudioUnit/AudioComponent.h"
#include "AudioUnit/AudioUnitProperties.h"
