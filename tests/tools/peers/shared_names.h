// The NAME and QTY values shared_index_peer writes, for the tests that check what
// other processes read of them. Record r is mobile when r is a multiple of 5: its
// NAME starts with "M" and changes with each generation; every other NAME starts
// with "K" and never changes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnis::peer {

inline bool Mobile(int32_t record) {
    return record % 5 == 0;
}

inline std::string Digits(uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(value % 100000000u));
    return text;
}

// Keys spread over the whole tag, so that inserts split leaves everywhere.
inline std::string Name(int32_t record, int32_t generation) {
    if (!Mobile(record)) return "K" + Digits(uint64_t(record) * 2654435761u);
    return "M" + Digits(uint64_t(record) * 40503u + uint64_t(generation) * 7919u * 1237u);
}

inline int32_t Quantity(int32_t record, int32_t generation) {
    return static_cast<int32_t>((uint64_t(record) * 7877u + uint64_t(generation) * 331u) % 1000u);
}

} // namespace tarnis::peer
