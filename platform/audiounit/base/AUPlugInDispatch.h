// The two ways into a component: the AudioComponent plug-in interface (a factory record whose
// Lookup hands out one function per Audio Unit selector) and the Component Manager entry
// (one function taking a parameter block). Every entry turns exceptions into statuses.
#pragma once

#include "AUBase.h"
#include "CAXException.h"

#include <AudioUnit/Components.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

// The Audio Unit selectors served through Lookup. Each function takes the host call's
// arguments with the unit replaced by the plug-in record (self).
struct AUBaseLookup {
    static AudioComponentMethod Lookup(SInt16 selector);
};

// Whether the Component Manager dispatch serves selector.
bool AUBaseServesSelector(SInt16 selector);

template <class Lookup, class Implementor> class APFactory {
  public:
    static_assert(alignof(Implementor) <= alignof(std::max_align_t));

    static void* Construct(void* memory, AudioComponentInstance compInstance) {
        if (memory == nullptr) {
            return nullptr;
        }
        Implementor* object = new (memory) Implementor(compInstance);
        return static_cast<void*>(static_cast<ComponentBase*>(object));
    }

    static void Destruct(void* memory) {
        // Open checked that the instance's ComponentBase starts the storage.
        std::launder(reinterpret_cast<ComponentBase*>(memory))->~ComponentBase();
    }

    // A malloc'd record with room for one instance, which Open constructs.
    static AudioComponentPlugInInterface* Factory(const AudioComponentDescription*) {
        const std::size_t size =
            offsetof(AudioComponentPlugInInstance, mInstanceStorage) + sizeof(Implementor);
        auto* acpi = static_cast<AudioComponentPlugInInstance*>(std::malloc(
            size < sizeof(AudioComponentPlugInInstance) ? sizeof(AudioComponentPlugInInstance)
                                                        : size));
        if (acpi == nullptr) {
            return nullptr;
        }
        acpi->mPlugInInterface.Open = ComponentBase::AP_Open;
        acpi->mPlugInInterface.Close = ComponentBase::AP_Close;
        acpi->mPlugInInterface.Lookup = Lookup::Lookup;
        acpi->mPlugInInterface.reserved = nullptr;
        acpi->mConstruct = Construct;
        acpi->mDestruct = Destruct;
        acpi->mPad[0] = nullptr;
        acpi->mPad[1] = nullptr;
        return &acpi->mPlugInInterface;
    }
};

template <class Class> class ComponentEntryPoint {
  public:
    static OSStatus Dispatch(ComponentParameters* params, Class* obj) {
        if (params == nullptr) {
            return kAudio_ParamError;
        }
        if (params->what == kComponentOpenSelect) {
            return AUCatchToStatus([&] { return Open(params); });
        }
        return AUBase::ComponentEntryDispatch(params, obj);
    }

  private:
    static OSStatus Open(ComponentParameters* params) {
        if (params->paramSize < sizeof(long)) {
            return kAudio_ParamError;
        }
        // Weak: null when the process has no Component Manager.
        void (*volatile setStorage)(ComponentInstance, Handle) = SetComponentInstanceStorage;
        if (setStorage == nullptr) {
            return badComponentInstance;
        }
        ComponentInitLocker lock;
        ComponentBase::NewInstanceTypeScope kind(ComponentBase::kComponentMgrInstance);
        auto instance = reinterpret_cast<ComponentInstance>(params->params[0]);
        std::unique_ptr<Class> object(new Class(instance));
        object->PostConstructor();
        setStorage(instance, reinterpret_cast<Handle>(object.release()));
        return noErr;
    }
};
