// Growable arrays: TArray<T> and TInlineArray<T, N>.
//
// Appending to a full array grows its capacity to 2 * capacity + 1 and
// copy-constructs the elements into the new block. resize() to a larger count
// allocates exactly that count; to a smaller count it only lowers the count.
// Not thread-safe.
#pragma once

#include "core/TPages.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Keeps count_ constructed elements at the front of a block of capacity_ slots; the slots behind
// them are raw memory. items_ equal to inline_ means that no heap block is owned, and for a plain
// TArray both are then null. Anything that grows the array moves its elements, so pointers,
// references and iterators into it become invalid.
template <typename T>
class TArray
{
public:
    TArray() = default;
    TArray(const TArray& other) { *this = other; }
    TArray(TArray&& other) noexcept { steal(other); }
    ~TArray() { release(); }

    TArray& operator=(const TArray& other)
    {
        if (this == &other)
            return *this;
        // Clearing first keeps the block for reuse and leaves reserve() with nothing to move. The
        // self-assignment test above is needed because this would destroy the source.
        clear();
        reserve(other.count_);
        for (int i = 0; i < other.count_; ++i)
            new (&items_[i]) T(other.items_[i]);
        count_ = other.count_;
        return *this;
    }

    TArray& operator=(TArray&& other) noexcept
    {
        if (this != &other)
        {
            release();
            steal(other);
        }
        return *this;
    }

    int count() const { return count_; }
    int capacity() const { return capacity_; }
    bool isEmpty() const { return count_ == 0; }
    T* data() { return items_; }
    const T* data() const { return items_; }

    T& operator[](int i)
    {
        assert(i >= 0 && i < count_);
        return items_[i];
    }
    const T& operator[](int i) const
    {
        assert(i >= 0 && i < count_);
        return items_[i];
    }
    // The array must not be empty, since the index would be -1; unlike operator[], this has no
    // assert.
    T& last() { return items_[count_ - 1]; }
    const T& last() const { return items_[count_ - 1]; }

    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    void add(const T& value)
    {
        if (count_ >= capacity_)
        {
            T copy(value);  // value may live in our own block
            // The sum is done in 64 bits so that it cannot overflow before grow() checks it. From
            // empty, capacities run 1, 3, 7, 15.
            grow(2 * (int64_t)capacity_ + 1);
            new (&items_[count_]) T(std::move(copy));
        }
        else
            new (&items_[count_]) T(value);
        ++count_;
    }

    void add(T&& value)
    {
        if (count_ >= capacity_)
        {
            T copy(std::move(value));
            grow(2 * (int64_t)capacity_ + 1);
            new (&items_[count_]) T(std::move(copy));
        }
        else
            new (&items_[count_]) T(std::move(value));
        ++count_;
    }

    void insert(int index, const T& value)
    {
        assert(index >= 0 && index <= count_);
        // Copied up front because value may refer to an element of this array, which growing or
        // shifting would move.
        T copy(value);
        if (count_ >= capacity_)
            grow(2 * (int64_t)capacity_ + 1);
        if (index == count_)
        {
            new (&items_[count_]) T(std::move(copy));
        }
        else
        {
            // The slot at count_ is raw memory, so the last element is move-constructed there; the
            // others shift by assignment into slots that already hold objects. Inserting at 1 in
            // {a, b, c} builds c in slot 3, assigns b to slot 2 and the copy to slot 1.
            new (&items_[count_]) T(std::move(items_[count_ - 1]));
            for (int i = count_ - 1; i > index; --i)
                items_[i] = std::move(items_[i - 1]);
            items_[index] = std::move(copy);
        }
        ++count_;
    }

    void remove(int index)
    {
        assert(index >= 0 && index < count_);
        for (int i = index; i + 1 < count_; ++i)
            items_[i] = std::move(items_[i + 1]);
        // After the shift the last slot holds a moved-from element, which still needs its
        // destructor. Order is kept, at a cost that grows with the number of elements behind
        // index.
        items_[count_ - 1].~T();
        --count_;
    }

    void resize(int n)
    {
        if (n < 0)
            n = 0;
        if (n > capacity_)
            grow(n);
        // At most one of the two loops runs: the first value-initialises new elements (zero for
        // numbers), the second destroys surplus ones. The block is kept when shrinking.
        for (int i = count_; i < n; ++i)
            new (&items_[i]) T();
        for (int i = n; i < count_; ++i)
            items_[i].~T();
        count_ = n;
    }

