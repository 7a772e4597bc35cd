// Walking, seeking and checking every tag of a compound index over a small table:
// the input is the index file's bytes; the table is the fixture table the seed
// indexes were written for.
#include "fuzz/fuzz_index.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* source = std::getenv("TARNIS_FUZZ_TABLE");
    return tarnis::fuzz::FuzzIndexFile(
        data, size, source ? source : "tests/data/cdx-fpt/test_cdx.dbf", "C.DBF", "C.CDX");
}
