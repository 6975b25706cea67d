// libFuzzer target: see fuzz_idx in fuzz/fuzz_entries.h.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ym_fuzz::fuzz_idx(data, size); }
