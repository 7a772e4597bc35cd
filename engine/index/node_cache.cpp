// The node images of one index file (node_cache.h).
#include "engine/index/node_cache.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tarnis {

void TNodeImageCache::UseFile(const void* Owner, int Handle) {
    if (Owner == Owner_ && Handle == Handle_) return;
    Clear();
    Owner_ = Owner;
    Handle_ = Handle;
}

const uint8_t* TNodeImageCache::Find(int32_t Position, int32_t Length) {
    if (Length != Unit_) return nullptr;
    const auto entry = Index_.find(Position);
    if (entry == Index_.end()) return nullptr;
    const uint32_t slot = entry->second;
    Used_[slot] = 1;
    return Bytes_.get() + size_t{slot} * static_cast<size_t>(Unit_);
}

void TNodeImageCache::Keep(int32_t Position, const void* Image, int32_t Length) {
    if (Capacity_ == 0 || Length <= 0 || Position < 0) return;
    if (Unit_ == 0) {
        Unit_ = Length;
        Bytes_ = std::make_unique_for_overwrite<uint8_t[]>(Capacity_ * static_cast<size_t>(Unit_));
        Index_.reserve(Capacity_);
    }
    if (Length != Unit_ || Position % Unit_ != 0) return;
    BeforeWrite(Position, Length);
    const uint32_t slot = FreeSlot();
    Positions_[slot] = Position;
    // Not yet used again: an image read once (a leaf of one seek) goes before those
    // that searches come back to.
    Used_[slot] = 0;
    std::memcpy(Bytes_.get() + size_t{slot} * static_cast<size_t>(Unit_), Image,
                static_cast<size_t>(Length));
    Index_.emplace(Position, slot);
}

bool TNodeImageCache::BeforeWrite(int32_t Position, int32_t Length) {
    if (Index_.empty() || Length <= 0) return false;
    const bool exact =
        Length == Unit_ && Position % Unit_ == 0 && Index_.find(Position) != Index_.end();
    // Every image lies at a multiple of the unit: those from the one holding the
    // write's first byte to the one holding its last.
    const int64_t first = std::max<int64_t>(Position, 0) / Unit_;
    const int64_t last = (int64_t{Position} + Length - 1) / Unit_;
    if (last - first + 1 >= static_cast<int64_t>(Index_.size())) {
        // A long write: look at the images held instead of every unit it covers.
        for (auto entry = Index_.begin(); entry != Index_.end();) {
            const int32_t held = entry->first;
            ++entry;
            if (held / Unit_ >= first && held / Unit_ <= last) Drop(held);
        }
    } else {
        for (int64_t unit = first; unit <= last; ++unit)
            Drop(static_cast<int32_t>(unit * Unit_));
    }
    return exact;
}

void TNodeImageCache::Clear() {
    Index_.clear();
    Positions_.clear();
    Used_.clear();
    FreeSlots_.clear();
    Hand_ = 0;
}

void TNodeImageCache::Drop(int32_t Position) {
    const auto entry = Index_.find(Position);
    if (entry == Index_.end()) return;
    Positions_[entry->second] = NoImage;
    Used_[entry->second] = 0;
    FreeSlots_.push_back(entry->second);
    Index_.erase(entry);
}

uint32_t TNodeImageCache::FreeSlot() {
    if (!FreeSlots_.empty()) {
        const uint32_t slot = FreeSlots_.back();
        FreeSlots_.pop_back();
        return slot;
    }
    if (Positions_.size() < Capacity_) {
        Positions_.push_back(NoImage);
        Used_.push_back(0);
        return static_cast<uint32_t>(Positions_.size() - 1);
    }
    // Full: the clock hand gives every used image a second chance.
    for (;;) {
        const auto slot = static_cast<uint32_t>(Hand_);
        Hand_ = (Hand_ + 1) % Positions_.size();
        if (Used_[slot] != 0) {
            Used_[slot] = 0;
            continue;
        }
        assert(Positions_[slot] != NoImage); // free slots are handed out above
        Index_.erase(Positions_[slot]);
        Positions_[slot] = NoImage;
        return slot;
    }
}

} // namespace tarnis
