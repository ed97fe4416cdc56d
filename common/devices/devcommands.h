#pragma once

// The control command set of the Korvel, Z4 and Vestaline units: one
// function per command. Each builds the data bytes, runs devctl_transact with
// waiting and returns its code (0 reply received, 2 time-out or link marked
// failed, 3 checksum error, 220 send failed, -1 no port). Outputs are set to
// their defaults first and filled only from the reply the read asked for: a
// reply of its command with the data bytes it reads. A NAK leaves them so
// with code 0; any other answer (an ACK among them) gives 4, a failed read.
// The reply stays in the link. Multi-byte numbers travel big-endian.
//
// Buffers called `buffer` receive a copy of the whole 258-byte reply, also
// of a NAK or a wrong reply; sense reads among them are judged by the same
// rule. The clip commands of group A are answered in shapes of their own,
// which their callers judge.
// Clip identifiers are 8 bytes: longer ones are cut, shorter ones padded with
// zero bytes. Event numbers travel as 2 packed BCD bytes.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "devlink.h"

// ---- group 0, system ----
qint16 devctl_set_remote(DeviceLink *link, bool remote);
qint16 devctl_device_type_request(DeviceLink *link, bool *flag);
qint16 devctl_system_command(DeviceLink *link, quint8 command);

// ---- group 2, transport ----
qint16 devctl_stop(DeviceLink *link);
qint16 devctl_play(DeviceLink *link);
qint16 devctl_record(DeviceLink *link);
qint16 devctl_eject(DeviceLink *link);
qint16 devctl_fast_forward(DeviceLink *link);
qint16 devctl_frame_step_forward(DeviceLink *link);
qint16 devctl_rewind(DeviceLink *link);
qint16 devctl_frame_step_reverse(DeviceLink *link);
qint16 devctl_cmd_237(DeviceLink *link);
qint16 devctl_full_ee_on(DeviceLink *link);
qint16 devctl_select_ee_on(DeviceLink *link);
qint16 devctl_edit_on(DeviceLink *link);
qint16 devctl_leave_edit_mode(DeviceLink *link);
qint16 devctl_cmd_290_291(DeviceLink *link, quint8 command);
// Speed value as the locate dialog's slider gives it; negative = reverse.
qint16 devctl_shuttle(DeviceLink *link, int speedValue);
qint16 devctl_shuttle1(DeviceLink *link, quint8 speed, bool forward);
qint16 devctl_shuttle2(DeviceLink *link, quint16 speed, bool reverse);
qint16 devctl_cue_up_with_data(DeviceLink *link, const QByteArray &data);
qint16 devctl_goto_frame(DeviceLink *link, quint32 frame);
qint16 devctl_play_event_a7(DeviceLink *link, int event);
qint16 devctl_start_playlist_at(DeviceLink *link, int event);
qint16 devctl_insert_event(DeviceLink *link, int event, quint32 value1, quint32 value2);
// 12-byte record: 2 event bytes, two 32-bit values, 2 more bytes.
bool devctl_event_cmd_ac12(DeviceLink *link, const quint8 record[12]);
bool devctl_event_cmd_ac2(DeviceLink *link, int event);

// ---- group 3, the maker's unit commands ----
qint16 devctl_reboot_now(DeviceLink *link);
qint16 devctl_halt(DeviceLink *link);
qint16 devctl_group3_310(DeviceLink *link, quint8 b);
qint16 devctl_group3_311(DeviceLink *link, const quint8 bytes[8]);
qint16 devctl_group3_321(DeviceLink *link, quint8 b);
qint16 devctl_group3_322(DeviceLink *link, quint8 b1, quint8 b2);
qint16 devctl_group3_322_reset(DeviceLink *link);
qint16 devctl_group3_323(DeviceLink *link, quint8 b1, quint8 b2);
qint16 devctl_group3_324(DeviceLink *link, quint8 b1, quint8 b2);
qint16 devctl_group3_325(DeviceLink *link, quint8 b1, quint8 b2, int n);
qint16 devctl_group3_328(DeviceLink *link);
qint16 devctl_group3_command(DeviceLink *link, quint8 command);

