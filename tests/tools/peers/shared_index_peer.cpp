// shared_index_peer: one process of the shared-index tests (shared_walk_test.cpp).
//
//   shared_index_peer write TABLE INDEX PROTOCOL FIRST COUNT MARKER
//       opens the table shared with the lock protocol and the compound index, and
//       appends the records FIRST .. FIRST + COUNT - 1 (the table must hold FIRST - 1
//       records, and no other process appends). After each append MARKER is replaced
//       by the number of the last record whose append has returned: every record up
//       to that number is committed, keys included. After every third append the key
//       fields of one earlier mobile record are changed.
//
//   shared_index_peer walk TABLE INDEX PROTOCOL TAG MARKER STOP
//       opens the table read-only and shared (as `tarnis list` does) with the lock
//       protocol, selects TAG and walks it from top to bottom again and again; the
//       walk that starts after the file STOP exists is the last one. Each walk
//       prints "walk C", C being MARKER's number when the walk started, then one line
//       "RECNO NAME QTY" per record in the order of the walk.
//
// Records: field NAME C(12) and QTY N(6). Record r is mobile when r is a multiple
// of 5: its NAME starts with "M" and its keys change while the writer runs. Every
// other record's NAME starts with "K" and neither of its keys ever changes.
//
// Exit status 0; 1 with the engine's message on standard error; 2 for bad arguments.
#include "engine/handler/table_handler.h"
#include "shared_names.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

using namespace tarnis;
using tarnis::peer::Name;
using tarnis::peer::Quantity;

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

void WriteMarker(const std::string& path, int32_t committed) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << committed << '\n';
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot replace " + path);
}

int32_t ReadMarker(const std::string& path) {
    std::ifstream in(path);
    int32_t committed = 0;
    in >> committed;
    return committed;
}

void Open(TVO_dBHandler& table, const std::string& index, int32_t protocol) {
    table.SetLockProtocol(protocol);
    if (table.OpenIndex(index) != 0) throw std::runtime_error("cannot open " + index);
}

int Write(const std::string& path, const std::string& index, int32_t protocol, int32_t first,
          int32_t count, const std::string& marker) {
    TVO_dBHandler table(path, true, true);
    Open(table, index, protocol);
    int32_t changes = 0;
    for (int32_t record = first; record < first + count; ++record) {
        table.BlankRecord();
        table.PutTextN(1, Name(record, 0));
        table.PutNumberN(2, Quantity(record, 0));
        table.AppendRecord();
        if (table.RecNo != record)
            throw std::runtime_error("appended as record " + std::to_string(table.RecNo) +
                                     ", expected " + std::to_string(record));
        WriteMarker(marker, record);
        const int32_t mobile = record / 5;
        if (record % 3 != 0 || mobile == 0) continue;
        const int32_t moved = 5 * (1 + (record * 7) % mobile);
        ++changes;
        table.GoToRecord(moved);
        table.PutTextN(1, Name(moved, changes));
        table.PutNumberN(2, Quantity(moved, changes));
        table.ReplaceRecord(moved);
    }
    return 0;
}

int Walk(const std::string& path, const std::string& index, int32_t protocol,
         const std::string& tag, const std::string& marker, const std::string& stop) {
    TVO_dBHandler table(path, false, true);
    Open(table, index, protocol);
    table.SelectTag(tag, false);
    for (bool last = false; !last;) {
        last = Exists(stop);
        std::string out = "walk " + std::to_string(ReadMarker(marker)) + "\n";
        for (table.GoToRecord(MoveTop); !table.AtEof && !table.AtBof && table.RecNo > 0;
             table.GoToRecord(MoveNext))
            out += std::to_string(table.RecNo) + " " + table.GetTextN(1) + " " +
                   std::to_string(static_cast<int64_t>(table.GetNumberN(2))) + "\n";
        std::cout << out << std::flush;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "write" && argc == 8)
            return Write(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]),
                         std::stoi(argv[6]), argv[7]);
        if (mode == "walk" && argc == 8)
            return Walk(argv[2], argv[3], std::stoi(argv[4]), argv[5], argv[6], argv[7]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cerr << "usage: shared_index_peer write TABLE INDEX PROTOCOL FIRST COUNT MARKER\n"
                 "       shared_index_peer walk TABLE INDEX PROTOCOL TAG MARKER STOP\n";
    return 2;
}
