#include "platform/large_buffer.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace tarnis {

namespace {

constexpr size_t HugePage = size_t{2} << 20;

size_t RoundUp(size_t Bytes, size_t Unit) {
    return (Bytes + Unit - 1) / Unit * Unit;
}

} // namespace

// Under AddressSanitizer the buffer comes from the allocator, whose guards catch a
// read or write past either end.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool FromAllocator = true;
#elif defined(__has_feature)
constexpr bool FromAllocator = __has_feature(address_sanitizer);
#else
constexpr bool FromAllocator = false;
#endif

TLargeBuffer::TLargeBuffer(size_t Bytes) {
    if (Bytes == 0) return;
    if constexpr (FromAllocator) {
        this->Bytes = new uint8_t[Bytes];
        Length = Bytes;
        return;
    }
    const bool huge = Bytes >= HugePage;
    // A huge-page buffer is cut out of a mapping one huge page larger, so that it can
    // start on a boundary whatever address the system gives.
    const size_t length = huge ? RoundUp(Bytes, HugePage) : Bytes;
    const size_t mapped = huge ? length + HugePage : length;
    void* start =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) throw std::bad_alloc();
    auto* first = static_cast<uint8_t*>(start);
    if (huge) {
        const auto address = reinterpret_cast<uintptr_t>(first);
        auto* aligned = reinterpret_cast<uint8_t*>(RoundUp(address, HugePage));
        const size_t before = static_cast<size_t>(aligned - first);
        if (before > 0) ::munmap(first, before);
        const size_t after = mapped - before - length;
        if (after > 0) ::munmap(aligned + length, after);
        first = aligned;
        // Only advice: without huge pages the buffer is simply made of small ones.
        ::madvise(first, length, MADV_HUGEPAGE);
    }
    this->Bytes = first;
    Length = length;
}

TLargeBuffer::TLargeBuffer(TLargeBuffer&& Other) noexcept
    : Bytes(std::exchange(Other.Bytes, nullptr)), Length(std::exchange(Other.Length, 0)) {
}

TLargeBuffer& TLargeBuffer::operator=(TLargeBuffer&& Other) noexcept {
    if (this != &Other) {
        Release();
        Bytes = std::exchange(Other.Bytes, nullptr);
        Length = std::exchange(Other.Length, 0);
    }
    return *this;
}

TLargeBuffer::~TLargeBuffer() {
    Release();
}

void TLargeBuffer::Release() {
    if (Bytes == nullptr) return;
    if constexpr (FromAllocator)
        delete[] Bytes;
    else
        ::munmap(Bytes, Length);
    Bytes = nullptr;
    Length = 0;
}

} // namespace tarnis
