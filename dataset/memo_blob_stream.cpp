/*
 * Holds the value of one memo field in memory for as long as a stream lives. The constructor
 * checks the mode against the field and the dataset state, then either loads the memo or starts
 * empty. Read, Write and Seek work only on the in-memory block. The destructor writes a changed
 * block through the engine. Each engine call runs inside a record scope, so the engine reads and
 * writes a dataset buffer and not its own record image.
 */
#include "dataset/memo_blob_stream.h"

#include "dataset/engine_record_scope.h"
#include "dataset/tarnis_data_set.h"
#include "platform/db/database_error.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tarnis {

namespace {

bool EditStates(TDataSetState State) {
    return State == TDataSetState::dsEdit || State == TDataSetState::dsInsert;
}

} // namespace

TTNBlobStream::TTNBlobStream(TBlobField& Field, TBlobStreamMode Mode)
    : field_(Field), dataSet_(static_cast<TTarnisDataSet&>(*Field.DataSet())),
      record_(dataSet_.ActiveRecBuf()), fieldNo_(Field.FieldNo()) {
    // With no active record buffer the mode checks are skipped and the stream stays empty, so
    // reads return 0 bytes.
    if (record_ == nullptr) return;
    if (Mode != TBlobStreamMode::bmRead) {
        if (Field.ReadOnly) DatabaseErrorFmt("Field '%s' cannot be modified", Field.DisplayLabel());
        if (!EditStates(dataSet_.State())) DatabaseError("Dataset not in edit or insert mode");
    }
    if (Mode == TBlobStreamMode::bmWrite)
        Truncate();
    else
        Load();
}

TTNBlobStream::~TTNBlobStream() {
    // Once the dataset has left edit and insert state, a change is dropped rather than stored.
    if (modified_ && EditStates(dataSet_.State())) {
        try {
            Store();
        } catch (const std::exception& error) {
            ShowApplicationError(error);
        }
    }
}

void TTNBlobStream::Load() {
    DBFObject* table = dataSet_.Table();
    assert(table != nullptr);
    TEngineRecordScope scope(*table, record_);
    const int32_t length = table->MemoLengthN(fieldNo_);
    if (length <= 0) return;
    // The extra byte holds a terminating zero, because Translate measures the text with strlen.
    memory_ = std::make_unique<uint8_t[]>(static_cast<size_t>(length) + 1);
    memory_[static_cast<size_t>(length)] = 0;
    size_ = length;
    position_ = 0;
    int32_t delivered = length;
    table->ReadMemoN(fieldNo_, memory_.get(), delivered);
    // A memo shorter than its stored length (damage) keeps what was delivered.
    if (delivered >= 0 && delivered < size_) {
        size_ = delivered;
        memory_[static_cast<size_t>(size_)] = 0;
    }
    if (field_.Transliterate) {
        char* text = reinterpret_cast<char*>(memory_.get());
        dataSet_.Translate(text, text, false);
    }
}

void TTNBlobStream::Store() {
    DBFObject* table = dataSet_.Table();
    if (table == nullptr) DatabaseError("Cannot perform this operation on a closed dataset");
    // This is the buffer of the dataset's state at destruction, not record_ from creation, so the
    // new block number goes into the buffer that is active then.
    uint8_t* record = dataSet_.ActiveRecBuf();
    TEngineRecordScope scope(*table, record);
    int32_t length = 0;
    if (memory_) {
        length = size_;
        if (field_.Transliterate) {
            char* text = reinterpret_cast<char*>(memory_.get());
            dataSet_.Translate(text, text, true);
        }
    } else {
        // The engine takes an empty text as a block holding only the zero byte.
        memory_ = std::make_unique<uint8_t[]>(4);
        memory_[0] = 0;
        size_ = 0;
        position_ = 0;
    }
    table->WriteMemoN(fieldNo_, memory_.get(), length);
    field_.Modified = true;
    dataSet_.DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field_));
}

int32_t TTNBlobStream::Read(void* Buffer, int32_t Count) {
    if (!memory_ || Count <= 0 || position_ < 0 || position_ >= size_) return 0;
    // Example: with size_ 10 and position_ 7, a Count of 5 copies 3 bytes and leaves the position
    // at 10.
    const int32_t count = std::min(Count, size_ - position_);
    std::memcpy(Buffer, memory_.get() + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int32_t TTNBlobStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    if (memory_) {
        // Writing past the end would copy bytes the block does not hold: what lies
        // between the end and the position is zeros.
        const int32_t kept = std::clamp(position_, 0, size_);
        const int32_t start = std::max(position_, 0);
        auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(start) + Count + 1);
        std::memcpy(block.get(), memory_.get(), static_cast<size_t>(kept));
        std::memset(block.get() + kept, 0, static_cast<size_t>(start - kept));
        memory_ = std::move(block);
        position_ = start;
        size_ = start + Count;
    } else {
        memory_ = std::make_unique<uint8_t[]>(static_cast<size_t>(Count) + 1);
        size_ = Count;
        position_ = 0;
    }
    memory_[static_cast<size_t>(size_)] = 0;
    std::memcpy(memory_.get() + position_, Buffer, static_cast<size_t>(Count));
    position_ += Count;
    modified_ = true;
    return Count;
}

int32_t TTNBlobStream::Seek(int32_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        // Any offset is taken as given. A position outside 0..size_ makes Read return 0, and makes
        // Write zero-fill up to that position, or start at 0 if it is negative.
        position_ = Offset;
        break;
    case TSeekOrigin::soCurrent:
        position_ += Offset;
        break;
    case TSeekOrigin::soEnd:
        position_ = size_ + Offset;
        break;
    }
    return position_;
}

void TTNBlobStream::Truncate() {
    // Truncation counts as a change, so a write-mode stream stores an empty memo even if nothing
    // is written to it.
    memory_.reset();
    size_ = 0;
    position_ = 0;
    modified_ = true;
}

} // namespace tarnis
