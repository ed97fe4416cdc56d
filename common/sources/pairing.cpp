// Between setting a job up and writing its task file: probing one input and
// checking the job again (analyse), setting a picture sequence up again
// (refreshInput), and the stereoscopic pairing, which finds the right eye of
// a lone left eye under a 3D profile and checks that the two eyes fit.

#include "jobmodel.h"

#include "settings/timecode.h"

#include <QFileInfo>

namespace {

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is returned.
QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The job whose right eye is being set up on this thread. Setting the eye up
// checks the job again; when the new eye had to be dropped, that nested check
// must not try to pair the lone left eye once more, or it would never end.
thread_local const CMySource *pairingJob = nullptr;

// Marks a job as being paired for as long as the object lives, and restores the mark on every way
// out of the block.
class PairingScope
{
public:
    explicit PairingScope(const CMySource *job)
        : m_previous(pairingJob)
    {
        pairingJob = job;
    }
    ~PairingScope() { pairingJob = m_previous; }
    PairingScope(const PairingScope &) = delete;
    PairingScope &operator=(const PairingScope &) = delete;

private:
    // The earlier mark is put back instead of null, so a scope inside another does not erase the
    // outer job's mark.
    const CMySource *m_previous;
};

} // namespace

// Probes one input, applies the profile's settings to it and checks the job again. An empty path
// means the input's own file. A failed probe returns before the settings and the check, with the
// reason kept in readError.
bool CMySource::analyse(const QString &path, bool noThumbnail, int index)
{
    errorText.clear();
    CMyInputSource *in = input(index);
    if (!in) {
        checkPassed = false;
        return false;
    }
    // A copy, because probe() may change the path it is given: for a clip named by its description
    // file it becomes the essence file. in->file must stay as it is.
    QString text = path.isEmpty() ? in->file : path;
    // Sets the flag but does not clear it. The probe runs afterwards and may replace it with what
    // the clip's video standard says.
    if (profile.m_interlaced)
        in->interlaced = 1;
    checkPassed = in->probe(text, noThumbnail, dbType, errorText, profile.m_videoCodec);
    if (!checkPassed) {
        in->readError = errorText.isEmpty() ? QStringLiteral("Error: Cannot read %1").arg(text) : errorText;
        return false;
    }
    in->readError.clear();

    if (jobTextIs(in->type, "Database")) {
        const KrvMedia &m = in->clip.m_entry.m_media;
        setZ4Offset(m.timecode_offset > 0, framesToTimecode(m.timecode_offset, m.video_fps, m.timecode_drop != 0));
    }
    // Must come after the probe, which sets the scaled size to the source's own. One crop or pad
    // value serves both left and right, another both top and bottom. Clips on Korvel units are
    // left out.
    if (jobTextIs(profile.m_scaling, "User defined") && !in->file.contains(QLatin1String("ftp:/"))) {
        in->scaleWidth = profile.m_resizeWidth;
        in->scaleHeight = profile.m_resizeHeight;
        in->cropLeft = in->cropRight = profile.m_crop.left;
        in->cropTop = in->cropBottom = profile.m_crop.top;
        in->padLeft = in->padRight = profile.m_pad.left;
        in->padTop = in->padBottom = profile.m_pad.top;
    }
    check(nullptr);
    return checkPassed;
}

// Counts the picture sequence again and, if asked, probes the input from its first picture. The
// result is that of the count alone; whether the new probe passed is found in checkPassed.
bool CMySource::refreshInput(const QString &firstPicture, const QString &lastPicture, bool reanalyse, int index)
{
    errorText.clear();
    CMyInputSource *in = input(index);
    if (!in)
        return false;
    // The right eye is counted no further than the left: with 240 left pictures, the count stops
    // at 240 even if 300 lie in the folder. The left eye has no limit.
    const qint64 limit = index != 0 ? inputs[0]->pictureSequence.pictureCount : -1;
    const bool ok = in->scanPictureFolder(firstPicture, lastPicture, errorText, limit);
    if (reanalyse) {
        if (ok)
            analyse(in->pictureSequence.firstPictureFileName, false, index);
        else
            in->setCheckState(-1);
    }
    return ok;
}

