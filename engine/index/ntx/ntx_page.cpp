/*
 * Converts NTX pages between 1024-byte images and structures: the header page through
 * NTXDecodeHeader, NTXHeaderProblem and NTXEncodeHeader, and tree pages through NTXDecodePage and
 * TNTXPageBuilder. Decoders check every count and offset before reading, so a damaged page is
 * refused instead of read past its end. The builder first writes all M + 1 item offsets in order,
 * then fills slots one after another; the count is written apart, since the last filled slot may
 * stay uncounted.
 */
#include "engine/index/ntx/ntx_page.h"

#include "engine/base/byte_order.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tarnis {

namespace {

// strnlen stops at Room, so a text with no zero byte ends at the end of its room and reading stays
// inside it.
std::string TextAt(const uint8_t* Page, int32_t Offset, int32_t Room) {
    const char* text = reinterpret_cast<const char*>(Page + Offset);
    return std::string(text, strnlen(text, static_cast<size_t>(Room)));
}

// Slots start after the count word and the M + 1 offsets, 2 + 2 * (M + 1) = 2 * (M + 2). With key
// length 10 and M 50, slot 0 lies at 104 and slot k at 104 + 18 * k.
int32_t SlotOffset(int32_t Index, int32_t KeyLength, int32_t MaxKeys) {
    return 2 * (MaxKeys + 2) + Index * (KeyLength + 8);
}

} // namespace

TNTXCapacity NTXCapacity(int32_t KeyLength) {
    TNTXCapacity capacity;
    capacity.EntrySize = static_cast<uint16_t>(KeyLength + 8);
    // The clamp keeps the result at 0 when the key length passes 1010 and the division gives 0.
    // Key length 20: 1020 / 30 = 34, minus 1 is 33, half 16, M 32, so M is always even.
    const int32_t o = std::max(1020 / (KeyLength + 10) - 1, 0);
    capacity.HalfKeys = static_cast<uint16_t>(o / 2);
    capacity.MaxKeys = static_cast<uint16_t>(2 * capacity.HalfKeys);
    return capacity;
}

TNTXHeader NTXDecodeHeader(const uint8_t* Page) {
    TNTXHeader header;
    header.Signature = GetLE16(Page);
    header.UpdateCount = GetLE16(Page + 2);
    header.Root = static_cast<int32_t>(GetLE32(Page + 4));
    header.EntrySize = GetLE16(Page + 12);
    header.KeyLength = GetLE16(Page + 14);
    header.KeyDecimals = GetLE16(Page + 16);
    header.MaxKeys = GetLE16(Page + 18);
    header.HalfKeys = GetLE16(Page + 20);
    header.KeyExpression = TextAt(Page, 22, NtxKeyExpressionRoom);
    header.Unique = (Page[278] & 1) != 0;
    // Either descending byte counts, so files marked by either convention read as descending.
    header.Descending = (Page[279] & 1) != 0 || (Page[280] & 1) != 0;
    header.HasFor = (header.Signature & 1) != 0;
    if (header.HasFor) header.ForExpression = TextAt(Page, 282, NtxForExpressionRoom);
    return header;
}

std::string NTXHeaderProblem(const TNTXHeader& Header, int64_t FileSize) {
    if (Header.KeyLength == 0 || Header.KeyLength > NtxMaxKeyLength)
        return "key length " + std::to_string(Header.KeyLength);
    if (Header.EntrySize != Header.KeyLength + 8)
        return "item size " + std::to_string(Header.EntrySize);
    // Slot M + 1's offset is where slot M ends, so this checks that all M + 1 slots fit. Key
    // length 239 and M 2 give 8 + 3 * 247 = 749.
    if (Header.MaxKeys < 2 ||
        SlotOffset(Header.MaxKeys + 1, Header.KeyLength, Header.MaxKeys) > NtxPageSize)
        return "page of " + std::to_string(Header.MaxKeys) + " keys";
    // The root must be a whole page, aligned, after the header and entirely inside the file.
    if (Header.Root < NtxPageSize || Header.Root % NtxPageSize != 0 ||
        int64_t{Header.Root} + NtxPageSize > FileSize)
        return "root position " + std::to_string(Header.Root);
    if (Header.KeyExpression.empty()) return "no key expression";
    return {};
}

