// A Component Manager's instance records, as small as the tests need: each keeps the storage
// the component hands over. It defines the two lookups the component calls, so exactly one
// source file of a test program includes it.
#pragma once

#include <AudioUnit/Components.h>

namespace {
struct TestInstance {
    Handle storage = nullptr;
};
} // namespace

extern "C" void SetComponentInstanceStorage(ComponentInstance instance, Handle storage) {
    reinterpret_cast<TestInstance*>(instance)->storage = storage;
}

extern "C" Handle GetComponentInstanceStorage(ComponentInstance instance) {
    return reinterpret_cast<TestInstance*>(instance)->storage;
}
