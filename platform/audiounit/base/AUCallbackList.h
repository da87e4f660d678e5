// Registrations (render notifications, property listeners) that one thread walks while
// another adds or removes entries, without a lock. Entries are pushed at the head and never
// unlinked while the list lives; removing an entry only clears its flag, and adding the same
// registration again revives it. Walking is allocation-free, so render may do it.
#pragma once

#include <atomic>

template <typename Registration> class AUCallbackList {
  public:
    AUCallbackList() = default;
    AUCallbackList(const AUCallbackList&) = delete;
    AUCallbackList& operator=(const AUCallbackList&) = delete;

    ~AUCallbackList() {
        Node* node = mHead.load(std::memory_order_acquire);
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }

    // Adds reg unless an equal registration is already active. May allocate.
    void Add(const Registration& reg) {
        for (Node* n = mHead.load(std::memory_order_acquire); n != nullptr; n = n->next) {
            if (n->reg == reg) {
                n->active.store(true, std::memory_order_release);
                return;
            }
        }
        Node* node = new Node{reg, {true}, mHead.load(std::memory_order_relaxed)};
        while (!mHead.compare_exchange_weak(node->next, node, std::memory_order_release,
                                            std::memory_order_relaxed)) {
        }
    }

    // Deactivates every active registration that matches; returns how many did.
    template <typename Match> int RemoveIf(Match&& match) {
        int removed = 0;
        for (Node* n = mHead.load(std::memory_order_acquire); n != nullptr; n = n->next) {
            if (n->active.load(std::memory_order_acquire) && match(n->reg)) {
                n->active.store(false, std::memory_order_release);
                ++removed;
            }
        }
        return removed;
    }

    // Calls fn for every active registration, oldest first is not promised.
    template <typename Fn> void ForEach(Fn&& fn) const {
        for (Node* n = mHead.load(std::memory_order_acquire); n != nullptr; n = n->next) {
            if (n->active.load(std::memory_order_acquire)) {
                fn(n->reg);
            }
        }
    }

  private:
    struct Node {
        const Registration reg;
        std::atomic<bool> active;
        Node* next;
    };
    std::atomic<Node*> mHead{nullptr};
};
