// Counts heap allocations made by one thread between begin and end, so that the validator
// can require that render allocates nothing. The counting allocator functions are defined
// in the vrell executable itself, which makes them the process's allocator for every
// library it loads, the component included.
#pragma once

#include <cstddef>

namespace vrell::allocations {

void begin();      // starts counting on the calling thread
std::size_t end(); // stops, and returns how many allocations the thread made meanwhile
// What is counted in this build: "malloc and operator new", or "operator new" where a
// sanitizer owns malloc.
const char* coverage();

} // namespace vrell::allocations