// Pairs a lone left eye if it can, then tests whether the eyes fit. False always means an error;
// true can still leave a warning in errorText, so the text alone does not tell whether the job may
// go on.
bool CMySource::check3D()
{
    const auto failWith = [this](const char *message) {
        errorText = QString::fromLatin1(message);
        return false;
    };
    const char *const noRightEye = "Error: Failed to find source file for right eye. Please check stereoscopic settings.";
    const int method = profile.m_dual3dMethod;

    if (inputs.isEmpty() || jobTextIs(mode, "-cpl_sendto") || jobTextIs(taskType, "CPL"))
        return true;
    if (!profile.m_useIdentifiers) {
        set3D(false);
        return true;
    }

    bool paired = inputs.size() >= 2;
    if (inputs.size() == 1 && pairingJob != this) {
        const CMyInputSource &left = *inputs[0];
        const bool leftIsFolder = jobTextIs(left.type, "Picture folder");
        // For a picture folder, file holds just the folder, so the first picture's name is what
        // the right eye is derived from.
        const QString leftPath = leftIsFolder ? left.pictureSequence.firstPictureFileName : left.file;

        // Only files and picture folders have a right eye to look for.
        QString rightPath;
        if (leftIsFolder || jobTextIs(left.type, "File")) {
            // Method 3 has no search: the right eye must already be there as a second input.
            if (method == 3)
                return failWith(noRightEye);
            // Methods 1 and 2 take both eyes from one picture sequence, so the right eye gets the
            // left eye's path. A single file cannot serve them.
            if (method == 1 || method == 2) {
                if (!leftIsFolder)
                    return failWith("Error: Invalid stereoscopic settings.");
                rightPath = leftPath;
            } else if (method == 0) {
                const QString &leftId = profile.m_leftIdentifier;
                const QString &rightId = profile.m_rightIdentifier;
                const QString oldName = nameOf(leftPath);
                // With the identifiers _L and _R, reel_L_0001.tif leads to reel_R_0001.tif. The
                // change is made in the file name first, so an identifier that also occurs in a
                // folder name is not replaced there.
                if (oldName.contains(leftId)) {
                    QString newName = oldName;
                    newName.replace(leftId, rightId);
                    QString candidate = leftPath;
                    candidate.replace(oldName, newName);
                    // A name that differs in case alone may be the same file on some file systems,
                    // which would pair the left eye with itself.
                    if (candidate.compare(leftPath, Qt::CaseInsensitive) != 0 && QFileInfo(candidate).isFile()
                        && nameOf(candidate).contains(rightId))
                        rightPath = candidate;
                }
            }
        }

        // An empty path is no error yet. For import tasks the test for two inputs further down
        // reports the missing eye.
        if (!rightPath.isEmpty()) {
            // Must stay in place until the end of this block, since setting up the eye and the
            // check after it can both lead back into this method.
            PairingScope scope(this);
            auto *right = new CMyInputSource(rightPath, false, QString());
            addInput(right);
            QString scratchTitle;
            QString scratchId;
            QString scratchError;
            // Fills in the new input's own type, file and location, which the steps below rely on.
            // The title, ID and error are not needed for the second eye.
            right->parseLocation(nullptr, scratchTitle, scratchId, scratchError);
            if (leftIsFolder) {
                if (!refreshInput(rightPath, QString(), true, 1))
                    set3D(false);
            } else {
                analyse(QString(), false, 1);
            }
            // Both inputs are fetched again because the checks above may have dropped the new eye;
            // hence the null tests.
            CMyInputSource *l = input(0);
            CMyInputSource *r = input(1);
            // One eye alone supplies the sound: the left for 0, the right otherwise.
            if (profile.m_audioSide == 0) {
                if (r)
                    r->unselectAudioStreams();
                if (l)
                    l->selectAllAudioStreams();
            } else {
                if (l)
                    l->unselectAudioStreams();
                if (r)
                    r->selectAllAudioStreams();
            }
            check(nullptr);
            paired = true;
        }
    }
    // Set even if the new eye was dropped meanwhile; for import tasks the test for two inputs
    // below catches that and switches 3D off again.
    if (paired)
        set3D(true);

    // Whether the two eyes fit each other matters here to import tasks alone; other tasks end with
    // the pairing.
    if (!jobTextIs(taskType, "Import") && !jobTextIs(taskType, "Import_and_transfer"))
        return true;
    const CMyInputSource &left = *inputs[0];
    if (!jobTextIs(left.type, "File") && !jobTextIs(left.type, "Picture folder"))
        return failWith("Error: 3D profile settings are not compatible with current source file");
    if (inputs.size() < 2 || !is3D()) {
        errorText = QString::fromLatin1(noRightEye);
        set3D(false);
        return false;
    }
    const CMyInputSource &right = *inputs[1];
    const bool leftIsFolder = jobTextIs(left.type, "Picture folder");
    if (method == 1 || method == 2) {
        if (leftIsFolder && jobTextIs(right.type, "Picture folder")) {
            // A sequence that starts at 86400 passes, one that starts at 86401 does not.
            if (method == 1 && left.pictureSequence.firstPictureNumber % 2 != 0)
                return failWith("Error: Image sequence has to start with an even number");
        } else {
            return failWith("Error: Stereoscopic error: Source files have to be an image sequence.");
        }
    }
    const KrvMedia &lm = left.clip.m_entry.m_media;
    const KrvMedia &rm = right.clip.m_entry.m_media;
    if (lm.dual3d == 1)
        return failWith("Error: Left eye is already a 3D file.");
    if (rm.dual3d == 1)
        return failWith("Error: Right eye is already a 3D file.");
    const KrvMedia &dst = destination.m_entry.m_media;
    if (jobTextIs(dbType, "Korvel")) {
        // The size tested is the destination's, not the source's. Packing 0 asks for an even width
        // and packing 1 for an even height.
        if (profile.korvelPacking() == 0 && dst.video_width % 2 != 0)
            return failWith("Error: Width must be a multiple of 2.");
        if (profile.korvelPacking() == 1 && dst.video_height % 2 != 0)
            return failWith("Error: Height must be a multiple of 2.");
    }
    if (!leftIsFolder) {
        // Numerator and denominator must both agree: 24/1 against 24000/1001 is refused.
        if (lm.frame_rate_num != rm.frame_rate_num || lm.frame_rate_den != rm.frame_rate_den)
            return failWith("Error: Left eye and right eye do not have the same framerate.");
        // The import ends with the shorter eye. Coded in long GOPs, the
        // longer eye's last GOP before the cut would not be coded as the
        // shorter eye's last one, which the pair's track needs.
        const qint64 leftCount = left.containerPictures;
        const qint64 rightCount = right.containerPictures;
        // probe() sets the count to -1 before it reads a file, so lengths are compared only when
        // both are known.
        if (leftCount > 0 && rightCount > 0 && leftCount != rightCount) {
            const QString counts = QStringLiteral("The left eye %1 has %2 pictures and the right eye %3 %4")
                                       .arg(nameOf(left.file).toHtmlEscaped())
                                       .arg(leftCount)
                                       .arg(nameOf(right.file).toHtmlEscaped())
                                       .arg(rightCount);
            const bool mpeg2 = jobTextIs(profile.m_videoCodec, "MPEG2 FOR DCINEMA")
                || jobTextIs(profile.m_videoCodec, "MPEG2 FOR VESTALINE");
            if (mpeg2 && !jobTextIs(profile.m_gop, "I only")) {
                errorText = QStringLiteral("Error: ") + counts
                    + QStringLiteral(": the eyes of a long-GOP pair must be as long as each other.");
                return false;
            }
            // The job goes on with this warning: eyes of 1440 and 1438 pictures are cut to 1438.
            // The resolution test below may still replace it with an error.
            errorText = QStringLiteral("Warning : ") + counts
                + QStringLiteral(": the pair is cut to %1 pictures.").arg(qMin(leftCount, rightCount));
        }
    } else {
        const qint64 leftCount = left.pictureSequence.pictureCount;
        // Method 0 compares two sequences. The other methods draw both eyes from one, so its count
        // must be even: 241 pictures give the warning.
        const bool uneven = method == 0 ? leftCount != right.pictureSequence.pictureCount : leftCount % 2 != 0;
        if (uneven)
            errorText = QStringLiteral("Warning : Left and right sources do not have the same number of pictures.");
    }
    if (lm.video_width != rm.video_width || lm.video_height != rm.video_height)
        return failWith("Error: Left and right sources must have the same resolution.");
    return true;
}
