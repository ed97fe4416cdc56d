#include "dialogs/device/dlglocate.h"

#include "dialogs/device/serviceunit.h"

#include "devices/devcommands.h"
#include "devices/deviceclip.h"
#include "settings/timecode.h"
#include "gui/prompts.h"

#include <QEvent>
#include <QIcon>

DlgLocate::DlgLocate(DialogHost *host, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Locate timecode"));
    shuttleDragging = false;
}

DlgLocate::~DlgLocate() = default;

void DlgLocate::updateControls()
{
    const CDevice *device = serviceunit::connectedDevice(m_host);
    if (!device)
        return;
    const bool newKorvel = device->type == 0
        && (device->firmwareMajor == 5 || (device->firmwareMajor == 1 && device->firmwareMinor == 5));
    const bool transport = device->type == 2 || device->type == 3 || device->type == 6 || newKorvel;
    pbRewind_2->setVisible(transport);
    pbFF_2->setVisible(transport);
    groupBox21->setVisible(transport);
    if (!transport)
        adjustSize();
}

void DlgLocate::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}

void DlgLocate::on_pbLocate_2_clicked()
{
    const CDevice *device = serviceunit::connectedDevice(m_host);
    DeviceLink *link = device ? device->link : nullptr;
    if (!link)
        return;
    // Every digit of HH:MM:SS.FF is needed: the parse takes the digits from
    // the right, so a missing one would shift the others into the wrong
    // fields (and a lone frame digit would read as a field number).
    if (!edTC->hasAcceptableInput()) {
        gui::critical(this, QStringLiteral("Tavrel"), QStringLiteral("Incomplete timecode: please type HH:MM:SS.FF."));
        return;
    }
    // The unit counts frames at the rate of the clip it has loaded.
    if (serviceunit::refusedTimecode(this, edTC->text(), loadedClipFrameRate(link, device->type)))
        return;
    const QByteArray typed = edTC->text().remove(QLatin1Char(':')).remove(QLatin1Char(' ')).toLatin1();
    unsigned char form[10];
    if (!parseTimecodeInput(reinterpret_cast<char *>(form), typed.constData()))
        return;
    timecodeTextToBcd(form, (link->deviceType >> 8) & 1);
    devctl_cue_up_with_data(link, QByteArray(reinterpret_cast<const char *>(form), 5));
}

void DlgLocate::on_pbPlusplus_2_clicked()
{
    if (DeviceLink *link = serviceunit::connectedLink(m_host))
        devctl_frame_step_forward(link);
}

void DlgLocate::on_pbMinusMinus_2_clicked()
{
    if (DeviceLink *link = serviceunit::connectedLink(m_host))
        devctl_frame_step_reverse(link);
}

void DlgLocate::on_pbRewind_2_clicked()
{
    if (DeviceLink *link = serviceunit::connectedLink(m_host))
        devctl_rewind(link);
}

void DlgLocate::on_pbFF_2_clicked()
{
    if (DeviceLink *link = serviceunit::connectedLink(m_host))
        devctl_fast_forward(link);
}

void DlgLocate::on_sliderShuttle_2_sliderPressed()
{
    shuttleDragging = true;
}

void DlgLocate::on_sliderShuttle_2_sliderMoved(int position)
{
    if (DeviceLink *link = serviceunit::connectedLink(m_host))
        devctl_shuttle(link, position);
}

void DlgLocate::on_sliderShuttle_2_sliderReleased()
{
    if (!shuttleDragging || !serviceunit::connectedLink(m_host))
        return;
    // Speed 0 holds the picture; the handle springs back to the middle.
    on_sliderShuttle_2_sliderMoved(0);
    sliderShuttle_2->setValue(0);
    shuttleDragging = false;
}

void DlgLocate::on_sliderShuttle_2_valueChanged(int value)
{
    if (shuttleDragging || value == 0)
        return;
    // Only a held handle shuttles the unit: a key, the wheel or a click on
    // the groove has no release to stop it again, so it sends nothing and
    // the handle springs back.
    sliderShuttle_2->setValue(0);
}

void DlgLocate::on_buttonBox_rejected()
{
    accept();
}

void DlgLocate::on_buttonBox_accepted()
{
}
