// The job model: construction defaults, the input list and its stereoscopic
// rules, the clip ID, schedules; locations, picture scans and import rates.

#include "sources/jobmodel.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace jobmodel_test_unit {

using namespace tavrel::test;

namespace {

// Checks the job model by calling it directly and reading its fields afterwards. Jobs start empty
// and are filled with unprobed inputs, or are built on a path, in which case the constructor adds
// the first input itself. The location tests run parseLocation, which fills the input's type,
// address and trim and hands title, clip ID and error back through its arguments. Two tables drive
// the remote locations and the picture numbering; the latter works on empty files in a temporary
// folder, so names decide and not contents. The last test follows one input through changing
// profile settings, so its steps depend on their order.
CMySource emptyJob(const char *mode = "-add")
{
    return CMySource(QString(), nullptr, 0, QString(), nullptr, QStringLiteral("Import"), QLatin1String(mode));
}

// The paths need not exist, as adding an input does not read it. The distinct numbers tell the
// inputs apart, and the raw pointers go straight into the job's list.
void addInputs(CMySource &job, int n)
{
    for (int i = 0; i < n; ++i)
        job.addInput(new CMyInputSource(QStringLiteral("/in/%1").arg(i), false, QString()));
}

// Leaves an empty file behind, closed when f goes out of scope. A failed ASSERT returns from this
// helper only: the test is marked as failed, but its next lines still run.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(JobModel, EmptyJobDefaults)
{
    // Taken before the job is built, to bracket its default schedule of one hour ahead. The upper
    // bound reads the clock again afterwards, since an exact comparison would fail as time passes.
    const QDateTime before = QDateTime::currentDateTime();
    CMySource job = emptyJob();
    EXPECT_TRUE(job.inputs.isEmpty());
    EXPECT_TRUE(job.errorText.isEmpty());
    EXPECT_EQ(job.clipId(), QStringLiteral("        "));
    EXPECT_EQ(job.profile.m_name, QStringLiteral("User defined"));
    EXPECT_GE(job.transfer.schedule, before.addSecs(3600));
    EXPECT_LE(job.transfer.schedule, QDateTime::currentDateTime().addSecs(3600));
    EXPECT_EQ(job.transfer.z4Offset, QStringLiteral("00:00:00:00"));
    EXPECT_EQ(job.destination.m_entry.m_media.pixel_aspect_ratio_num, 1);
    // An index outside the list gives a null pointer, so callers can ask without checking the
    // count first.
    EXPECT_EQ(job.input(0), nullptr);

    QString type, codec;
    CProfile given(type, codec);
    given.m_name = QStringLiteral("Mine");
    // The second argument is the profile to start from; when it is null, as in emptyJob, the job
    // names its own "User defined".
    CMySource withProfile(QString(), &given, 0, QString(), nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    EXPECT_EQ(withProfile.profile.m_name, QStringLiteral("Mine"));
}

TEST(JobModel, InputDefaultsAndTrailingSlash)
{
    CMyInputSource in(QStringLiteral("/media/folder/"), false, QString());
    EXPECT_EQ(in.file, QStringLiteral("/media/folder"));
    // The root is the exception to cutting a trailing slash: without its only character the path
    // would be empty.
    EXPECT_EQ(CMyInputSource(QStringLiteral("/"), false, QString()).file, QStringLiteral("/"));
    EXPECT_EQ(in.type, QStringLiteral("File"));
    EXPECT_EQ(in.location, QStringLiteral("Unknown"));
    EXPECT_EQ(in.remoteIp, QStringLiteral("Unknown"));
    // Unset is -1 for trim and scale, because 0 is a real frame number. The pixel aspect of an
    // input starts at 0 instead, while a new job's destination starts at 1.
    EXPECT_EQ(in.trim.trimIn, -1);
    EXPECT_EQ(in.scaleWidth, -1);
    EXPECT_EQ(in.clip.m_entry.m_media.pixel_aspect_ratio_num, 0);
    EXPECT_EQ(in.qtFrameRateDen, 1);
}

TEST(JobModel, ClipIdIsAlwaysEightCharacters)
{
    CMySource job = emptyJob();
    QString id = QStringLiteral("ABCDEFGHIJ");
    // The argument is changed as well as the job: ten characters are cut to the first eight, and
    // "AB" below gains six blanks. The caller's string and the job's ID therefore agree after the
    // call.
    job.setClipId(id);
    EXPECT_EQ(id, QStringLiteral("ABCDEFGH"));
    EXPECT_EQ(job.clipId(), QStringLiteral("ABCDEFGH"));
    id = QStringLiteral("AB");
    job.setClipId(id);
    EXPECT_EQ(id, QStringLiteral("AB      "));
    EXPECT_EQ(job.clipId(), QStringLiteral("AB      "));
    // The ID is also the destination entry's m_oid, padding included.
    EXPECT_EQ(job.destination.m_entry.m_oid, QStringLiteral("AB      "));
}

TEST(JobModel, StereoscopicRules)
{
    CMySource job = emptyJob();
    addInputs(job, 2);
    job.set3D(true);
    EXPECT_TRUE(job.is3D());
    // The pointer is compared, not the content: swapping exchanges the list entries and leaves the
    // objects as they are.
    CMyInputSource *left = job.inputs[0];
    job.swapEyes();
    EXPECT_EQ(job.inputs[1], left);
    // Leaving 3D drops the second eye, so two inputs become one.
    job.set3D(false);
    EXPECT_EQ(job.inputCount(), 1);
    EXPECT_FALSE(job.is3D());

    CMySource cpl = emptyJob("-cpl_sendto");
    addInputs(cpl, 2);
    cpl.set3D(true);
    // In this mode the inputs are clips of a list rather than eyes, so turning 3D off must keep
    // both.
    cpl.set3D(false);
    EXPECT_EQ(cpl.inputCount(), 2);

    CMySource three = emptyJob();
    addInputs(three, 3);
    three.set3D(true);
    CMyInputSource *first = three.inputs[0];
    // With three inputs there is no pair of eyes to exchange, and the order stays.
    three.swapEyes();
    EXPECT_EQ(three.inputs[0], first);
    // An index past the end is ignored. The two removals that follow go from three inputs to two,
    // where 3D holds, and then to one, where it is switched off because a second eye is missing.
    three.removeInput(7);
    EXPECT_TRUE(three.is3D());
    three.removeInput(0);
    EXPECT_TRUE(three.is3D());
    three.removeInput(0);
    EXPECT_FALSE(three.is3D());
    EXPECT_EQ(three.input(1), nullptr);
}

TEST(JobModel, AddInputSetsRateTextAndCopiesNeverSharePictures)
{
    CMySource job = emptyJob();
    auto *in = new CMyInputSource(QStringLiteral("/x"), false, QString());
    in->clip.m_entry.m_media.frame_rate_num = 30000;
    in->clip.m_entry.m_media.frame_rate_den = 1001;
    // Adding is what formats the rate: 30000/1001 is 29.97003, shown with two decimals.
    job.addInput(in);
    EXPECT_EQ(job.inputs[0]->frameRateText, QStringLiteral("29.97"));
    CMyInputSource copy(QString(), false, QString());
    // The source is still used after addInput, since the list holds this same object; that is why
    // the copy finds the rate text already set. The copy's own picture pointer is null.
    copy = *in;
    EXPECT_EQ(copy.frameRateText, QStringLiteral("29.97"));
    EXPECT_EQ(copy.thumbnailPicture, nullptr);
}

TEST(JobModel, ScheduleAndTransferSettings)
{
    CMySource job = emptyJob();
    // Given in UTC to show that the clock digits are kept and only relabelled as local: 03:04:05
    // stays 03:04:05 in whatever zone the test runs.
    const QDateTime utc(QDate(2027, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QStringList ips { QStringLiteral("10.0.0.1") };
    job.setSchedule(true, &utc, &ips);
    EXPECT_TRUE(job.transfer.scheduled);
    EXPECT_EQ(job.transfer.schedule.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(job.transfer.schedule.time(), QTime(3, 4, 5));
    EXPECT_EQ(job.transfer.destinations, ips);
    // Null pointers mean "leave as is", so the address list set above survives.
    job.setSchedule(false, nullptr, nullptr);
    EXPECT_EQ(job.transfer.destinations, ips);
    // Naming the clip does not switch the write mode; a caller that wants to append has to set
    // z4WriteMode too.
    job.setZ4AppendToClip(QStringLiteral("CLIP"));
    EXPECT_EQ(job.transfer.z4AppendClip.name, QStringLiteral("CLIP"));
    EXPECT_EQ(job.transfer.z4WriteMode, 0);
}

TEST(Location, RemoteAndLocalForms)
{
    // Shared by the calls below, so each check has to follow its own parseLocation before the next
    // one overwrites them.
    QString title, id, error;
    CMyInputSource korvel(QStringLiteral("ftp://10.0.0.5/CLIP0001.krv/CLIP0001"), false, QString());
    ASSERT_TRUE(korvel.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(korvel.type, QStringLiteral("Remote"));
    EXPECT_EQ(korvel.remoteIp, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(korvel.location, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(korvel.remoteKrvFile, QStringLiteral("CLIP0001.krv"));
    EXPECT_EQ(title, QStringLiteral("CLIP0001"));
    EXPECT_EQ(korvel.baseFile, QStringLiteral("CLIP0001"));
    EXPECT_EQ(id, QStringLiteral("CLIP0001"));

    // The bracket after the address carries in and out frames. They move to the trim, and the kept
    // path loses the bracket. The clip ID is padded to eight characters, the title is not.
    CMyInputSource z4(QStringLiteral("tcp://10.0.0.7[100,250]/AB"), false, QString());
    ASSERT_TRUE(z4.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(z4.remoteIp, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(title, QStringLiteral("AB"));
    EXPECT_EQ(id, QStringLiteral("AB      "));
    EXPECT_EQ(z4.trim.trimIn, 100);
    EXPECT_EQ(z4.trim.trimOut, 250);
    EXPECT_EQ(z4.file, QStringLiteral("tcp://10.0.0.7/AB"));
    CMyInputSource plain(QStringLiteral("tcp://10.0.0.7/AB"), false, QString());
    ASSERT_TRUE(plain.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(plain.trim.trimIn, -1);

    QTemporaryDir dir;
    // Two dots in the name: the title ends at the first one, giving "My", and the ID is that title
    // in capitals, padded to eight.
    const QString movie = dir.filePath(QStringLiteral("My.Movie.mov"));
    touch(movie);
    CMyInputSource file(movie, false, QString());
    ASSERT_TRUE(file.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(file.type, QStringLiteral("File"));
    EXPECT_EQ(title, QStringLiteral("My"));
    EXPECT_EQ(id, QStringLiteral("MY      "));
    EXPECT_EQ(file.location, QDir(dir.path()).absolutePath());

    QDir(dir.path()).mkpath(QStringLiteral("seq"));
    const QString pic = dir.filePath(QStringLiteral("seq/img_0001.dpx"));
    touch(pic);
    // A path to one picture is turned into its folder, and the picture becomes the first of the
    // sequence. The file is empty, so the name is what decides.
    CMyInputSource folder(pic, false, QString());
    ASSERT_TRUE(folder.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(folder.type, QStringLiteral("Picture folder"));
    EXPECT_EQ(folder.file, dir.filePath(QStringLiteral("seq")));
    EXPECT_EQ(folder.pictureSequence.firstPictureFileName, pic);
    myCDB record;
    CMyInputSource db(pic, false, QString());
    // The same picture path as above, but a record passed in takes precedence over the extension
    // and makes it a database clip.
    ASSERT_TRUE(db.parseLocation(&record, title, id, error));
    EXPECT_EQ(db.type, QStringLiteral("Database"));

    // The extension is matched in either case. The type is set before the load fails, and it
    // carries a trailing blank that sets it apart from "Database" above.
    CMyInputSource dbc(dir.filePath(QStringLiteral("missing.DBC")), false, QString());
    EXPECT_FALSE(dbc.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(dbc.type, QStringLiteral("Database "));
    EXPECT_TRUE(error.startsWith(QLatin1String("Error: Failed to load file")));
    // Only the last extension counts, so this is a plain file. It does not exist either, and
    // parsing still succeeds.
    CMyInputSource bak(dir.filePath(QStringLiteral("x.dbc.bak")), false, QString());
    EXPECT_TRUE(bak.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(bak.type, QStringLiteral("File"));

    // A clip name of 300 characters is accepted, with the title cut to 240.
    CMyInputSource longName(QStringLiteral("tcp://1.2.3.4/") + QString(300, QLatin1Char('x')), false, QString());
    ASSERT_TRUE(longName.parseLocation(nullptr, title, id, error));
    EXPECT_EQ(title.size(), 240);
}

// A unit's location: the scheme in any case, the address up to the next
// '/', the clip after the last one; one that names no clip is refused with
// its whole text.
struct RemoteCase
{
    const char *name;
    const char *location;
    const char *error; // empty when it is read
    const char *file; // as kept
    const char *ip;
    // Filled for Korvel clips only, from the path part between address and clip; a Z4 location has
    // no such part.
    const char *krv;
    const char *title;
    const char *id;
    // Frame numbers from the bracket, or -1 when there is none.
    qint64 trimIn;
    qint64 trimOut;
};

class RemoteLocation : public ::testing::TestWithParam<RemoteCase>
{
};

TEST_P(RemoteLocation, Parsed)
{
    const RemoteCase &c = GetParam();
    CMyInputSource in(QString::fromLatin1(c.location), false, QString());
    QString title, id, error;
    const bool read = in.parseLocation(nullptr, title, id, error);
    // Compared before the ASSERT, so an unexpected error shows its text even when the test stops
    // on the next line.
    EXPECT_EQ(error.toStdString(), c.error);
    ASSERT_EQ(read, !*c.error);
    EXPECT_EQ(in.type, QStringLiteral("Remote"));
    // Checked for refused locations too: the scheme is lowered there as well, but a trim bracket
    // stays in the path, because it is only cut out once the location is accepted.
    EXPECT_EQ(in.file.toStdString(), c.file);
    if (!read)
        return;
    EXPECT_EQ(in.remoteIp.toStdString(), c.ip);
    EXPECT_EQ(in.location.toStdString(), c.ip);
    EXPECT_EQ(in.remoteKrvFile.toStdString(), c.krv);
    EXPECT_EQ(title.toStdString(), c.title);
    EXPECT_EQ(id.toStdString(), c.id);
    EXPECT_EQ(in.trim.trimIn, c.trimIn);
    EXPECT_EQ(in.trim.trimOut, c.trimOut);
}

// A Korvel location needs a descriptor and a clip after the address, so one with a single part, or
// with either part empty, is refused. A Z4 location needs just a clip, and a trim bracket does not
// replace it. The error repeats the path with its scheme in small letters, not as typed.
INSTANTIATE_TEST_SUITE_P(Locations, RemoteLocation,
    ::testing::Values(
        RemoteCase { "Korvel", "ftp://10.0.0.5/CLIP0001.krv/CLIP0001", "", "ftp://10.0.0.5/CLIP0001.krv/CLIP0001",
            "10.0.0.5", "CLIP0001.krv", "CLIP0001", "CLIP0001", -1, -1 },
        RemoteCase { "KorvelInCapitals", "FTP://10.0.0.5/CLIP0001.krv/CLIP0001", "",
            "ftp://10.0.0.5/CLIP0001.krv/CLIP0001", "10.0.0.5", "CLIP0001.krv", "CLIP0001", "CLIP0001", -1, -1 },
        RemoteCase { "KorvelAddressOnly", "ftp://10.0.0.5", "Error: Invalid syntax ftp://10.0.0.5", "ftp://10.0.0.5",
            "", "", "", "", -1, -1 },
        RemoteCase { "KorvelWithoutDescriptor", "ftp://10.0.0.5/CLIP0001",
            "Error: Invalid syntax ftp://10.0.0.5/CLIP0001", "ftp://10.0.0.5/CLIP0001", "", "", "", "", -1, -1 },
        RemoteCase { "Z4", "tcp://10.0.0.7/AB", "", "tcp://10.0.0.7/AB", "10.0.0.7", "", "AB", "AB      ", -1, -1 },
        RemoteCase { "Z4InCapitals", "TCP://127.0.0.26/CLIP1", "", "tcp://127.0.0.26/CLIP1", "127.0.0.26", "",
            "CLIP1", "CLIP1   ", -1, -1 },
        RemoteCase { "Z4MixedCaseWithTrim", "Tcp://10.0.0.7[100,250]/AB", "", "tcp://10.0.0.7/AB", "10.0.0.7", "",
            "AB", "AB      ", 100, 250 },
        RemoteCase { "Z4AddressOnly", "tcp://127.0.0.26", "Error: Invalid syntax tcp://127.0.0.26",
            "tcp://127.0.0.26", "", "", "", "", -1, -1 },
        RemoteCase { "Z4AddressOnlyInCapitals", "TCP://127.0.0.26", "Error: Invalid syntax tcp://127.0.0.26",
            "tcp://127.0.0.26", "", "", "", "", -1, -1 },
        RemoteCase { "Z4TrimWithoutClip", "tcp://10.0.0.7[100,250]", "Error: Invalid syntax tcp://10.0.0.7[100,250]",
            "tcp://10.0.0.7[100,250]", "", "", "", "", -1, -1 },
        // A unit's address and a '/' name no clip.
        RemoteCase { "Z4EmptyClipName", "tcp://127.0.0.26/", "Error: Invalid syntax tcp://127.0.0.26/",
            "tcp://127.0.0.26/", "", "", "", "", -1, -1 },
        RemoteCase { "Z4EmptyClipNameInCapitals", "TCP://127.0.0.26/", "Error: Invalid syntax tcp://127.0.0.26/",
            "tcp://127.0.0.26/", "", "", "", "", -1, -1 },
        RemoteCase { "Z4TrimWithEmptyClipName", "tcp://10.0.0.7[100,250]/",
            "Error: Invalid syntax tcp://10.0.0.7[100,250]/", "tcp://10.0.0.7[100,250]/", "", "", "", "", -1, -1 },
        RemoteCase { "KorvelEmptyClipId", "ftp://10.0.0.5/CLIP0001.krv/",
            "Error: Invalid syntax ftp://10.0.0.5/CLIP0001.krv/", "ftp://10.0.0.5/CLIP0001.krv/", "", "", "", "", -1,
            -1 },
        RemoteCase { "KorvelEmptyDescriptor", "ftp://10.0.0.5//CLIP0001",
            "Error: Invalid syntax ftp://10.0.0.5//CLIP0001", "ftp://10.0.0.5//CLIP0001", "", "", "", "", -1, -1 },
        RemoteCase { "Z4SchemeOnly", "tcp://", "Error: Invalid syntax tcp://", "tcp://", "", "", "", "", -1, -1 }),
    [](const ::testing::TestParamInfo<RemoteCase> &info) { return std::string(info.param.name); });

TEST(Location, AddFileBuildsTheFirstInput)
{
    CMySource job(QStringLiteral("tcp://10.0.0.7/CLIPNAME9"), nullptr, 0, QString(), nullptr,
        QStringLiteral("Import"), QStringLiteral("-add"));
    ASSERT_EQ(job.inputCount(), 1);
    EXPECT_EQ(job.title, QStringLiteral("CLIPNAME9"));
    // The title keeps nine characters; the ID is cut to eight.
    EXPECT_EQ(job.clipId(), QStringLiteral("CLIPNAME"));
    // 36 is the length of a UUID written with dashes and without braces: 32 digits and 4 dashes.
    EXPECT_EQ(job.destination.m_entry.m_uuid.size(), 36);

    CMySource bad(QStringLiteral("/nowhere/x.dbc"), nullptr, 0, QString(), nullptr, QStringLiteral("Import"),
        QStringLiteral("-add"));
    // Kept as an input that is not read, to show with its error.
    ASSERT_EQ(bad.inputCount(), 1);
    EXPECT_TRUE(bad.errorText.startsWith(QLatin1String("Error: Failed to load file")));
    EXPECT_EQ(bad.input(0)->readError, bad.errorText);
    EXPECT_TRUE(bad.hasWarning(0));
    // Here the title is the whole file name, not the part before the first dot as for a location
    // that was read.
    EXPECT_EQ(bad.title, QStringLiteral("x.dbc"));
    // The stored read error is enough to fail the check, and it is repeated in the log.
    EXPECT_FALSE(bad.check(nullptr));
    EXPECT_TRUE(bad.checkLog.contains(QLatin1String("Error: Failed to load file")));
}

// Here first and last may be empty to let the scan find them, and a maxCount of -1 sets no limit.
// When ok is false the expected numbers after it are not looked at.
struct ScanCase {
    const char *name;
    QStringList files;
    const char *first;
    const char *last;
    qint64 maxCount;
    bool ok;
    qint64 firstNumber;
    qint64 digits;
    const char *lastFound;
    qint64 count;
};

class PictureScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PictureScan, Numbering)
{
    const ScanCase &c = GetParam();
    QTemporaryDir dir;
    for (const QString &f : c.files)
        touch(dir.filePath(f));
    CMyInputSource in(dir.path(), false, QString());
    QString error;
    // An empty name must become a null string; filePath would turn it into the path of the folder
    // itself.
    const QString first = *c.first ? dir.filePath(QLatin1String(c.first)) : QString();
    const QString last = *c.last ? dir.filePath(QLatin1String(c.last)) : QString();
    EXPECT_EQ(in.scanPictureFolder(first, last, error, c.maxCount), c.ok) << error.toStdString();
    if (!c.ok)
        return;
    const PictureSequence &ps = in.pictureSequence;
    EXPECT_EQ(ps.firstPictureNumber, c.firstNumber);
    EXPECT_EQ(ps.pictureNbDigit, c.digits);
    EXPECT_EQ(ps.lastPictureFileName, dir.filePath(QLatin1String(c.lastFound)));
    EXPECT_EQ(ps.pictureCount, c.count);
}

// Both ends are included, so 9 to 12 gives four names. The pattern must take exactly one int.
static QStringList numbered(const char *pattern, int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString::asprintf(pattern, i);
    return out;
}

// The digit count is the first name's width and acts as a minimum: after f9 comes f10, while
// img_0009 leads to img_0010. A run ends at the named last picture, at the limit (20 pictures from
// 0 end at 19) or at the first gap, so with 4 missing the files from 5 to 40 are not counted.
INSTANTIATE_TEST_SUITE_P(Cases, PictureScan,
    ::testing::Values(
        ScanCase { "Padded", numbered("img_%04d.dpx", 9, 12), "img_0009.dpx", "", -1, true, 9, 4, "img_0012.dpx", 4 },
        ScanCase { "GrowingDigits", numbered("f%d.png", 9, 12), "f9.png", "", -1, true, 9, 1, "f12.png", 4 },
        ScanCase { "StopsAtLast", numbered("f%d.png", 9, 12), "f9.png", "f10.png", -1, true, 9, 1, "f10.png", 2 },
        ScanCase { "MaxCount", numbered("p%05d.tif", 0, 30), "p00000.tif", "", 20, true, 0, 5, "p00019.tif", 20 },
        ScanCase { "GapEndsTheRun", numbered("g%03d.png", 1, 3) + numbered("g%03d.png", 5, 40), "g001.png", "", -1,
            true, 1, 3, "g003.png", 3 },
        ScanCase { "FirstFoundByListing", numbered("a%02d.jpg", 3, 5), "", "", -1, true, 3, 2, "a05.jpg", 3 },
        ScanCase { "NoPicture", { QStringLiteral("x.txt") }, "", "", -1, false, 0, 0, "", 0 },
        ScanCase { "NoDigit", { QStringLiteral("pic.png") }, "pic.png", "", -1, false, 0, 0, "", 0 }),
    [](const ::testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

TEST(Location, ImportFrameRate)
{
    QString type, codec;
    CProfile profile(type, codec);
    CMyInputSource in(QStringLiteral("/x.mov"), false, QString());
    in.clip.m_entry.m_media.frame_rate_num = 30000;
    in.clip.m_entry.m_media.frame_rate_den = 1001;
    int num = 0, den = 0;
    // This setting rounds NTSC rates up to whole ones: 30000/1001 becomes 30/1, not just 23.98
    // becoming 24.
    profile.m_import2398At24 = true;
    in.importFrameRate(profile, num, den);
    EXPECT_EQ(num, 30);
    EXPECT_EQ(den, 1);
    // The first setting stays on, yet the rate is 30000/1001 again, so this one prevails. Below it
    // also turns a true 24/1 into 24000.
    profile.m_importIntegerRatesAsNtsc = true;
    in.importFrameRate(profile, num, den);
    EXPECT_EQ(num, 30000);
    EXPECT_EQ(den, 1001);
    in.clip.m_entry.m_media.frame_rate_num = 24;
    in.clip.m_entry.m_media.frame_rate_den = 1;
    in.importFrameRate(profile, num, den);
    EXPECT_EQ(num, 24000);

    // A picture folder takes its rate from the profile's text rather than from the media record.
    in.type = QStringLiteral("Picture folder");
    profile.m_frameRate = QStringLiteral("12");
    // Marker values: for "12" the call must leave both arguments untouched, so callers have to set
    // them beforehand.
    num = 7;
    den = 9;
    in.importFrameRate(profile, num, den);
    EXPECT_EQ(num, 7);
    EXPECT_EQ(den, 9);
    // The two-decimal text stands for the exact fraction: 48000/1001 is 47.952.
    profile.m_frameRate = QStringLiteral("47.95");
    in.importFrameRate(profile, num, den);
    EXPECT_EQ(num, 48000);
    EXPECT_EQ(den, 1001);
    // Remote clips keep their own rate of 24, although both profile settings are still on.
    in.type = QStringLiteral("Remote");
    in.importFrameRate(profile, num, den);
    EXPECT_EQ(num, 24);
}

} // namespace jobmodel_test_unit
