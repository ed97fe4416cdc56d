// Runs onto clips that keep their audio in an OP-Atom MXF track file: the
// new track file read back with our reader, the package files validated
// against the standards' schemas, and a failure at each finishing step.

#include "dubfixture.h"

#include "mediafile/cadence.h"
#include "testutil.h"

#include "AS_DCP.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstring>

namespace mxfrun_test_unit {

using namespace dubtest;

namespace
{

void expectValid(const QString &file, const QString &schema)
{
    const QString schemas = tavrel::test::dataPath("clipdb/schemas");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XML_CATALOG_FILES", schemas + "/catalog.xml");
    p.setProcessEnvironment(env);
    p.start("xmllint", { "--noout", "--nonet", "--schema", schemas + "/" + schema, file });
    ASSERT_TRUE(p.waitForFinished(60000)) << "xmllint did not run";
    EXPECT_EQ(p.exitCode(), 0) << file.toStdString() << "\n" << p.readAllStandardError().toStdString();
}

// Frame n of the new track file as PCM bytes.
QByteArray mxfFrame(const QString &path, int n)
{
    MyFile f;
    if (!f.Open(FILE_MXF_PCM, path))
        return QByteArray();
    ASDCP::PCM::FrameBuffer fb;
    if (!f.ReadFrame(n, fb))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size()));
}

QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        out.insert(name, readBytes(folder + "/" + name));
    return out;
}

// The labels a track file carries for its packaging, from the standards:
// the OP-Atom label (SMPTE ST 378; ST 429-3 and 429-4 files carry version
// byte 02 at offset 7, MXF Interop files 01) and the KLV fill key (SMPTE ST
// 336, version 02; the Interop files the older 01). Counted over the whole
// file: the partition packs and the preface name the pattern.
struct PackagingLabels {
    int smpteOp = 0, interopOp = 0, smpteFill = 0, interopFill = 0;
    bool waveContainer = false;
};

PackagingLabels labelsOf(const QByteArray &file)
{
    static const QByteArray op = QByteArray::fromHex("060e2b34040101" "00" "0d0102011000");
    static const QByteArray fill = QByteArray::fromHex("060e2b34010101" "00" "03010210010000");
    // SMPTE ST 382 frame-wrapped wave audio, the container of both forms.
    static const QByteArray wave = QByteArray::fromHex("060e2b34040101010d01030102060100");
    PackagingLabels l;
    for (qsizetype at = 0; at + 16 <= file.size(); ++at) {
        const char *p = file.constData() + at;
        const auto matches = [p](const QByteArray &label) {
            for (qsizetype i = 0; i < label.size(); ++i)
                if (i != 7 && p[i] != label[i])
                    return false;
            return true;
        };
        if (matches(op)) {
            l.smpteOp += p[7] == 0x02;
            l.interopOp += p[7] == 0x01;
        }
        if (matches(fill)) {
            l.smpteFill += p[7] == 0x02;
            l.interopFill += p[7] == 0x01;
        }
        if (std::memcmp(p, wave.constData(), 16) == 0)
            l.waveContainer = true;
    }
    return l;
}

} // namespace

