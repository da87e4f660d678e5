// The root of every component instance: the instance handle it was opened for, which of the
// two open paths made it, the process-wide open lock, and the AudioComponent plug-in record
// with its Open and Close.
#pragma once

#include <AudioUnit/AudioComponent.h>
#include <AudioUnit/Components.h>

#include <pthread.h>

#include <cstddef>

class ComponentBase;

// Holds the process-wide open lock for its lifetime; the lock itself is created once, on
// first use, so that opening is safe from any thread before any static initialisation order.
class ComponentInitLocker {
  public:
    ComponentInitLocker();
    ~ComponentInitLocker();
    ComponentInitLocker(const ComponentInitLocker&) = delete;
    ComponentInitLocker& operator=(const ComponentInitLocker&) = delete;
};

// What a factory hands the host: the plug-in interface the host sees, then the record's own
// construction hooks and the room the instance is built in.
struct AudioComponentPlugInInstance {
    AudioComponentPlugInInterface mPlugInInterface;
    void* (*mConstruct)(void* memory, AudioComponentInstance ci);
    void (*mDestruct)(void* memory);
    void* mPad[2];
    alignas(std::max_align_t) unsigned char mInstanceStorage[16]; // really sized by the factory
};

class ComponentBase {
  public:
    class NewInstanceTypeScope;

    enum EInstanceType { kComponentMgrInstance = 0, kAudioComponentInstance = 1 };

    // Which path is constructing right now; read by the constructor, set under the open lock.
    static EInstanceType sNewInstanceType;
    static pthread_mutex_t sComponentOpenMutex;

    explicit ComponentBase(AudioComponentInstance inInstance);
    virtual ~ComponentBase();

    // Run after construction, and before destruction, by both open paths.
    virtual void PostConstructor() {}
    virtual void PreDestructor() {}
    virtual UInt32 Version() { return 0; }

    // The component's type, subtype and manufacturer, as its bundle describes it.
    virtual AudioComponentDescription GetComponentDescription() const;

    AudioComponentInstance GetComponentInstance() const { return mComponentInstance; }
    EInstanceType InstanceType() const { return mInstanceType; }

    // The AudioComponent path's Open and Close, as the factory record's first two fields.
    static OSStatus AP_Open(void* self, AudioComponentInstance compInstance);
    static OSStatus AP_Close(void* self);

    // The instance living in a factory record (null before Open succeeded).
    static ComponentBase* FromPlugIn(void* self);

  private:
    AudioComponentInstance mComponentInstance;
    EInstanceType mInstanceType;
};

// Sets the constructing kind for its lifetime and restores the previous one on every exit.
// Hold it only under ComponentInitLocker.
class ComponentBase::NewInstanceTypeScope {
  public:
    explicit NewInstanceTypeScope(EInstanceType kind) : mSaved(sNewInstanceType) {
        sNewInstanceType = kind;
    }
    ~NewInstanceTypeScope() { sNewInstanceType = mSaved; }
    NewInstanceTypeScope(const NewInstanceTypeScope&) = delete;
    NewInstanceTypeScope& operator=(const NewInstanceTypeScope&) = delete;

  private:
    EInstanceType mSaved;
};
