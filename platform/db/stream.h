// The framework's abstract byte stream, and the modes in which a dataset opens a
// stream on a blob field. A blob (memo, binary) field's value travels only through
// such a stream, which the dataset creates on request (TDataSet::CreateBlobStream).
#pragma once

#include <cstdint>

namespace tarnis {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TStream {
public:
    virtual ~TStream() = default;
    // Bytes delivered; 0 at the end.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Bytes taken.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // The new position.
    virtual int32_t Seek(int32_t Offset, TSeekOrigin Origin) = 0;

    // Derived from Seek: the end's position; the position is kept.
    int32_t Size();
    int32_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
};

} // namespace tarnis
