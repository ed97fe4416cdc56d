/*
 * Turns typed hexadecimal bytes, an optional timecode and an optional file name into one control
 * frame and sends it to the connected unit. Each edit of a field runs rebuildCommand(), which
 * checks the text, joins the parts, splits them into bytes, compares the count with the first byte
 * and appends the sum. The result is kept in commandBytes, commandLength and statusText, and the
 * Send slot rebuilds these before it uses them. Without a connected unit no frame is built or
 * sent.
 */
#include "dialogs/device/dlgsendcommand.h"

#include "dialogs/device/serviceunit.h"

#include "devices/devvalues.h"

#include <QEvent>
#include <QIcon>
#include <QSignalBlocker>
#include <QStringList>

namespace
{

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Compares with the plain digits only; QChar::isDigit() would also accept the digits of other
// scripts.
bool isDecimalDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Hexadecimal bytes separated by single points; no leading point, and a
// lone byte may not end in one.
bool commandSyntaxOk(const QString &command)
{
    if (command.startsWith(QLatin1Char('.')))
        return false;
    if (command.size() == 2 && command.at(1) == QLatin1Char('.'))
        return false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c == QLatin1Char('.')) {
            if (i > 0 && command.at(i - 1) == QLatin1Char('.'))
                return false;
        } else if (!isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

// HH:MM:SS:FF with digits in every place; the separators are the mask's.
bool timecodeSyntaxOk(const QString &timecode)
{
    // The mask leaves its blanks out of text(), so a half-typed field comes out shorter:
    // 01:02:3:04 has 10 characters.
    if (timecode.size() != 11)
        return false;
    for (int i : { 0, 1, 3, 4, 6, 7, 9, 10 })
        if (!isDecimalDigit(timecode.at(i)))
            return false;
    return true;
}

} // namespace

DlgSendCommand::DlgSendCommand(DialogHost *host, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Send command"));
    {
        // setupUi() has already connected the slots by name, so an unblocked clear could run
        // rebuildCommand() during construction.
        const QSignalBlocker block(leTC);
        leTC->clear();
    }
    commandLength = 0;
    statusText.clear();
}

DlgSendCommand::~DlgSendCommand() = default;

void DlgSendCommand::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}

// Marks the current frame as unusable through statusText. commandBytes and commandLength keep what
// the rebuild had gathered, so a length above 0 does not mean that the frame may be sent.
void DlgSendCommand::refuse(const QString &text)
{
    statusText = text;
    leFullCommand->clear();
    pbSend->setEnabled(false);
}

