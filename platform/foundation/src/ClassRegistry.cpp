// Classes by name. Bundles register from static initialisers while NSBundle dlopens them,
// so the registry must exist before any registrar runs: it is a function-local static.
#include <Foundation/NSObjCRuntime.h>

#include <cstdio>
#include <list>
#include <mutex>

namespace {

// Keeps a process-wide list of named classes behind one mutex and hands out pointers to its
// records as Class. Between the begin and end loading calls, a new record is stamped with the
// bundle being loaded; outside them the stamp is null. Lookups scan the list in order, and names
// stay unique because registering a name again removes the earlier record.
struct Registry {
    std::mutex mutex;
    std::list<NSClassRecord> records; // stable addresses: Class points into it
    const void* loading = nullptr;
};
Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

Class NSRegisterClass(const std::string& name, std::type_index type, NSObject* (*create)()) {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    for (auto it = r.records.begin(); it != r.records.end(); ++it) {
        if (it->name == name) {
            std::fprintf(stderr, "Class %s is implemented in two places; using the later one.\n",
                         name.c_str());
            r.records.erase(it);
            break;
        }
    }
    r.records.push_back(NSClassRecord{name, type, create, r.loading});
    return &r.records.back();
}

Class NSClassFromString(const std::string& name) {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    for (const auto& c : r.records)
        if (c.name == name) return &c;
    return nullptr;
}

std::string NSStringFromClass(Class cls) {
    return cls ? cls->name : std::string();
}

Class NSClassOfObject(const NSObject* object) {
    if (!object) return nullptr;
    // The object's dynamic type, matched exactly: an instance of an unregistered subclass gives
    // null even when its base is registered.
    const std::type_index type(typeid(*object));
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    for (const auto& c : r.records)
        if (c.type == type) return &c;
    return nullptr;
}

NSObject* NSCreateInstanceOfClass(Class cls) {
    // No lock is held here, so a constructor may itself use the registry.
    return cls && cls->create ? cls->create() : nullptr;
}

void NSUnregisterClassesOfBundle(const void* bundle) {
    // Null marks classes registered outside a bundle load, so without this test they would all be
    // removed.
    if (!bundle) return;
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    r.records.remove_if([bundle](const NSClassRecord& c) { return c.bundle == bundle; });
}

std::vector<Class> NSClassesOfBundle(const void* bundle) {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    std::vector<Class> out;
    for (const auto& c : r.records)
        if (c.bundle == bundle) out.push_back(&c);
    return out;
}

void NSClassRegistryBeginLoading(const void* bundle) {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    r.loading = bundle;
}

void NSClassRegistryEndLoading() {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    // Registrations from here on belong to no bundle until the next load begins.
    r.loading = nullptr;
}
