/*
 * Reads three bytes from the start of the last 124, then sets the buffer again from the same
 * start, 124 bytes shorter: 1000 become 876.
 */
#include "picturetrailer.h"

#include "packet/packet.h"

bool takePictureTrailer(CPacket *packet, PictureTrailer &trailer)
{
    trailer = PictureTrailer();
    if (!packet || !packet->data() || packet->dataSize() < PictureTrailer::kSize)
        return false;
    const uint64_t size = packet->dataSize() - PictureTrailer::kSize;
    const uint8_t *t = packet->data() + size;
    trailer.pixelKind = t[0];
    trailer.fieldLayout = t[1];
    trailer.fieldOrder = t[2];
    return packet->setBuffer(packet->data(), size);
}
