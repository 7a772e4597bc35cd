// A small dataset over rows kept in memory, for testing the framework on its own:
// it counts the records it fetches and logs the events, so the tests see what the
// ring, the fetch protocol and the states do without a table underneath.
//
// Columns: ID (ftInteger, never null), NAME (ftString, 20 characters, null when
// empty). Record buffer:
//   0   4  ID
//   4  21  NAME, zero-terminated
//  25   n  calculated fields (has-value byte + value each)
//  25+n 8  row index (int32), bookmark flag (byte 4)
//  33+n 11 bookmark: row index + 1 in 10 characters, right-aligned, zero byte
#pragma once

#include "platform/db/data_set.h"

#include <string>
#include <vector>

namespace tarnis::test {

struct TMemoryRow {
    int32_t Id;
    std::string Name;
};

class TMemoryDataSet : public TDataSet {
public:
    std::vector<TMemoryRow> Rows;
    // Records read by GetRecord.
    int32_t Fetches = 0;
    // Event names in the order they fired, after LogEvents().
    std::vector<std::string> Log;
    // InternalEdit fails while set (a lock another user holds).
    bool EditFails = false;

    // Fills Rows with Count rows: Id 1..Count, Name "R<id>".
    void MakeRows(int32_t Count);
    // Hooks every event to append its name to Log.
    void LogEvents();
    int32_t RecNo() override;
    bool GetFieldData(const TField& Field, void* Buffer) override;
    void SetFieldData(TField& Field, const void* Buffer) override;

protected:
    void InternalOpen() override;
    void InternalClose() override { open_ = false; }
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override;
    int32_t RecordBufferSize() const override { return infoOffset() + 8 + 11; }
    TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) override;
    void InternalFirst() override { position_ = -1; }
    void InternalLast() override { position_ = static_cast<int32_t>(Rows.size()); }
    void InternalInitRecord(uint8_t* Buffer) override;
    void InternalSetToRecord(uint8_t* Buffer) override;
    void InternalGotoBookmark(const TBookmark& Bookmark) override;
    TBookmarkFlag GetBookmarkFlag(const uint8_t* Buffer) const override;
    void SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Flag) override;
    TBookmark GetBookmarkData(const uint8_t* Buffer) const override;
    void SetBookmarkData(uint8_t* Buffer, const TBookmark& Bookmark) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override {}
    void InternalDelete() override;
    void InternalRefresh() override {}
    void ClearCalcFields(uint8_t* Buffer) override;

private:
    static constexpr int32_t NameOffset = 4;
    static constexpr int32_t NameSize = 20;
    int32_t infoOffset() const { return NameOffset + NameSize + 1 + CalcFieldsSize(); }
    int32_t RowOf(const uint8_t* Buffer) const;
    uint8_t* StateBuffer() const;

    bool open_ = false;
    int32_t position_ = -1; // -1 before the first row, Rows.size() after the last
};

} // namespace tarnis::test