// The new audio replaces the old one under a name of its own UUID, in
// 24-bit samples; new CPL and PKL files (valid by the schemas) replace the
// old ones, and the description names them all.
TEST(DubMxfRun, DcpClipGetsNewTrackFileAndPackage)
{
    Job job(QStringLiteral("DCP/PLX"));
    mxfClip(job, 12, 11);
    const QString a = job.dir.path() + "/a.wav";
    ASSERT_TRUE(writeWav(a, 1, 2, 48000));
    job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
    ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();

    const KrvMedia m = job.savedMedia();
    const QString audio = QStringLiteral("wav_%1_aud.mxf").arg(uuidText(m.audio_uuid));
    EXPECT_EQ(m.audio_path, audio);
    EXPECT_EQ(m.audio_frames, 11);
    EXPECT_EQ(m.audio_sample_width, 24);
    EXPECT_EQ(m.stream_type, 11);
    const QString cpl = "CPL_" + uuidText(m.cpl_uuid) + ".xml", pkl = "PKL_" + uuidText(m.pkl_uuid) + ".xml";
    EXPECT_EQ(job.folderFiles(), QStringList({ "ASSETMAP", cpl, pkl, "VOLINDEX", "content.dbc", "video.mxf", audio }));
    expectValid(job.folder + "/" + cpl, "SMPTE-CPL-with-stereo.xsd");
    expectValid(job.folder + "/" + pkl, "SMPTE-429-8-2006-PKL.xsd");
    expectValid(job.folder + "/ASSETMAP", "SMPTE-429-9-2007-AM.xsd");
    // The audio hash of the description is the SHA-1 of the new file.
    QFile f(job.folder + "/" + audio);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(m.audio_hash), 20),
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1));
    // Frame 5: 2000 samples of two channels, each 16-bit sample the upper
    // bytes of a little-endian 24-bit one.
    const QByteArray frame = mxfFrame(job.folder + "/" + audio, 5);
    ASSERT_EQ(frame.size(), 2000 * 2 * 3);
    for (int i = 0; i < 2000; i += 97) {
        for (int c = 0; c < 2; ++c) {
            const qint16 v = sampleOf(1, c, 5 * 2000 + i);
            const int at = (i * 2 + c) * 3;
            EXPECT_EQ(quint8(frame[at]), 0);
            EXPECT_EQ(quint8(frame[at + 1]), quint8(v & 0xff));
            EXPECT_EQ(quint8(frame[at + 2]), quint8((v >> 8) & 0xff));
        }
    }
    const QStringList log = job.logLines();
    EXPECT_FALSE(log.filter("Updating destination file information...").isEmpty());
    EXPECT_EQ(log.filter("Creating XML files...").size(), 1);
}