// ---- group 4, presets and events ----
qint16 devctl_in_entry(DeviceLink *link);
qint16 devctl_out_entry(DeviceLink *link);
qint16 devctl_in_data_preset(DeviceLink *link, const QByteArray &data);
qint16 devctl_load_clip(DeviceLink *link, int count, const QByteArray &clip);
qint16 devctl_out_data_preset(DeviceLink *link, const QByteArray &data);
qint16 devctl_edit_preset(DeviceLink *link, quint8 b);
qint16 devctl_timer_mode_select(DeviceLink *link, quint8 mode);
qint16 devctl_cmd_478(DeviceLink *link, const QByteArray &data);
qint16 devctl_set_event_in(DeviceLink *link, int event, int value);
qint16 devctl_set_event_out(DeviceLink *link, int event, int value);
qint16 devctl_set_event_clip(DeviceLink *link, int event, const QByteArray &clip);
qint16 devctl_remove_event(DeviceLink *link, int event);
bool devctl_delete_event_9b(DeviceLink *link, int event);
qint16 devctl_cmd_49e(DeviceLink *link);
qint16 devctl_cmd_4a0(DeviceLink *link);
// Refused (-1, nothing sent) for texts longer than 15 bytes.
bool devctl_set_text_a1(DeviceLink *link, const QByteArray &text);
qint16 devctl_preset_2u16(DeviceLink *link, quint8 command, int a, int b);
qint16 devctl_reset_tc_offset_mode(DeviceLink *link);

// ---- group 4, Korvel sub-commands under BD and BE ----
// Addresses and masks that are not dotted IPv4 give DEVCTL_NO_PORT unsent.
qint16 devctl_korvel_set_ip_mask(DeviceLink *link, const QString &address, const QString &mask);
qint16 devctl_korvel_set_clock(DeviceLink *link, quint32 utcSeconds);
qint16 devctl_korvel_set_gateway(DeviceLink *link, const QString &address);
qint16 devctl_korvel_set_bd14(DeviceLink *link, bool flag);
qint16 devctl_korvel_save_defaults(DeviceLink *link);
// Settings names lose every ".xml" and reach the unit as at most 7 characters.
qint16 devctl_korvel_load_settings(DeviceLink *link, const QString &name);
qint16 devctl_korvel_save_settings_as(DeviceLink *link, const QString &name);
qint16 devctl_set_tc_offset(DeviceLink *link, quint32 value);
qint16 devctl_korvel_set_audio_delay(DeviceLink *link, quint8 value);
// With an empty clip: the form without clip identifier.
qint16 devctl_set_clip_tc_offset(DeviceLink *link, const QByteArray &clip, bool flag, quint32 value);
qint16 devctl_clear_tc_offset(DeviceLink *link);
// Playlist names: 8 bytes, zero-filled; an empty name sends 8 zero bytes.
qint16 devctl_korvel_playlist_cmd_45(DeviceLink *link, const QByteArray &name);
qint16 devctl_korvel_playlist_cmd_46(DeviceLink *link, const QByteArray &name);
qint16 devctl_korvel_set_47(DeviceLink *link, const quint8 bytes[4]);
qint16 devctl_korvel_set_48(DeviceLink *link, const quint8 bytes[4]);
qint16 devctl_korvel_set_name_4b(DeviceLink *link, const QByteArray &text);
qint16 devctl_korvel_playlist_cmd_55(DeviceLink *link, const QByteArray &name);
qint16 devctl_korvel_start_playlist(DeviceLink *link, const QByteArray &name);
qint16 devctl_korvel_delete_playlist(DeviceLink *link, const QByteArray &name);
qint16 devctl_korvel_playlist_cmd_60(DeviceLink *link, const QByteArray &name);
// Names of up to 14 characters; longer ones are refused (-1, nothing sent).
qint16 devctl_korvel_save_playlist(DeviceLink *link, const QString &name);
qint16 devctl_korvel_apply_settings(DeviceLink *link);

// ---- group 4, Z4 settings pages ----
// Pages of up to 14 bytes; more are refused (-1, nothing sent).
qint16 devctl_z4_write_settings_page(DeviceLink *link, quint8 page, const quint8 *bytes, int count);
qint16 devctl_z4_apply_page(DeviceLink *link, quint8 page);
qint16 devctl_z4_save_default_settings(DeviceLink *link);
qint16 devctl_z4_refresh_settings(DeviceLink *link);
qint16 devctl_z4_discard_settings(DeviceLink *link);
bool devctl_z4_refresh_and_check(DeviceLink *link);

