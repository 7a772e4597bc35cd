/*
 * Gives the dataset tests two views of the RADERA catalogue to compare. One is a copy of its three
 * files in a temporary directory, used through the tool's list --json output parsed into record
 * number and title. The other is a TTarnisDataSet opened on that copy behind a data source and a
 * link. The JSON is read by finding a key in each line, not by a general parser, so only recno and
 * TITLE are taken.
 */
#include "dataset_fixture.h"

#include "support/test_data.h"
#include "tool_runner.h"

#include "platform/code_page.h"

#include <algorithm>
#include <filesystem>

namespace tarnis::test {

namespace {

// The value of "Key":"..." in one JSON line of the tool (escapes \" and \\ only,
// which are all the catalogue's titles need).
std::string JsonText(const std::string& Line, const std::string& Key) {
    const std::string marker = "\"" + Key + "\":\"";
    size_t at = Line.find(marker);
    if (at == std::string::npos) return {};
    std::string value;
    for (at += marker.size(); at < Line.size() && Line[at] != '"'; ++at) {
        if (Line[at] == '\\' && at + 1 < Line.size()) ++at;
        value += Line[at];
    }
    return value;
}

int32_t JsonNumber(const std::string& Line, const std::string& Key) {
    const std::string marker = "\"" + Key + "\":";
    const size_t at = Line.find(marker);
    // stoi reads the digits after the colon and stops at the next comma; a missing key gives -1.
    return at == std::string::npos ? -1 : std::stoi(Line.substr(at + marker.size()));
}

} // namespace

TRaderaCopy::TRaderaCopy() {
    const std::string data = std::string(TARNIS_SOURCE_DIR) + "/data/";
    for (const char* name : {"RADERA.DBF", "RADERA.CDX", "RADERA.FPT"})
        std::filesystem::copy_file(data + name, dir_.File(name));
}

std::string TRaderaCopy::Snapshot() const {
    return ReadFileBytes(dir_.File("RADERA.DBF")) + ReadFileBytes(dir_.File("RADERA.CDX")) +
           ReadFileBytes(dir_.File("RADERA.FPT"));
}

std::vector<TListedRecord> ToolList(const std::string& Table, const std::string& Index,
                                    const std::string& Tag) {
    return ToolListArgs({Table, "--index", Index, "--tag", Tag});
}

std::string Ansi(const std::string& Utf8) {
    std::string bytes;
    EncodeFromUtf8(Utf8, TCodePage::CP1252, bytes);
    return bytes;
}

std::vector<TListedRecord> ToolListArgs(const std::vector<std::string>& Args) {
    std::vector<std::string> args{"list", "--json"};
    args.insert(args.end(), Args.begin(), Args.end());
    const ToolRun run = Tarnis(args);
    std::vector<TListedRecord> records;
    if (run.Status != 0) return records;
    // Every output line is taken as one record.
    for (const std::string& line : Lines(run.Out))
        records.push_back({JsonNumber(line, "recno"), JsonText(line, "TITLE")});
    return records;
}

int ToolCheck(const std::string& Table, const std::string& Index, std::string& Report) {
    const ToolRun run = Tarnis({"check", Table, "--index", Index});
    Report = run.Out + run.Err;
    return run.Status;
}

TRaderaDataSet::TRaderaDataSet(const TRaderaCopy& Copy, const std::string& Tag) {
    // Exclusive access, the index and the tag are set before Open, and the link of ten rows is
    // attached to the source first. The link is therefore in place when the dataset opens.
    DataSet.SetDatabaseName(Copy.Dir());
    DataSet.SetTableName("RADERA");
    DataSet.Exclusive = true;
    DataSet.SetIndexFiles({"RADERA.CDX"});
    DataSet.SetIndexName(Tag);
    Source.SetDataSet(&DataSet);
    Link.SetBufferCount(10);
    Link.SetDataSource(&Source);
    DataSet.Open();
}

TListedRecord TRaderaDataSet::Current() {
    // TITLE is stored in CP1252 and decoded so that it compares equal to the tool's UTF-8 output.
    return {DataSet.RecNo(),
            DecodeToUtf8(DataSet.FieldByName("TITLE").AsString(), TCodePage::CP1252)};
}

std::vector<TListedRecord> TRaderaDataSet::WalkForward() {
    std::vector<TListedRecord> records;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
        records.push_back(Current());
    return records;
}

std::vector<TListedRecord> TRaderaDataSet::WalkBackward() {
    std::vector<TListedRecord> records;
    for (DataSet.Last(); !DataSet.Bof(); DataSet.Prior())
        records.push_back(Current());
    return records;
}

} // namespace tarnis::test
