// The NOTES memo through the dataset's blob streams, compared with what the tool
// reads out of the memo file.
#include "dataset_fixture.h"
#include "tool_runner.h"

#include "dataset/memo_blob_stream.h"
#include "platform/code_page.h"
#include "platform/db/database_error.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnis::test {
namespace {

// The memo's stored bytes as `tarnis memo` prints them.
std::string ToolMemo(const TRaderaCopy& Copy, int32_t RecNo) {
    // Runs the tool's memo command for the given record's NOTES field and returns what it prints.
    // A nonzero status adds a failure showing the tool's error output, but the output is still
    // returned, so the caller's comparison also reports.
    const ToolRun run = Tarnis({"memo", Copy.Table(), std::to_string(RecNo), "NOTES"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    return run.Out;
}

// Encodes the UTF-8 text in code page 850, the byte form the tool prints, so comparisons with
// ToolMemo are made byte for byte.
std::string Oem(const std::string& Utf8) {
    std::string bytes;
    EncodeFromUtf8(Utf8, TCodePage::CP850, bytes);
    return bytes;
}

// Accented, several lines, and far longer than a memo block.
std::string LongNotes() {
    std::string text;
    for (int line = 1; line <= 40; ++line)
        text +=
            "Ligne " + std::to_string(line) + " : carte mémoire, manette analogique, à côté.\r\n";
    return text;
}

// The field write needs the edit state, which Edit provides (a write in browse throws, as the
// refusal test shows), and only Post stores the value in the files.
void StoreNotes(TRaderaDataSet& D, const std::string& Utf8) {
    D.DataSet.Edit();
    D.DataSet.FieldByName("NOTES").SetAsString(Ansi(Utf8));
    D.DataSet.Post();
}

TEST(MemoStream, WrittenMemoReadsBackThroughDataSetAndTool) {
    TRaderaCopy copy;
    const std::string text = LongNotes();
    ASSERT_GT(text.size(), 2000u);
    int32_t record = 0;
    {
        TRaderaDataSet d(copy, "TITLE");
        record = d.DataSet.RecNo();
        StoreNotes(d, text);
        EXPECT_EQ(d.DataSet.FieldByName("NOTES").AsString(), Ansi(text));
    }
    EXPECT_EQ(ToolMemo(copy, record), Oem(text));
    {
        // A fresh dataset proves the memo comes back from the files and not from the first
        // dataset's buffers; the same record is current after opening.
        TRaderaDataSet again(copy, "TITLE");
        ASSERT_EQ(again.DataSet.RecNo(), record);
        EXPECT_EQ(again.DataSet.FieldByName("NOTES").AsString(), Ansi(text));
    }
    std::string report;
    // ToolCheck returns 0 when table, index and memo file agree; otherwise the report says what is
    // wrong.
    EXPECT_EQ(ToolCheck(copy.Table(), copy.Index(), report), 0) << report;
}

// A shorter text replaces the whole memo; an empty one leaves no text, and the
// memo file stays consistent for the tool.
TEST(MemoStream, ShorterRewriteAndEmptiedMemo) {
    TRaderaCopy copy;
    const std::string shorter = "Court, accentué.";
    // Long, then short, then empty, all on record 1, so each write replaces a longer memo. The
    // traced sizes are 2351, 17 and 0 bytes.
    for (const std::string& text : {LongNotes(), shorter, std::string()}) {
        SCOPED_TRACE(text.size());
        {
            TRaderaDataSet d(copy, "TITLE");
            d.DataSet.SetRecNo(1);
            StoreNotes(d, text);
            EXPECT_EQ(d.DataSet.FieldByName("NOTES").AsString(), Ansi(text));
        }
        // For the empty text, Oem gives an empty string, so the tool must print nothing for the
        // memo.
        EXPECT_EQ(ToolMemo(copy, 1), Oem(text));
    }
    std::string report;
    EXPECT_EQ(ToolCheck(copy.Table(), copy.Index(), report), 0) << report;
}

TEST(MemoStream, StreamWithoutChangeWritesNothing) {
    TRaderaCopy copy;
    const std::string before = copy.Snapshot();
    {
        TRaderaDataSet d(copy, "TITLE");
        d.DataSet.SetRecNo(1);
        TField& notes = d.DataSet.FieldByName("NOTES");
        // Record 1 must already hold a memo, or reading the stream would prove nothing.
        ASSERT_FALSE(notes.AsString().empty());
        d.DataSet.Edit();
        {
            std::unique_ptr<TStream> stream =
                d.DataSet.CreateBlobStream(notes, TBlobStreamMode::bmReadWrite);
            // The buffer is sized from the stream's Size, and Read must return that full count.
            std::string text(static_cast<size_t>(stream->Size()), '\0');
            EXPECT_EQ(stream->Read(text.data(), stream->Size()), stream->Size());
            EXPECT_EQ(text, notes.AsString());
        }
        // A stream opened for writing but only read leaves the dataset unmodified.
        EXPECT_FALSE(d.DataSet.Modified());
        d.DataSet.Cancel();
    }
    EXPECT_TRUE(copy.Snapshot() == before) << "an unchanged stream wrote to the files";
}

// Seek and write: at the end appends, at 0 a shorter text leaves only it; reading
// past the end delivers only what is there; truncation empties.
TEST(MemoStream, SeekWriteTruncate) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "TITLE");
    TField& notes = d.DataSet.FieldByName("NOTES");
    d.DataSet.Edit();
    {
        // A bmWrite stream starts empty (Size 0) even on a record that has a memo. Trace: "abcdef"
        // gives 6; seeking to the end and writing "gh" gives 8; writing "xy" at 0 leaves size 2,
        // not 8, so a write from the start replaces the whole content.
        TTNBlobStream stream(static_cast<TBlobField&>(notes), TBlobStreamMode::bmWrite);
        EXPECT_EQ(stream.Size(), 0);
        char none[4];
        EXPECT_EQ(stream.Read(none, 4), 0);
        EXPECT_EQ(stream.Write("abcdef", 6), 6);
        EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 6);
        EXPECT_EQ(stream.Write("gh", 2), 2);
        EXPECT_EQ(stream.Size(), 8);
        stream.Seek(0, TSeekOrigin::soBeginning);
        EXPECT_EQ(stream.Write("xy", 2), 2);
        EXPECT_EQ(stream.Size(), 2);
        stream.Seek(0, TSeekOrigin::soBeginning);
        char out[16] = {};
        // Asking for 16 bytes returns only the 2 there; out was zero-filled, so it reads back as a
        // C string.
        EXPECT_EQ(stream.Read(out, 16), 2);
        EXPECT_EQ(std::string(out), "xy");
        EXPECT_EQ(stream.Write("", 0), 0);
    }
    // Once the stream is destroyed, the field holds what was written and the dataset counts as
    // modified.
    EXPECT_EQ(notes.AsString(), "xy");
    EXPECT_TRUE(d.DataSet.Modified());
    {
        TTNBlobStream stream(static_cast<TBlobField&>(notes), TBlobStreamMode::bmReadWrite);
        EXPECT_EQ(stream.Size(), 2);
        stream.Truncate();
        EXPECT_EQ(stream.Size(), 0);
    }
    EXPECT_EQ(notes.AsString(), "");
    // Truncate marks the blob field modified; Post then clears that flag.
    EXPECT_TRUE(static_cast<TBlobField&>(notes).Modified);
    d.DataSet.Post();
    EXPECT_FALSE(static_cast<TBlobField&>(notes).Modified);
}

