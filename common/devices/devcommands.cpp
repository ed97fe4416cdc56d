// The control command set: one function per command over devctl_transact.

#include "devcommands.h"

#include "devvalues.h"
#include "ipv4address.h"
#include "settings/timecode.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// The bytes are appended one at a time as characters, so zero bytes stay in the data and do not
// end it as they would in a C string.
QByteArray bytes(std::initializer_list<quint8> list)
{
    QByteArray b;
    for (quint8 v : list)
        b.append(static_cast<char>(v));
    return b;
}

// Returns exactly `size` bytes: a longer text is cut, a shorter one is filled up with zeros. "AB"
// with size 4 gives 41 42 00 00, and size 0 gives no bytes. `size` must not be negative, which is
// why callers that take a count check its range first.
QByteArray fixed(const QByteArray &text, int size)
{
    QByteArray b = text.left(size);
    b.append(QByteArray(size - b.size(), '\0'));
    return b;
}

// Clip names travel as exactly 8 bytes, so two names that agree in their first 8 characters are
// the same clip in a request.
QByteArray clip8(const QByteArray &clip)
{
    return fixed(clip, 8);
}

// Shifts, not a memory copy, put the high byte first whatever the host's byte order: 0x01020304
// gives 01 02 03 04.
QByteArray be32(quint32 v)
{
    return bytes({static_cast<quint8>(v >> 24), static_cast<quint8>(v >> 16), static_cast<quint8>(v >> 8),
                  static_cast<quint8>(v)});
}

// Two BCD bytes, high byte first. Event numbers and the in and out values of events both go out in
// this form, so four decimal digits (0 to 9999) are the range it can carry.
QByteArray event2(int event)
{
    const quint16 bcd = intToBcd16(event);
    return bytes({static_cast<quint8>(bcd >> 8), static_cast<quint8>(bcd)});
}

// Reads a big-endian word from the reply's data. The data starts at reply[2], after the
// group/count byte and the command byte, so data byte 4 means reply[6] to reply[9]. There is no
// length check here: the caller must have had the reply judged for at least dataByte + 4 data
// bytes.
quint32 rd32(const DeviceLink *link, int dataByte)
{
    const quint8 *p = link->reply + 2 + dataByte;
    return static_cast<quint32>(p[0]) << 24 | static_cast<quint32>(p[1]) << 16 |
           static_cast<quint32>(p[2]) << 8 | p[3];
}

// The single way out for the ordinary commands. The result tells only whether the exchange worked;
// a NAK from the unit still comes back as DEVCTL_OK. The answer stays in link->reply until the
// next command on the link, so read it before sending again. The data must fit a 4-bit count, 15
// bytes at most.
qint16 send(DeviceLink *link, int group, quint8 command, const QByteArray &data = QByteArray())
{
    return devctl_transact(link, group, command, static_cast<int>(data.size()),
                           reinterpret_cast<const quint8 *>(data.constData()), true);
}

// Test for taking values out of a reply. The code alone is not enough, because a refused command
// also ends with DEVCTL_OK.
bool usable(const DeviceLink *link, qint16 code)
{
    return code == DEVCTL_OK && !devctl_reply_is_nak(link);
}

// The reply a read takes its data from: group 7 for the sense requests of
// group 6, the request's command, its sub-code as data byte 0 where the
// request has one, and at least the data bytes it reads.
constexpr int kAnyCommand = -1;
// Outside the range of a byte, so it can never equal a sub-code found in a reply.
constexpr int kNoSubCode = -1;
struct Expected {
    int group;
    int command; // kAnyCommand: the reply names what it carries
    int data;
    // The default lets a three-value initialiser such as {1, 0x11, 2} leave the sub-code
    // unchecked.
    int sub = kNoSubCode;
};

// The one rule of every read: data comes only from the reply asked for. A
// NAK keeps code 0, as callers test it; any other answer (an ACK, another
// command's reply, the reply of another sub-code of the same command, a
// frame too short for the bytes read, an extended frame, whose length is not
// kept) is a failed read, so its bytes are never taken for the unit's values.
qint16 judged(const DeviceLink *link, qint16 code, Expected expected)
{
    // Must come before the shape test: a NAK is not of the expected group and would otherwise turn
    // into DEVCTL_WRONG_REPLY, hiding the refusal from callers.
    if (code != DEVCTL_OK || devctl_reply_is_nak(link))
        return code;
    const quint8 *r = link->reply;
    // The first reply byte holds the group in its high half and the number of data bytes in its
    // low half: 0x79 is group 7 with 9 data bytes.
    const int count = r[0] & 0x0F;
    // The count is tested before r[2] is compared, since in a reply without data that place holds
    // no data byte. For a request 0xBD with sub-code 0x01 and 9 bytes needed, a reply starting 79
    // BD 01 passes, 79 BD 06 fails on the sub-code and 75 BD 01 on the length.
    const bool shaped = r[0] >> 4 == expected.group &&
                        (expected.command == kAnyCommand || r[1] == expected.command) &&
                        count >= expected.data &&
                        (expected.sub == kNoSubCode || (count >= 1 && r[2] == expected.sub));
    return shaped ? DEVCTL_OK : DEVCTL_WRONG_REPLY;
}

// Sense commands whose first request byte picks what is read; the unit
// names it again as data byte 0 of the reply. (C1 01 is not one: its reply
// carries the loaded clip from data byte 0.)
bool subCoded(quint8 command)
{
    switch (command) {
    case 0x95:
    case 0xB0:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xC0:
    case 0xD2:
        return true;
    default:
        return false;
    }
}

// A sense request answered by its group-7 reply of at least `data` data bytes.
qint16 sense(DeviceLink *link, quint8 command, const QByteArray &request, int data)
{
    // The cast to quint8 matters where char is signed: a first byte of 0x80 or more would become
    // negative and never match the reply byte. An empty request names no sub-code, so then none is
    // checked.
    const int sub = subCoded(command) && !request.isEmpty() ? static_cast<quint8>(request[0]) : kNoSubCode;
    return judged(link, send(link, 6, command, request), {7, command, data, sub});
}

// Copies the whole reply when one came (a NAK or a wrong reply included:
// callers test it).
void copyReply(const DeviceLink *link, qint16 code, quint8 *buffer)
{
    if (!buffer)
        return;
    // `buffer` must hold kReplySize bytes. When no reply came it is zeroed, so the caller sees a
    // count of 0 and not the bytes of an earlier command.
    if (code == DEVCTL_OK || code == DEVCTL_WRONG_REPLY)
        std::memcpy(buffer, link->reply, kReplySize);
    else
        std::memset(buffer, 0, kReplySize);
}

// "%s" of the reply's data from a given data byte, ending at a zero byte or
// at the end of the reply's data (the checksum byte is never part of a text).
QString dataText(const DeviceLink *link, int fromDataByte, int maxLength = kReplySize)
{
    // The count covers all data bytes, so what precedes the text is taken off: count 9 with the
    // text from data byte 1 leaves room for 8 characters.
    const int count = link->reply[0] & 0x0F;
    const int room = std::min(count - fromDataByte, maxLength);
    // Also keeps a negative room from becoming a huge unsigned length in the qstrnlen call below.
    if (room <= 0)
        return QString();
    const char *p = reinterpret_cast<const char *>(link->reply + 2 + fromDataByte);
    return QString::fromLatin1(p, static_cast<int>(qstrnlen(p, static_cast<uint>(room))));
}

// Builds 9 bytes of which callers send the first 8. ".xml" is removed wherever it stands in the
// name, in lower case only. "show.xml" gives "show" and zeros; "longname1.xml" gives "longnam" and
// a zero.
QByteArray settingsName(const QString &name)
{
    QString n = name;
    n.remove(QStringLiteral(".xml"));
    QByteArray b = fixed(n.toLatin1(), 8);
    b.append('\0');
    b[7] = '\0'; // at most 7 characters reach the unit
    return b;
}

QByteArray playlistName(const QByteArray &name)
{
    return fixed(name, 8);
}

} // namespace

// ---------------------------------------------------------------- group 0

qint16 devctl_set_remote(DeviceLink *link, bool remote)
{
    return send(link, 0, remote ? 0x0C : 0x1D);
}

// This answer is of group 1, not the group 7 of the sense requests, so it is judged directly. The
// flag is cleared before sending, as the output values of the other reads here are, so a failure
// or a NAK leaves a defined value; the returned code alone does not reveal the NAK.
qint16 devctl_device_type_request(DeviceLink *link, bool *flag)
{
    if (flag)
        *flag = false;
    const qint16 code = judged(link, send(link, 0, 0x11), {1, 0x11, 2});
    if (flag && usable(link, code))
        *flag = devctl_data(link, 1) == 0x54;
    return code;
}

