// The components the process knows, and the table of instance records.
#include "Components.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace at {
namespace {

// Built on first use and never destroyed, as is the list below. Registration therefore works from
// another file's static constructor, and lookups still work while the process exits.
std::mutex& componentsMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::vector<Component*>& components() {
    static auto* v = new std::vector<Component*>();
    return *v;
}

constexpr std::size_t kChunkSize = 256;
// 64 chunks of 256 records allow 16384 instances at once.
constexpr std::size_t kMaxChunks = 64;
std::atomic<Instance*> sChunks[kMaxChunks];
std::atomic<std::size_t> sChunkCount{0};
std::mutex sInstanceMutex;
std::vector<Instance*> sFree; // reused oldest first, so a stale handle stays dead longer
std::size_t sFreeHead = 0;

} // namespace

// Compares the handle with each registered address and never follows it, so an unknown pointer
// yields null without being read. The lock is not recursive: code already holding componentsMutex
// must not call this.
Component* component(AudioComponent handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(componentsMutex());
    for (Component* c : components())
        if (reinterpret_cast<AudioComponent>(c) == handle) return c;
    return nullptr;
}

AudioComponent handleOf(Component* c) {
    return reinterpret_cast<AudioComponent>(c);
}

AudioComponent add(Component* c) {
    std::lock_guard lock(componentsMutex());
    components().push_back(c);
    return handleOf(c);
}

} // namespace at

AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc) {
    std::lock_guard lock(at::componentsMutex());
    auto& list = at::components();
    std::size_t start = 0;
    if (inComponent) {
        // Starting at the end makes an unknown handle find nothing, rather than restart the search
        // from the first component. A known handle at index 2 continues at 3.
        start = list.size();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (at::handleOf(list[i]) == inComponent) start = i + 1;
    }
    for (std::size_t i = start; i < list.size(); ++i) {
        const AudioComponentDescription& d = list[i]->description;
        // Zero fields of the request match anything.
        if (inDesc &&
            ((inDesc->componentType && inDesc->componentType != d.componentType) ||
             (inDesc->componentSubType && inDesc->componentSubType != d.componentSubType) ||
             (inDesc->componentManufacturer &&
              inDesc->componentManufacturer != d.componentManufacturer)))
            continue;
        return at::handleOf(list[i]);
    }
    return nullptr;
}

namespace at {

Instance* allocateInstance() {
    std::lock_guard lock(sInstanceMutex);
    if (sFreeHead < sFree.size()) {
        Instance* r = sFree[sFreeHead++];
        // Drops the used front part once it is long and more than half the list. With 2000 entries
        // and the head at 1025, 975 remain and the head returns to 0.
        if (sFreeHead > 1024 && sFreeHead * 2 > sFree.size()) {
            sFree.erase(sFree.begin(), sFree.begin() + static_cast<std::ptrdiff_t>(sFreeHead));
            sFreeHead = 0;
        }
        return r;
    }
    // Relaxed is enough, as the count changes only under sInstanceMutex, which is held here.
    const std::size_t n = sChunkCount.load(std::memory_order_relaxed);
    if (n == kMaxChunks) return nullptr;
    auto* chunk = new Instance[kChunkSize];
    for (std::size_t i = 1; i < kChunkSize; ++i)
        sFree.push_back(&chunk[i]);
    // The chunk pointer is stored before the count that covers it. A lock-free reader that sees
    // the new count therefore also finds the chunk.
    sChunks[n].store(chunk, std::memory_order_release);
    sChunkCount.store(n + 1, std::memory_order_release);
    return &chunk[0];
}

void freeInstance(Instance* record) {
    // Marked dead before its pointers are cleared and before it can be reused.
    record->live.store(false, std::memory_order_release);
    record->plugin = nullptr;
    record->component = nullptr;
    std::lock_guard lock(sInstanceMutex);
    sFree.push_back(record);
}

Instance* instance(AudioComponentInstance handle) {
    if (handle == nullptr) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    const std::size_t n = sChunkCount.load(std::memory_order_acquire);
    for (std::size_t c = 0; c < n; ++c) {
        Instance* chunk = sChunks[c].load(std::memory_order_acquire);
        const auto first = reinterpret_cast<std::uintptr_t>(chunk);
        if (address < first || address >= first + kChunkSize * sizeof(Instance)) continue;
        // An address inside a chunk but not at the start of a record is no handle.
        if ((address - first) % sizeof(Instance) != 0) return nullptr;
        Instance* r = reinterpret_cast<Instance*>(address);
        return r->live.load(std::memory_order_acquire) ? r : nullptr;
    }
    return nullptr;
}

} // namespace at
