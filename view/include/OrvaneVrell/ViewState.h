// What a host tool may read of the editor view besides its layers: the view's cached parameter
// values. The host sees only this interface, never the view's class.
#pragma once

#include <MacTypes.h>

class OrvaneVrellViewState {
  public:
    virtual ~OrvaneVrellViewState() = default;
    // uiParameter[id]; 0 for an identifier outside the table.
    virtual Float32 cachedParameterValue(UInt32 parameterID) const = 0;
};
