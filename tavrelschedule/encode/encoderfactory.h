#pragma once

// The encoder slots of a media reader are the video encoder workers of this
// folder. The reader's owner (the conversion engine) hands this factory to
// its readers, so that the reader makes its workers without linking them.

#include "mediafile/encoderslot.h"

// Makes CEncodingVideoThread workers, each knowing its index in the table.
EncoderSlotFactory encodingVideoThreadFactory();
