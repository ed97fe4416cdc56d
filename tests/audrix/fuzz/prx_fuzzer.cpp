// Profile files are outside text: any bytes must parse or be refused.

#include "asfconverter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AsfProfileData profile;
    ParseAsfProfile(data, size, &profile);
    return 0;
}
