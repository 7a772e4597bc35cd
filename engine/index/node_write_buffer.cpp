/*
 * Gathers nodes written at consecutive file positions into one buffer and writes each stretch with
 * a single WriteBlock; Write flushes first whenever a node does not continue the stretch or would
 * overflow it, and oversized images bypass the buffer.
 */
#include "engine/index/node_write_buffer.h"

#include "engine/index/index_file.h"

#include <cstring>

namespace tarnis {

TNodeWriteBuffer::TNodeWriteBuffer(TVobjIndexFile& File) : File(File) {
}

void TNodeWriteBuffer::Write(int32_t Position, const void* Image, int32_t Length) {
    if (Length > Capacity) {
        Flush();
        File.WriteBlock(Position, Image, Length);
        return;
    }
    // With 512 bytes held from 4096, a node at 4608 is appended; one at 8192 flushes the stretch
    // first.
    if (Held > 0 && (Position != Start + Held || Held + Length > Capacity)) Flush();
    if (!Buffer) Buffer = std::make_unique_for_overwrite<uint8_t[]>(Capacity);
    if (Held == 0) Start = Position;
    std::memcpy(Buffer.get() + Held, Image, static_cast<size_t>(Length));
    Held += Length;
}

void TNodeWriteBuffer::Flush() {
    if (Held == 0) return;
    const int32_t count = Held;
    // Held is cleared before the write, so a WriteBlock that throws leaves nothing held to be
    // written again.
    Held = 0;
    File.WriteBlock(Start, Buffer.get(), count);
}

} // namespace tarnis
