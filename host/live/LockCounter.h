// Counts the locks one thread takes between begin and end, beside the allocation counter, so
// that the live host can show that its audio callback never waits on another thread. The
// counting lock functions are defined in the vrell executable, which makes them the ones every
// library in the process calls (libjack and the component included).
#pragma once

#include <cstddef>

namespace vrell::locks {

void begin();      // starts counting on the calling thread
std::size_t end(); // stops, and returns how many locks the thread took meanwhile
// False where a sanitizer owns the pthread functions and nothing is counted.
bool counted();

} // namespace vrell::locks