void DlgSendCommand::rebuildCommand()
{
    // Without a unit the fields may change but the frame stays as it was.
    DeviceLink *link = serviceunit::connectedLink(m_host);
    if (!link)
        return;

    // Reset before the checks, so that a syntax refusal cannot leave the length of an earlier
    // frame behind.
    commandLength = 0;
    commandBytes.clear();
    const QString command = leCommand->text();
    pbSend->setEnabled(!command.isEmpty());
    if (command.isEmpty()) {
        leFullCommand->clear();
        return;
    }
    if (!commandSyntaxOk(command)) {
        refuse(QStringLiteral("Command syntax error"));
        return;
    }
    const QString timecode = leTC->text();
    // An untouched masked field still reads as its three separators, which counts as no timecode.
    const bool hasTimecode = !timecode.isEmpty() && timecode != QLatin1String(":::");
    if (hasTimecode && !timecodeSyntaxOk(timecode)) {
        refuse(QStringLiteral("Timecode syntax error"));
        return;
    }
    QString fileName = leFilename->text();
    if (!fileName.isEmpty())
        fileName = fileName.leftJustified(8, QLatin1Char(' '));

    QString hex = command;
    if (hasTimecode) {
        quint8 bcd[4];
        // The encoding takes bit 8 of the unit's deviceType, which is why a frame can be built
        // only with a link at hand.
        devctl_timecode_to_bcd(timecode, (link->deviceType >> 8) & 1, bcd);
        hex += QString::asprintf(".%02x.%02x.%02x.%02x", bcd[0], bcd[1], bcd[2], bcd[3]);
    }
    if (!fileName.isEmpty()) {
        hex += QLatin1Char('.');
        for (QChar c : fileName)
            hex += QString::asprintf("%02x.", c.unicode() <= 0xFF ? unsigned(c.unicode()) : unsigned('?'));
    }

    // One byte per piece between points. More bytes than any first byte can
    // announce are not kept: such a frame is refused below in any case.
    qsizetype start = 0;
    while (start < hex.size() && commandBytes.size() <= kMaxFrameBytes) {
        qsizetype end = hex.indexOf(QLatin1Char('.'), start);
        if (end < 0)
            end = hex.size();
        // Empty pieces are skipped: the command may end in a point before the timecode adds its
        // own, and the file name part always ends in one.
        if (end > start) {
            QString piece = hex.mid(start, qMin<qsizetype>(end - start, 2));
            if (piece.size() == 1)
                piece.prepend(QLatin1Char('0'));
            commandBytes.append(char(piece.toUInt(nullptr, 16)));
        }
        start = end + 1;
    }
    commandLength = int(commandBytes.size());

    if (commandLength < 2) {
        refuse(QStringLiteral("Not enough data"));
        return;
    }
    // The low four bits of the first byte give the number of data bytes after the two command
    // bytes. For 20.0c that is 0 + 2 = 2, which fits; 24.31 announces 4 data bytes and needs 6 in
    // all.
    if (commandLength != (quint8(commandBytes.at(0)) & 0x0F) + 2) {
        refuse(QStringLiteral("Bad checksum"));
        return;
    }
    // The sum wraps at 256: 20.0c gives 2c, and f0.20 gives 110 hexadecimal, kept as 10. It is
    // appended after commandLength was set, so that length leaves it out.
    quint8 sum = 0;
    for (char byte : std::as_const(commandBytes))
        sum = quint8(sum + quint8(byte));
    commandBytes.append(char(sum));

    QStringList shown;
    for (char byte : std::as_const(commandBytes))
        shown << QString::asprintf("%02x", unsigned(quint8(byte)));
    leFullCommand->setText(shown.join(QLatin1Char('.')));
    statusText.clear();
    pbSend->setEnabled(true);
}

void DlgSendCommand::on_pbSend_clicked()
{
    DeviceLink *link = serviceunit::connectedLink(m_host);
    if (!link)
        return;
    // The unit may have changed since the last edit, so the frame is built again for the present
    // one.
    rebuildCommand();
    lvReply->clear();
    // Both tests are needed: an empty command gives length 0, while a wrong byte count leaves a
    // length of 2 or more and only sets statusText.
    if (commandLength < 2 || !statusText.isEmpty()) {
        if (!statusText.isEmpty())
            lvReply->addItem(statusText);
        return;
    }
    const auto *bytes = reinterpret_cast<const quint8 *>(commandBytes.constData());
    QStringList log;
    // The first two bytes travel as one word, 20.0c as 200c, followed by the data bytes and their
    // count. The checksum is not part of what is handed over.
    devctl_send_user_command(link, quint16(bytes[0] << 8 | bytes[1]), commandLength - 2, bytes + 2, true, &log);
    lvReply->clear();
    lvReply->addItems(log);
}

void DlgSendCommand::on_leCommand_textChanged(const QString &)
{
    rebuildCommand();
}

void DlgSendCommand::on_leTC_textChanged(const QString &)
{
    rebuildCommand();
}

void DlgSendCommand::on_leFilename_textChanged(const QString &text)
{
    // Names reach the unit in capitals. Setting them comes back here once.
    const QString upper = text.toUpper();
    // setText() enters this slot again, where the text equals its capitals and the frame is
    // rebuilt. The second test stops endless re-entry for text whose capitals would change once
    // more.
    if (upper != text && upper.toUpper() == upper) {
        leFilename->setText(upper);
        return;
    }
    rebuildCommand();
}

void DlgSendCommand::on_pbClearCommand_clicked()
{
    leCommand->clear();
    leCommand->setFocus();
}

void DlgSendCommand::on_pbClearFilename_clicked()
{
    leFilename->clear();
    leFilename->setFocus();
}

void DlgSendCommand::on_pbClearTimecode_clicked()
{
    leTC->clear();
    leTC->setFocus();
}

void DlgSendCommand::on_buttonBox_accepted()
{
    hide();
}

void DlgSendCommand::on_leCommand_returnPressed()
{
}
