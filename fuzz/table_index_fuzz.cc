// libFuzzer target: see fuzz_table_index in fuzz/fuzz_entries.h.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ym_fuzz::fuzz_table_index(data, size); }