qint16 devctl_system_command(DeviceLink *link, quint8 command)
{
    return send(link, 0, command);
}

// ---------------------------------------------------------------- group 2

qint16 devctl_stop(DeviceLink *link) { return send(link, 2, 0x00); }
qint16 devctl_play(DeviceLink *link) { return send(link, 2, 0x01); }
qint16 devctl_record(DeviceLink *link) { return send(link, 2, 0x02); }
qint16 devctl_eject(DeviceLink *link) { return send(link, 2, 0x0F); }
qint16 devctl_fast_forward(DeviceLink *link) { return send(link, 2, 0x10); }
qint16 devctl_frame_step_forward(DeviceLink *link) { return send(link, 2, 0x14); }
qint16 devctl_rewind(DeviceLink *link) { return send(link, 2, 0x20); }
qint16 devctl_frame_step_reverse(DeviceLink *link) { return send(link, 2, 0x24); }
qint16 devctl_cmd_237(DeviceLink *link) { return send(link, 2, 0x37); }
qint16 devctl_full_ee_on(DeviceLink *link) { return send(link, 2, 0x61); }
qint16 devctl_select_ee_on(DeviceLink *link) { return send(link, 2, 0x63); }
qint16 devctl_edit_on(DeviceLink *link) { return send(link, 2, 0x65); }

// Works from the status bytes already held in the link and does not ask the unit for them, so a
// status sense should come first. Each of the two top bits of byte 4 has its own switch-off
// command; with neither set nothing is sent and the result is DEVCTL_OK.
qint16 devctl_leave_edit_mode(DeviceLink *link)
{
    // Needed here because the status is read before send() gets the link.
    if (!link)
        return DEVCTL_NO_PORT;
    qint16 code = DEVCTL_OK;
    const quint8 s4 = link->status[4];
    if (s4 & 0x80)
        code = send(link, 2, 0x64);
    if (s4 & 0x40)
        code = send(link, 2, 0x60);
    return code;
}

// Sends 0x90 in every case. The argument is never sent itself; it only decides whether 0x91
// follows, which it does for any value but 0x90.
qint16 devctl_cmd_290_291(DeviceLink *link, quint8 command)
{
    qint16 code = send(link, 2, 0x90);
    if (command != 0x90)
        code = send(link, 2, 0x91);
    return code;
}

// The sign picks the command, 0x23 for reverse and 0x13 for forward, and the magnitude alone is
// converted to the speed byte. So -5 sends 0x23 with the byte for 5, and 0 goes out as forward.
qint16 devctl_shuttle(DeviceLink *link, int speedValue)
{
    const int magnitude = speedValue < 0 ? -speedValue : speedValue;
    return send(link, 2, speedValue < 0 ? 0x23 : 0x13, bytes({devctl_shuttle_speed(magnitude)}));
}

// Unlike devctl_shuttle, takes the speed byte ready-made and sends it unconverted.
qint16 devctl_shuttle1(DeviceLink *link, quint8 speed, bool forward)
{
    return send(link, 2, forward ? 0x13 : 0x23, bytes({speed}));
}

// Two-byte speed, high byte first: 0x1234 goes out as 12 34. Mind that the flag here means
// reverse, the opposite sense of the one in devctl_shuttle1.
qint16 devctl_shuttle2(DeviceLink *link, quint16 speed, bool reverse)
{
    return send(link, 2, reverse ? 0x23 : 0x13,
                bytes({static_cast<quint8>(speed >> 8), static_cast<quint8>(speed)}));
}

qint16 devctl_cue_up_with_data(DeviceLink *link, const QByteArray &data)
{
    return send(link, 2, 0x31, data);
}

// The frame number goes out as plain binary, not BCD: frame 1000 is 00 00 03 E8.
qint16 devctl_goto_frame(DeviceLink *link, quint32 frame)
{
    return send(link, 2, 0x9D, be32(frame));
}

qint16 devctl_play_event_a7(DeviceLink *link, int event)
{
    return send(link, 2, 0xA7, bytes({0x40, 0x00, 0x01}) + event2(event));
}

// Same command and length as devctl_play_event_a7; the two requests differ only in their second
// and third bytes, 00 01 there and 01 00 here.
qint16 devctl_start_playlist_at(DeviceLink *link, int event)
{
    return send(link, 2, 0xA7, bytes({0x40, 0x01, 0x00}) + event2(event));
}

// Ten data bytes: the event number in BCD, then both values in binary. devctl_event_cmd_ac12 and
// devctl_event_cmd_ac2 send the same command with 12 and 2 bytes.
qint16 devctl_insert_event(DeviceLink *link, int event, quint32 value1, quint32 value2)
{
    return send(link, 2, 0xAC, event2(event) + be32(value1) + be32(value2));
}

bool devctl_event_cmd_ac12(DeviceLink *link, const quint8 record[12])
{
    // The record's numbers are host order; the unit wants them big-endian.
    quint32 v1 = 0;
    quint32 v2 = 0;
    // The values start at offsets 2 and 6 of a byte array, which need not be aligned for a 32-bit
    // read, so they are copied out.
    std::memcpy(&v1, record + 2, 4);
    std::memcpy(&v2, record + 6, 4);
    // Only the two middle values are converted. The first two and last two bytes of the record are
    // passed on as they stand, which makes 2 + 4 + 4 + 2 = 12.
    QByteArray data = QByteArray(reinterpret_cast<const char *>(record), 2) + be32(v1) + be32(v2) +
                      QByteArray(reinterpret_cast<const char *>(record + 10), 2);
    return send(link, 2, 0xAC, data) == DEVCTL_OK;
}

bool devctl_event_cmd_ac2(DeviceLink *link, int event)
{
    return send(link, 2, 0xAC, event2(event)) == DEVCTL_OK;
}

// ---------------------------------------------------------------- group 3

qint16 devctl_reboot_now(DeviceLink *link) { return send(link, 3, 0x09, QByteArrayLiteral("ASAP")); }
// Shares command 0x09 with devctl_reboot_now; the four letters alone tell the two apart.
qint16 devctl_halt(DeviceLink *link) { return send(link, 3, 0x09, QByteArrayLiteral("HALT")); }
qint16 devctl_group3_310(DeviceLink *link, quint8 b) { return send(link, 3, 0x10, bytes({b})); }

// `b` must point to 8 readable bytes; there is no null check.
qint16 devctl_group3_311(DeviceLink *link, const quint8 b[8])
{
    return send(link, 3, 0x11, QByteArray(reinterpret_cast<const char *>(b), 8));
}

qint16 devctl_group3_321(DeviceLink *link, quint8 b) { return send(link, 3, 0x21, bytes({b})); }
qint16 devctl_group3_322(DeviceLink *link, quint8 b1, quint8 b2) { return send(link, 3, 0x22, bytes({b1, b2})); }
qint16 devctl_group3_322_reset(DeviceLink *link) { return send(link, 3, 0x22, bytes({0xFF, 0xFF})); }
qint16 devctl_group3_323(DeviceLink *link, quint8 b1, quint8 b2) { return send(link, 3, 0x23, bytes({b1, b2})); }
qint16 devctl_group3_324(DeviceLink *link, quint8 b1, quint8 b2) { return send(link, 3, 0x24, bytes({b1, b2})); }

qint16 devctl_group3_325(DeviceLink *link, quint8 b1, quint8 b2, int n)
{
    // Puts n in the high half of the byte and sets all four low bits: n = 3 gives 0x3F. Keep n
    // within 0 to 15, since the cast drops what lies above: 16 gives 0x0F again, the same as 0.
    return send(link, 3, 0x25, bytes({b1, b2, static_cast<quint8>(n * 16 + 15)}));
}

qint16 devctl_group3_328(DeviceLink *link) { return send(link, 3, 0x28); }
qint16 devctl_group3_command(DeviceLink *link, quint8 command) { return send(link, 3, command); }

// ---------------------------------------------------------------- group 4

qint16 devctl_in_entry(DeviceLink *link) { return send(link, 4, 0x10); }
qint16 devctl_out_entry(DeviceLink *link) { return send(link, 4, 0x11); }
qint16 devctl_in_data_preset(DeviceLink *link, const QByteArray &data) { return send(link, 4, 0x14, data); }

