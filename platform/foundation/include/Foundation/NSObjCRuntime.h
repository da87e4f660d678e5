// Classes by name: bundles register their classes when their library is loaded, and
// NSClassFromString finds them. A registration made while NSBundle loads a bundle's executable
// belongs to that bundle (NSBundle::classNamed, NSBundle::bundleForClass).
#pragma once

#include <Foundation/NSObject.h>

#include <string>
#include <typeindex>
#include <vector>

struct NSClassRecord {
    std::string name;
    std::type_index type;
    NSObject* (*create)(); // a new instance with one reference
    const void* bundle;    // the NSBundle that was loading when the class registered, or null
};
typedef const NSClassRecord* Class;

Class NSClassFromString(const std::string& name);
std::string NSStringFromClass(Class cls);
// The registered class of an object's dynamic type, or null.
Class NSClassOfObject(const NSObject* object);
// A new instance of the class (one reference), or null for a null class.
NSObject* NSCreateInstanceOfClass(Class cls);

// Registers a class; a second registration of the same name replaces the first (as the
// platform, the last loaded wins, and it warns). Prefer NS_REGISTER_CLASS.
Class NSRegisterClass(const std::string& name, std::type_index type, NSObject* (*create)());
// Removes every class that belongs to `bundle` (the bundle's library is being unloaded).
void NSUnregisterClassesOfBundle(const void* bundle);
std::vector<Class> NSClassesOfBundle(const void* bundle);

// Used by NSBundle around loading an executable: registrations in between belong to `bundle`.
void NSClassRegistryBeginLoading(const void* bundle);
void NSClassRegistryEndLoading();

template <class T> struct NSClassRegistrar {
    explicit NSClassRegistrar(const char* name) {
        NSRegisterClass(name, typeid(T), []() -> NSObject* { return new T(); });
    }
};
// Put at namespace scope in the file that defines the class (a static registrar).
#define NS_REGISTER_CLASS(T) static const NSClassRegistrar<T> nsClassRegistrar_##T(#T)
