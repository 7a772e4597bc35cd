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
// Images are of one length, the unit (a format's node size, set by the first image
// kept), at positions that are multiples of it; an image of another length or place
// is not kept. So a write's overlap is found by probing the few unit positions it
// covers, and the images lie in one block of Capacity units.
//
// Bound: Capacity images. When full, a clock hand passes over the images and
// replaces the first one not found again since it was kept or the hand last passed
// it (second chance), so the images every search comes back to (the root, the upper
// levels) stay, and one read once goes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarnis {

class TNodeImageCache {
public:
    explicit TNodeImageCache(size_t Capacity) : Capacity_(Capacity) {}

    // The images belong to the file Owner opened as Handle: for any other owner or
    // handle the cache is emptied first.
    void UseFile(const void* Owner, int Handle);
    // The image of Length bytes at Position, or none when not held; valid until the
    // cache next changes.
    const uint8_t* Find(int32_t Position, int32_t Length);
    // Keeps a copy of Image, the Length bytes the file holds at Position.
    void Keep(int32_t Position, const void* Image, int32_t Length);
    // Before a write of [Position, Position + Length): every image it overlaps is
    // dropped. Answers whether one was held exactly there (to be kept again with the
    // bytes written).
    bool BeforeWrite(int32_t Position, int32_t Length);
    void Clear();
    size_t Count() const { return Index_.size(); }

private:
    static constexpr int32_t NoImage = -1;
    size_t Capacity_;
    int32_t Unit_ = 0;                 // the length of every image; 0 before the first
    std::unique_ptr<uint8_t[]> Bytes_; // Capacity_ units, slot i at i * Unit_
    std::vector<int32_t> Positions_;   // per slot; NoImage = free
    std::vector<uint8_t> Used_;        // per slot: used since the clock hand passed
    std::vector<uint32_t> FreeSlots_;
    std::unordered_map<int32_t, uint32_t> Index_; // position -> slot
    size_t Hand_ = 0;
    const void* Owner_ = nullptr;
    int Handle_ = -1;

    void Drop(int32_t Position);
    uint32_t FreeSlot();
};

} // namespace tarnis