    // resize() without value-initialising the new elements, for plain data
    // that the caller overwrites at once (file reads).
    void resizeForOverwrite(int n)
    {
        static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                      "only for plain data");
        if (n < 0)
            n = 0;
        if (n > capacity_)
            grow(n);
        count_ = n;
    }

    // The elements of other, plain data of another type, as this array's
    // (their bytes seen as T; the byte count must be a multiple of
    // sizeof(T)); other is left empty. A heap block changes hands, so large
    // arrays are not copied.
    template <typename U>
    void takeBytes(TArray<U>& other)
    {
        static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_copyable<U>::value,
                      "only for plain data");
        // The capacity is converted as well: 3 doubles in a block of 7 become 24 bytes in a block
        // of 56 when T is uint8_t.
        size_t bytes = (size_t)other.count_ * sizeof(U), capacity = (size_t)other.capacity_ * sizeof(U) / sizeof(T);
        assert(bytes % sizeof(T) == 0);
        // These cases are copied instead: inline storage belongs to the other object, a block of a
        // less strictly aligned type may not suit T, and the converted capacity must fit an int.
        // An empty array without a block also lands here, as its items_ and inline_ are both null.
        if (other.items_ == other.inline_ || alignof(U) < alignof(T) || capacity > INT32_MAX)
        {
            resizeForOverwrite((int)(bytes / sizeof(T)));
            if (bytes)
                memcpy((void*)items_, (const void*)other.items_, bytes);
            other.release();
            return;
        }
        release();
        items_ = reinterpret_cast<T*>(other.items_);
        count_ = (int)(bytes / sizeof(T));
        capacity_ = (int)capacity;
        // The source goes back to its own inline storage, or to null, so that the block has a
        // single owner and is freed once.
        other.items_ = other.inline_;
        other.count_ = 0;
        other.capacity_ = other.inlineCapacity_;
    }

    void reserve(int n)
    {
        if (n > capacity_)
            grow(n);
    }

    void clear()
    {
        for (int i = 0; i < count_; ++i)
            items_[i].~T();
        count_ = 0;
    }

    // Unlike clear(), this also gives up the heap block. The array stays usable, back at its
    // inline capacity, which is 0 for a plain TArray.
    void release()
    {
        clear();
        if (items_ != inlineItems())
            free(items_);
        items_ = inlineItems();
        capacity_ = inlineCapacity_;
    }

    int indexOf(const T& value) const
    {
        for (int i = 0; i < count_; ++i)
            if (items_[i] == value)
                return i;
        return -1;
    }

protected:
    // takeBytes() reaches into a TArray of another element type, which is a separate class to the
    // compiler.
    template <typename U>
    friend class TArray;

    // Constructor for TInlineArray: storage lives inside the derived object.
    TArray(T* inlineStorage, int inlineCapacity)
        : capacity_(inlineCapacity), items_(inlineStorage), inlineCapacity_(inlineCapacity), inline_(inlineStorage)
    {
    }

    T* inlineItems() const { return inline_; }

    // Moves the elements into a new heap block of exactly newCapacity slots; callers pass more
    // than the current capacity. Sizes beyond an int count or half the address range throw
    // std::bad_alloc, as does a failed allocation, and both happen before the old block is
    // touched.
    void grow(int64_t newCapacity)
    {
        if (newCapacity > INT32_MAX || (uint64_t)newCapacity * sizeof(T) > SIZE_MAX / 2)
            throw std::bad_alloc();
        T* block = (T*)malloc((size_t)newCapacity * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        adviseHugePages(block, (size_t)newCapacity * sizeof(T));
        for (int i = 0; i < count_; ++i)
        {
            new (&block[i]) T(std::move(items_[i]));
            items_[i].~T();
        }
        if (items_ != inlineItems())
            free(items_);
        items_ = block;
        capacity_ = (int)newCapacity;
    }

    // Takes over the contents of other and leaves it empty. This array must hold no elements and
    // no heap block on entry, which the move constructor has by default and move assignment
    // ensures through release().
    void steal(TArray& other)
    {
        if (other.items_ == other.inlineItems() && other.inline_ != nullptr)
        {
            // inline storage cannot be stolen: move element by element
            reserve(other.count_);
            for (int i = 0; i < other.count_; ++i)
                new (&items_[i]) T(std::move(other.items_[i]));
            count_ = other.count_;
            other.clear();
            return;
        }
        // Adopting a block no larger than the inline storage would shrink the capacity below
        // inlineCapacity_, so the elements move into the inline storage and the source's block is
        // freed.
        if (inline_ != nullptr && other.capacity_ <= inlineCapacity_)
        {
            reserve(other.count_);
            for (int i = 0; i < other.count_; ++i)
                new (&items_[i]) T(std::move(other.items_[i]));
            count_ = other.count_;
            other.release();
            return;
        }
        count_ = other.count_;
        capacity_ = other.capacity_;
        items_ = other.items_;
        other.count_ = 0;
        other.capacity_ = other.inlineCapacity_;
        other.items_ = other.inline_;
    }

    int count_ = 0;
    int capacity_ = 0;
    T* items_ = nullptr;
    int inlineCapacity_ = 0;
    T* inline_ = nullptr;
};

// TArray with room for N elements inside the object; the heap is used only
// once the count exceeds N.
template <typename T, int N>
class TInlineArray : public TArray<T>
{
public:
    TInlineArray() : TArray<T>(reinterpret_cast<T*>(storage_), N) {}
    // Delegating to the default constructor sets up the inline storage first; the base copy
    // constructor would leave inline_ null. Declaring the copy operations also means there are no
    // implicit moves, so std::move on a TInlineArray copies.
    TInlineArray(const TInlineArray& other) : TInlineArray() { TArray<T>::operator=(other); }
    TInlineArray& operator=(const TInlineArray& other)
    {
        TArray<T>::operator=(other);
        return *this;
    }
    bool isInline() const { return this->items_ == this->inline_; }

private:
    // Raw bytes rather than T[N], so no element is constructed before it is added. items_ may
    // point in here, which is why the object must not be relocated by a plain memory copy.
    alignas(T) unsigned char storage_[N * sizeof(T)];
};