// ---- group 6, sense requests ----
qint16 devctl_current_time_sense(DeviceLink *link);
// 4 for an answer that is not the time (the link check counts it as the
// unit answering), -1 for a NAK or no answer.
qint16 devctl_current_time_sense_03(DeviceLink *link);
qint16 devctl_get_time_04(DeviceLink *link, quint8 out[4]);
qint16 devctl_status_sense(DeviceLink *link);
qint16 devctl_timer_mode_sense(DeviceLink *link, bool *flag);
qint16 devctl_sense_78(DeviceLink *link);
qint16 devctl_sense_95(DeviceLink *link, quint8 b);
qint16 devctl_get_version_95(DeviceLink *link, quint8 *buffer);
qint16 devctl_get_event_in(DeviceLink *link, int event, int *value);
qint16 devctl_get_event_out(DeviceLink *link, int event, int *value);
qint16 devctl_get_event_count(DeviceLink *link, int *value);
bool devctl_get_event_9a(DeviceLink *link, int event, quint32 *value1, quint32 *value2);
bool devctl_get_event(DeviceLink *link, int event, quint8 *buffer);
bool devctl_get_9f(DeviceLink *link, quint32 *value1, quint32 *value2);
bool devctl_get_text_a1(DeviceLink *link, QByteArray *text);
qint32 devctl_get_position_a2(DeviceLink *link);
qint16 devctl_get_ac(DeviceLink *link, quint8 out[4]);
qint16 devctl_sense_u16(DeviceLink *link, quint8 command, int *value);
qint16 devctl_get_version_b0(DeviceLink *link, QString *text);
qint16 devctl_get_firmware_version(DeviceLink *link, QString *text);
qint16 devctl_get_version_b002(DeviceLink *link, QString *text);
qint16 devctl_get_product_name(DeviceLink *link, quint8 *buffer);
qint16 devctl_get_sdi_version(DeviceLink *link, QString *text);
qint16 devctl_query_bb00(DeviceLink *link);
qint16 devctl_get_output_info_bb00(DeviceLink *link, quint8 *buffer);
qint16 devctl_get_output_info_bb01(DeviceLink *link, quint8 *buffer);
qint16 devctl_get_clip_info_bb01(DeviceLink *link, const QByteArray &clip, quint8 *buffer);
qint16 devctl_get_clip_info_bb02(DeviceLink *link, const QByteArray &clip, quint8 *buffer);
qint16 devctl_get_tc_offset_mode(DeviceLink *link, bool *flag);
qint16 devctl_get_output_info_bc(DeviceLink *link, quint8 *buffer);
qint16 devctl_query_clip_bc01(DeviceLink *link, const QByteArray &clip);

struct ClipAudioInfo {
    quint8 tracks = 0;      // data byte 1
    int param = 0;          // data byte 2, signed
    QString format;         // "PCM", "AC3", "Dolby E" or empty
    quint32 sampleRate = 0; // data bytes 4-7
    quint8 extra = 0;       // data byte 8
};
qint16 devctl_get_clip_audio_info(DeviceLink *link, const QByteArray &clip, ClipAudioInfo *info);

qint16 devctl_korvel_get_clock(DeviceLink *link, quint32 *seconds);
qint16 devctl_korvel_get_ip_mask(DeviceLink *link, QString *address, QString *mask);
// Mebibytes followed by a blank ("512 "); empty unless data byte 0 is 6.
qint16 devctl_korvel_get_disk_space(DeviceLink *link, QString *text);
qint16 devctl_korvel_get_disk_free(DeviceLink *link, QString *freeText, QString *totalText);
qint16 devctl_korvel_get_gateway(DeviceLink *link, QString *text);
qint16 devctl_korvel_get_bd13(DeviceLink *link, quint32 *value);
qint16 devctl_korvel_get_bd14(DeviceLink *link, quint8 *buffer);
qint16 devctl_korvel_query_bd(DeviceLink *link, quint8 sub);
qint16 devctl_get_clip_tc_offset(DeviceLink *link, const QByteArray &clip, qint32 *value);
qint16 devctl_korvel_get_clip_file(DeviceLink *link, const QByteArray &clip, QString *text);
qint16 devctl_get_clip_tc_offset_mode(DeviceLink *link, const QByteArray &clip, qint32 *value,
                                      bool *flag);
