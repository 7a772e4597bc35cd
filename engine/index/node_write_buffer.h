// TNodeWriteBuffer: the nodes a tag build writes, gathered into stretches of the file.
//
// A builder allocates its nodes one after another at the file's end and writes each
// once, mostly in the order of their positions; one system call per 512-byte node is
// then most of what a build of a million keys spends writing. Write keeps the nodes
// that follow one another in the file in one buffer and writes the stretch through
// TVobjIndexFile::WriteBlock when a node does not follow it, when the buffer is full,
// and at Flush. The file's content after Flush is what writing every node at once
// would have left.
//
// Nothing is read back during a build, so no read has to see the buffer; a build that
// stops with an error drops what was not flushed (its nodes were unreferenced anyway:
// the tag's root is only set once the tree is complete).
#pragma once

#include <cstdint>
#include <memory>

namespace tarnis {

class TVobjIndexFile;

class TNodeWriteBuffer {
public:
    static constexpr int32_t Capacity = 256 * 1024;

    explicit TNodeWriteBuffer(TVobjIndexFile& File);
    TNodeWriteBuffer(const TNodeWriteBuffer&) = delete;
    TNodeWriteBuffer& operator=(const TNodeWriteBuffer&) = delete;

    // Writes Length bytes of Image at Position, now or at a later Flush.
    void Write(int32_t Position, const void* Image, int32_t Length);
    // Writes the stretch held.
    void Flush();

private:
    TVobjIndexFile& File;
    std::unique_ptr<uint8_t[]> Buffer;
    int32_t Start = 0; // file position of the stretch held
    int32_t Held = 0;  // its bytes
};

} // namespace tarnis