void NTXEncodeHeader(const TNTXHeader& Header, uint8_t* Page) {
    // Zeroing leaves unlisted bytes at 0 and terminates both expressions.
    std::memset(Page, 0, NtxPageSize);
    PutLE16(Page, Header.HasFor ? 7 : 6);
    PutLE16(Page + 2, Header.UpdateCount);
    PutLE32(Page + 4, static_cast<uint32_t>(Header.Root));
    PutLE16(Page + 12, Header.EntrySize);
    PutLE16(Page + 14, Header.KeyLength);
    PutLE16(Page + 16, Header.KeyDecimals);
    PutLE16(Page + 18, Header.MaxKeys);
    PutLE16(Page + 20, Header.HalfKeys);
    // Cut to room - 1 so that at least one zero byte stays as the terminator.
    const std::string key = Header.KeyExpression.substr(0, NtxKeyExpressionRoom - 1);
    std::memcpy(Page + 22, key.data(), key.size());
    if (Header.Unique) Page[278] = 1;
    if (Header.Descending) {
        Page[279] = 1;
        Page[280] = 1;
    }
    if (Header.HasFor) {
        const std::string condition = Header.ForExpression.substr(0, NtxForExpressionRoom - 1);
        std::memcpy(Page + 282, condition.data(), condition.size());
    }
}

bool NTXDecodePage(const uint8_t* Page, int32_t KeyLength, int32_t MaxKeys, TNTXPage& Out) {
    Out.Items.clear();
    // Read as signed, so a count with its top bit set turns negative and is refused.
    const auto count = static_cast<int16_t>(GetLE16(Page));
    // The offset table reaches byte 2 * (M + 2), so a MaxKeys too big for the page is refused
    // before any offset is read.
    if (count < 0 || count > MaxKeys || 2 * (MaxKeys + 2) > NtxPageSize) return false;
    Out.Count = count;
    const int32_t itemSize = KeyLength + 8;
    for (int32_t k = 0; k <= count; ++k) {
        // The offset is an unsigned 16-bit value, so only the upper bound needs checking.
        const int32_t offset = GetLE16(Page + 2 + 2 * k);
        // An all-zero page (the empty leaf of some writers) reads item 0 at offset 0:
        // inside the page, a child of 0, so an empty leaf.
        if (offset + itemSize > NtxPageSize) return false;
        const uint8_t* item = Page + offset;
        // Key views the caller's page bytes; Out is only valid while that buffer lives.
        Out.Items.push_back({static_cast<int32_t>(GetLE32(item)),
                             static_cast<int32_t>(GetLE32(item + 4)),
                             std::string_view(reinterpret_cast<const char*>(item + 8),
                                              static_cast<size_t>(KeyLength))});
    }
    return true;
}

TNTXPageBuilder::TNTXPageBuilder(uint8_t* Page, int32_t KeyLength, int32_t MaxKeys)
    : page_(Page), keyLength_(KeyLength), maxKeys_(MaxKeys) {
}

void TNTXPageBuilder::Start() {
    std::memset(page_, 0, NtxPageSize);
    // All M + 1 offsets are written whatever number of items follows.
    for (int32_t k = 0; k <= maxKeys_; ++k)
        PutLE16(page_ + 2 + 2 * k, static_cast<uint32_t>(SlotOffset(k, keyLength_, maxKeys_)));
    items_ = 0;
}

uint8_t* TNTXPageBuilder::Slot(int32_t Index) const {
    // M + 1 slots exist (0 .. M), one more than a page may count.
    assert(Index >= 0 && Index <= maxKeys_);
    return page_ + SlotOffset(Index, keyLength_, maxKeys_);
}

void TNTXPageBuilder::Add(int32_t Child, int32_t Record, std::string_view Key) {
    uint8_t* slot = Slot(items_);
    PutLE32(slot, static_cast<uint32_t>(Child));
    PutLE32(slot + 4, static_cast<uint32_t>(Record));
    // Key length 10 and key "AB" give "AB" and 8 blanks; a longer key is cut to 10 bytes.
    const size_t length = std::min(Key.size(), static_cast<size_t>(keyLength_));
    std::memset(slot + 8, ' ', static_cast<size_t>(keyLength_));
    if (length > 0) std::memcpy(slot + 8, Key.data(), length);
    ++items_;
}

void TNTXPageBuilder::SetCount(int32_t Count) {
    // The count is at most M, so slot M, a branch's last child, is never counted.
    assert(Count >= 0 && Count <= maxKeys_);
    PutLE16(page_, static_cast<uint32_t>(Count));
}

int32_t TNTXPageBuilder::RecordAt(int32_t Index) const {
    return static_cast<int32_t>(GetLE32(Slot(Index) + 4));
}

std::string_view TNTXPageBuilder::KeyAt(int32_t Index) const {
    // The view points into the page image, not into a copy.
    return {reinterpret_cast<const char*>(Slot(Index) + 8), static_cast<size_t>(keyLength_)};
}

void TNTXPageBuilder::SetRecordAt(int32_t Index, int32_t Record) {
    PutLE32(Slot(Index) + 4, static_cast<uint32_t>(Record));
}

} // namespace tarnis