// Without a selector (null) the 61 BE 40 form.
qint16 devctl_korvel_get_settings_40(DeviceLink *link, const quint8 *selector4, quint8 *buffer);
qint16 devctl_korvel_get_settings_41(DeviceLink *link, const quint8 selector4[4], quint8 *buffer);
qint16 devctl_korvel_query_43(DeviceLink *link);
qint16 devctl_korvel_get_45(DeviceLink *link, quint32 out[2]);
qint16 devctl_korvel_get_46(DeviceLink *link, quint32 out[2]);
qint16 devctl_korvel_query_47(DeviceLink *link);
qint16 devctl_korvel_query_48(DeviceLink *link);
qint16 devctl_korvel_list_first_playlist(DeviceLink *link, QString *text, quint8 *buffer);
qint16 devctl_korvel_list_next_playlist(DeviceLink *link, const quint8 bytes4[4], QString *text,
                                        quint8 *buffer);
qint16 devctl_korvel_query_52(DeviceLink *link);
qint16 devctl_korvel_query_53(DeviceLink *link);
qint16 devctl_korvel_list_55(DeviceLink *link, QString *text);
qint16 devctl_korvel_get_playlist(DeviceLink *link, const QByteArray &name, QString *text);
qint16 devctl_korvel_query_60(DeviceLink *link);
qint16 devctl_z4_read_settings_page(DeviceLink *link, quint8 page, quint8 *buffer);
qint16 devctl_z4_query_c3(DeviceLink *link, quint8 b1, quint8 b2);
qint16 devctl_get_times_d2(DeviceLink *link, QString *text);
// "hh:mm:ss"; -1 and nothing sent for another form.
qint16 devctl_set_time_d2(DeviceLink *link, const QString &text);

struct ClipVideoFormat {
    int rateCode = 0;          // data byte 0
    int standard = 0;          // data byte 1
    bool stereo3D = false;     // data byte 2 is 1 (rate codes above 2 only)
    QString chroma = QStringLiteral("4.2.2"); // data byte 3
    int bitDepth = 0;          // from the rate code, or data byte 4 above code 2
    int audioTracks = 0;       // data byte 5
    bool dropFrame = false;    // data byte 7 is 1
    bool formatFlag = false;   // data byte 9 is 1
    int audioSampleWidth = 0;  // 32 when data byte 10 is not 0, else 16
};
qint16 devctl_get_clip_video_format(DeviceLink *link, const QByteArray &clip, ClipVideoFormat *format);
qint16 devctl_get_clip_timecodes(DeviceLink *link, const QByteArray &clip, qint64 out[3]);

// ---- group A, clip commands ----
qint16 devctl_clip_cmd_a02(DeviceLink *link, const QByteArray &data);
qint16 devctl_create_clip(DeviceLink *link, const QByteArray &clip);
qint16 devctl_delete_clip(DeviceLink *link, int count, const QByteArray &clip);
qint16 devctl_list_first_clip(DeviceLink *link, quint8 *buffer);
qint16 devctl_list_next_clip(DeviceLink *link, quint8 *buffer);
qint16 devctl_list_next_clip_ff(DeviceLink *link);
// Count 0: the 61 C1 01 form.
qint16 devctl_clip_status(DeviceLink *link, int count, const QByteArray &clip, quint8 *buffer);
qint16 devctl_clip_cmd_a1c(DeviceLink *link, bool flag);

// ---- composite operations ----
int devctl_load_clip_and_wait(DeviceLink *link, const QByteArray &clip);
bool devctl_status_byte2_bit0(DeviceLink *link);
bool devctl_status_byte4_bit0(DeviceLink *link);
bool devctl_wait_cue_complete(DeviceLink *link, int timeoutMs, int steps);
bool devctl_ready_after_reboot(DeviceLink *link);
int devctl_cue_clip_at_timecode(DeviceLink *link, const QByteArray &clip, const QString &inPoint,
                                const QString &outPoint, bool play);
int devctl_write_playlist_event(DeviceLink *link, int event, quint32 value1, quint32 value2,
                                int inPoint, int outPoint, const QByteArray &clip);
QString devctl_transport_state_text(DeviceLink *link);

// ---- extended exchanges ----
QString devctl_get_clip_title(DeviceLink *link, const QByteArray &clip);
QString devctl_get_clip_uuid(DeviceLink *link, const QByteArray &clip);
int devctl_get_clip_text(DeviceLink *link, const QByteArray &clip, QString *first, QString *second);
