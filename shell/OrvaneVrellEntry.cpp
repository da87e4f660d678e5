// The exported entry points of the bundle's two components, the effect and the effect with a
// key input; nothing else leaves the bundle's executable.
#include "AUPlugInDispatch.h"
#include "OrvaneVrell.h"

#define VRELL_EXPORT extern "C" __attribute__((visibility("default")))

VRELL_EXPORT AudioComponentPlugInInterface*
OrvaneVrellFactory(const AudioComponentDescription* desc) {
    return APFactory<AUBaseLookup, OrvaneVrell>::Factory(desc);
}

VRELL_EXPORT OSStatus OrvaneVrellEntry(ComponentParameters* params, OrvaneVrell* obj) {
    return ComponentEntryPoint<OrvaneVrell>::Dispatch(params, obj);
}

VRELL_EXPORT AudioComponentPlugInInterface*
OrvaneVrellKeyFactory(const AudioComponentDescription* desc) {
    return APFactory<AUBaseLookup, OrvaneVrellKey>::Factory(desc);
}

VRELL_EXPORT OSStatus OrvaneVrellKeyEntry(ComponentParameters* params, OrvaneVrellKey* obj) {
    return ComponentEntryPoint<OrvaneVrellKey>::Dispatch(params, obj);
}
