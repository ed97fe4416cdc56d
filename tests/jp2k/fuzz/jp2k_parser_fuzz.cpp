// Feeds arbitrary bytes to the codestream parsers and the writer: a reading
// frame that cuts every component type out, or a writing frame that gets
// every component its sampling factor needs and is closed, which builds the
// codestream (input layout in jp2k_fuzz_input.h).
#include "jp2k_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    jp2kfuzz::runOne(data, size);
    return 0;
}
