/*
 * Derives the size by seeking to the end, then back to the saved position.
 */
#include "platform/db/stream.h"

namespace tarnis {

int32_t TStream::Size() {
    const int32_t position = Seek(0, TSeekOrigin::soCurrent);
    const int32_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

} // namespace tarnis