qint16 devctl_load_clip(DeviceLink *link, int count, const QByteArray &clip)
{
    // A count outside 0 to 15 does not fit the frame. As elsewhere in these commands,
    // DEVCTL_NO_PORT also stands for an argument that was refused before anything was sent.
    if (count < 0 || count > 15)
        return DEVCTL_NO_PORT;
    return send(link, 4, 0x14, fixed(clip, count));
}

qint16 devctl_out_data_preset(DeviceLink *link, const QByteArray &data) { return send(link, 4, 0x15, data); }
qint16 devctl_edit_preset(DeviceLink *link, quint8 b) { return send(link, 4, 0x30, bytes({b})); }
qint16 devctl_timer_mode_select(DeviceLink *link, quint8 mode) { return send(link, 4, 0x36, bytes({mode})); }
qint16 devctl_cmd_478(DeviceLink *link, const QByteArray &data) { return send(link, 4, 0x78, data); }

// Both numbers go as two BCD bytes. devctl_get_event_in reads the value back in the same form.
qint16 devctl_set_event_in(DeviceLink *link, int event, int value)
{
    return send(link, 4, 0x96, event2(event) + event2(value));
}

qint16 devctl_set_event_out(DeviceLink *link, int event, int value)
{
    return send(link, 4, 0x97, event2(event) + event2(value));
}

qint16 devctl_set_event_clip(DeviceLink *link, int event, const QByteArray &clip)
{
    return send(link, 4, 0x98, event2(event) + clip8(clip));
}

qint16 devctl_remove_event(DeviceLink *link, int event) { return send(link, 4, 0x9B, event2(event)); }
bool devctl_delete_event_9b(DeviceLink *link, int event) { return devctl_remove_event(link, event) == DEVCTL_OK; }
qint16 devctl_cmd_49e(DeviceLink *link) { return send(link, 4, 0x9E); }
qint16 devctl_cmd_4a0(DeviceLink *link) { return send(link, 4, 0xA0); }

bool devctl_set_text_a1(DeviceLink *link, const QByteArray &text)
{
    // A text too long for the 4-bit count is refused whole, not cut.
    if (text.size() > 15)
        return false;
    return send(link, 4, 0xA1, text) == DEVCTL_OK;
}

qint16 devctl_preset_2u16(DeviceLink *link, quint8 command, int a, int b)
{
    return send(link, 4, command, event2(a) + event2(b));
}

// Writes under sub-code 0x40 of command 0xBB, the one devctl_get_tc_offset_mode reads.
qint16 devctl_reset_tc_offset_mode(DeviceLink *link) { return send(link, 4, 0xBB, bytes({0x40})); }

// ---------------------------------------------------------------- Korvel BD / BE

qint16 devctl_korvel_set_ip_mask(DeviceLink *link, const QString &address, const QString &mask)
{
    quint8 a[4];
    quint8 m[4];
    // Both texts are parsed before anything is sent, so a bad mask cannot leave the unit with just
    // a new address.
    if (!parseIpv4Address(address, a) || !parseIpv4Address(mask, m))
        return DEVCTL_NO_PORT;
    // Sub-code, four address bytes, four mask bytes. devctl_korvel_get_ip_mask expects its reply
    // in the same order.
    return send(link, 4, 0xBD, bytes({0x01}) + QByteArray(reinterpret_cast<char *>(a), 4) +
                                   QByteArray(reinterpret_cast<char *>(m), 4));
}

// The clock is written under sub-code 0x02 but read under 0x00, see devctl_korvel_get_clock.
qint16 devctl_korvel_set_clock(DeviceLink *link, quint32 utcSeconds)
{
    return send(link, 4, 0xBD, bytes({0x02}) + be32(utcSeconds));
}

// Written under sub-code 0x08 and read under 0x07, see devctl_korvel_get_gateway.
qint16 devctl_korvel_set_gateway(DeviceLink *link, const QString &address)
{
    quint8 a[4];
    if (!parseIpv4Address(address, a))
        return DEVCTL_NO_PORT;
    return send(link, 4, 0xBD, bytes({0x08}) + QByteArray(reinterpret_cast<char *>(a), 4));
}

qint16 devctl_korvel_set_bd14(DeviceLink *link, bool flag)
{
    return send(link, 4, 0xBD, bytes({0x14, static_cast<quint8>(flag ? 1 : 0)}));
}

qint16 devctl_korvel_save_defaults(DeviceLink *link) { return send(link, 4, 0xBD, bytes({0x30})); }

qint16 devctl_korvel_load_settings(DeviceLink *link, const QString &name)
{
    // Drops the ninth byte of settingsName. The eighth is always zero, so the name still ends
    // within what is sent.
    return send(link, 4, 0xBD, bytes({0x33}) + settingsName(name).left(8));
}

qint16 devctl_korvel_save_settings_as(DeviceLink *link, const QString &name)
{
    return send(link, 4, 0xBD, bytes({0x34}) + settingsName(name).left(8));
}

qint16 devctl_set_tc_offset(DeviceLink *link, quint32 value)
{
    return send(link, 4, 0xBE, bytes({0x14, 0x00}) + be32(value));
}

qint16 devctl_korvel_set_audio_delay(DeviceLink *link, quint8 value)
{
    return send(link, 4, 0xBE, bytes({0x15, 0x00, value}));
}

// The second byte tells whether a clip name follows. With a name the data is 2 + 8 + 1 + 4 = 15
// bytes, the most a frame can carry, so nothing can be added to this form; without one it is 7
// bytes.
qint16 devctl_set_clip_tc_offset(DeviceLink *link, const QByteArray &clip, bool flag, quint32 value)
{
    const quint8 f = flag ? 1 : 0;
    if (!clip.isEmpty())
        return send(link, 4, 0xBE, bytes({0x18, 0x01}) + clip8(clip) + bytes({f}) + be32(value));
    return send(link, 4, 0xBE, bytes({0x18, 0x00, f}) + be32(value));
}

// The same start as the form without a clip in devctl_set_clip_tc_offset, but with neither flag
// nor value after it.
qint16 devctl_clear_tc_offset(DeviceLink *link) { return send(link, 4, 0xBE, bytes({0x18, 0x00})); }

qint16 devctl_korvel_playlist_cmd_45(DeviceLink *link, const QByteArray &name)
{
    return send(link, 4, 0xBE, bytes({0x45}) + playlistName(name));
}

qint16 devctl_korvel_playlist_cmd_46(DeviceLink *link, const QByteArray &name)
{
    return send(link, 4, 0xBE, bytes({0x46}) + playlistName(name));
}

// The four bytes are sent in the order given, with no conversion; `b` must not be null.
qint16 devctl_korvel_set_47(DeviceLink *link, const quint8 b[4])
{
    return send(link, 4, 0xBE, bytes({0x47}) + QByteArray(reinterpret_cast<const char *>(b), 4));
}

qint16 devctl_korvel_set_48(DeviceLink *link, const quint8 b[4])
{
    return send(link, 4, 0xBE, bytes({0x48}) + QByteArray(reinterpret_cast<const char *>(b), 4));
}

qint16 devctl_korvel_set_name_4b(DeviceLink *link, const QByteArray &text)
{
    return send(link, 4, 0xBE, bytes({0x4B}) + fixed(text, 8));
}

qint16 devctl_korvel_playlist_cmd_55(DeviceLink *link, const QByteArray &name)
{
    return send(link, 4, 0xBE, bytes({0x55}) + playlistName(name));
}

qint16 devctl_korvel_start_playlist(DeviceLink *link, const QByteArray &name)
{
    return send(link, 4, 0xBE, bytes({0x56}) + playlistName(name));
}

qint16 devctl_korvel_delete_playlist(DeviceLink *link, const QByteArray &name)
{
    return send(link, 4, 0xBE, bytes({0x57}) + playlistName(name));
}

qint16 devctl_korvel_playlist_cmd_60(DeviceLink *link, const QByteArray &name)
{
    return send(link, 4, 0xBE, bytes({0x60}) + playlistName(name));
}

// Unlike the other playlist commands, sends the name at its own length, without padding, and
// refuses one that is too long where they cut it to 8 bytes.
qint16 devctl_korvel_save_playlist(DeviceLink *link, const QString &name)
{
    const QByteArray n = name.toLatin1();
    // Sub-command + name must fit the 4-bit count.
    if (n.size() > 14)
        return DEVCTL_NO_PORT;
    return send(link, 4, 0xBE, bytes({0x70}) + n);
}

qint16 devctl_korvel_apply_settings(DeviceLink *link) { return send(link, 2, 0xB0); }

