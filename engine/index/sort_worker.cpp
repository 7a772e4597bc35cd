/*
 * Implements a helper thread that runs one job at a time, and a ring of byte chunks that carries
 * forms from one writer thread to one reader thread. Start stores a job under Lock and sets Busy;
 * Run takes the job, runs it without the lock, keeps anything it throws, then clears Busy; Wait
 * blocks until Busy is clear and rethrows. Put fills chunk Writing, and Publish hands that chunk
 * over by raising Ready. Take reads Chunks[Reading] and lowers Ready once the chunk is used up.
 * Each class pairs one mutex with one condition variable and notifies after changing shared state.
 */
#include "engine/index/sort_worker.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace tarnis {

// ---------------------------------------------------------------------------
// TtvSortWorker
// ---------------------------------------------------------------------------

TtvSortWorker::TtvSortWorker() : Thread([this] { Run(); }) {
}

TtvSortWorker::~TtvSortWorker() {
    {
        std::unique_lock lock(Lock);
        // Waiting for Busy to clear before setting Stopping lets a started job finish. Its Failure
        // is never read.
        Changed.wait(lock, [this] { return !Busy; });
        Stopping = true;
    }
    Changed.notify_all();
    Thread.join();
}

void TtvSortWorker::Start(std::function<void()> NewJob) {
    {
        std::lock_guard lock(Lock);
        assert(!Busy && !Failure);
        Job = std::move(NewJob);
        Busy = true;
    }
    Changed.notify_all();
}

void TtvSortWorker::Wait() {
    std::exception_ptr failure;
    {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] { return !Busy; });
        failure = std::exchange(Failure, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void TtvSortWorker::Run() {
    std::unique_lock lock(Lock);
    for (;;) {
        Changed.wait(lock, [this] { return Busy || Stopping; });
        // Busy takes precedence over Stopping, so the thread returns only when it holds no job.
        if (!Busy) return;
        std::function<void()> job = std::move(Job);
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        job = nullptr; // whatever the job holds goes on this thread, before Wait returns
        lock.lock();
        // Failure is stored before Busy clears, under the lock, so Wait sees the job's outcome as
        // soon as its predicate holds.
        Failure = failure;
        Busy = false;
        Changed.notify_all();
    }
}

// ---------------------------------------------------------------------------
// TtvFormHandOff
// ---------------------------------------------------------------------------

TtvFormHandOff::TtvFormHandOff(int32_t ChunkBytes, int32_t Count)
    : ChunkBytes(ChunkBytes), Chunks(static_cast<size_t>(Count)) {
    assert(Count >= 2);
    for (TChunk& chunk : Chunks)
        chunk.Bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ChunkBytes));
}

const uint8_t* TtvFormHandOff::Put(const uint8_t* Form, int32_t Length) {
    assert(2 + Length <= ChunkBytes);
    // A record that would overrun the chunk publishes the chunk first. For example, with
    // ChunkBytes 100, WriteAt 90 and Length 10, the record needs 102 bytes, so a new chunk starts.
    // A cancelled reader makes this return null.
    if (WriteAt + 2 + Length > ChunkBytes && !Publish()) return nullptr;
    uint8_t* record = Chunks[Writing].Bytes.get() + WriteAt;
    const auto length = static_cast<uint16_t>(Length);
    std::memcpy(record, &length, 2);
    std::memcpy(record + 2, Form, static_cast<size_t>(Length));
    WriteAt += 2 + Length;
    return record + 2;
}

bool TtvFormHandOff::Publish() {
    std::unique_lock lock(Lock);
    Chunks[Writing].Used = WriteAt;
    ++Ready;
    Changed.notify_all();
    Writing = (Writing + 1) % Chunks.size();
    WriteAt = 0;
    // Chunks go to the reader and come back in ring order: the next one is free
    // once fewer than all of them are with the reader.
    Changed.wait(lock, [this] { return Ready < Chunks.size() || Cancelled; });
    return !Cancelled;
}

void TtvFormHandOff::Close() {
    {
        std::lock_guard lock(Lock);
        // An empty last chunk is not published, and nothing is published after Cancel.
        if (WriteAt > 0 && !Cancelled) {
            Chunks[Writing].Used = WriteAt;
            ++Ready;
        }
        Closed = true;
    }
    Changed.notify_all();
}

bool TtvFormHandOff::Take(const uint8_t*& Form, int32_t& Length) {
    // A chunk goes back only on the call after its last record, because the Form returned last
    // still points into it.
    if (Holding && ReadAt >= ReadEnd) {
        {
            std::lock_guard lock(Lock);
            --Ready;
        }
        Changed.notify_all();
        Reading = (Reading + 1) % Chunks.size();
        Holding = false;
    }
    if (!Holding) {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] { return Ready > 0 || Closed; });
        // Once Closed is set, chunks still Ready are read first. The stream ends only when none
        // remain.
        if (Ready == 0) return false;
        Holding = true;
        ReadAt = 0;
        ReadEnd = Chunks[Reading].Used;
    }
    const uint8_t* record = Chunks[Reading].Bytes.get() + ReadAt;
    uint16_t length;
    std::memcpy(&length, record, 2);
    Form = record + 2;
    Length = length;
    ReadAt += 2 + Length;
    return true;
}

void TtvFormHandOff::Cancel() {
    {
        std::lock_guard lock(Lock);
        Cancelled = true;
    }
    Changed.notify_all();
}

} // namespace tarnis
