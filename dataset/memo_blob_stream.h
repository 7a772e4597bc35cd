// TTNBlobStream: the whole value of one memo or binary field of a TTarnisDataSet's
// active record, in memory, as the framework's stream. The framework creates one for
// each read or assignment of the field's value (TBlobField::AsString/SetAsString)
// and destroys it when done; a changed value reaches the memo file at destruction.
//
// Memory: the text followed by one zero byte (size + 1 bytes), or none when the
// text is empty.
//
//   creation  no active record buffer: empty, and reads give 0 bytes. A mode other
//             than read: "Field '%s' cannot be modified" for a read-only field,
//             "Dataset not in edit or insert mode" outside those states. Write mode
//             starts empty (truncated); read and read-write load the memo.
//   load      the engine's memo of the field, in the record buffer of the dataset's
//             state; OEM to ANSI when the field transliterates (memo fields do).
//   write     replaces everything from the position on: the text ends where the
//             written bytes end.
//   seek      no bounds applied.
//   destroy   when changed and the dataset is in edit or insert state: ANSI to OEM,
//             the engine writes the memo (an empty text stores an empty memo) and the
//             record buffer takes the new block number; the field is marked modified
//             and the framework told. An error there goes to the application's error
//             report (ShowApplicationError), never to the caller.
//
// The record buffer gets the memo's block number; the record reaches the table when
// it is posted. A cancelled edit leaves the table's old block number, and the text
// written stays unreferenced in the memo file.
#pragma once

#include "platform/db/fields.h"
#include "platform/db/stream.h"

#include <cstdint>
#include <memory>

namespace tarnis {

class TTarnisDataSet;

class TTNBlobStream : public TStream {
public:
    TTNBlobStream(TBlobField& Field, TBlobStreamMode Mode);
    ~TTNBlobStream() override;
    TTNBlobStream(const TTNBlobStream&) = delete;
    TTNBlobStream& operator=(const TTNBlobStream&) = delete;

    // Reads at most the bytes that remain after the position.
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, TSeekOrigin Origin) override;
    void Truncate();
    bool Modified() const { return modified_; }

private:
    void Load();
    void Store();

    TBlobField& field_;
    TTarnisDataSet& dataSet_;
    uint8_t* record_; // the buffer of the dataset's state at creation; null: none
    int32_t fieldNo_;
    bool modified_ = false;
    std::unique_ptr<uint8_t[]> memory_;
    int32_t size_ = 0;
    int32_t position_ = 0;
};

} // namespace tarnis