// ---------------------------------------------------------------- Z4 pages

qint16 devctl_z4_write_settings_page(DeviceLink *link, quint8 page, const quint8 *b, int count)
{
    // The page number takes one of the 15 data bytes, which leaves 14 for the content. A null
    // pointer is accepted only with a count of 0.
    if (count < 0 || count > 14 || (count && !b))
        return DEVCTL_NO_PORT;
    return send(link, 4, 0xC0, bytes({page}) + QByteArray(reinterpret_cast<const char *>(b), count));
}

qint16 devctl_z4_apply_page(DeviceLink *link, quint8 page) { return send(link, 4, 0xC1, bytes({page})); }
qint16 devctl_z4_save_default_settings(DeviceLink *link) { return send(link, 4, 0xC2); }
qint16 devctl_z4_refresh_settings(DeviceLink *link) { return send(link, 4, 0xC3); }
qint16 devctl_z4_discard_settings(DeviceLink *link) { return send(link, 4, 0xC4); }

bool devctl_z4_refresh_and_check(DeviceLink *link)
{
    // The outcome of the refresh itself is not used; the page read that follows decides the
    // result.
    send(link, 4, 0xC3);
    // Asks for all 15 data bytes because the mark that is tested, 0x54, sits in the last one. Page
    // 0 must be read after the refresh, as each command replaces the reply.
    const qint16 code = sense(link, 0xC0, bytes({0x00}), 15);
    return usable(link, code) && devctl_data(link, 14) == 0x54;
}

// ---------------------------------------------------------------- group 6

// Time data replies are named after the time they carry, not the request.
static qint16 currentTime(DeviceLink *link, quint8 which)
{
    // Four data bytes of any group-7 reply are accepted, because the command byte names the kind
    // of time returned and so cannot be compared with the 0x0C sent.
    return judged(link, send(link, 6, 0x0C, bytes({which})), {7, kAnyCommand, 4});
}

qint16 devctl_current_time_sense(DeviceLink *link)
{
    if (!link)
        return DEVCTL_NO_PORT;
    // Timer mode 1 asks for time 0x04, every other mode for 0x03. The null check above is needed
    // for this look into the link.
    const qint16 code = currentTime(link, link->timerMode == 1 ? 0x04 : 0x03);
    if (code == DEVCTL_OK)
        devctl_decode_sense(link, 6, 0x0C);
    return code;
}

qint16 devctl_current_time_sense_03(DeviceLink *link)
{
    const qint16 code = currentTime(link, 0x03);
    // A wrong reply keeps its own code; a failed exchange or a reply the decoder does not take
    // becomes -1. devctl_current_time_sense, by contrast, ignores the decoder's result.
    if (code == DEVCTL_WRONG_REPLY)
        return code;
    if (code != DEVCTL_OK || devctl_decode_sense(link, 6, 0x0C) != 0)
        return -1;
    return code;
}

// Hands out the four time bytes as received and does not run the decoder over them. `out` stays
// all zero on a failure or a NAK.
qint16 devctl_get_time_04(DeviceLink *link, quint8 out[4])
{
    if (out)
        std::memset(out, 0, 4);
    const qint16 code = currentTime(link, 0x04);
    if (out && usable(link, code))
        std::memcpy(out, link->reply + 2, 4);
    return code;
}

// The polling functions further down read link->status straight after this call, so the reply has
// to be decoded before returning. Test the code before looking at the status: after a failure the
// link still holds the earlier one.
qint16 devctl_status_sense(DeviceLink *link)
{
    const qint16 code = sense(link, 0x20, bytes({0x0A}), 10);
    if (code == DEVCTL_OK)
        devctl_decode_sense(link, 6, 0x20);
    return code;
}

qint16 devctl_timer_mode_sense(DeviceLink *link, bool *flag)
{
    if (flag)
        *flag = false;
    const qint16 code = sense(link, 0x36, QByteArray(), 1);
    // The flag turns true only for a decoded reply whose first data byte is 0, so false means
    // either another mode or no answer. The code tells which.
    if (code == DEVCTL_OK && devctl_decode_sense(link, 6, 0x36) == 0 && flag)
        *flag = devctl_data(link, 0) == 0;
    return code;
}

qint16 devctl_sense_78(DeviceLink *link)
{
    const qint16 code = sense(link, 0x78, QByteArray(), 4);
    if (code == DEVCTL_OK)
        devctl_decode_sense(link, 6, 0x78);
    return code;
}

qint16 devctl_sense_95(DeviceLink *link, quint8 b) { return sense(link, 0x95, bytes({b}), 1); }

// The request is empty, so no sub-code is checked and a reply of any length passes. The caller has
// to look at the count in the first byte of the buffer.
qint16 devctl_get_version_95(DeviceLink *link, quint8 *buffer)
{
    const qint16 code = sense(link, 0x95, QByteArray(), 0);
    copyReply(link, code, buffer);
    return code;
}

// Common part of the reads that return one two-byte BCD number. The value is 0 after a failure or
// a NAK as well as for a true 0, so it does not show by itself that the read worked.
static qint16 bcdSense(DeviceLink *link, quint8 command, const QByteArray &data, int *value)
{
    if (value)
        *value = 0;
    const qint16 code = sense(link, command, data, 2);
    if (value && usable(link, code))
        *value = bcdToInt(link->reply + 2, 2);
    return code;
}

qint16 devctl_get_event_in(DeviceLink *link, int event, int *value)
{
    return bcdSense(link, 0x96, event2(event), value);
}

qint16 devctl_get_event_out(DeviceLink *link, int event, int *value)
{
    return bcdSense(link, 0x97, event2(event), value);
}

qint16 devctl_get_event_count(DeviceLink *link, int *value)
{
    return bcdSense(link, 0x98, QByteArray(), value);
}

bool devctl_get_event_9a(DeviceLink *link, int event, quint32 *value1, quint32 *value2)
{
    if (value1)
        *value1 = 0;
    if (value2)
        *value2 = 0;
    const qint16 code = sense(link, 0x9A, event2(event), 1);
    if (code != DEVCTL_OK)
        return false;
    // Zeroed so that a reply shorter than the 8 bytes read below yields zeros and not stack
    // contents.
    quint8 dest[17] = {};
    if (devctl_decode_sense(link, 6, 0x9A, dest) != 0)
        return false;
    // Only bytes the reply carried count; the rest read as zeros.
    const auto v = [&](int at) {
        // Big-endian like rd32, but from the decoded copy. With dest starting 00 00 00 64 01 and
        // zeros after, v(0) is 100 and v(4) is 0x01000000.
        return static_cast<quint32>(dest[at]) << 24 | static_cast<quint32>(dest[at + 1]) << 16 |
               static_cast<quint32>(dest[at + 2]) << 8 | dest[at + 3];
    };
    if (value1)
        *value1 = v(0);
    if (value2)
        *value2 = v(4);
    return true;
}

// True means that a group-7 reply or a NAK came in, so the caller must still check what the buffer
// holds, as devctl_write_playlist_event does by comparing the clip name.
bool devctl_get_event(DeviceLink *link, int event, quint8 *buffer)
{
    const qint16 code = sense(link, 0x9B, event2(event), 0);
    copyReply(link, code, buffer);
    return code == DEVCTL_OK;
}

bool devctl_get_9f(DeviceLink *link, quint32 *value1, quint32 *value2)
{
    if (value1)
        *value1 = 0;
    if (value2)
        *value2 = 0;
    const qint16 code = sense(link, 0x9F, QByteArray(), 8);
    quint8 dest[17] = {};
    if (code != DEVCTL_OK || devctl_decode_sense(link, 6, 0x9F, dest) != 0)
        return false;
    // The decoder only decides whether the reply counts; the values come from the reply itself,
    // where the 8 bytes asked for above are known to be present.
    if (value1)
        *value1 = rd32(link, 0);
    if (value2)
        *value2 = rd32(link, 4);
    return true;
}

bool devctl_get_text_a1(DeviceLink *link, QByteArray *text)
{
    if (text)
        text->clear();
    const qint16 code = sense(link, 0xA1, QByteArray(), 0);
    // Must start out as zeros: the text below is taken up to the first zero byte.
    quint8 dest[17] = {};
    if (code != DEVCTL_OK || devctl_decode_sense(link, 6, 0xA1, dest) != 0)
        return false;
    if (text)
        *text = QByteArray(reinterpret_cast<const char *>(dest));
    return true;
}

