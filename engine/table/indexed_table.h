// TIndexedTable: the index's view of its table, and TRecordScan, the build's scan of
// its records.
//
// An index file reads its table through this view and nothing else: it never moves
// the table, never writes its record image or record number, and never computes
// where a record lies in the file. What an index needs of a table:
//   - the records: their count, the record the table stands on, and whole records
//     read in file order into the caller's buffer (TRecordScan);
//   - its expressions: the link that compiles key and FOR expressions, and their
//     evaluation on the table's current record or on any record image (a record
//     read by a scan, the record as it was before a write);
//   - the rules of its text: collation, translation of tag names, exact matching;
//   - its file name (index names and the production index flag), error reports and
//     progress reports.
//
// The view holds a reference to the table; the table outlives every index file
// opened for it.
#pragma once

#include "engine/base/status_report.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnis {

class TVO_dBaseFld;
class TtvExpHandler;
class TtvExpUserLink;
class TtvVariant;

class TIndexedTable {
public:
    explicit TIndexedTable(TVO_dBaseFld& Table) : table_(Table) {}

    // ---- records ----

    int32_t RecordCount() const;
    int32_t RecordLength() const;
    // The record the table stands on; 0 when none.
    int32_t CurrentRecord() const;
    // Reads Count whole records from record First on into Buffer (Count *
    // RecordLength bytes) with one read of the file, deleted records included.
    // Reports a short read through the table (as moving to the record would) when the
    // file does not hold them all; answers the records delivered.
    int32_t ReadRecords(int32_t First, int32_t Count, uint8_t* Buffer);

    // ---- expressions ----

    // The link that resolves the table's field names and functions.
    TtvExpUserLink* ExpressionLink() const;
    // Evaluates Handler on the table's current record.
    TtvVariant* Evaluate(TtvExpHandler& Handler, TtvVariant& Result);
    // Evaluates Handler on Image (RecordLength bytes) as record Record: fields,
    // RECNO() and DELETED() answer for that image. The table's own record image and
    // record number are the same afterwards; the image is only read.
    TtvVariant* EvaluateOn(TtvExpHandler& Handler, const uint8_t* Image, int32_t Record,
                           TtvVariant& Result);
    // The record as it was before the write being indexed (as last read or written).
    const uint8_t* PreviousImage() const;

    // ---- text ----

    const uint8_t* CollationTable() const;
    const uint8_t* TranslationTable() const;
    bool ExactMatch() const;

    // ---- the file ----

    // The table's normalised full name.
    const std::string& FileName() const;
    // Sets the production index flag of the header and writes the header, unless set.
    void MarkProductionIndex();

    // ---- reports ----

    void ReportError(int32_t Code, int32_t SubCode, std::string_view Info);
    // Progress of a build (status_report.h).
    void ReportBegin(TStatusPhase Phase, int32_t Total);
    void ReportStep(TStatusPhase Phase, int32_t Step);
    void ReportEnd(int32_t Count);

private:
    TVO_dBaseFld& table_;
};

// The records of a table in file order, from record 1 to the count the table had when
// the scan began, read a chunk of records at a time: a scan costs one read of the file
// per chunk, not per record. A chunk of 256 KiB makes the reads few (about 300 for a
// table of 72 MB) while it still sits in the processor's second-level cache.
class TRecordScan {
public:
    static constexpr int32_t ChunkBytes = 256 << 10;

    explicit TRecordScan(TIndexedTable& Table);
    TRecordScan(const TRecordScan&) = delete;
    TRecordScan& operator=(const TRecordScan&) = delete;

    // The count of records the scan delivers.
    int32_t Count() const { return count_; }
    // The image of the next record (RecordLength bytes, valid until the next call),
    // or nullptr after the last one.
    const uint8_t* Next();
    // The number of the record Next delivered last; 0 before the first.
    int32_t Record() const { return record_; }

private:
    TIndexedTable& table_;
    int32_t length_;
    int32_t count_;
    int32_t chunkRecords_;
    std::unique_ptr<uint8_t[]> chunk_;
    int32_t record_ = 0;
    int32_t chunkFirst_ = 1; // record number of the chunk's first image
    int32_t chunkCount_ = 0; // images in the chunk
};

} // namespace tarnis
