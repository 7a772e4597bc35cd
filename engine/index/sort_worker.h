// The sorter's helper thread and the channel through which it hands sorted forms to
// the caller's thread.
//
// TtvSortWorker runs one job at a time on a thread of its own, beside the thread
// that starts it. A job is started only once the previous one has been waited for;
// what a job throws is kept and thrown again by Wait on the caller's thread, so that
// errors are reported there (an error handler never runs on the helper).
//
// TtvFormHandOff passes forms from one writer thread to one reader thread through a
// ring of chunks of ChunkBytes bytes. The writer fills a chunk with records
//   length (2 bytes, native order), then the form's bytes
// and gives the whole chunk to the reader, who gives it back once read, so that the
// two threads meet once per chunk rather than once per form. The writer waits when
// every chunk is with the reader; the reader waits when none is ready.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnis {

class TtvSortWorker {
public:
    TtvSortWorker();
    TtvSortWorker(const TtvSortWorker&) = delete;
    TtvSortWorker& operator=(const TtvSortWorker&) = delete;
    // Waits for the job in hand (its failure is dropped) and ends the thread.
    ~TtvSortWorker();

    // Starts Job; the previous job must have been waited for.
    void Start(std::function<void()> Job);
    // Waits until the job in hand (if any) is done; throws what it threw.
    void Wait();

private:
    void Run();

    std::mutex Lock;
    std::condition_variable Changed;
    std::function<void()> Job; // the job to run or running
    bool Busy = false;         // a job is waiting or running
    bool Stopping = false;
    std::exception_ptr Failure; // what the last job threw
    std::thread Thread;         // last: starts once the members above exist
};

class TtvFormHandOff {
public:
    // ChunkBytes must hold the longest record (2 + the longest form).
    TtvFormHandOff(int32_t ChunkBytes, int32_t Chunks);
    TtvFormHandOff(const TtvFormHandOff&) = delete;
    TtvFormHandOff& operator=(const TtvFormHandOff&) = delete;

    // Writer: appends a form and answers where its copy lies, which stays until the
    // ring has gone round (the writer's previous form); null when the reader has
    // cancelled (the writer stops).
    const uint8_t* Put(const uint8_t* Form, int32_t Length);
    // Writer: no more forms (the last chunk goes to the reader).
    void Close();
    // Reader: the next form, valid until the next call; false once the writer has
    // closed and every form was read.
    bool Take(const uint8_t*& Form, int32_t& Length);
    // Reader: stops the writer (its Put returns false); no more Take.
    void Cancel();

    int64_t Bytes() const { return int64_t{ChunkBytes} * static_cast<int64_t>(Chunks.size()); }

private:
    struct TChunk {
        std::unique_ptr<uint8_t[]> Bytes;
        int32_t Used = 0; // set when the chunk goes to the reader
    };
    bool Publish(); // writer: gives the chunk in hand to the reader, takes the next free

    // Each side's own fields lie on cache lines of their own: a line written by one
    // thread and read by the other for every form would cost more than the forms.
    static constexpr size_t Line = 64;
    const int32_t ChunkBytes;
    std::vector<TChunk> Chunks;
    alignas(Line) size_t Writing = 0; // the writer's chunk
    int32_t WriteAt = 0;              // and its bytes in use
    alignas(Line) size_t Reading = 0; // the reader's chunk
    int32_t ReadAt = 0;               // next record in it
    int32_t ReadEnd = 0;              // and its bytes in use
    bool Holding = false;             // the reader holds chunk Reading

    alignas(Line) std::mutex Lock;
    std::condition_variable Changed;
    size_t Ready = 0; // chunks given to the reader and not yet given back
    bool Closed = false;
    bool Cancelled = false;
};

} // namespace tarnis