// -1 stands for a failed read, so a unit that reports FF FF FF FF cannot be told from one that
// does not answer.
qint32 devctl_get_position_a2(DeviceLink *link)
{
    if (!usable(link, sense(link, 0xA2, QByteArray(), 4)))
        return -1;
    return static_cast<qint32>(rd32(link, 0));
}

qint16 devctl_get_ac(DeviceLink *link, quint8 out[4])
{
    if (out)
        std::memset(out, 0, 4);
    const qint16 code = sense(link, 0xAC, QByteArray(), 4);
    if (out && usable(link, code))
        std::memcpy(out, link->reply + 2, 4);
    return code;
}

qint16 devctl_sense_u16(DeviceLink *link, quint8 command, int *value)
{
    if (value)
        *value = 0;
    const qint16 code = sense(link, command, QByteArray(), 2);
    if (code == DEVCTL_OK && devctl_decode_sense(link, 6, command) == 0 && value)
        *value = bcd2ToInt(link->reply + 2);
    return code;
}

qint16 devctl_get_version_b0(DeviceLink *link, QString *text)
{
    if (text)
        *text = QStringLiteral("Unknown");
    // Data byte 0 repeats the sub-code, so the numbers start at data byte 1: the data 00 02 05
    // reads as "2.5".
    const qint16 code = sense(link, 0xB0, bytes({0x00}), 3);
    if (text && usable(link, code))
        *text = QString::asprintf("%d.%d", devctl_data(link, 1), devctl_data(link, 2));
    return code;
}

qint16 devctl_get_firmware_version(DeviceLink *link, QString *text)
{
    if (text)
        *text = QStringLiteral("Unknown");
    // Data 01 01 02 03 04 reads as "1.2.3-4": the sub-code, then four numbers, hence at least 5
    // bytes.
    const qint16 code = sense(link, 0xB0, bytes({0x01}), 5);
    if (text && usable(link, code))
        *text = QString::asprintf("%d.%d.%d-%d", devctl_data(link, 1), devctl_data(link, 2),
                                  devctl_data(link, 3), devctl_data(link, 4));
    return code;
}

qint16 devctl_get_version_b002(DeviceLink *link, QString *text)
{
    if (text)
        *text = QStringLiteral("Unknown");
    const qint16 code = sense(link, 0xB0, bytes({0x02}), 2);
    if (text && usable(link, code))
        *text = QString::number(devctl_data(link, 1));
    return code;
}

qint16 devctl_get_product_name(DeviceLink *link, quint8 *buffer)
{
    const qint16 code = sense(link, 0xB1, QByteArray(), 0);
    copyReply(link, code, buffer);
    return code;
}

qint16 devctl_get_sdi_version(DeviceLink *link, QString *text)
{
    if (text)
        text->clear();
    const qint16 code = sense(link, 0xB6, QByteArray(), 0);
    // This command has no sub-code, so the text starts at data byte 0.
    if (text && usable(link, code))
        *text = dataText(link, 0);
    return code;
}

// A sense read whose reply its caller takes apart: judged by the same rule,
// with the data bytes the caller needs at the least.
static qint16 copied(DeviceLink *link, quint8 command, const QByteArray &data, quint8 *buffer, int minData = 0)
{
    const qint16 code = sense(link, command, data, minData);
    copyReply(link, code, buffer);
    return code;
}

// Sends without judging the answer, as the other functions here with "query" in their name do.
// Whoever calls them has to check link->reply before using it.
qint16 devctl_query_bb00(DeviceLink *link) { return send(link, 6, 0xBB, bytes({0x00})); }
qint16 devctl_get_output_info_bb00(DeviceLink *link, quint8 *buffer) { return copied(link, 0xBB, bytes({0x00}), buffer); }
qint16 devctl_get_output_info_bb01(DeviceLink *link, quint8 *buffer) { return copied(link, 0xBB, bytes({0x01}), buffer); }

qint16 devctl_get_clip_info_bb01(DeviceLink *link, const QByteArray &clip, quint8 *buffer)
{
    // The sub-code is the same as in devctl_get_output_info_bb01; the clip name after it is the
    // only difference between the two requests.
    return copied(link, 0xBB, bytes({0x01}) + clip8(clip), buffer);
}

qint16 devctl_get_clip_info_bb02(DeviceLink *link, const QByteArray &clip, quint8 *buffer)
{
    return copied(link, 0xBB, bytes({0x02}) + clip8(clip), buffer);
}

qint16 devctl_get_tc_offset_mode(DeviceLink *link, bool *flag)
{
    if (flag)
        *flag = false;
    const qint16 code = sense(link, 0xBB, bytes({0x40}), 2);
    if (flag && usable(link, code))
        *flag = devctl_data(link, 1) != 0;
    return code;
}

qint16 devctl_get_output_info_bc(DeviceLink *link, quint8 *buffer) { return copied(link, 0xBC, bytes({0x00}), buffer); }

qint16 devctl_query_clip_bc01(DeviceLink *link, const QByteArray &clip)
{
    return send(link, 6, 0xBC, bytes({0x01}) + clip8(clip));
}

qint16 devctl_get_clip_audio_info(DeviceLink *link, const QByteArray &clip, ClipAudioInfo *info)
{
    if (info)
        *info = ClipAudioInfo();
    // Nine data bytes are needed because the last one read below is data byte 8.
    const qint16 code = sense(link, 0xBC, bytes({0x01}) + clip8(clip), 9);
    if (!info || !usable(link, code))
        return code;
    info->tracks = devctl_data(link, 1);
    const int p = devctl_data(link, 2);
    // Reads the byte as a signed number: 246 becomes -10, while values up to 128 stay as they are.
    info->param = p > 128 ? p - 256 : p;
    // Codes 2 and 11 give the same name. A code not listed leaves the format as the fresh
    // ClipAudioInfo has it.
    switch (devctl_data(link, 3)) {
    case 1:
        info->format = QStringLiteral("PCM");
        break;
    case 2:
    case 11:
        info->format = QStringLiteral("AC3");
        break;
    case 13:
        info->format = QStringLiteral("Dolby E");
        break;
    default:
        break;
    }
    info->sampleRate = rd32(link, 4);
    info->extra = devctl_data(link, 8);
    return code;
}

qint16 devctl_korvel_get_clock(DeviceLink *link, quint32 *seconds)
{
    if (seconds)
        *seconds = 0;
    // One sub-code byte and four bytes of seconds, so the word starts at data byte 1.
    const qint16 code = sense(link, 0xBD, bytes({0x00}), 5);
    if (seconds && usable(link, code))
        *seconds = rd32(link, 1);
    return code;
}

qint16 devctl_korvel_get_ip_mask(DeviceLink *link, QString *address, QString *mask)
{
    const QString none = QStringLiteral("0.0.0.0");
    if (address)
        *address = none;
    if (mask)
        *mask = none;
    const qint16 code = sense(link, 0xBD, bytes({0x01}), 9);
    if (usable(link, code)) {
        if (address)
            *address = QString::asprintf("%d.%d.%d.%d", devctl_data(link, 1), devctl_data(link, 2),
                                         devctl_data(link, 3), devctl_data(link, 4));
        if (mask)
            *mask = QString::asprintf("%d.%d.%d.%d", devctl_data(link, 5), devctl_data(link, 6),
                                      devctl_data(link, 7), devctl_data(link, 8));
    }
    return code;
}

qint16 devctl_korvel_get_disk_space(DeviceLink *link, QString *text)
{
    if (text)
        text->clear();
    const qint16 code = sense(link, 0xBD, bytes({0x06}), 9);
    if (text && usable(link, code) && devctl_data(link, 0) == 6) {
        // Both words form one 64-bit number, high word first, which is divided by 1048576 (2 to
        // the 20th). Words 1 and 0 make 4294967296 and show as "4096 "; the trailing blank is part
        // of the text.
        const quint64 v = static_cast<quint64>(rd32(link, 1)) << 32 | rd32(link, 5);
        *text = QStringLiteral("%1 ").arg(v / 1048576u);
    }
    return code;
}

// Sends the same request as devctl_korvel_get_disk_space but takes the two words as separate
// signed numbers, free first and total second, and prints them unscaled.
qint16 devctl_korvel_get_disk_free(DeviceLink *link, QString *freeText, QString *totalText)
{
    if (freeText)
        freeText->clear();
    if (totalText)
        totalText->clear();
    const qint16 code = sense(link, 0xBD, bytes({0x06}), 9);
    if (usable(link, code)) {
        if (freeText)
            *freeText = QString::asprintf("%d", static_cast<qint32>(rd32(link, 1)));
        if (totalText)
            *totalText = QString::asprintf("%d", static_cast<qint32>(rd32(link, 5)));
    }
    return code;
}

