// TLargeBuffer: a large buffer, not initialised, taken straight from the operating system
// and given back whole when the object goes.
//
// A buffer of 2 MiB or more is placed on a 2 MiB boundary and offered to the kernel
// for transparent huge pages: the first writes through it then fault in 2 MiB at a
// time instead of 4 KiB, which for a block of several MiB written from end to end is
// most of the cost of using it for the first time. Where huge pages are not offered
// the buffer is made of ordinary pages and works the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnis {

class TLargeBuffer {
public:
    TLargeBuffer() = default;
    // Throws std::bad_alloc when the system has no room for Bytes.
    explicit TLargeBuffer(size_t Bytes);
    TLargeBuffer(TLargeBuffer&& Other) noexcept;
    TLargeBuffer& operator=(TLargeBuffer&& Other) noexcept;
    TLargeBuffer(const TLargeBuffer&) = delete;
    TLargeBuffer& operator=(const TLargeBuffer&) = delete;
    ~TLargeBuffer();

    uint8_t* Data() const { return Bytes; }
    size_t Size() const { return Length; }
    explicit operator bool() const { return Bytes != nullptr; }

private:
    void Release();

    uint8_t* Bytes = nullptr;
    size_t Length = 0; // bytes mapped at Bytes
};

} // namespace tarnis
