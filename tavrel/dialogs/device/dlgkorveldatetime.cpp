/*
 * Reads the unit's clock into the edit and writes a chosen time back. Apply and the synchronize
 * button both go through write(), which converts the fields with unitSeconds(), sends the count
 * and then runs the refresh slot, so the edit ends up with what the unit reports. The link is
 * fetched anew through connectedLink() for each read or write and is not kept between clicks;
 * without a connected device both do nothing.
 */
#include "dialogs/device/dlgkorveldatetime.h"

#include "dialogs/device/deviceresources.h"

#include "shell/dialoghost.h"

#include "devices/devcommands.h"
#include "devices/device.h"
#include "devices/devlink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QTimeZone>

namespace {

// Shared by the edit's range and unitSeconds(), so that the two agree on the last second allowed.
const qint64 kLastSecond = 0x7FFFFFFF; // 2038-01-19 03:14:07

} // namespace

DlgKorvelDateTime::DlgKorvelDateTime(QWidget *parent, DialogHost *host)
    : QDialog(parent)
    , m_host(host)
{
    initDeviceDialogResources();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    // The edit must work in UTC like the values given to it; in local time the unit's count would
    // appear shifted by the PC's zone.
    dateTimeEdit->setTimeSpec(Qt::UTC);
    dateTimeEdit->setDateTimeRange(QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
        QDateTime::fromSecsSinceEpoch(kLastSecond, Qt::UTC));
    dateTimeEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The slot is called directly for the first reading; it needs the widgets and the range set up
    // above.
    on_pbrefresh_clicked();
}

DlgKorvelDateTime::~DlgKorvelDateTime() = default;

qint64 DlgKorvelDateTime::unitSeconds(const QDateTime &wallClock)
{
    // The fields as they stand, taken as UTC: no zone or daylight shift.
    const QTime t = wallClock.time();
    // For example, 1970-01-02 00:00:05.900 gives 86405, whatever zone the argument carries.
    const QDateTime asUtc(wallClock.date(), QTime(t.hour(), t.minute(), t.second()), Qt::UTC);
    const qint64 s = asUtc.toSecsSinceEpoch();
    return s >= 0 && s <= kLastSecond ? s : -1;
}

DeviceLink *DlgKorvelDateTime::connectedLink() const
{
    CDevice *d = m_host ? m_host->hostCurrentDevice() : nullptr;
    // Null also when the device has no link, so callers test the result before use.
    return d && d->state == 1 ? d->link : nullptr;
}

void DlgKorvelDateTime::on_pbrefresh_clicked()
{
    DeviceLink *link = connectedLink();
    if (!link)
        return;
    quint32 seconds = 0;
    // After a failed or refused read the edit keeps the time it had.
    if (devctl_korvel_get_clock(link, &seconds) != DEVCTL_OK || devctl_reply_is_nak(link))
        return;
    dateTimeEdit->setDateTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
}

void DlgKorvelDateTime::write(const QDateTime &wallClock)
{
    DeviceLink *link = connectedLink();
    if (!link)
        return;
    const qint64 seconds = unitSeconds(wallClock);
    // A time the unit cannot count is not sent.
    if (seconds >= 0)
        devctl_korvel_set_clock(link, static_cast<quint32>(seconds));
    // Runs also when nothing was sent or the unit refused: a successful reading then replaces the
    // requested time.
    on_pbrefresh_clicked();
}

void DlgKorvelDateTime::on_pbApply_clicked()
{
    write(dateTimeEdit->dateTime());
}

void DlgKorvelDateTime::on_pushButton1_clicked()
{
    // Local time goes in and its fields are kept: 14:30 on the PC becomes 14:30 on the unit.
    write(QDateTime::currentDateTime());
}

void DlgKorvelDateTime::on_pbCancel_clicked()
{
    reject();
}

void DlgKorvelDateTime::on_dateTimeEdit_dateTimeChanged(const QDateTime &)
{
}

void DlgKorvelDateTime::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        setWindowTitle(QCoreApplication::translate("DlgKorvelDateTime", "Date & Time"));
        pbrefresh->setText(QCoreApplication::translate("DlgKorvelDateTime", "Refresh"));
        pbApply->setText(QCoreApplication::translate("DlgKorvelDateTime", "Apply"));
        pbCancel->setText(QCoreApplication::translate("DlgKorvelDateTime", "Close"));
        pushButton1->setText(QCoreApplication::translate("DlgKorvelDateTime", "Synchronize with PC"));
    }
}