qint16 devctl_korvel_get_gateway(DeviceLink *link, QString *text)
{
    if (text)
        *text = QStringLiteral("0.0.0.0");
    const qint16 code = sense(link, 0xBD, bytes({0x07}), 5);
    if (text && usable(link, code))
        *text = QString::asprintf("%d.%d.%d.%d", devctl_data(link, 1), devctl_data(link, 2),
                                  devctl_data(link, 3), devctl_data(link, 4));
    return code;
}

qint16 devctl_korvel_get_bd13(DeviceLink *link, quint32 *value)
{
    if (value)
        *value = 0;
    const qint16 code = sense(link, 0xBD, bytes({0x13}), 5);
    if (value && usable(link, code))
        *value = rd32(link, 1);
    return code;
}

qint16 devctl_korvel_get_bd14(DeviceLink *link, quint8 *buffer) { return copied(link, 0xBD, bytes({0x14}), buffer); }
qint16 devctl_korvel_query_bd(DeviceLink *link, quint8 sub) { return send(link, 6, 0xBD, bytes({sub})); }

qint16 devctl_get_clip_tc_offset(DeviceLink *link, const QByteArray &clip, qint32 *value)
{
    if (value)
        *value = 0;
    const qint16 code = sense(link, 0xBE, bytes({0x14}) + clip8(clip), 5);
    if (value && usable(link, code))
        *value = static_cast<qint32>(rd32(link, 1));
    return code;
}

qint16 devctl_korvel_get_clip_file(DeviceLink *link, const QByteArray &clip, QString *text)
{
    if (text)
        text->clear();
    const qint16 code = sense(link, 0xBE, bytes({0x17}) + clip8(clip), 1);
    // The sub-code takes one of at most 15 data bytes, so no more than 14 characters can arrive.
    if (text && usable(link, code))
        *text = dataText(link, 1);
    return code;
}

qint16 devctl_get_clip_tc_offset_mode(DeviceLink *link, const QByteArray &clip, qint32 *value, bool *flag)
{
    if (value)
        *value = 0;
    if (flag)
        *flag = false;
    // Sub-code, flag and a four-byte offset make the 6 bytes required. Only a flag byte of exactly
    // 1 counts as set, and the offset is signed.
    const qint16 code = sense(link, 0xBE, bytes({0x18}) + clip8(clip), 6);
    if (usable(link, code)) {
        if (flag)
            *flag = devctl_data(link, 1) == 1;
        if (value)
            *value = static_cast<qint32>(rd32(link, 2));
    }
    return code;
}

qint16 devctl_korvel_get_settings_40(DeviceLink *link, const quint8 *selector4, quint8 *buffer)
{
    // Without a selector the request is the sub-code alone; with one, four more bytes are read
    // through the pointer. devctl_korvel_get_settings_41 always reads them, so its selector must
    // not be null.
    QByteArray data = bytes({0x40});
    if (selector4)
        data += QByteArray(reinterpret_cast<const char *>(selector4), 4);
    return copied(link, 0xBE, data, buffer, 1);
}

qint16 devctl_korvel_get_settings_41(DeviceLink *link, const quint8 selector4[4], quint8 *buffer)
{
    return copied(link, 0xBE, bytes({0x41}) + QByteArray(reinterpret_cast<const char *>(selector4), 4), buffer, 1);
}

qint16 devctl_korvel_query_43(DeviceLink *link) { return send(link, 6, 0xBE, bytes({0x43})); }

// Copies the 8 bytes after the sub-code, which begin at reply[3]. On a little-endian host the
// results therefore differ from what rd32 would give and must not be mixed with its values.
static qint16 twoWords(DeviceLink *link, quint8 sub, quint32 out[2])
{
    if (out)
        out[0] = out[1] = 0;
    const qint16 code = sense(link, 0xBE, bytes({sub}), 9);
    // Unconverted: the words keep the unit's byte order in memory.
    if (out && usable(link, code))
        std::memcpy(out, link->reply + 3, 8);
    return code;
}

qint16 devctl_korvel_get_45(DeviceLink *link, quint32 out[2]) { return twoWords(link, 0x45, out); }
qint16 devctl_korvel_get_46(DeviceLink *link, quint32 out[2]) { return twoWords(link, 0x46, out); }
qint16 devctl_korvel_query_47(DeviceLink *link) { return send(link, 6, 0xBE, bytes({0x47})); }
qint16 devctl_korvel_query_48(DeviceLink *link) { return send(link, 6, 0xBE, bytes({0x48})); }

static void playlistListing(DeviceLink *link, qint16 code, QString *text, quint8 *buffer)
{
    // Comes before the early return, so the caller's buffer also receives a NAK or a wrong reply.
    copyReply(link, code, buffer);
    if (!text || !usable(link, code))
        return;
    // A count of 1 means the reply holds just the sub-code and no playlist. Otherwise the name
    // follows the sub-code and four more bytes, which only the buffer hands on; a full reply
    // counts 1 + 4 + 8 = 13.
    if ((link->reply[0] & 0x0F) == 1)
        text->clear();
    else
        *text = dataText(link, 5, 8);
}

qint16 devctl_korvel_list_first_playlist(DeviceLink *link, QString *text, quint8 *buffer)
{
    if (text)
        text->clear();
    const qint16 code = sense(link, 0xBE, bytes({0x50}), 1);
    playlistListing(link, code, text, buffer);
    return code;
}

qint16 devctl_korvel_list_next_playlist(DeviceLink *link, const quint8 b[4], QString *text, quint8 *buffer)
{
    if (text)
        text->clear();
    // The four bytes of `b` follow the sub-code unchanged; `b` must not be null.
    const qint16 code = sense(link, 0xBE, bytes({0x51}) + QByteArray(reinterpret_cast<const char *>(b), 4), 1);
    playlistListing(link, code, text, buffer);
    return code;
}

qint16 devctl_korvel_query_52(DeviceLink *link) { return send(link, 6, 0xBE, bytes({0x52})); }
qint16 devctl_korvel_query_53(DeviceLink *link) { return send(link, 6, 0xBE, bytes({0x53})); }

qint16 devctl_korvel_list_55(DeviceLink *link, QString *text)
{
    if (text)
        text->clear();
    const qint16 code = sense(link, 0xBE, bytes({0x55}), 1);
    // Here the name comes right after the sub-code, not at data byte 5 as in the replies to 0x50
    // and 0x51.
    if (text && usable(link, code) && (link->reply[0] & 0x0F) != 1)
        *text = dataText(link, 1, 8);
    return code;
}

qint16 devctl_korvel_get_playlist(DeviceLink *link, const QByteArray &name, QString *text)
{
    if (text)
        text->clear();
    const qint16 code = sense(link, 0xBE, bytes({0x57}) + playlistName(name), 1);
    if (text && usable(link, code))
        *text = dataText(link, 1);
    return code;
}

qint16 devctl_korvel_query_60(DeviceLink *link) { return send(link, 6, 0xBE, bytes({0x60})); }

qint16 devctl_z4_read_settings_page(DeviceLink *link, quint8 page, quint8 *buffer)
{
    // Page number and 14 content bytes: the full page that devctl_z4_write_settings_page can
    // write. A shorter reply counts as failed, though its bytes are still copied.
    return copied(link, 0xC0, bytes({page}), buffer, 15);
}

qint16 devctl_z4_query_c3(DeviceLink *link, quint8 b1, quint8 b2) { return send(link, 6, 0xC3, bytes({b1, b2})); }

qint16 devctl_get_times_d2(DeviceLink *link, QString *text)
{
    if (text)
        text->clear();
    // Two requests in a fixed order: the time is asked for with 0x01 only after the one with 0x00
    // went through. The second reply replaces the first, and its code is the one returned.
    qint16 code = sense(link, 0xD2, bytes({0x00}), 0);
    if (code == DEVCTL_OK)
        code = sense(link, 0xD2, bytes({0x01}), 4);
    // The bytes come as sub-code, seconds, minutes, hours, so they are read backwards: data 01 56
    // 34 12 gives "12:34:56".
    if (text && usable(link, code))
        *text = QString::asprintf("%02d:%02d:%02d", bcdToInt(link->reply + 5, 1), bcdToInt(link->reply + 4, 1),
                                  bcdToInt(link->reply + 3, 1));
    return code;
}

