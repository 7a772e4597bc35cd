// Walking, seeking and checking every tag of a dBase IV multiple-tag MDX index over
// the table the seed file was written for: the input is the index file's bytes.
#include "fuzz/fuzz_index.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* source = std::getenv("TARNIS_FUZZ_MDX_TABLE");
    return tarnis::fuzz::FuzzIndexFile(
        data, size, source ? source : "tests/data/mdx-dbt4/TEST_MDX.DBF", "M.DBF", "M.MDX");
}
