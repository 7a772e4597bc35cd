// Walking, seeking and checking the tag of a single-key NDX index over the table the
// seed files were written for: the input is the index file's bytes.
#include "fuzz/fuzz_index.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* source = std::getenv("TARNIS_FUZZ_NDX_TABLE");
    return tarnis::fuzz::FuzzIndexFile(
        data, size, source ? source : "tests/data/ndx-big/TEST_NDX.DBF", "N.DBF", "N.NDX");
}
