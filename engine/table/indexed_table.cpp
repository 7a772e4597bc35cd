/*
 * Passes each query an index makes on to the TVO_dBaseFld it wraps, so that counts, record images,
 * text tables and reports reach the index only through this view. ReadRecords finds a record's
 * file offset from the header length and the record length and reads whole records in one call.
 * TRecordScan builds on ReadRecords, refilling its chunk buffer whenever Next moves past the
 * records the chunk holds.
 */
#include "engine/table/indexed_table.h"

#include "engine/base/errors.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/record_image_scope.h"
#include "engine/table/table_expression_link.h"

#include <algorithm>

namespace tarnis {

int32_t TIndexedTable::RecordCount() const {
    return table_.RecordCount;
}

int32_t TIndexedTable::RecordLength() const {
    return table_.RecordLength;
}

int32_t TIndexedTable::CurrentRecord() const {
    return table_.RecNo;
}

int32_t TIndexedTable::ReadRecords(int32_t First, int32_t Count, uint8_t* Buffer) {
    // A First below 1 or a non-positive Count reads nothing and reports nothing.
    if (First < 1 || Count <= 0) return 0;
    const int32_t length = table_.RecordLength;
    // Record First starts after the header and First - 1 whole records: with a 264-byte header and
    // 100-byte records, record 3 lies at 264 + 2 * 100 = 464.
    const uint32_t offset = static_cast<uint32_t>(table_.HeaderLength) +
                            static_cast<uint32_t>(First - 1) * static_cast<uint32_t>(length);
    const int32_t got = table_.ReadAt(offset, Buffer, Count * length);
    // A failed read counts as none, and a partial trailing record is not delivered.
    const int32_t records = std::max(got, 0) / length;
    if (records < Count)
        table_.CheckError(table_.ErrorCode != 0 ? table_.ErrorCode : ec::ShortRead, sc::TableGoTo);
    return records;
}

TtvExpUserLink* TIndexedTable::ExpressionLink() const {
    return table_.Link.get();
}

TtvVariant* TIndexedTable::Evaluate(TtvExpHandler& Handler, TtvVariant& Result) {
    return Handler.EvaluateVariant(Result);
}

TtvVariant* TIndexedTable::EvaluateOn(TtvExpHandler& Handler, const uint8_t* Image, int32_t Record,
                                      TtvVariant& Result) {
    // The scope puts Image and Record in place for this evaluation only.
    const TRecordImageScope image(table_, Image, Record);
    return Handler.EvaluateVariant(Result);
}

const uint8_t* TIndexedTable::PreviousImage() const {
    // With no saved record, the current record image serves as the previous one.
    return table_.SavedRecord ? table_.SavedRecord.get() : table_.CurrentRecord;
}

const uint8_t* TIndexedTable::CollationTable() const {
    return table_.CollationTable;
}

const uint8_t* TIndexedTable::TranslationTable() const {
    return table_.TranslationTable;
}

bool TIndexedTable::ExactMatch() const {
    return table_.ExactMatch;
}

const std::string& TIndexedTable::FileName() const {
    return table_.FileName;
}

void TIndexedTable::MarkProductionIndex() {
    // The early return avoids rewriting the header when the flag is already set.
    if (table_.HasProductionIndex) return;
    table_.HasProductionIndex = true;
    table_.HeaderDirty = true;
    table_.WriteHeader();
}

void TIndexedTable::ReportError(int32_t Code, int32_t SubCode, std::string_view Info) {
    table_.ReportError(Code, SubCode, Info);
}

void TIndexedTable::ReportBegin(TStatusPhase Phase, int32_t Total) {
    table_.ReportBegin(Phase, Total);
}

void TIndexedTable::ReportStep(TStatusPhase Phase, int32_t Step) {
    table_.ReportStep(Phase, Step);
}

void TIndexedTable::ReportEnd(int32_t Count) {
    table_.ReportEnd(Count);
}

// ---------------------------------------------------------------------------
// TRecordScan
// ---------------------------------------------------------------------------

TRecordScan::TRecordScan(TIndexedTable& Table)
    : table_(Table), length_(std::max(Table.RecordLength(), 1)),
      count_(std::max(Table.RecordCount(), 0)), chunkRecords_(std::max(ChunkBytes / length_, 1)),
      chunk_(std::make_unique<uint8_t[]>(static_cast<size_t>(chunkRecords_) *
                                         static_cast<size_t>(length_))) {
}

const uint8_t* TRecordScan::Next() {
    if (record_ >= count_) return nullptr;
    ++record_;
    // The first call always refills, since chunkCount_ starts at 0; later calls refill only once
    // record_ passes the chunk's last image.
    if (record_ >= chunkFirst_ + chunkCount_) {
        chunkFirst_ = record_;
        // Asks only for the records left: with 100-byte records a chunk holds 262144 / 100 = 2621,
        // so at record 2622 of 3000 it reads min(2621, 379) = 379.
        chunkCount_ = table_.ReadRecords(record_, std::min(chunkRecords_, count_ - record_ + 1),
                                         chunk_.get());
        // The table reported a short read; an error handler that returns ends the scan.
        if (chunkCount_ == 0) {
            record_ = count_;
            return nullptr;
        }
    }
    // The image lies at the record's position within the chunk, counted from chunkFirst_.
    return chunk_.get() + static_cast<size_t>(record_ - chunkFirst_) * static_cast<size_t>(length_);
}

} // namespace tarnis
