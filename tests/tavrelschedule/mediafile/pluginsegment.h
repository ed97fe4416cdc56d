#pragma once

// The encoder's side of a plug-in stream, played by a test: one named
// shared-memory segment that a writer process fills record by record, as
// the external encoder does.

#include "shmsegment.h"

#include <QByteArray>

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace mediafiletest
{

// The encoder's writer: it hands one record at a time and waits for the
// reader to take it.
struct Segment : tavrel::test::ShmSegment {
    using ShmSegment::ShmSegment;

    bool waitFree()
    {
        for (int i = 0; i < 1200000; ++i) {
            if (ready() == 0)
                return true;
            usleep(50);
        }
        return false;
    }
    // One record: header, the 124-byte prefix, the payload; then the ready
    // byte. A writer whose record is never taken gives up (exit status 3)
    // rather than overwrite it.
    void put(uint8_t kind, const QByteArray &payload)
    {
        if (!waitFree())
            _exit(3);
        putHeader(kind, uint32_t(payload.size()));
        std::memset(base + 6, 0xAB, 124);
        std::memcpy(base + 6 + 124, payload.constData(), size_t(payload.size()));
        markReady();
    }
};

} // namespace mediafiletest
