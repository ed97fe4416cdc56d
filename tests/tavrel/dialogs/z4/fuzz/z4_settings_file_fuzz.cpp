// Feeds arbitrary bytes to the Z4 settings file reader; a file it takes must
// write back and read again to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "dialogs/z4/z4settingsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    z4::PageRecords records = z4::blankRecords();
    const z4::PageRecords before = records;
    z4::PageFlags inFile{};
    const z4::LoadResult result = z4::parseSettingsFile(bytes, &records, &inFile);
    if (result != z4::LoadResult::Ok) {
        // A refused file changes nothing.
        if (records != before)
            std::abort();
        return 0;
    }
    z4::PageRecords again = z4::blankRecords();
    if (z4::parseSettingsFile(z4::settingsFileBytes(records), &again, nullptr) != z4::LoadResult::Ok)
        std::abort();
    for (int p = 0; p < z4::kPageCount; ++p) {
        for (int b = 1; b < z4::pageSize(p); ++b) {
            if (again[p][b] != records[p][b])
                std::abort();
        }
    }
    return 0;
}
