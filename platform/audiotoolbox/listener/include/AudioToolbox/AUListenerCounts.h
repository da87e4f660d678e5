// What the listener service holds right now, so that tests can check that a client disposed
// everything it created. Not a platform call.
#pragma once

#include <MacTypes.h>

struct AUListenerCounts {
    UInt32 listeners;     // created and not yet disposed
    UInt32 registrations; // parameter and event-type registrations over all live listeners
    UInt32 pending;       // announcements queued and not yet delivered
};

extern "C" AUListenerCounts AUListenerGetCounts(void);
