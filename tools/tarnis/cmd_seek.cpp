// tarnis seek TABLE [--index FILE] --tag NAME KEY [--soft]: looks a key up in a tag the
// way the table's seek does (a shorter text matches a key it begins) and prints
// "found=true|false recno=N". Without a match the record is 0, or with --soft the
// record of the next greater key (0 past the last key).
//
// With --keys FILE instead of KEY every line of FILE is a key (an empty line the
// empty key, a line's trailing CR dropped), looked up in this one process, one result
// line each in the order of the file. On a shared index the keys are looked up in
// batches of up to SeekBatchKeys keys or SeekBatchTime, whichever ends first, each
// batch under one hold of the index lock with one check of the file's change counter
// (instead of a lock, a check and an unlock per key), and each batch sees the index as
// one consistent state (a batch after a writer's change sees the change). A writer
// that finds the lock held marks that it waits; before its next batch the reader stays
// out until that writer has had the lock, so a writer waits about one batch and its
// own retry delay at most.
#include "engine/base/dates.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"

#include "platform/format_settings.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>

namespace tarnis::tool {

namespace {

// The bounds of one batch of --keys under one hold of the index lock.
constexpr int SeekBatchKeys = 256;
constexpr std::chrono::milliseconds SeekBatchTime{10};

// The search key for the tag's key type: text encoded to the code page, a number
// with the point (or the locale's decimal separator), a date as yyyymmdd (an empty text is the
// blank date).
TVobjIndexKeyData SearchKey(const TVobjIndexTag& tag, const std::string& text, TCodePage page) {
    TVobjIndexKeyData key;
    key.Reference = -1;
    switch (tag.KeyType) {
    case 'N': {
        double value = 0;
        if (!TryParseDecimal(text, value)) throw UsageError("invalid number: " + text);
        key.SetNumber(value);
        break;
    }
    case 'D': {
        const bool digits =
            text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos;
        if (!text.empty() && !digits) throw UsageError("a date is yyyymmdd: " + text);
        key.SetDate(text.empty() ? 0 : EngineDates.ParseDate(text));
        break;
    }
    default: {
        std::string bytes;
        if (!EncodeFromUtf8(text, page, bytes)) throw UsageError("KEY is not valid UTF-8");
        key.SetString(bytes);
        break;
    }
    }
    return key;
}

// One seek and its result line.
void SeekAndPrint(TVobjIndexTag& tag, const TVobjIndexKeyData& key, bool soft) {
    const int32_t found = tag.Seek(key);
    const int32_t record = found != 0 || !soft || tag.AtEof ? found : tag.CurrentKey.Reference;
    std::cout << "found=" << (found != 0 ? "true" : "false") << " recno=" << record << '\n';
}

} // namespace

int CommandSeek(const Args& args) {
    const Options options(args, {"--soft", NoProductionOption},
                          {"--index", "--tag", "--codepage", "--keys"});
    const std::optional<std::string> keysFile = options.Value("--keys");
    if (keysFile)
        options.ExpectPositional(1, "TABLE (the keys come from --keys)");
    else
        options.ExpectPositional(2, "TABLE and KEY");
    const std::optional<std::string> tagName = options.Value("--tag");
    if (!tagName) throw UsageError("seek needs --tag");
    const TCodePage page = options.CodePage();
    const bool soft = options.Flag("--soft");
    std::ifstream keys;
    if (keysFile) {
        keys.open(*keysFile, std::ios::binary);
        if (!keys) throw UsageError("cannot read the keys file " + *keysFile);
    }
    const auto table = OpenTable(options.Positional()[0], TableUse::Reading);
    const std::vector<std::string> indexes = IndexesToRead(options, *table);
    if (indexes.empty()) throw UsageError("seek needs --index (the table has no production index)");
    OpenIndexesInTable(*table, indexes);
    TVobjIndexTag& tag = FindTag(*table, *tagName);
    if (!keysFile) {
        SeekAndPrint(tag, SearchKey(tag, options.Positional()[1], page), soft);
        return 0;
    }
    std::string line;
    std::optional<TSharedIndexAccess> batch;
    int batchKeys = 0;
    std::chrono::steady_clock::time_point batchStart;
    for (long number = 1; std::getline(keys, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (batch && (batchKeys >= SeekBatchKeys ||
                      std::chrono::steady_clock::now() - batchStart >= SeekBatchTime))
            batch.reset();
        if (!batch) {
            tag.IndexFile->GiveWayToWriters();
            batch.emplace(*tag.IndexFile);
            batchKeys = 0;
            batchStart = std::chrono::steady_clock::now();
        }
        ++batchKeys;
        TVobjIndexKeyData key;
        try {
            key = SearchKey(tag, line, page);
        } catch (const UsageError& error) {
            throw UsageError(*keysFile + " line " + std::to_string(number) + ": " + error.what());
        }
        SeekAndPrint(tag, key, soft);
    }
    return 0;
}

} // namespace tarnis::tool
