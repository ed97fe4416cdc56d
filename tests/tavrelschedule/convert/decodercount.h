#pragma once

// How many JPEG 2000 packets this test process has handed to FFmpeg's
// decoders, whoever called them: our readers, FFmpeg's stream probe inside
// libavformat, the movie library. A test that a hostile frame is refused
// before any decoder sets it up reads it before and after.

namespace convert_test
{

long jpeg2000PacketsDecoded();

} // namespace convert_test
