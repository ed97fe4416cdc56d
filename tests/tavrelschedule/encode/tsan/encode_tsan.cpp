// Eight encoder workers of one reader sharing the source queue, the output
// queue and the workers' lock, under ThreadSanitizer: a multi-worker encode
// of each family must run to its end without a report.

#include "../endtoend.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace enc3_test;

namespace
{

TEST(EncodeThreads, EightWorkersRunClean)
{
    struct Case {
        const char *name, *codec;
        int standard;
        bool fields;
    } cases[] = {
        // Picture folders: decoding and coding workers, all threaded.
        {"tiff_to_mpeg2", "MPEG2", 0, false},
        {"tiff_to_uncomp", "UNCOMP", 16, false},
        // A field-coded JPEG 2000 clip: coding workers over the reader.
        {"jpeg2000_fields_to_jpeg2000", "JPEG 2000", 5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const Source source = c.fields ? fieldCodedJpeg2000(dir.path(), 128, 96, 8) : tiffSequence(dir.path(), 128, 96, 12);
        ASSERT_GT(source.frames, 0);
        Job job;
        job.codec = QString::fromLatin1(c.codec);
        job.standard = c.standard;
        job.processors = 8;
        job.megabits = 1;
        const Encoded e = encode(source, job);
        ASSERT_TRUE(e.ok) << e.error.toStdString();
        EXPECT_GE(e.workers, 8);
        EXPECT_GE(int(e.frames.size()), source.frames);
    }
}

} // namespace
