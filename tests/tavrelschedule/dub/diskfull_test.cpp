// A full disk during the frame loop: the run fails with the writer's
// message, and the clip keeps its files and description with no temporary
// file left.

#include "dubfixture.h"

#include "../mediafile/essencefixture.h"

namespace diskfull_test_unit {

using namespace dubtest;

TEST(DubDiskFull, FailedRunKeepsTheClip)
{
    // The WAV is kept outside the small file system, so the clip and the dub's output alone use up
    // its space.
    QTemporaryDir sources;
    const QString a = sources.path() + "/a.wav";
    // 96000 samples are more than the 40 frames need (about 64064 at 29.97), so the input does not
    // run out first.
    ASSERT_TRUE(writeWav(a, 1, 2, 96000));
    const QStringList lines = essencetest::inSmallFileSystem(192, [&a](const QString &root) {
        QStringList out;
        Job job(QStringLiteral("Korvel"), root);
        korvelClip(job, 40);
        QMap<QString, QByteArray> before;
        for (const QString &name : job.folderFiles())
            before.insert(name, readBytes(job.folder + "/" + name));
        // Four slots make each frame about 1602 * 4 * 2 = 12816 bytes, roughly 512 KB for the
        // whole run.
        job.run(composition({ track(a, "A", 0), track(a, "A", 1), track(a, "A", 0), track(a, "A", 1) }));
        out << "status " + job.window.taken().last();
        out << "files " + job.folderFiles().join(' ');
        // readBytes() gives an empty array for a missing file, so a deleted file counts as changed
        // too.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (readBytes(job.folder + "/" + it.key()) != it.value())
                out << "changed " + it.key();
        const QStringList errors = job.logLines().filter("[");
        out << "log " + errors.join(" | ");
        return out;
    });
    // Checked first, since without the child's lines the checks below would say nothing about the
    // dub.
    ASSERT_FALSE(lines.contains("child failed")) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("status T1:Failed")) << lines.join("\n").toStdString();
    // folderFiles() sorts the names, so one extra or missing file breaks this exact line.
    EXPECT_TRUE(lines.contains("files clip.aif clip.aif.idx clip.m2v content.dbc")) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter("changed").isEmpty()) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter("log ").join("").contains("disk", Qt::CaseInsensitive)) << lines.join("\n").toStdString();
}

} // namespace diskfull_test_unit
