// Open-addressing hash map with linear probing and no single-key removal.
//
// Integer keys hash to themselves, TString keys with hashString(). The home
// slot is hash % (slotCount - 1), so the last slot is reached only by probing.
// set() rehashes to 6 * count + 5 slots once 3 * count + 3 >= slotCount.
// Iteration order is not part of the contract.
#pragma once

#include "core/TString.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <type_traits>

// The cast through int64_t sign-extends negative keys: an int key of -1 becomes 2^64 - 1 before
// homeSlot() takes the modulo.
template <typename K>
inline uint64_t hashKey(const K& key)
{
    static_assert(std::is_integral<K>::value || std::is_enum<K>::value, "integer keys hash to themselves");
    return (uint64_t)(int64_t)key;
}

template <>
inline uint64_t hashKey<TString>(const TString& key)
{
    return hashString(key.c_str());
}

template <typename K, typename V>
class THashMap
{
public:
    // Slots start as zeroed raw memory, so key and value are live objects only while state is 1.
    // Every constructor and destructor call on them has to stay in step with that flag.
    struct Slot
    {
        int32_t state;  // 0 empty, 1 used
        K key;
        V value;
    };

    THashMap() = default;
    THashMap(const THashMap&) = delete;
    THashMap& operator=(const THashMap&) = delete;
    ~THashMap() { freeSlots(slots_, slotCount_); }

    int count() const { return count_; }
    int slotCount() const { return slotCount_; }

    void set(const K& key, const V& value)
    {
        // Runs before the lookup, so overwriting an existing key can grow the table too. The first
        // insert makes 5 slots, the second 11 (3 * 1 + 3 >= 5), the fourth 23. Fewer than a third
        // are in use when the probe below starts, so it always meets an empty slot. Growth moves
        // the entries, which invalidates pointers obtained from find().
        if (3 * (int64_t)count_ + 3 >= slotCount_)
            rehash((int)(6 * (int64_t)count_ + 5));
        uint64_t home = homeSlot(key);
        uint64_t i = home;
        while (slots_[i].state != 0)
        {
            if (slots_[i].key == key)
            {
                slots_[i].value = value;
                return;
            }
            i = (i + 1) % (uint64_t)slotCount_;
        }
        new (&slots_[i].key) K(key);
        new (&slots_[i].value) V(value);
        slots_[i].state = 1;
        ++count_;
    }

    V* find(const K& key) { return const_cast<V*>(static_cast<const THashMap*>(this)->find(key)); }

    const V* find(const K& key) const
    {
        // Before the first set() there is no slot array to probe.
        if (!slots_)
            return nullptr;
        uint64_t home = homeSlot(key);
        uint64_t i = home;
        int jumps = 0;
        while (slots_[i].state != 0)
        {
            // Prints once per lookup, at the 100th used slot visited, and the search carries on.
            if (++jumps == 100)
                printf("%s", "Warning: more than 100 jumps\n");
            if (slots_[i].key == key)
                return &slots_[i].value;
            i = (i + 1) % (uint64_t)slotCount_;
            if (i == home)
                return nullptr;
        }
        return nullptr;
    }

    // Destroys the entries but keeps the slot array, so refilling to the same size needs no new
    // allocation.
    void clear()
    {
        for (int i = 0; i < slotCount_; ++i)
            if (slots_[i].state)
            {
                slots_[i].key.~K();
                slots_[i].value.~V();
                slots_[i].state = 0;
            }
        count_ = 0;
    }

    // Calls f(key, value) for every entry, in slot order.
    template <typename F>
    void forEach(F&& f) const
    {
        for (int i = 0; i < slotCount_; ++i)
            if (slots_[i].state)
                f(slots_[i].key, slots_[i].value);
    }

private:
    // With 5 slots m is 4, so key 7 starts at slot 3 and key 8 at slot 0. The result depends on
    // slotCount_, which is why rehash() sets the new count before it places entries.
    uint64_t homeSlot(const K& key) const
    {
        uint64_t m = (uint64_t)(slotCount_ - 1);
        return m ? hashKey<K>(key) % m : 0;
    }

    void rehash(int newCount)
    {
        Slot* old = slots_;
        int oldCount = slotCount_;
        slots_ = (Slot*)calloc((size_t)newCount, sizeof(Slot));
        if (!slots_)
            throw std::bad_alloc();
        slotCount_ = newCount;
        for (int j = 0; j < oldCount; ++j)
        {
            if (!old[j].state)
                continue;
            uint64_t i = homeSlot(old[j].key);
            // The old keys are already distinct, so a free slot is enough and no keys are
            // compared.
            while (slots_[i].state != 0)
                i = (i + 1) % (uint64_t)slotCount_;
            new (&slots_[i].key) K(static_cast<K&&>(old[j].key));
            new (&slots_[i].value) V(static_cast<V&&>(old[j].value));
            slots_[i].state = 1;
        }
        // The moved-from keys and values are still objects and their old state is still 1, so this
        // destroys them before releasing the memory.
        freeSlots(old, oldCount);
    }

    static void freeSlots(Slot* slots, int n)
    {
        if (!slots)
            return;
        for (int i = 0; i < n; ++i)
            if (slots[i].state)
            {
                slots[i].key.~K();
                slots[i].value.~V();
            }
        free(slots);
    }

    int slotCount_ = 0;
    int count_ = 0;
    Slot* slots_ = nullptr;
};
