// Integers as the file formats store them: little-endian in DBF, DBT, CDX, NTX, NDX
// and MDX files, big-endian in FoxPro memo files and in CDX keys. Every reader and
// writer of the engine uses these, never a cast of the buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnis {

inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

inline uint32_t GetBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    PutBE16(p, v >> 16);
    PutBE16(p + 2, v);
}

// Eight bytes read as one big-endian word: words order as their bytes do.
inline uint64_t GetBE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void PutBE64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// The leading bytes two byte runs of at least Count bytes have in common (at most
// Count), compared a word at a time.
inline int32_t CommonPrefixLength(const uint8_t* A, const uint8_t* B, int32_t Count) {
    int32_t at = 0;
    for (; at + 8 <= Count; at += 8) {
        const uint64_t differ = GetBE64(A + at) ^ GetBE64(B + at);
        if (differ) return at + std::countl_zero(differ) / 8;
    }
    while (at < Count && A[at] == B[at])
        ++at;
    return at;
}

} // namespace tarnis
