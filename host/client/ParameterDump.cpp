// The parameters' part of the editor dumps, read through the host calls as any host reads them.
#include "host/client/ParameterDump.h"

#include "engine/Parameters.h"

#include <AudioToolbox/AudioToolbox.h>

namespace vrell {

void writeParameters(JsonWriter& json, AudioUnit unit) {
    json.key("parameters").beginArray();
    for (const auto& p : kParameters) {
        float value = 0;
        const OSStatus status =
            AudioUnitGetParameter(unit, p.id, kAudioUnitScope_Global, 0, &value);
        json.beginObject();
        json.key("id").value(static_cast<double>(p.id));
        json.key("symbol").value(p.symbol);
        json.key("value");
        if (status == noErr) {
            json.value(value);
        } else {
            json.null();
        }
        json.endObject();
    }
    json.endArray();
}

} // namespace vrell