// Writing needs the edit or insert state and a modifiable field.
TEST(MemoStream, WritingRefusedOutsideEditAndOnReadOnlyField) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "TITLE");
    TField& notes = d.DataSet.FieldByName("NOTES");
    // Both writing modes are refused in browse state, while a read-only stream is still granted.
    for (TBlobStreamMode mode : {TBlobStreamMode::bmWrite, TBlobStreamMode::bmReadWrite}) {
        try {
            d.DataSet.CreateBlobStream(notes, mode);
            ADD_FAILURE() << "a stream for writing in the browse state";
        } catch (const EDatabaseError& error) {
            EXPECT_STREQ(error.what(), "Dataset not in edit or insert mode");
        }
    }
    EXPECT_NE(d.DataSet.CreateBlobStream(notes, TBlobStreamMode::bmRead), nullptr);
    try {
        // TITLE is not a blob field, so even a read stream is refused.
        d.DataSet.CreateBlobStream(d.DataSet.FieldByName("TITLE"), TBlobStreamMode::bmRead);
        ADD_FAILURE() << "a blob stream on a text field";
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Field 'TITLE' is not of the expected type");
    }
    notes.ReadOnly = true;
    // The error message names the field by its display label, "Notes", not by its field name.
    notes.SetDisplayLabel("Notes");
    d.DataSet.Edit();
    try {
        notes.SetAsString("x");
        ADD_FAILURE() << "a read-only field was written";
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Field 'Notes' cannot be modified");
    }
    d.DataSet.Cancel();
}

// A memo changed and then cancelled: the table keeps its old memo reference.
TEST(MemoStream, CancelledChangeKeepsTheOldMemo) {
    TRaderaCopy copy;
    // The tool reads the old memo before the dataset opens, and the table's bytes are kept for the
    // final comparison.
    const std::string old = ToolMemo(copy, 1);
    ASSERT_FALSE(old.empty());
    const std::string table = ReadFileBytes(copy.Table());
    {
        TRaderaDataSet d(copy, "TITLE");
        d.DataSet.SetRecNo(1);
        d.DataSet.Edit();
        d.DataSet.FieldByName("NOTES").SetAsString(Ansi(LongNotes()));
        d.DataSet.Cancel();
        // The tool's output is CP850 bytes, so it is decoded to UTF-8 before going through the
        // same Ansi conversion as the written text.
        EXPECT_EQ(d.DataSet.FieldByName("NOTES").AsString(),
                  Ansi(DecodeToUtf8(old, TCodePage::CP850)));
    }
    EXPECT_EQ(ToolMemo(copy, 1), old);
    EXPECT_TRUE(ReadFileBytes(copy.Table()) == table);
}

// Insert: a new record's memo is stored with the record.
TEST(MemoStream, NewRecordTakesItsMemo) {
    TRaderaCopy copy;
    {
        TRaderaDataSet d(copy, "TITLE");
        d.DataSet.Append();
        d.DataSet.FieldByName("TITLE").SetAsString("Nouveau");
        d.DataSet.FieldByName("NOTES").SetAsString(Ansi("Notes du nouveau jeu, été."));
        d.DataSet.Post();
        // The table holds 39 records, so the appended one is record 40.
        EXPECT_EQ(d.DataSet.RecNo(), 40);
    }
    EXPECT_EQ(ToolMemo(copy, 40), Oem("Notes du nouveau jeu, été."));
}

} // namespace
} // namespace tarnis::test
