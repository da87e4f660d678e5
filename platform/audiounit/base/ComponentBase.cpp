// Instance roots, the open lock and the AudioComponent Open/Close.
#include "ComponentBase.h"

#include "CAXException.h"

#include <cstdlib>

// Opens and closes instances that live inside a plug-in record. AP_Open builds the object in the
// record's storage through mConstruct and then runs PostConstructor; AP_Close runs PreDestructor,
// then mDestruct, then frees the record. The constructor learns which path is opening it from the
// shared sNewInstanceType, so construction has to happen under the open lock. Exceptions from
// these steps are turned into statuses before they reach the host.
ComponentBase::EInstanceType ComponentBase::sNewInstanceType = ComponentBase::kComponentMgrInstance;
pthread_mutex_t ComponentBase::sComponentOpenMutex;

namespace {
// Lets exactly one thread create the mutex while others arriving at the same time wait until it is
// ready.
pthread_once_t sOpenMutexOnce = PTHREAD_ONCE_INIT;

void CreateOpenMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Constructing one component may open another on the same thread.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&ComponentBase::sComponentOpenMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

AudioComponentPlugInInstance* Record(void* self) {
    return static_cast<AudioComponentPlugInInstance*>(self);
}

} // namespace

ComponentInitLocker::ComponentInitLocker() {
    // Must come before the lock call, since the mutex is initialised at run time and not by its
    // definition.
    pthread_once(&sOpenMutexOnce, CreateOpenMutex);
    pthread_mutex_lock(&ComponentBase::sComponentOpenMutex);
}

ComponentInitLocker::~ComponentInitLocker() {
    pthread_mutex_unlock(&ComponentBase::sComponentOpenMutex);
}

// Copies the kind current at this moment; later changes to sNewInstanceType do not affect an
// existing instance.
ComponentBase::ComponentBase(AudioComponentInstance inInstance)
    : mComponentInstance(inInstance), mInstanceType(sNewInstanceType) {}

ComponentBase::~ComponentBase() = default;

AudioComponentDescription ComponentBase::GetComponentDescription() const {
    return AudioComponentDescription{0, 0, 0, 0, 0};
}

ComponentBase* ComponentBase::FromPlugIn(void* self) {
    // Our instance classes derive from ComponentBase first, so the object starts the storage;
    // AP_Open checks that before it hands the record out.
    return reinterpret_cast<ComponentBase*>(Record(self)->mInstanceStorage);
}

OSStatus ComponentBase::AP_Open(void* self, AudioComponentInstance compInstance) {
    if (self == nullptr) {
        return kAudio_ParamError;
    }
    AudioComponentPlugInInstance* acpi = Record(self);
    void* storage = acpi->mInstanceStorage;
    // Tells a failed mConstruct, which leaves no object to destroy, from a later failure such as a
    // throwing PostConstructor, after which the destructor must run.
    bool constructed = false;
    const OSStatus status = AUCatchToStatus([&]() -> OSStatus {
        ComponentInitLocker lock;
        // Declared after the lock, so it is destroyed first and the old kind is restored while the
        // lock is still held.
        NewInstanceTypeScope kind(kAudioComponentInstance);
        void* object = acpi->mConstruct(storage, compInstance);
        if (object == nullptr) {
            return -1;
        }
        constructed = true;
        if (object != static_cast<void*>(FromPlugIn(self))) {
            return -1; // the record could not find its instance again
        }
        FromPlugIn(self)->PostConstructor();
        return noErr;
    });
    if (status != noErr) {
        if (constructed) {
            // The result is dropped so that the host gets the original failure.
            AUCatchToStatus([&]() -> OSStatus {
                acpi->mDestruct(storage);
                return noErr;
            });
        }
        // After a failed open the record is gone; the host must neither use self again nor close
        // it.
        std::free(acpi);
    }
    return status;
}

OSStatus ComponentBase::AP_Close(void* self) {
    if (self == nullptr) {
        return kAudio_ParamError;
    }
    AudioComponentPlugInInstance* acpi = Record(self);
    const OSStatus status = AUCatchToStatus([&]() -> OSStatus {
        FromPlugIn(self)->PreDestructor();
        return noErr;
    });
    // A separate guarded step, so the instance is destroyed even when PreDestructor threw.
    const OSStatus destructStatus = AUCatchToStatus([&]() -> OSStatus {
        acpi->mDestruct(acpi->mInstanceStorage);
        return noErr;
    });
    // The record is freed whatever the two statuses are, so self is invalid after any close of a
    // non-null record.
    std::free(acpi);
    // The PreDestructor failure wins if both steps failed.
    return status != noErr ? status : destructStatus;
}