// The dub writes the track file in the clip's own packaging: an SMPTE
// clip's new sound carries the SMPTE labels and no Interop one, and its
// package stays valid by the SMPTE schemas; an Interop clip the reverse.
TEST(DubMxfRun, NewTrackFileTakesTheClipsPackaging)
{
    const struct {
        const char *name;
        int packaging;
        const char *cpl, *pkl, *assetMap;
    } cases[] = {
        { "SMPTE", 1, "SMPTE-CPL-with-stereo.xsd", "SMPTE-429-8-2006-PKL.xsd", "SMPTE-429-9-2007-AM.xsd" },
        { "Interop", 0, "PROTO-ASDCP-CPL-20040511.xsd", "PROTO-ASDCP-PKL-20040311.xsd", "PROTO-ASDCP-AM-20040311.xsd" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(QStringLiteral("DCP/PLX"));
        mxfClip(job, 6, 11);
        job.media.packaging_format = c.packaging;
        job.saveClip();
        const QString a = job.dir.path() + "/a.wav";
        ASSERT_TRUE(writeWav(a, 1, 2, 48000));
        job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
        ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();

        const KrvMedia m = job.savedMedia();
        EXPECT_EQ(m.packaging_format, c.packaging);
        const PackagingLabels l = labelsOf(readBytes(job.folder + "/" + m.audio_path));
        EXPECT_TRUE(l.waveContainer);
        if (c.packaging == 1) {
            EXPECT_GT(l.smpteOp, 0);
            EXPECT_EQ(l.interopOp, 0);
            EXPECT_GT(l.smpteFill, 0);
            EXPECT_EQ(l.interopFill, 0);
        } else {
            EXPECT_GT(l.interopOp, 0);
            EXPECT_EQ(l.smpteOp, 0);
            EXPECT_GT(l.interopFill, 0);
            EXPECT_EQ(l.smpteFill, 0);
        }
        expectValid(job.folder + "/CPL_" + uuidText(m.cpl_uuid) + ".xml", QLatin1String(c.cpl));
        expectValid(job.folder + "/PKL_" + uuidText(m.pkl_uuid) + ".xml", QLatin1String(c.pkl));
        expectValid(job.folder + "/ASSETMAP", QLatin1String(c.assetMap));
    }
}

// A Z4_HD clip with two tracks gets eight-channel 16-bit frames.
TEST(DubMxfRun, Z4HdWidensToEightChannels)
{
    Job job(QStringLiteral("Z4_HD"));
    mxfClip(job, 6, 10);
    const QString a = job.dir.path() + "/a.wav";
    ASSERT_TRUE(writeWav(a, 1, 2, 48000));
    job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
    ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
    const KrvMedia m = job.savedMedia();
    EXPECT_EQ(m.audio_tracks, 8);
    EXPECT_EQ(m.stream_type, 10);
    EXPECT_EQ(m.audio_path, QString("video.aud.mxf"));
    const QByteArray frame = mxfFrame(job.folder + "/video.aud.mxf", 2);
    ASSERT_EQ(frame.size(), 2000 * 16);
    for (int i = 0; i < 2000; i += 101) {
        EXPECT_EQ(qFromLittleEndian<qint16>(frame.constData() + i * 16), sampleOf(1, 0, 4000 + i));
        EXPECT_EQ(qFromLittleEndian<qint16>(frame.constData() + i * 16 + 2), sampleOf(1, 1, 4000 + i));
        EXPECT_EQ(qFromLittleEndian<qint16>(frame.constData() + i * 16 + 4), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(job.folder + "/" + kOldAudio)) << "the old audio went with the run";
}

// A failure at any finishing step leaves the clip as it was: the same files
// with the same bytes, no temporary file, and the lock released.
TEST(DubMxfRun, FailureAtEachFinishingStepKeepsTheClip)
{
    const struct {
        const char *name;
        int step;
    } cases[] = { { "finalize", 0 }, { "rename", 1 }, { "hash", 2 }, { "xml", 3 }, { "save description", 4 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(QStringLiteral("DCP/PLX"));
        mxfClip(job, 6, 11);
        const QString a = job.dir.path() + "/a.wav";
        ASSERT_TRUE(writeWav(a, 1, 2, 48000));
        const QMap<QString, QByteArray> before = snapshot(job.folder);
        QStringList locks;
        QObject::connect(&job.worker, &CWorkerThread::setLockDb, &job.worker,
            [&locks](const QString &uuid, bool lock) { locks << uuid + (lock ? ":on" : ":off"); },
            Qt::DirectConnection);
        CAudioDubThread::setFaultAtForTesting(c.step);
        job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
        CAudioDubThread::setFaultAtForTesting(-1);
        EXPECT_EQ(job.window.taken().last(), "T1:Failed");
        EXPECT_EQ(snapshot(job.folder), before) << job.folderFiles().join(" ").toStdString();
        const QString uuid = uuidText(job.media.uuid);
        EXPECT_EQ(locks, QStringList({ uuid + ":on", uuid + ":off" }));
    }
}

// Old files named by the description are removed only inside the clip
// folder: a name leading out of it is left alone, and a link is removed
// as a link, never followed.
TEST(DubMxfRun, OldFilesAreRemovedOnlyInsideTheClip)
{
    Job job(QStringLiteral("DCP/PLX"));
    const QString outside = job.dir.path() + "/outside.xml";
    const QString target = job.dir.path() + "/target.mxf";
    ASSERT_TRUE(writeBytes(outside, "keep"));
    ASSERT_TRUE(writeBytes(target, "keep"));
    mxfClip(job, 6, 11);
    // The old audio is a link to a file outside; the CPL lies outside.
    ASSERT_TRUE(QFile::remove(job.folder + "/" + kOldAudio));
    ASSERT_TRUE(QFile::link(target, job.folder + "/" + kOldAudio));
    job.worker.clip.m_entry.m_cplPath = outside;
    const QString a = job.dir.path() + "/a.wav";
    ASSERT_TRUE(writeWav(a, 1, 2, 48000));
    job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
    ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
    EXPECT_EQ(readBytes(outside), QByteArray("keep"));
    EXPECT_EQ(readBytes(target), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(job.folder + "/" + kOldAudio).isSymLink()) << "the link itself went";
    EXPECT_FALSE(QFileInfo::exists(job.folder + "/PKL_old.xml"));
}

} // namespace mxfrun_test_unit