// Accepts exactly two digits in each place and checks the form only; that hours, minutes and
// seconds are in range is up to the caller.
qint16 devctl_set_time_d2(DeviceLink *link, const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return DEVCTL_NO_PORT;
    const auto bcd = [](const QString &two) {
        const int v = two.toInt();
        // Tens in the high half and units in the low half: "37" becomes 0x37.
        return static_cast<quint8>((v / 10) << 4 | (v % 10));
    };
    // Seconds go first, as in the reply to devctl_get_times_d2, but without a sub-code: "12:34:56"
    // is sent as 56 34 12.
    return send(link, 4, 0xD2, bytes({bcd(m.captured(3)), bcd(m.captured(2)), bcd(m.captured(1))}));
}

qint16 devctl_get_clip_video_format(DeviceLink *link, const QByteArray &clip, ClipVideoFormat *f)
{
    if (f)
        *f = ClipVideoFormat();
    // This command has no sub-code, so the fields start at data byte 0. Eleven bytes are required
    // because data byte 10 is the last one used.
    const qint16 code = sense(link, 0xD5, clip8(clip), 11);
    if (!f || !usable(link, code))
        return code;
    f->rateCode = devctl_data(link, 0);
    f->standard = devctl_data(link, 1);
    switch (devctl_data(link, 3)) {
    case 1:
        f->chroma = QStringLiteral("4.1.1");
        break;
    case 2:
        f->chroma = QStringLiteral("4.0.0");
        break;
    case 3:
        f->chroma = QStringLiteral("4.4.4");
        break;
    case 4:
        f->chroma = QStringLiteral("4.2.2.4");
        break;
    default:
        f->chroma = QStringLiteral("4.2.2");
        break;
    }
    // Codes 0, 1 and 2 give the depth directly: 8, 10 and 12 bits. Higher codes take it from data
    // byte 4 (1 is 10, 2 is 12, anything else 8), and only for them is the 3D byte looked at.
    if (f->rateCode <= 2) {
        f->bitDepth = 8 + 2 * f->rateCode;
    } else {
        const int d = devctl_data(link, 4);
        f->bitDepth = d == 2 ? 12 : d == 1 ? 10 : 8;
        f->stereo3D = devctl_data(link, 2) == 1;
    }
    f->audioTracks = devctl_data(link, 5);
    f->dropFrame = devctl_data(link, 7) == 1;
    f->formatFlag = devctl_data(link, 9) == 1;
    f->audioSampleWidth = devctl_data(link, 10) != 0 ? 32 : 16;
    return code;
}

qint16 devctl_get_clip_timecodes(DeviceLink *link, const QByteArray &clip, qint64 out[3])
{
    if (out)
        out[0] = out[1] = out[2] = 0;
    const qint16 code = sense(link, 0xD6, clip8(clip), 12);
    if (out && usable(link, code)) {
        // Three words at data bytes 0, 4 and 8. Each passes through qint32 before it is widened,
        // so FF FF FF FF becomes -1 and not 4294967295.
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<qint32>(rd32(link, 4 * i));
    }
    return code;
}

// ---------------------------------------------------------------- group A

qint16 devctl_clip_cmd_a02(DeviceLink *link, const QByteArray &data) { return send(link, 0xA, 0x02, data); }
qint16 devctl_create_clip(DeviceLink *link, const QByteArray &clip) { return send(link, 0xA, 0x02, clip8(clip)); }

qint16 devctl_delete_clip(DeviceLink *link, int count, const QByteArray &clip)
{
    if (count < 0 || count > 15)
        return DEVCTL_NO_PORT;
    return send(link, 0xA, 0x10, fixed(clip, count));
}

// The reply goes to the buffer without a check of its group or command, so the caller has to test
// it. This also holds for devctl_list_next_clip.
qint16 devctl_list_first_clip(DeviceLink *link, quint8 *buffer)
{
    const qint16 code = send(link, 0xA, 0x14);
    copyReply(link, code, buffer);
    return code;
}

// The request names no position, so the walk goes on from where the unit stands: start it with
// devctl_list_first_clip.
qint16 devctl_list_next_clip(DeviceLink *link, quint8 *buffer)
{
    const qint16 code = send(link, 0xA, 0x15);
    copyReply(link, code, buffer);
    return code;
}

qint16 devctl_list_next_clip_ff(DeviceLink *link) { return send(link, 0xA, 0x15, bytes({0xFF})); }

qint16 devctl_clip_status(DeviceLink *link, int count, const QByteArray &clip, quint8 *buffer)
{
    // Returns before the buffer is touched, so after a refused count its contents are whatever the
    // caller had there.
    if (count < 0 || count > 15)
        return DEVCTL_NO_PORT;
    // A count of 0 asks for the loaded clip by a sense request, whose reply is judged. A named
    // clip goes through group 0xA, whose reply is copied unchecked.
    const qint16 code =
        count == 0 ? sense(link, 0xC1, bytes({0x01}), 0) : send(link, 0xA, 0x18, fixed(clip, count));
    copyReply(link, code, buffer);
    return code;
}

qint16 devctl_clip_cmd_a1c(DeviceLink *link, bool flag) { return send(link, 0xA, flag ? 0x1C : 0x1D); }

// ---------------------------------------------------------------- composites

bool devctl_status_byte2_bit0(DeviceLink *link)
{
    // The code is tested first so that a failed sense does not fall back on an older status. False
    // can thus mean a cleared bit or no answer.
    return devctl_status_sense(link) == DEVCTL_OK && (link->status[2] & 1);
}

bool devctl_status_byte4_bit0(DeviceLink *link)
{
    return devctl_status_sense(link) == DEVCTL_OK && (link->status[4] & 1);
}

// Waits for bit 0 of one status byte, blocking the calling thread. The status is read before the
// clock is looked at, so there is one try even with `ms` 0, and the whole wait can run over `ms`
// by the length of one exchange and one pause.
static bool pollStatus(DeviceLink *link, int byte, int ms)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (devctl_status_sense(link) == DEVCTL_OK && (link->status[byte] & 1))
            return true;
        if (t.elapsed() >= ms)
            return false;
        QThread::msleep(20);
    }
}

// Loads, then waits for bit 0 of status byte 4 (up to 1 s) and next of byte 2 (up to 3 s), so the
// caller can be held for somewhat over 4 s. The load's own code is not used; the polls and the
// final clip check decide.
int devctl_load_clip_and_wait(DeviceLink *link, const QByteArray &clip)
{
    devctl_load_clip(link, 8, clip);
    if (!pollStatus(link, 4, 1000) || !pollStatus(link, 2, 3000))
        return DEVCTL_UNAVAILABLE;
    quint8 buffer[kReplySize];
    devctl_clip_status(link, 8, clip, buffer);
    // First data byte of the clip status; 1 and 3 count as loaded. If the exchange failed
    // copyReply has zeroed the buffer, so this is 0 and the result is DEVCTL_UNAVAILABLE.
    const quint8 d0 = buffer[2];
    return d0 == 1 || d0 == 3 ? 0 : DEVCTL_UNAVAILABLE;
}

bool devctl_wait_cue_complete(DeviceLink *link, int timeoutMs, int steps)
{
    QElapsedTimer t;
    t.start();
    // Spreads the looks over the time allowed: 2000 ms in 10 steps is one every 200 ms. With
    // `steps` 0 or less the pause is the whole timeout, which also avoids dividing by zero.
    const int pause = steps > 0 ? timeoutMs / steps : timeoutMs;
    for (;;) {
        if (devctl_status_sense(link) == DEVCTL_OK && (link->status[2] & 1))
            return true;
        if (t.elapsed() > timeoutMs)
            return false;
        // A negative pause would turn into an enormous unsigned sleep, so it is held at 0.
        QThread::msleep(static_cast<unsigned long>(std::max(pause, 0)));
    }
}

// Ready means that the unit answers and that bits 0x08 and 0x80 of status byte 0 are both clear.
bool devctl_ready_after_reboot(DeviceLink *link)
{
    if (devctl_status_sense(link) != DEVCTL_OK || (link->status[0] & 0x08))
        return false;
    return !(link->status[0] & 0x80);
}

