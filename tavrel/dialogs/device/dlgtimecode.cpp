#include "dialogs/device/dlgtimecode.h"

#include "dialogs/device/serviceunit.h"

#include "devices/devcommands.h"
#include "devices/deviceclip.h"
#include "gui/prompts.h"

#include <QEvent>
#include <QIcon>

namespace
{

// The eight digits HHMMSSFF read as one number order timecodes correctly;
// a text that is no number counts as 0.
qlonglong timecodeNumber(QString text)
{
    return text.remove(QLatin1Char(':')).remove(QLatin1Char(';')).toLongLong();
}

// The masked field holds all eight digits.
bool complete(const QString &text)
{
    return text.size() == 11;
}

// Frames are counted at the rate of the clip on the selected unit; 0 when
// no unit is connected or it does not say.
int clipRate(DialogHost *host, const QString &clipId)
{
    const CDevice *device = serviceunit::connectedDevice(host);
    return device ? clipFrameRate(device->link, device->type, clipId.toLatin1()) : 0;
}

} // namespace

DlgTimecode::DlgTimecode(DialogHost *host, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Tavrel"));
    edTC->setFocus();
    edTC->setCursorPosition(1);
    edTC->setSelection(1, 1);
}

DlgTimecode::~DlgTimecode() = default;

void DlgTimecode::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}

void DlgTimecode::on_pbCancel_clicked()
{
    reject();
}

void DlgTimecode::on_pbApply_clicked()
{
    const QString text = edTC->text();
    if (!complete(text) || serviceunit::refusedTimecode(this, text, clipRate(m_host, clipId)))
        return;
    const qlonglong lower = timecodeNumber(minTimecode);
    const qlonglong upper = timecodeNumber(maxTimecode);
    const qlonglong value = timecodeNumber(text);
    if (value < lower || value > upper) {
        gui::critical(this, QStringLiteral("Tavrel"),
            QStringLiteral("Timecode value must be between %1 and %2").arg(minTimecode, maxTimecode));
        return;
    }
    if (isOutPoint && value == 0) {
        gui::critical(this, QStringLiteral("Tavrel"), QStringLiteral("00:00:00:00 value is not valid for TC out."));
        return;
    }
    accept();
}

void DlgTimecode::on_pbLocate_clicked()
{
    DeviceLink *link = serviceunit::connectedLink(m_host);
    // A half-typed timecode would be cued as whatever its blanks read as.
    if (!link || !complete(edTC->text()) || serviceunit::refusedTimecode(this, edTC->text(), clipRate(m_host, clipId)))
        return;
    devctl_cue_clip_at_timecode(link, clipId.toLatin1(), edTC->text(), QString(), false);
}
