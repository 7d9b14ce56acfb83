// Generation-checked table of 32-bit handles shared by the platform's object
// kinds (memory blocks, GDI objects, modules). A handle packs a kind tag, the
// slot's generation and the slot index, so stale and foreign handles are refused.
#ifndef W32_HANDLE_TABLE_H
#define W32_HANDLE_TABLE_H

#include <new>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#pragma GCC visibility push(hidden)
namespace w32 {

// Kind tags (top four bits of every handle); zero is never used, so no valid
// handle is 0.
enum HandleKind : uint32_t {
    kKindGlobal = 0x3,
    kKindLocal = 0x5,
    kKindGdi = 0x6,
    kKindModule = 0x9,
    kKindThread = 0xA,
};

// Not thread-safe by itself: each owner keeps the table beside its own mutex
// and holds it across a lookup and the use of the entry found.
template <typename T>
class HandleTable {
public:
    static constexpr uint32_t kIndexBits = 18;
    static constexpr uint32_t kGenerationBits = 10;
    static constexpr uint32_t kMaxSlots = 1u << kIndexBits;
    // Freed slots wait in a queue and are reused only once this many are
    // waiting, so a just-freed handle keeps failing for a long while.
    static constexpr size_t kReuseAfter = 256;

    explicit HandleTable(uint32_t kind) : kind_(kind) {}

    // Stores value and answers its handle, or 0 when the table is full or
    // cannot grow (no memory: the callers answer their documented failure).
    uint32_t Insert(T value)
    {
        uint32_t index;
        if (freeSlots_.size() >= kReuseAfter || (slots_.size() >= kMaxSlots && !freeSlots_.empty())) {
            index = freeSlots_.front();
            freeSlots_.pop_front();
        } else if (slots_.size() < kMaxSlots) {
            index = static_cast<uint32_t>(slots_.size());
            try {
                slots_.emplace_back();
            } catch (const std::bad_alloc&) {
                return 0;
            }
        } else {
            return 0;
        }
        Slot& slot = slots_[index];
        slot.value.emplace(std::move(value));
        ++live_;
        return (kind_ << (kIndexBits + kGenerationBits)) | (slot.generation << kIndexBits) | index;
    }

    // The entry of a live handle of this table's kind, or null.
    T* Find(uint32_t handle)
    {
        Slot* slot = SlotOf(handle);
        return slot ? &*slot->value : nullptr;
    }

    // Removes a live handle's entry; false for anything else.
    bool Erase(uint32_t handle)
    {
        Slot* slot = SlotOf(handle);
        if (!slot)
            return false;
        slot->value.reset();
        slot->generation = (slot->generation + 1) & ((1u << kGenerationBits) - 1);
        // A slot the free list cannot take for want of memory is never reused.
        try {
            freeSlots_.push_back(handle & (kMaxSlots - 1));
        } catch (const std::bad_alloc&) {
        }
        --live_;
        return true;
    }

    int32_t Live() const { return live_; }

private:
    struct Slot {
        std::optional<T> value;
        uint32_t generation = 0;
    };

    Slot* SlotOf(uint32_t handle)
    {
        if ((handle >> (kIndexBits + kGenerationBits)) != kind_)
            return nullptr;
        uint32_t index = handle & (kMaxSlots - 1);
        uint32_t generation = (handle >> kIndexBits) & ((1u << kGenerationBits) - 1);
        if (index >= slots_.size())
            return nullptr;
        Slot& slot = slots_[index];
        if (!slot.value || slot.generation != generation)
            return nullptr;
        return &slot;
    }

    uint32_t kind_;
    std::vector<Slot> slots_;
    std::deque<uint32_t> freeSlots_;
    int32_t live_ = 0;
};

}  // namespace w32
#pragma GCC visibility pop

#endif
