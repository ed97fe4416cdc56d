// The preview of a clip that lies on a Z4 unit: the clip is loaded on the
// unit whenever its source becomes current, the preview opens on the unit's
// data channel and the first frame becomes the source's thumbnail. The
// trimming page that would show it is not part of this window, so no trim
// point is set here; the trim texts still travel with the source.

#include "mainwindow.h"

#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "gui/prompts.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QApplication>
#include <QCursor>
#include <QPixmap>

namespace remotepreview_impl {

const QString kPreviewTitle = QStringLiteral("TavrelTransfer");

// Only dotted IPv4 addresses name a unit link.
bool isIpv4Address(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Digits are tested one by one because toInt would also take a sign, as in "+7".
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// The id may fill the whole field without a closing zero, so the length search stops at the
// field's size.
QString clipIdentifier(const KrvMedia &media)
{
    const auto *p = reinterpret_cast<const char *>(media.id83);
    return QString::fromLatin1(p, int(qstrnlen(p, sizeof media.id83)));
}

bool isRemoteClip(const CMySource *source)
{
    // The count is tested first, as input 0 has to exist before its file name is read.
    return source->inputCount() > 0 && source->fileName(0).contains(QLatin1String("tcp://"));
}

// Timecode of a unit position of input 0 of `source`.
QString positionTimecode(CMySource *source, qint64 position)
{
    const DeviceClip &clip = source->deviceClip(0);
    // Frames per unit position, by whole-number division: multiplier 2 and divisor 1 give step 2,
    // so position 50 becomes frame 100. A zero divisor falls back to step 1.
    const qint64 step = clip.frameDivisor != 0 ? clip.frameMultiplier / clip.frameDivisor : 1;
    const int row = source->mediaInfo(0).video_standard;
    // A standard outside the table gives rate 0 instead of reading past its end.
    const int rate = row >= 0 && row < kVideoStandardCount ? videoStandards[row].fps : 0;
    return framesToTimecode(step * position, rate, clip.media.timecode_drop == 1);
}

} // namespace remotepreview_impl

// Loads the current source's clip on its unit, opens the preview at the clip's in point and takes
// a thumbnail if the source has none. Local sources, and inputs with a warning or not yet checked,
// are passed over silently.
void MainWindow::loadRemotePreview()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    if (!remotepreview_impl::isRemoteClip(source) || source->hasWarning(0) || !source->isChecked(0))
        return;

    const QString ip = source->remoteIp(0);
    // A malformed address is not looked up at all and ends in the same message as a unit without a
    // live link.
    DeviceLink *link = remotepreview_impl::isIpv4Address(ip) ? findLiveLink(ip) : nullptr;
    if (!link) {
        gui::critical(this, remotepreview_impl::kPreviewTitle,
            QStringLiteral("Error: Failed to connect to device %1").arg(ip));
        return;
    }
    const QString clipId = remotepreview_impl::clipIdentifier(source->mediaInfo(0));
    // The preview is opened only after the unit has reported the clip as loaded; a non-zero result
    // means failure.
    if (devctl_load_clip_and_wait(link, clipId.toLatin1()) != 0) {
        gui::critical(this, remotepreview_impl::kPreviewTitle,
            QStringLiteral("Error: Failed to load clip %1").arg(clipId));
        return;
    }

    // Override cursors stack up, so this one needs the restoreOverrideCursor at the end. A return
    // added in between would leave the wait cursor on.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    const DeviceClip &clip = source->deviceClip(0);
    const qint64 markIn = clip.inFrame;
    const qint64 markOut = clip.outFrame;
    tlIn->setText(remotepreview_impl::positionTimecode(source, markIn));
    tlOut->setText(remotepreview_impl::positionTimecode(source, markOut));

    movie->setLastFrame(markOut);
    movie->setDeviceJp2k(clip.compressionCode > 2, clip.formatFlag ? 1 : 0);
    movie->openRemote(link, clipId, ip, clip.bitDepth, source->mediaInfo(0).video_standard, clip.frameMultiplier,
        clip.frameDivisor, m_iPreviewDataPort);

    slider_movie->setRange(int(markIn), int(markOut));

    if (movie->isReady()) {
        // seek returns the frame it really shows, or a negative value on failure; in that case the
        // in point is taken as the position and no thumbnail is set.
        const qint64 shown = movie->seek(markIn, 0);
        if (shown < 0) {
            m_lCurrentFrame = markIn;
        } else {
            m_lCurrentFrame = shown;
            if (!source->thumbnailPicture(0))
                source->setThumbnail(movie->currentPicture(), 0);
        }
    }

    slider_movie->setValue(int(m_lCurrentFrame));
    updatePreviewDisplay();
    QApplication::restoreOverrideCursor();
}

// Brings the buttons, trim mark and timecodes in line with the player and m_lCurrentFrame, so
// callers set that position first.
void MainWindow::updatePreviewDisplay()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    if (!remotepreview_impl::isRemoteClip(source))
        return;

    const bool ready = movie->isReady();
    for (QWidget *w : { static_cast<QWidget *>(slider_movie), static_cast<QWidget *>(pbStepBackward),
             static_cast<QWidget *>(pbStepForward), static_cast<QWidget *>(pbTrimIn),
             static_cast<QWidget *>(pbTrimOut) })
        w->setEnabled(ready);

    // A reference, because the texts built below are also kept in the source's trim.
    SourceTrim &trim = source->trim(0);
    // At least 5 positions must lie between the trim points: 100 to 105 passes, 100 to 104 does
    // not. Two unset points of -1 differ by 0 and show the warning.
    const bool acceptable = ready && trim.trimOut - trim.trimIn >= 5;
    pixTrimmAcceptable->setPixmap(QPixmap(acceptable ? QStringLiteral(":/images/miniapply.png")
                                                     : QStringLiteral(":/images/miniwarning.png")));

    edTC->setText(remotepreview_impl::positionTimecode(source, m_lCurrentFrame));
    const QString zero = QStringLiteral("00:00:00:00");
    // -1 means that no trim point is set, and is shown as zero.
    trim.strIn = trim.trimIn == -1 ? zero : remotepreview_impl::positionTimecode(source, trim.trimIn);
    trim.strOut = trim.trimOut == -1 ? zero : remotepreview_impl::positionTimecode(source, trim.trimOut);
    ed_trimIn->setText(trim.strIn);
    ed_trimOut->setText(trim.strOut);
}

void MainWindow::on_slider_movie_valueChanged(int value)
{
    if (!movie->isReady())
        return;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // Tells seek the direction: from 500 to 480 passes 1, from 480 to 500 passes 0. An equal
    // position counts as backward.
    const bool backward = value <= m_lCurrentFrame;
    const qint64 shown = movie->seek(value, backward ? 1 : 0);
    if (shown >= 0)
        m_lCurrentFrame = shown;
    // Puts the slider on the frame really shown, or back on the old one after a failed seek. If
    // this moves it, valueChanged can come in again; once slider and frame agree, setValue emits
    // nothing more.
    slider_movie->setValue(int(m_lCurrentFrame));
    QApplication::restoreOverrideCursor();
    updatePreviewDisplay();
}

void MainWindow::on_slider_movie_2_sliderPressed()
{
}

void MainWindow::on_slider_movie_2_valueChanged(int)
{
}

void MainWindow::on_pbLocate_2_clicked()
{
}
