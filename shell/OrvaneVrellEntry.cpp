// The component's two exported entry points; nothing else leaves the bundle's executable.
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
