// TNodeImageCache: the node images of one index file that were read or written
// lately, so that a node needed again (the upper levels at every seek, the path an
// append searches again) costs no read of the file.
//
// It holds only what the file holds: images read from the file, and the new bytes of
// an image this process writes over one it holds. It is therefore exactly as current
// as the process's view of the file, and is dropped whenever that view is renewed or
// the file changes another way:
//   - a shared file changed by another process (its change counter moved): dropped
//     before anything is read again (TVobjIndexFile::BeginSharedAccess, ReloadHeaders);
//   - the file cut back and written anew (a rebuild), or another file put in its place
//     (a rebuild into a replacement, a replacement adopted): the cache remembers the
//     disk-file object and handle it was filled from and starts empty for any other;
//   - a write that fails: the image it overlaps is dropped before the write.
// On a shared file nodes are read only under the index lock, and so is this cache.
//
// Bound: Capacity images at most. When full, a clock hand passes over the images and
// replaces the first one not used since the hand last passed it (second chance), so
// the images every search uses (the root, the upper levels) stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tarnis {

class TNodeImageCache {
public:
    explicit TNodeImageCache(size_t Capacity) : Capacity_(Capacity) {}

    // The images belong to the file Owner opened as Handle: for any other owner or
    // handle the cache is emptied first.
    void UseFile(const void* Owner, int Handle);
    // Copies the image of Length bytes at Position into Buffer; false when not held.
    bool Find(int32_t Position, void* Buffer, int32_t Length);
    // Keeps a copy of Image, the Length bytes the file holds at Position.
    void Keep(int32_t Position, const void* Image, int32_t Length);
    // Before a write of [Position, Position + Length): every image it overlaps is
    // dropped. Answers whether one was held exactly there (AfterWrite keeps it again).
    bool BeforeWrite(int32_t Position, int32_t Length);
    void Clear();
    size_t Count() const { return Index_.size(); }

private:
    struct TSlot {
        int32_t Position = -1; // -1 = free
        int32_t Length = 0;
        bool Used = false; // used since the clock hand last passed
        std::vector<uint8_t> Bytes;
    };
    size_t Capacity_;
    std::vector<TSlot> Slots_;
    std::vector<size_t> FreeSlots_;
    std::map<int32_t, size_t> Index_; // position -> slot, for overlap queries
    size_t Hand_ = 0;
    int32_t Longest_ = 0; // the longest image held, bounds an overlap query
    const void* Owner_ = nullptr;
    int Handle_ = -1;

    void Drop(std::map<int32_t, size_t>::iterator Entry);
    size_t FreeSlot();
};

} // namespace tarnis
