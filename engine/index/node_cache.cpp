// The node images of one index file (node_cache.h).
#include "engine/index/node_cache.h"

#include <cassert>
#include <cstring>

namespace tarnis {

void TNodeImageCache::UseFile(const void* Owner, int Handle) {
    if (Owner == Owner_ && Handle == Handle_) return;
    Clear();
    Owner_ = Owner;
    Handle_ = Handle;
}

bool TNodeImageCache::Find(int32_t Position, void* Buffer, int32_t Length) {
    const auto entry = Index_.find(Position);
    if (entry == Index_.end()) return false;
    TSlot& slot = Slots_[entry->second];
    if (slot.Length != Length) return false;
    std::memcpy(Buffer, slot.Bytes.data(), static_cast<size_t>(Length));
    slot.Used = true;
    return true;
}

void TNodeImageCache::Keep(int32_t Position, const void* Image, int32_t Length) {
    if (Capacity_ == 0 || Length <= 0) return;
    BeforeWrite(Position, Length);
    const size_t index = FreeSlot();
    TSlot& slot = Slots_[index];
    slot.Position = Position;
    slot.Length = Length;
    slot.Used = true;
    slot.Bytes.assign(static_cast<const uint8_t*>(Image),
                      static_cast<const uint8_t*>(Image) + Length);
    Index_.emplace(Position, index);
    if (Length > Longest_) Longest_ = Length;
}

bool TNodeImageCache::BeforeWrite(int32_t Position, int32_t Length) {
    if (Index_.empty()) return false;
    bool exact = false;
    // Images starting up to Longest_ - 1 bytes before the write may reach into it.
    auto entry = Index_.lower_bound(Position - Longest_ + 1);
    while (entry != Index_.end() && entry->first < Position + Length) {
        const TSlot& slot = Slots_[entry->second];
        if (entry->first + slot.Length > Position) {
            exact = exact || (entry->first == Position && slot.Length == Length);
            Drop(entry++);
        } else {
            ++entry;
        }
    }
    return exact;
}

void TNodeImageCache::Clear() {
    Index_.clear();
    Slots_.clear();
    FreeSlots_.clear();
    Hand_ = 0;
    Longest_ = 0;
}

void TNodeImageCache::Drop(std::map<int32_t, size_t>::iterator Entry) {
    TSlot& slot = Slots_[Entry->second];
    slot.Position = -1;
    slot.Used = false;
    FreeSlots_.push_back(Entry->second);
    Index_.erase(Entry);
}

size_t TNodeImageCache::FreeSlot() {
    if (!FreeSlots_.empty()) {
        const size_t index = FreeSlots_.back();
        FreeSlots_.pop_back();
        return index;
    }
    if (Slots_.size() < Capacity_) {
        Slots_.emplace_back();
        return Slots_.size() - 1;
    }
    // Full: the clock hand gives every used image a second chance.
    for (;;) {
        TSlot& slot = Slots_[Hand_];
        const size_t index = Hand_;
        Hand_ = (Hand_ + 1) % Slots_.size();
        if (slot.Used) {
            slot.Used = false;
            continue;
        }
        assert(slot.Position != -1); // free slots are handed out above
        Index_.erase(slot.Position);
        slot.Position = -1;
        return index;
    }
}

} // namespace tarnis