int devctl_cue_clip_at_timecode(DeviceLink *link, const QByteArray &clip, const QString &inPoint,
                                const QString &outPoint, bool play)
{
    // The device type is read below, before any call that takes the link.
    if (!link)
        return DEVCTL_NO_PORT;
    // The field flag rides in the hours byte for units that say so.
    const bool hoursField = (link->deviceType >> 8) & 1;
    quint8 bcd[4];
    // An empty in point is sent as zero. An empty out point is treated differently: no out preset
    // goes out at all.
    devctl_timecode_to_bcd(inPoint.isEmpty() ? QStringLiteral("00:00:00:00") : inPoint, hoursField, bcd);
    qint16 code = send(link, 4, 0x14, QByteArray(reinterpret_cast<const char *>(bcd), 4) + clip8(clip));
    if (code != DEVCTL_OK)
        return code;
    QElapsedTimer t;
    t.start();
    for (;;) {
        code = devctl_status_sense(link);
        if (code != DEVCTL_OK)
            return code;
        // The pause comes before the status just read is tested, so at least 100 ms pass before
        // the out point is sent, even when the unit is ready at once.
        QThread::msleep(100);
        if (link->status[2] & 1) {
            if (outPoint.isEmpty())
                return 0;
            devctl_timecode_to_bcd(outPoint, hoursField, bcd);
            // Reuses `bcd`, which is possible because the in point was already copied into its
            // request. The out preset carries no clip name, just the four time bytes.
            code = send(link, 4, 0x15, QByteArray(reinterpret_cast<const char *>(bcd), 4));
            if (code == DEVCTL_OK && play) {
                QThread::msleep(100);
                // The result of the play command is not passed on; the code returned is that of
                // the out preset.
                devctl_play(link);
            }
            return code;
        }
        // Gives up once more than 2 s have passed without the bit. A failed status sense ends the
        // wait earlier, with its own code.
        if (t.elapsed() > 2000)
            return -1;
    }
}

// Writes one event in stages and reads each stage back before going on: insert, clip name, then
// out and in points. Any mismatch starts the whole sequence again from the insert, three times at
// most. The pauses alone can add up to 3 x (20 + 30 + 40) = 270 ms. Out and in points must fit the
// BCD form of event2, or they cannot read back equal.
int devctl_write_playlist_event(DeviceLink *link, int event, quint32 value1, quint32 value2, int inPoint,
                                int outPoint, const QByteArray &clip)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (devctl_insert_event(link, event, value1, value2) == DEVCTL_OK) {
            QThread::msleep(20);
            quint32 v1 = 0;
            quint32 v2 = 0;
            if (devctl_get_event_9a(link, event, &v1, &v2) && v1 == value1 &&
                devctl_set_event_clip(link, event, clip) == DEVCTL_OK) {
                QThread::msleep(30);
                quint8 buffer[kReplySize] = {};
                if (devctl_get_event(link, event, buffer)) {
                    // Ends at a zero byte or after 8 characters, as a name of full length has no
                    // zero after it.
                    const QByteArray name(reinterpret_cast<const char *>(buffer + 2),
                                          static_cast<int>(qstrnlen(reinterpret_cast<const char *>(buffer + 2), 8)));
                    int readIn = 0;
                    int readOut = 0;
                    // Compared with the first 8 characters only, since clip8 sent no more than
                    // that. The && chain fixes the order of the commands: out is written before
                    // in, and both before either is read back.
                    if (name == clip.left(8) && devctl_set_event_out(link, event, outPoint) == DEVCTL_OK &&
                        devctl_set_event_in(link, event, inPoint) == DEVCTL_OK &&
                        devctl_get_event_out(link, event, &readOut) == DEVCTL_OK &&
                        devctl_get_event_in(link, event, &readIn) == DEVCTL_OK && readOut == outPoint &&
                        readIn == inPoint)
                        return 0;
                }
            }
        }
        QThread::msleep(40);
    }
    return -1;
}

QString devctl_transport_state_text(DeviceLink *link)
{
    // Only valid right after devctl_status_sense: the last reply on the link must be the status
    // reply, or the text is empty.
    if (!link || link->reply[0] >> 4 != 7 || link->reply[1] != 0x20)
        return QString();
    const quint8 s1 = link->status[1];
    const quint8 s2 = link->status[2];
    // The order of the tests decides when several bits are set: with both 0x02 and 0x01 the text
    // is RECORD, not PLAY.
    if (s1 & 0x02)
        return QStringLiteral("RECORD");
    if (s1 & 0x01)
        return QStringLiteral("PLAY");
    if (s1 & 0x04)
        return QStringLiteral("FORWARD");
    if (s1 & 0x08)
        return QStringLiteral("REWIND");
    if (s2 & 0x20) {
        // Sends another command, which replaces the status reply in the link. A second call
        // without a new status sense therefore returns an empty text. If the speed cannot be read,
        // only the blank and the word SHUTTLE remain.
        const bool speed = usable(link, devctl_sense_95(link, 0x07));
        return QStringLiteral("%1 %2").arg(speed ? dataText(link, 1) : QString(), QStringLiteral("SHUTTLE"));
    }
    if ((s1 & 0x20) || (s2 & 0x02))
        return QStringLiteral("STOP");
    return QString();
}

// ---------------------------------------------------------------- extended

// Sends the extended query and leaves the normalised answer in `fb`; true
// when it is a sense reply to this command and sub-command.
static bool extendedQuery(DeviceLink *link, quint8 command, quint8 sub, const QByteArray &clip, DevFrameBuffer *fb)
{
    if (!link)
        return false;
    // A short frame head (group 6, count 0), the sub-code and the 8-byte clip name: 11 bytes that
    // the builder turns into the extended form. These queries do not go through devctl_transact,
    // so sending and receiving are done here.
    QByteArray shortFrame = bytes({0x60, command, sub}) + clip8(clip);
    devctl_build_extended_frame(link, fb, reinterpret_cast<const quint8 *>(shortFrame.constData()),
                                static_cast<int>(shortFrame.size()));
    // Filled in by the send and needed by the receive, which must wait for the answer on that
    // channel. The same buffer serves both, so the request is gone once the reply is in.
    int channel = 0;
    if (devctl_send_frame(link, fb, &channel) != DEVCTL_OK)
        return false;
    if (devctl_receive_frame(link, fb, channel) != DEVCTL_OK)
        return false;
    // The length counts three head bytes and one at the end besides the data, so 4 is a reply
    // without data. Callers rely on this minimum when they subtract 4.
    return fb->length >= 4 && (fb->frame[0] & 0xF0) == 0x70 && fb->frame[1] == command && fb->frame[2] == sub;
}

QString devctl_get_clip_title(DeviceLink *link, const QByteArray &clip)
{
    DevFrameBuffer fb;
    if (!extendedQuery(link, 0xBE, 0x10, clip, &fb))
        return QString();
    // Cannot be negative, as extendedQuery only accepts lengths from 4 up. The text need not end
    // with a zero byte.
    const int n = fb.length - 4;
    const char *p = reinterpret_cast<const char *>(fb.frame + 3);
    return QString::fromLatin1(p, static_cast<int>(qstrnlen(p, static_cast<uint>(n))));
}

QString devctl_get_clip_uuid(DeviceLink *link, const QByteArray &clip)
{
    DevFrameBuffer fb;
    // Exactly 16 id bytes: 3 + 16 + 1 = 20. Any other length is refused, so the loop below stays
    // within the reply.
    if (!extendedQuery(link, 0xBD, 0x20, clip, &fb) || fb.length != 20)
        return QString();
    QString s = QStringLiteral("{");
    for (int i = 0; i < 16; ++i) {
        // A dash after every 4 bytes gives four groups of 8 digits, not the common 8-4-4-4-12
        // form. Keep this in mind when comparing with ids from elsewhere.
        if (i && i % 4 == 0)
            s += QLatin1Char('-');
        s += QString::asprintf("%02x", fb.frame[3 + i]);
    }
    s += QLatin1Char('}');
    // An id of all zeros is reported as no id. The constant must match the grouping made above.
    if (s == QLatin1String("{00000000-00000000-00000000-00000000}"))
        return QString();
    return s;
}

int devctl_get_clip_text(DeviceLink *link, const QByteArray &clip, QString *first, QString *second)
{
    if (first)
        *first = QStringLiteral("Undefined");
    if (second)
        *second = QStringLiteral("NA");
    DevFrameBuffer fb;
    if (!extendedQuery(link, 0xBE, 0x11, clip, &fb))
        return -1;
    const char *p = reinterpret_cast<const char *>(fb.frame + 3);
    const QString text = QString::fromLatin1(p, static_cast<int>(qstrnlen(p, static_cast<uint>(fb.length - 4))));
    // Splits at the first slash only: "A/B/C" gives "A" and "B/C". Without a slash both texts keep
    // their defaults although the result is 0.
    const int slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        if (first)
            *first = text.left(slash);
        if (second)
            *second = text.mid(slash + 1);
    }
    return 0;
}
