// Every command of the set against the simulated unit, over UDP and over the
// serial line: the exact frame the unit receives, then the decoding of
// replies written by hand.

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "address_cases.h"
#include "devcommands.h"
#include "devtest_support.h"

namespace commands_test_unit {

using namespace tavrel::test;
using tavrel::sim::SimClip;
using tavrel::sim::UnitSim;

namespace {

struct FrameCase {
    const char *name;
    std::function<void(DeviceLink *)> call;
    // The low nibble of the first byte is the number of data bytes after the command byte. In 24
    // 9D 01 02 03 04 the 4 counts 01 to 04, so a row with another number of data bytes needs
    // another first byte.
    const char *frame; // hex, without the checksum
};

const quint8 kEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const quint8 kFour[4] = {0xA, 0xB, 0xC, 0xD};
// Laid out as the caller holds it, with two four-byte numbers in little-endian order. The frame
// for event_cmd_ac12 must carry them big-endian: 78 56 34 12 becomes 12 34 56 78 and 04 03 02 01
// becomes 01 02 03 04, while 00 12 at the front and EE FF at the end go out unchanged.
const quint8 kRecord[12] = {0x00, 0x12, 0x78, 0x56, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0xEE, 0xFF};
const quint8 kPage[3] = {9, 8, 7};

// Several number formats meet in these frames. Event numbers and event in and out points go out as
// four decimal digits in two bytes, so 150 is 01 50, while goto_frame sends its number as
// big-endian binary. Clip names fill eight bytes: AB gets six zeros and CLIPNAME9 loses its 9.
// korvel_save_playlist is different, as EVENING goes out with its seven letters and no filler. The
// time 12:34:56 is reversed to 56 34 12.
const FrameCase kFrames[] = {
    {"set_remote_on", [](DeviceLink *l) { devctl_set_remote(l, true); }, "00 0C"},
    {"set_remote_off", [](DeviceLink *l) { devctl_set_remote(l, false); }, "00 1D"},
    {"device_type_request", [](DeviceLink *l) { bool f; devctl_device_type_request(l, &f); }, "00 11"},
    {"system_command", [](DeviceLink *l) { devctl_system_command(l, 0x33); }, "00 33"},
    {"stop", [](DeviceLink *l) { devctl_stop(l); }, "20 00"},
    {"play", [](DeviceLink *l) { devctl_play(l); }, "20 01"},
    {"record", [](DeviceLink *l) { devctl_record(l); }, "20 02"},
    {"eject", [](DeviceLink *l) { devctl_eject(l); }, "20 0F"},
    {"fast_forward", [](DeviceLink *l) { devctl_fast_forward(l); }, "20 10"},
    {"frame_step_forward", [](DeviceLink *l) { devctl_frame_step_forward(l); }, "20 14"},
    {"rewind", [](DeviceLink *l) { devctl_rewind(l); }, "20 20"},
    {"frame_step_reverse", [](DeviceLink *l) { devctl_frame_step_reverse(l); }, "20 24"},
    {"cmd_237", [](DeviceLink *l) { devctl_cmd_237(l); }, "20 37"},
    {"full_ee_on", [](DeviceLink *l) { devctl_full_ee_on(l); }, "20 61"},
    {"select_ee_on", [](DeviceLink *l) { devctl_select_ee_on(l); }, "20 63"},
    {"edit_on", [](DeviceLink *l) { devctl_edit_on(l); }, "20 65"},
    {"cmd_290_only", [](DeviceLink *l) { devctl_cmd_290_291(l, 0x90); }, "20 90"},
    // Slider 300 is the speed byte 40, 299 is 3F; negative runs in reverse.
    {"shuttle_forward", [](DeviceLink *l) { devctl_shuttle(l, 300); }, "21 13 40"},
    {"shuttle_reverse", [](DeviceLink *l) { devctl_shuttle(l, -299); }, "21 23 3F"},
    {"shuttle_slow", [](DeviceLink *l) { devctl_shuttle(l, 99); }, "21 13 00"},
    {"shuttle1_forward", [](DeviceLink *l) { devctl_shuttle1(l, 0x40, true); }, "21 13 40"},
    {"shuttle1_reverse", [](DeviceLink *l) { devctl_shuttle1(l, 0x40, false); }, "21 23 40"},
    {"shuttle2_reverse", [](DeviceLink *l) { devctl_shuttle2(l, 0x1234, true); }, "22 23 12 34"},
    {"shuttle2_forward", [](DeviceLink *l) { devctl_shuttle2(l, 0x1234, false); }, "22 13 12 34"},
    {"cue_up_with_data", [](DeviceLink *l) { devctl_cue_up_with_data(l, hex("01 02 03 04")); }, "24 31 01 02 03 04"},
    {"goto_frame", [](DeviceLink *l) { devctl_goto_frame(l, 0x01020304); }, "24 9D 01 02 03 04"},
    {"play_event_a7", [](DeviceLink *l) { devctl_play_event_a7(l, 12); }, "25 A7 40 00 01 00 12"},
    {"start_playlist_at", [](DeviceLink *l) { devctl_start_playlist_at(l, 1234); }, "25 A7 40 01 00 12 34"},
    {"insert_event", [](DeviceLink *l) { devctl_insert_event(l, 7, 0x11223344, 0x55667788); },
     "2A AC 00 07 11 22 33 44 55 66 77 88"},
    {"event_cmd_ac12", [](DeviceLink *l) { devctl_event_cmd_ac12(l, kRecord); }, "2C AC 00 12 12 34 56 78 01 02 03 04 EE FF"},
    {"event_cmd_ac2", [](DeviceLink *l) { devctl_event_cmd_ac2(l, 25); }, "22 AC 00 25"},
    {"reboot_now", [](DeviceLink *l) { devctl_reboot_now(l); }, "34 09 41 53 41 50"},
    {"halt", [](DeviceLink *l) { devctl_halt(l); }, "34 09 48 41 4C 54"},
    {"group3_310", [](DeviceLink *l) { devctl_group3_310(l, 0x5A); }, "31 10 5A"},
    {"group3_311", [](DeviceLink *l) { devctl_group3_311(l, kEight); }, "38 11 01 02 03 04 05 06 07 08"},
    {"group3_321", [](DeviceLink *l) { devctl_group3_321(l, 0x01); }, "31 21 01"},
    {"group3_322", [](DeviceLink *l) { devctl_group3_322(l, 1, 2); }, "32 22 01 02"},
    {"group3_322_reset", [](DeviceLink *l) { devctl_group3_322_reset(l); }, "32 22 FF FF"},
    {"group3_323", [](DeviceLink *l) { devctl_group3_323(l, 3, 4); }, "32 23 03 04"},
    {"group3_324", [](DeviceLink *l) { devctl_group3_324(l, 5, 6); }, "32 24 05 06"},
    {"group3_325", [](DeviceLink *l) { devctl_group3_325(l, 7, 8, 2); }, "33 25 07 08 2F"},
    {"group3_328", [](DeviceLink *l) { devctl_group3_328(l); }, "30 28"},
    {"group3_command", [](DeviceLink *l) { devctl_group3_command(l, 0x07); }, "30 07"},
    {"in_entry", [](DeviceLink *l) { devctl_in_entry(l); }, "40 10"},
    {"out_entry", [](DeviceLink *l) { devctl_out_entry(l); }, "40 11"},
    {"in_data_preset", [](DeviceLink *l) { devctl_in_data_preset(l, hex("29 59 59 23")); }, "44 14 29 59 59 23"},
    {"load_clip", [](DeviceLink *l) { devctl_load_clip(l, 8, "CLIP0001"); }, "48 14 43 4C 49 50 30 30 30 31"},
    {"load_clip_short_name", [](DeviceLink *l) { devctl_load_clip(l, 8, "AB"); }, "48 14 41 42 00 00 00 00 00 00"},
    {"out_data_preset", [](DeviceLink *l) { devctl_out_data_preset(l, hex("00 00 00 10")); }, "44 15 00 00 00 10"},
    {"edit_preset", [](DeviceLink *l) { devctl_edit_preset(l, 0x33); }, "41 30 33"},
    {"timer_mode_select", [](DeviceLink *l) { devctl_timer_mode_select(l, 1); }, "41 36 01"},
    {"cmd_478", [](DeviceLink *l) { devctl_cmd_478(l, hex("AA BB")); }, "42 78 AA BB"},
    {"set_event_in", [](DeviceLink *l) { devctl_set_event_in(l, 3, 150); }, "44 96 00 03 01 50"},
    {"set_event_out", [](DeviceLink *l) { devctl_set_event_out(l, 3, 9999); }, "44 97 00 03 99 99"},
    {"set_event_clip", [](DeviceLink *l) { devctl_set_event_clip(l, 10, "CLIPNAME9"); },
     "4A 98 00 10 43 4C 49 50 4E 41 4D 45"},
    {"remove_event", [](DeviceLink *l) { devctl_remove_event(l, 999); }, "42 9B 09 99"},
    {"delete_event_9b", [](DeviceLink *l) { devctl_delete_event_9b(l, 1); }, "42 9B 00 01"},
    {"cmd_49e", [](DeviceLink *l) { devctl_cmd_49e(l); }, "40 9E"},
    {"cmd_4a0", [](DeviceLink *l) { devctl_cmd_4a0(l); }, "40 A0"},
    {"set_text_a1", [](DeviceLink *l) { devctl_set_text_a1(l, "HELLO"); }, "45 A1 48 45 4C 4C 4F"},
    {"preset_2u16", [](DeviceLink *l) { devctl_preset_2u16(l, 0x50, 12, 3456); }, "44 50 00 12 34 56"},
    {"reset_tc_offset_mode", [](DeviceLink *l) { devctl_reset_tc_offset_mode(l); }, "41 BB 40"},
    {"korvel_set_ip_mask", [](DeviceLink *l) { devctl_korvel_set_ip_mask(l, "192.168.1.20", "255.255.0.0"); },
     "49 BD 01 C0 A8 01 14 FF FF 00 00"},
    {"korvel_set_clock", [](DeviceLink *l) { devctl_korvel_set_clock(l, 0x5F000000); }, "45 BD 02 5F 00 00 00"},
    {"korvel_set_gateway", [](DeviceLink *l) { devctl_korvel_set_gateway(l, "10.0.0.1"); }, "45 BD 08 0A 00 00 01"},
    // Leading zeros are decimal.
    {"korvel_set_ip_mask_padded",
     [](DeviceLink *l) { devctl_korvel_set_ip_mask(l, "010.000.000.019", "255.255.000.000"); },
     "49 BD 01 0A 00 00 13 FF FF 00 00"},
    {"korvel_set_gateway_padded", [](DeviceLink *l) { devctl_korvel_set_gateway(l, "192.168.001.010"); },
     "45 BD 08 C0 A8 01 0A"},
    {"korvel_set_bd14_on", [](DeviceLink *l) { devctl_korvel_set_bd14(l, true); }, "42 BD 14 01"},
    {"korvel_set_bd14_off", [](DeviceLink *l) { devctl_korvel_set_bd14(l, false); }, "42 BD 14 00"},
    {"korvel_save_defaults", [](DeviceLink *l) { devctl_korvel_save_defaults(l); }, "41 BD 30"},
    // "MYSETTINGS.xml" reaches the unit as MYSETTI and zeros.
    {"korvel_load_settings", [](DeviceLink *l) { devctl_korvel_load_settings(l, "MYSETTINGS.xml"); },
     "49 BD 33 4D 59 53 45 54 54 49 00"},
    {"korvel_save_settings_as", [](DeviceLink *l) { devctl_korvel_save_settings_as(l, "A.xml"); },
     "49 BD 34 41 00 00 00 00 00 00 00"},
    {"set_tc_offset", [](DeviceLink *l) { devctl_set_tc_offset(l, 0x00010203); }, "46 BE 14 00 00 01 02 03"},
    {"korvel_set_audio_delay", [](DeviceLink *l) { devctl_korvel_set_audio_delay(l, 0x7F); }, "43 BE 15 00 7F"},
    {"set_clip_tc_offset_clip", [](DeviceLink *l) { devctl_set_clip_tc_offset(l, "CLIP0001", true, 0x10); },
     "4F BE 18 01 43 4C 49 50 30 30 30 31 01 00 00 00 10"},
    {"set_clip_tc_offset_all", [](DeviceLink *l) { devctl_set_clip_tc_offset(l, QByteArray(), false, 0x20); },
     "47 BE 18 00 00 00 00 00 20"},
    {"clear_tc_offset", [](DeviceLink *l) { devctl_clear_tc_offset(l); }, "42 BE 18 00"},
    {"korvel_playlist_cmd_45_none", [](DeviceLink *l) { devctl_korvel_playlist_cmd_45(l, QByteArray()); },
     "49 BE 45 00 00 00 00 00 00 00 00"},
    {"korvel_playlist_cmd_46", [](DeviceLink *l) { devctl_korvel_playlist_cmd_46(l, "PL1"); },
     "49 BE 46 50 4C 31 00 00 00 00 00"},
    {"korvel_set_47", [](DeviceLink *l) { devctl_korvel_set_47(l, kFour); }, "45 BE 47 0A 0B 0C 0D"},
    {"korvel_set_48", [](DeviceLink *l) { devctl_korvel_set_48(l, kFour); }, "45 BE 48 0A 0B 0C 0D"},
    {"korvel_set_name_4b", [](DeviceLink *l) { devctl_korvel_set_name_4b(l, "UNITNAME-LONG"); },
     "49 BE 4B 55 4E 49 54 4E 41 4D 45"},
    {"korvel_playlist_cmd_55", [](DeviceLink *l) { devctl_korvel_playlist_cmd_55(l, "ABCDEFGH"); },
     "49 BE 55 41 42 43 44 45 46 47 48"},
    {"korvel_start_playlist", [](DeviceLink *l) { devctl_korvel_start_playlist(l, "MORNING"); },
     "49 BE 56 4D 4F 52 4E 49 4E 47 00"},
    {"korvel_delete_playlist", [](DeviceLink *l) { devctl_korvel_delete_playlist(l, "X"); },
     "49 BE 57 58 00 00 00 00 00 00 00"},
    {"korvel_playlist_cmd_60", [](DeviceLink *l) { devctl_korvel_playlist_cmd_60(l, "Y"); },
     "49 BE 60 59 00 00 00 00 00 00 00"},
    {"korvel_save_playlist", [](DeviceLink *l) { devctl_korvel_save_playlist(l, "EVENING"); },
     "48 BE 70 45 56 45 4E 49 4E 47"},
    {"korvel_apply_settings", [](DeviceLink *l) { devctl_korvel_apply_settings(l); }, "20 B0"},
    {"z4_write_settings_page", [](DeviceLink *l) { devctl_z4_write_settings_page(l, 2, kPage, 3); }, "44 C0 02 09 08 07"},
    {"z4_apply_page", [](DeviceLink *l) { devctl_z4_apply_page(l, 2); }, "41 C1 02"},
    {"z4_save_default_settings", [](DeviceLink *l) { devctl_z4_save_default_settings(l); }, "40 C2"},
    {"z4_refresh_settings", [](DeviceLink *l) { devctl_z4_refresh_settings(l); }, "40 C3"},
    {"z4_discard_settings", [](DeviceLink *l) { devctl_z4_discard_settings(l); }, "40 C4"},
    {"current_time_sense", [](DeviceLink *l) { devctl_current_time_sense(l); }, "61 0C 03"},
    {"current_time_sense_03", [](DeviceLink *l) { devctl_current_time_sense_03(l); }, "61 0C 03"},
    {"get_time_04", [](DeviceLink *l) { quint8 t[4]; devctl_get_time_04(l, t); }, "61 0C 04"},
    {"status_sense", [](DeviceLink *l) { devctl_status_sense(l); }, "61 20 0A"},
    {"timer_mode_sense", [](DeviceLink *l) { bool f; devctl_timer_mode_sense(l, &f); }, "60 36"},
    {"sense_78", [](DeviceLink *l) { devctl_sense_78(l); }, "60 78"},
    {"sense_95", [](DeviceLink *l) { devctl_sense_95(l, 7); }, "61 95 07"},
    {"get_version_95", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_version_95(l, b); }, "60 95"},
    {"get_event_in", [](DeviceLink *l) { int v; devctl_get_event_in(l, 42, &v); }, "62 96 00 42"},
    {"get_event_out", [](DeviceLink *l) { int v; devctl_get_event_out(l, 42, &v); }, "62 97 00 42"},
    {"get_event_count", [](DeviceLink *l) { int v; devctl_get_event_count(l, &v); }, "60 98"},
    {"get_event_9a", [](DeviceLink *l) { quint32 a, b; devctl_get_event_9a(l, 5, &a, &b); }, "62 9A 00 05"},
    {"get_event", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_event(l, 5, b); }, "62 9B 00 05"},
    {"get_9f", [](DeviceLink *l) { quint32 a, b; devctl_get_9f(l, &a, &b); }, "60 9F"},
    {"get_text_a1", [](DeviceLink *l) { QByteArray t; devctl_get_text_a1(l, &t); }, "60 A1"},
    {"get_position_a2", [](DeviceLink *l) { devctl_get_position_a2(l); }, "60 A2"},
    {"get_ac", [](DeviceLink *l) { quint8 b[4]; devctl_get_ac(l, b); }, "60 AC"},
    {"sense_u16", [](DeviceLink *l) { int v; devctl_sense_u16(l, 0x30, &v); }, "60 30"},
    {"get_version_b0", [](DeviceLink *l) { QString t; devctl_get_version_b0(l, &t); }, "61 B0 00"},
    {"get_firmware_version", [](DeviceLink *l) { QString t; devctl_get_firmware_version(l, &t); }, "61 B0 01"},
    {"get_version_b002", [](DeviceLink *l) { QString t; devctl_get_version_b002(l, &t); }, "61 B0 02"},
    {"get_product_name", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_product_name(l, b); }, "60 B1"},
    {"get_sdi_version", [](DeviceLink *l) { QString t; devctl_get_sdi_version(l, &t); }, "60 B6"},
    {"query_bb00", [](DeviceLink *l) { devctl_query_bb00(l); }, "61 BB 00"},
    {"get_output_info_bb00", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_output_info_bb00(l, b); }, "61 BB 00"},
    {"get_output_info_bb01", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_output_info_bb01(l, b); }, "61 BB 01"},
    {"get_clip_info_bb01", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_clip_info_bb01(l, "CLIP0001", b); },
     "69 BB 01 43 4C 49 50 30 30 30 31"},
    {"get_clip_info_bb02", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_clip_info_bb02(l, "CLIP0001", b); },
     "69 BB 02 43 4C 49 50 30 30 30 31"},
    {"get_tc_offset_mode", [](DeviceLink *l) { bool f; devctl_get_tc_offset_mode(l, &f); }, "61 BB 40"},
    {"get_output_info_bc", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_get_output_info_bc(l, b); }, "61 BC 00"},
    {"query_clip_bc01", [](DeviceLink *l) { devctl_query_clip_bc01(l, "CLIP0001"); }, "69 BC 01 43 4C 49 50 30 30 30 31"},
    {"get_clip_audio_info", [](DeviceLink *l) { ClipAudioInfo i; devctl_get_clip_audio_info(l, "CLIP0001", &i); },
     "69 BC 01 43 4C 49 50 30 30 30 31"},
    {"korvel_get_clock", [](DeviceLink *l) { quint32 s; devctl_korvel_get_clock(l, &s); }, "61 BD 00"},
    {"korvel_get_ip_mask", [](DeviceLink *l) { QString a, m; devctl_korvel_get_ip_mask(l, &a, &m); }, "61 BD 01"},
    {"korvel_get_disk_space", [](DeviceLink *l) { QString t; devctl_korvel_get_disk_space(l, &t); }, "61 BD 06"},
    {"korvel_get_disk_free", [](DeviceLink *l) { QString a, b; devctl_korvel_get_disk_free(l, &a, &b); }, "61 BD 06"},
    {"korvel_get_gateway", [](DeviceLink *l) { QString t; devctl_korvel_get_gateway(l, &t); }, "61 BD 07"},
    {"korvel_get_bd13", [](DeviceLink *l) { quint32 v; devctl_korvel_get_bd13(l, &v); }, "61 BD 13"},
    {"korvel_get_bd14", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_korvel_get_bd14(l, b); }, "61 BD 14"},
    {"korvel_query_bd", [](DeviceLink *l) { devctl_korvel_query_bd(l, 0x09); }, "61 BD 09"},
    {"get_clip_tc_offset", [](DeviceLink *l) { qint32 v; devctl_get_clip_tc_offset(l, "CLIP0001", &v); },
     "69 BE 14 43 4C 49 50 30 30 30 31"},
    {"korvel_get_clip_file", [](DeviceLink *l) { QString t; devctl_korvel_get_clip_file(l, "CLIP0001", &t); },
     "69 BE 17 43 4C 49 50 30 30 30 31"},
    {"get_clip_tc_offset_mode",
     [](DeviceLink *l) { qint32 v; bool f; devctl_get_clip_tc_offset_mode(l, "CLIP0001", &v, &f); },
     "69 BE 18 43 4C 49 50 30 30 30 31"},
    {"korvel_get_settings_40", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_korvel_get_settings_40(l, nullptr, b); },
     "61 BE 40"},
    {"korvel_get_settings_40_sel", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_korvel_get_settings_40(l, kFour, b); },
     "65 BE 40 0A 0B 0C 0D"},
    {"korvel_get_settings_41", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_korvel_get_settings_41(l, kFour, b); },
     "65 BE 41 0A 0B 0C 0D"},
    {"korvel_query_43", [](DeviceLink *l) { devctl_korvel_query_43(l); }, "61 BE 43"},
    {"korvel_get_45", [](DeviceLink *l) { quint32 o[2]; devctl_korvel_get_45(l, o); }, "61 BE 45"},
    {"korvel_get_46", [](DeviceLink *l) { quint32 o[2]; devctl_korvel_get_46(l, o); }, "61 BE 46"},
    {"korvel_query_47", [](DeviceLink *l) { devctl_korvel_query_47(l); }, "61 BE 47"},
    {"korvel_query_48", [](DeviceLink *l) { devctl_korvel_query_48(l); }, "61 BE 48"},
    {"korvel_list_first_playlist",
     [](DeviceLink *l) { QString t; quint8 b[kReplySize]; devctl_korvel_list_first_playlist(l, &t, b); }, "61 BE 50"},
    {"korvel_list_next_playlist",
     [](DeviceLink *l) { QString t; quint8 b[kReplySize]; devctl_korvel_list_next_playlist(l, kFour, &t, b); },
     "65 BE 51 0A 0B 0C 0D"},
    {"korvel_query_52", [](DeviceLink *l) { devctl_korvel_query_52(l); }, "61 BE 52"},
    {"korvel_query_53", [](DeviceLink *l) { devctl_korvel_query_53(l); }, "61 BE 53"},
    {"korvel_list_55", [](DeviceLink *l) { QString t; devctl_korvel_list_55(l, &t); }, "61 BE 55"},
    {"korvel_get_playlist", [](DeviceLink *l) { QString t; devctl_korvel_get_playlist(l, "PL", &t); },
     "69 BE 57 50 4C 00 00 00 00 00 00"},
    {"korvel_query_60", [](DeviceLink *l) { devctl_korvel_query_60(l); }, "61 BE 60"},
    {"z4_read_settings_page", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_z4_read_settings_page(l, 3, b); }, "61 C0 03"},
    {"z4_query_c3", [](DeviceLink *l) { devctl_z4_query_c3(l, 1, 2); }, "62 C3 01 02"},
    {"set_time_d2", [](DeviceLink *l) { devctl_set_time_d2(l, "12:34:56"); }, "43 D2 56 34 12"},
    {"get_clip_video_format", [](DeviceLink *l) { ClipVideoFormat f; devctl_get_clip_video_format(l, "CLIP0001", &f); },
     "68 D5 43 4C 49 50 30 30 30 31"},
    {"get_clip_timecodes", [](DeviceLink *l) { qint64 t[3]; devctl_get_clip_timecodes(l, "CLIP0001", t); },
     "68 D6 43 4C 49 50 30 30 30 31"},
    {"clip_cmd_a02", [](DeviceLink *l) { devctl_clip_cmd_a02(l, hex("01 02")); }, "A2 02 01 02"},
    {"create_clip", [](DeviceLink *l) { devctl_create_clip(l, "NEWCLIP1"); }, "A8 02 4E 45 57 43 4C 49 50 31"},
    {"delete_clip", [](DeviceLink *l) { devctl_delete_clip(l, 8, "CLIP0001"); }, "A8 10 43 4C 49 50 30 30 30 31"},
    {"list_first_clip", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_list_first_clip(l, b); }, "A0 14"},
    {"list_next_clip", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_list_next_clip(l, b); }, "A0 15"},
    {"list_next_clip_ff", [](DeviceLink *l) { devctl_list_next_clip_ff(l); }, "A1 15 FF"},
    {"clip_status", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_clip_status(l, 8, "CLIP0001", b); },
     "A8 18 43 4C 49 50 30 30 30 31"},
    {"clip_status_all", [](DeviceLink *l) { quint8 b[kReplySize]; devctl_clip_status(l, 0, QByteArray(), b); }, "61 C1 01"},
    {"clip_cmd_a1c_on", [](DeviceLink *l) { devctl_clip_cmd_a1c(l, true); }, "A0 1C"},
    {"clip_cmd_a1c_off", [](DeviceLink *l) { devctl_clip_cmd_a1c(l, false); }, "A0 1D"},
};

// Runs its tests once for each transport listed at the end of the file. The member fx gives access
// to the simulated unit and to the link with it, and both are new for each test, since gtest
// builds a fresh object of this struct every time.
struct CommandFrames : testing::TestWithParam<Transport> {
    // A fatal failure in SetUp makes gtest skip the test body, so no test sends commands on a link
    // that did not come up. TearDown is still called, so finish is also reached after a start that
    // failed.
    void SetUp() override { ASSERT_TRUE(fx.start(GetParam())); }
    void TearDown() override { fx.finish(); }
    LinkFixture fx;
};

TEST_P(CommandFrames, EveryCommandSendsItsExactFrame)
{
    // The rows share one link and one simulated unit instead of a new pair for each, so whatever a
    // row changes in the unit is still there for the rows after it.
    for (const FrameCase &c : kFrames) {
        SCOPED_TRACE(c.name);
        fx.sim.clearReceived();
        c.call(fx.link);
        const auto got = fx.sim.received();
        // ASSERT, because the next line reads element 0. The count also proves that the command
        // sent no further frame, such as a retry after a reply it did not accept.
        ASSERT_EQ(got.size(), 1u);
        // Both sides are turned into spaced hex so that a mismatch prints as readable bytes. The
        // expected sum is added by a test helper here, while HandComputedChecksums compares with
        // sums written out as literals.
        EXPECT_EQ(got[0].toHex(' '), withSum(hex(c.frame)).toHex(' '));
        EXPECT_FALSE(fx.link->failed);
    }
}

TEST_P(CommandFrames, TwoFrameCommands)
{
    fx.sim.clearReceived();
    // The argument 91 brings the frame for 90 first and then its own, while the table row
    // cmd_290_only passes 90 and gets one frame. The order is part of what is checked.
    devctl_cmd_290_291(fx.link, 0x91);
    auto got = fx.sim.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], withSum(hex("20 90")));
    EXPECT_EQ(got[1], withSum(hex("20 91")));

    fx.sim.clearReceived();
    // A null output is allowed here: both requests still go out, sub-code 00 before 01. The
    // times_d2 reply case shows that the text is taken from the answer to the second.
    devctl_get_times_d2(fx.link, nullptr);
    got = fx.sim.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], withSum(hex("61 D2 00")));
    EXPECT_EQ(got[1], withSum(hex("61 D2 01")));

    // Leaving edit mode follows status byte 4 of the last status sense.
    fx.link->status[4] = 0xC0;
    // The status byte set above has bits 80 and 40. It is written straight into the link's copy,
    // and no status sense appears among the frames, so the function decides from what the link
    // last stored and the caller has to keep that fresh.
    fx.sim.clearReceived();
    devctl_leave_edit_mode(fx.link);
    got = fx.sim.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], withSum(hex("20 64")));
    EXPECT_EQ(got[1], withSum(hex("20 60")));
    // With bit 80 gone and bit 40 still set, the 20 64 frame is left out and 20 60 alone remains.
    // It is therefore bit 80 that calls for the extra frame.
    fx.link->status[4] = 0x40;
    fx.sim.clearReceived();
    devctl_leave_edit_mode(fx.link);
    ASSERT_EQ(fx.sim.received().size(), 1u);
    EXPECT_EQ(fx.sim.received()[0], withSum(hex("20 60")));

    fx.sim.clearReceived();
    devctl_z4_refresh_and_check(fx.link);
    got = fx.sim.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], withSum(hex("40 C3")));
    EXPECT_EQ(got[1], withSum(hex("61 C0 00")));
}

// Checksums worked out by hand for a few frames.
TEST_P(CommandFrames, HandComputedChecksums)
{
    fx.sim.clearReceived();
    devctl_stop(fx.link);
    devctl_status_sense(fx.link);
    // The sum is the low byte of all bytes of the frame added up. Here 24 + 9D + FF is 1C0 in hex,
    // so C0 is sent and the carry is dropped; the status sense above gives 61 + 20 + 0A = 8B with
    // no carry.
    devctl_goto_frame(fx.link, 0x000000FF);
    const auto got = fx.sim.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], hex("20 00 20"));
    EXPECT_EQ(got[1], hex("61 20 0A 8B"));
    EXPECT_EQ(got[2], hex("24 9D 00 00 00 FF C0"));
}

TEST_P(CommandFrames, ExtendedQueriesUseTheLittleEndianLength)
{
    SimClip c;
    c.id = "CLIP0001";
    c.title = "Evening news";
    // Sixteen raw bytes. The text form expected below splits them into four groups of eight digits
    // in braces, which is not the common 8-4-4-4-12 grouping of a UUID, so it cannot be compared
    // with the output of a standard UUID formatter.
    c.uuid = hex("0123456789abcdef0011223344556677");
    c.text = "Sports/Highlights";
    fx.sim.state().clips = {c};
    fx.sim.clearReceived();
    EXPECT_EQ(devctl_get_clip_title(fx.link, "CLIP0001"), QStringLiteral("Evening news"));
    EXPECT_EQ(devctl_get_clip_uuid(fx.link, "CLIP0001"), QStringLiteral("{01234567-89abcdef-00112233-44556677}"));
    QString a, b;
    EXPECT_EQ(devctl_get_clip_text(fx.link, "CLIP0001", &a, &b), 0);
    EXPECT_EQ(a, QStringLiteral("Sports"));
    EXPECT_EQ(b, QStringLiteral("Highlights"));
    const auto got = fx.sim.received();
    ASSERT_EQ(got.size(), 3u);
    // E6, length 9 little-endian, command BE, sub-command 10, the identifier, sum.
    EXPECT_EQ(got[0], hex("E6 09 00 BE 10 43 4C 49 50 30 30 30 31 A6"));
    // The length counts the sub-command and the eight letters, 1 + 8 = 9, but not the command
    // byte, and its low byte comes first: 09 00. The same holds for the three queries, whose
    // frames differ in command and sub-command.
    EXPECT_EQ(got[1], withSum(hex("E6 09 00 BD 20 43 4C 49 50 30 30 30 31")));
    EXPECT_EQ(got[2], withSum(hex("E6 09 00 BE 11 43 4C 49 50 30 30 30 31")));
}

TEST_P(CommandFrames, ClipWithoutUuidOrTitleGivesEmptyTexts)
{
    SimClip c;
    c.id = "CLIP0002";
    fx.sim.state().clips = {c};
    EXPECT_TRUE(devctl_get_clip_uuid(fx.link, "CLIP0002").isEmpty());
    EXPECT_TRUE(devctl_get_clip_title(fx.link, "CLIP0002").isEmpty());
    QString a, b;
    // Unlike the title and the uuid, which come back empty, this query reports the missing text
    // with -1 and still fills both outputs with fixed words, so a caller that ignores the code
    // shows Undefined and NA.
    EXPECT_EQ(devctl_get_clip_text(fx.link, "CLIP0002", &a, &b), -1);
    EXPECT_EQ(a, QStringLiteral("Undefined"));
    EXPECT_EQ(b, QStringLiteral("NA"));
}

TEST_P(CommandFrames, OverlongArgumentsAreRefusedUnsent)
{
    fx.sim.clearReceived();
    // The count of data bytes has to fit in the low nibble of the first byte, so 15 is the limit.
    // Sixteen letters would need a count of 16, whose low nibble is 0 and whose carry would turn
    // the command group 4 into 5.
    EXPECT_FALSE(devctl_set_text_a1(fx.link, QByteArray(16, 'x')));
    EXPECT_EQ(devctl_korvel_save_playlist(fx.link, QStringLiteral("FIFTEEN_CHARS_X")), DEVCTL_NO_PORT);
    const quint8 page[15] = {};
    EXPECT_EQ(devctl_z4_write_settings_page(fx.link, 1, page, 15), DEVCTL_NO_PORT);
    // The low-level call has the same guard, so a command that passes its own count on cannot get
    // past it. The array has 15 bytes and 16 are asked for, so the refusal has to come before the
    // data is read.
    EXPECT_EQ(devctl_transact(fx.link, 2, 0x9C, 16, page, true), DEVCTL_NO_PORT);
    // Here the form is refused and not the length: the time in the frame table that is accepted,
    // 12:34:56, has two digits in each field.
    EXPECT_EQ(devctl_set_time_d2(fx.link, QStringLiteral("1:2:3")), DEVCTL_NO_PORT);
    // Four of the five calls above return the code for a missing port, which alone does not prove
    // that nothing was sent. This does, for the five calls together.
    EXPECT_TRUE(fx.sim.received().empty());
    // Fourteen characters still fit.
    EXPECT_EQ(devctl_korvel_save_playlist(fx.link, QStringLiteral("FOURTEEN_CHARS")), DEVCTL_OK);
    ASSERT_EQ(fx.sim.received().size(), 1u);
    // The count is now at its maximum: 1 for the sub-code and 14 letters give F, on top of the
    // command group 40. The cast keeps the comparison unsigned, as QByteArray holds plain char.
    EXPECT_EQ(static_cast<quint8>(fx.sim.received()[0][0]), 0x4F);
}

TEST_P(CommandFrames, NetworkSettingsThatAreNotAddressesAreRefusedUnsent)
{
    fx.sim.clearReceived();
    for (const char *bad : kNotAddresses) {
        SCOPED_TRACE(bad);
        const QString text = QString::fromLatin1(bad);
        // The other argument is a valid one, here and in the next call, so that the refusal is due
        // to the text under test, once as the address and once as the mask.
        EXPECT_EQ(devctl_korvel_set_ip_mask(fx.link, text, QStringLiteral("255.255.0.0")), DEVCTL_NO_PORT);
        EXPECT_EQ(devctl_korvel_set_ip_mask(fx.link, QStringLiteral("10.0.0.1"), text), DEVCTL_NO_PORT);
        EXPECT_EQ(devctl_korvel_set_gateway(fx.link, text), DEVCTL_NO_PORT);
    }
    EXPECT_TRUE(fx.sim.received().empty());
    EXPECT_FALSE(fx.link->failed);
}

// ---------------------------------------------------------------- replies

struct ReplyCase {
    const char *name;
    // A prefix may be shorter than the request it answers. 61 B0 matches both B0 00 and B0 01,
    // which version_b0_nak uses to refuse two queries with one entry, and 68 D5 matches whatever
    // clip name follows.
    const char *request; // frame prefix the reply answers (hex)
    const char *reply;   // whole reply frame without its sum (hex)
    std::function<void(DeviceLink *)> check;
};

// The first byte of a reply again carries the data count in its low nibble: 73 B0 00 02 07 has the
// sub-code 00 and the two numbers that become 2.7. The reply 11 12 00 is a NAK, a refusal by the
// unit. A text ends at the first zero byte, so in clip_file the two bytes 58 after the 00 must not
// reach the result.
const ReplyCase kReplies[] = {
    {"version_b0", "61 B0 00", "73 B0 00 02 07",
     [](DeviceLink *l) { QString t; EXPECT_EQ(devctl_get_version_b0(l, &t), 0); EXPECT_EQ(t, QStringLiteral("2.7")); }},
    {"firmware_version", "61 B0 01", "75 B0 01 01 04 1B 43",
     [](DeviceLink *l) { QString t; devctl_get_firmware_version(l, &t); EXPECT_EQ(t, QStringLiteral("1.4.27-67")); }},
    {"version_b002", "61 B0 02", "72 B0 02 0C",
     [](DeviceLink *l) { QString t; devctl_get_version_b002(l, &t); EXPECT_EQ(t, QStringLiteral("12")); }},
    {"version_b0_nak", "61 B0", "11 12 00",
     [](DeviceLink *l) {
         // A NAK gives return code 0 like a good reply, so the caller sees the refusal from the
         // word Unknown and not from the code.
         QString t;
         EXPECT_EQ(devctl_get_version_b0(l, &t), 0);
         EXPECT_EQ(t, QStringLiteral("Unknown"));
         devctl_get_firmware_version(l, &t);
         EXPECT_EQ(t, QStringLiteral("Unknown"));
     }},
    {"sdi_version", "60 B6", "77 B6 4B 52 56 20 33 2E 31",
     [](DeviceLink *l) { QString t; devctl_get_sdi_version(l, &t); EXPECT_EQ(t, QStringLiteral("KRV 3.1")); }},
    {"ip_mask", "61 BD 01", "79 BD 01 C0 A8 00 0A FF FF FF 00",
     [](DeviceLink *l) {
         QString a, m;
         devctl_korvel_get_ip_mask(l, &a, &m);
         EXPECT_EQ(a, QStringLiteral("192.168.0.10"));
         EXPECT_EQ(m, QStringLiteral("255.255.255.0"));
     }},
    {"ip_mask_nak", "61 BD 01", "11 12 00",
     [](DeviceLink *l) {
         QString a, m;
         devctl_korvel_get_ip_mask(l, &a, &m);
         EXPECT_EQ(a, QStringLiteral("0.0.0.0"));
         EXPECT_EQ(m, QStringLiteral("0.0.0.0"));
     }},
    {"gateway", "61 BD 07", "75 BD 07 0A 01 02 FE",
     [](DeviceLink *l) { QString t; devctl_korvel_get_gateway(l, &t); EXPECT_EQ(t, QStringLiteral("10.1.2.254")); }},
    {"clock", "61 BD 00", "75 BD 00 5F 5E 10 00",
     [](DeviceLink *l) { quint32 s; devctl_korvel_get_clock(l, &s); EXPECT_EQ(s, 0x5F5E1000u); }},
    // 0x0000000140000000 bytes = 5120 MiB.
    {"disk_space", "61 BD 06", "79 BD 06 00 00 00 01 40 00 00 00",
     [](DeviceLink *l) {
         QString t;
         devctl_korvel_get_disk_space(l, &t);
         // The trailing space belongs to the expected text. The eight bytes are read as one
         // big-endian number, 140000000 in hex or 5368709120, and divided by 1048576.
         EXPECT_EQ(t, QStringLiteral("5120 "));
         // The same reply is taken here as two big-endian 32-bit numbers: the first four bytes
         // give 1 and the last four, 40 00 00 00, give 1073741824. No division is applied, unlike
         // the read above.
         QString f, total;
         devctl_korvel_get_disk_free(l, &f, &total);
         EXPECT_EQ(f, QStringLiteral("1"));
         EXPECT_EQ(total, QStringLiteral("1073741824"));
     }},
    {"disk_space_other_sub", "61 BD 06", "79 BD 05 00 00 00 01 40 00 00 00",
     [](DeviceLink *l) { QString t; devctl_korvel_get_disk_space(l, &t); EXPECT_TRUE(t.isEmpty()); }},
    {"bd13", "61 BD 13", "75 BD 13 DE AD BE EF",
     [](DeviceLink *l) { quint32 v; devctl_korvel_get_bd13(l, &v); EXPECT_EQ(v, 0xDEADBEEFu); }},
    {"audio_info_pcm", "69 BC 01", "79 BC 01 08 FE 01 00 00 BB 80 02",
     [](DeviceLink *l) {
         // After sub-code 01 the bytes are tracks 08, param FE, format 01, four bytes of sample
         // rate and one extra byte. The rate is big-endian, so 00 00 BB 80 is 48000, and FE
         // becomes -2.
         ClipAudioInfo i;
         devctl_get_clip_audio_info(l, "C", &i);
         EXPECT_EQ(i.tracks, 8);
         EXPECT_EQ(i.param, -2);
         EXPECT_EQ(i.format, QStringLiteral("PCM"));
         EXPECT_EQ(i.sampleRate, 48000u);
         EXPECT_EQ(i.extra, 2);
     }},
    {"audio_info_ac3_11", "69 BC 01", "79 BC 01 02 80 0B 00 00 AC 44 00",
     [](DeviceLink *l) {
         ClipAudioInfo i;
         devctl_get_clip_audio_info(l, "C", &i);
         // The byte 80 stays at 128, although FE in the case before becomes -2. A plain cast to a
         // signed byte would give -128 here and fail.
         EXPECT_EQ(i.param, 128);
         EXPECT_EQ(i.format, QStringLiteral("AC3"));
         EXPECT_EQ(i.sampleRate, 44100u);
     }},
    {"audio_info_dolby_e", "69 BC 01", "79 BC 01 02 00 0D 00 00 BB 80 00",
     [](DeviceLink *l) { ClipAudioInfo i; devctl_get_clip_audio_info(l, "C", &i); EXPECT_EQ(i.format, QStringLiteral("Dolby E")); }},
    {"audio_info_other_format", "69 BC 01", "79 BC 01 02 00 05 00 00 BB 80 00",
     [](DeviceLink *l) { ClipAudioInfo i; devctl_get_clip_audio_info(l, "C", &i); EXPECT_TRUE(i.format.isEmpty()); }},
    {"video_format_j2k", "68 D5", "7B D5 05 21 01 03 02 04 00 01 00 01 01",
     [](DeviceLink *l) {
         ClipVideoFormat f;
         EXPECT_EQ(devctl_get_clip_video_format(l, "C", &f), 0);
         EXPECT_EQ(f.rateCode, 5);
         EXPECT_EQ(f.standard, 0x21);
         EXPECT_TRUE(f.stereo3D);
         EXPECT_EQ(f.chroma, QStringLiteral("4.4.4"));
         EXPECT_EQ(f.bitDepth, 12);
         EXPECT_EQ(f.audioTracks, 4);
         EXPECT_TRUE(f.dropFrame);
         EXPECT_TRUE(f.formatFlag);
         EXPECT_EQ(f.audioSampleWidth, 32);
     }},
    {"video_format_uncompressed", "68 D5", "7B D5 01 05 01 04 02 00 00 00 00 00 00",
     [](DeviceLink *l) {
         // Byte 4 is 02 as in the case before, where it meant 12 bits, so this row would catch a
         // decoder that ignores the rate code. The zero bytes at the end give a sample width of
         // 16, not 0.
         ClipVideoFormat f;
         devctl_get_clip_video_format(l, "C", &f);
         EXPECT_EQ(f.bitDepth, 10); // from the rate code, byte 4 ignored
         EXPECT_FALSE(f.stereo3D);  // byte 2 counts above code 2 only
         EXPECT_EQ(f.chroma, QStringLiteral("4.2.2.4"));
         EXPECT_EQ(f.audioSampleWidth, 16);
     }},
    {"video_format_nak", "68 D5", "11 12 00",
     [](DeviceLink *l) {
         // On a refusal the return code is 0 and the fields get defaults, not the decoding of
         // zeros: the sample width is 0, where zero bytes in a real reply give 16. The chroma text
         // is still filled.
         ClipVideoFormat f;
         EXPECT_EQ(devctl_get_clip_video_format(l, "C", &f), 0);
         EXPECT_EQ(f.chroma, QStringLiteral("4.2.2"));
         EXPECT_EQ(f.rateCode, 0);
         EXPECT_EQ(f.standard, 0);
         EXPECT_EQ(f.bitDepth, 0);
         EXPECT_EQ(f.audioTracks, 0);
         EXPECT_EQ(f.audioSampleWidth, 0);
     }},
    {"clip_timecodes", "68 D6", "7C D6 00 00 00 64 FF FF FF FF 00 00 00 C8",
     [](DeviceLink *l) {
         // The outputs are 64 bits wide but each value arrives as 32 signed bits, so FF FF FF FF
         // has to become -1 and not 4294967295.
         qint64 t[3];
         devctl_get_clip_timecodes(l, "C", t);
         EXPECT_EQ(t[0], 100);
         EXPECT_EQ(t[1], -1);
         EXPECT_EQ(t[2], 200);
     }},
    {"clip_tc_offset_mode", "69 BE 18", "76 BE 18 01 FF FF FF F6",
     [](DeviceLink *l) {
         qint32 v;
         bool f;
         devctl_get_clip_tc_offset_mode(l, "C", &v, &f);
         EXPECT_TRUE(f);
         EXPECT_EQ(v, -10);
     }},
    {"clip_tc_offset", "69 BE 14", "75 BE 14 00 00 01 00",
     [](DeviceLink *l) { qint32 v; devctl_get_clip_tc_offset(l, "C", &v); EXPECT_EQ(v, 256); }},
    {"clip_file", "69 BE 17", "79 BE 17 41 2E 4D 58 46 00 58 58",
     [](DeviceLink *l) { QString t; devctl_korvel_get_clip_file(l, "C", &t); EXPECT_EQ(t, QStringLiteral("A.MXF")); }},
    {"first_playlist_end", "61 BE 50", "71 BE 50",
     [](DeviceLink *l) {
         // A reply with the sub-code and nothing after it marks the end of the list. The text
         // starts as x to show that it is emptied, and the raw reply is still copied out, first
         // byte included.
         QString t = QStringLiteral("x");
         quint8 b[kReplySize];
         devctl_korvel_list_first_playlist(l, &t, b);
         EXPECT_TRUE(t.isEmpty());
         EXPECT_EQ(b[0], 0x71);
     }},
    {"first_playlist_name", "61 BE 50", "7D BE 50 00 00 00 01 4D 4F 52 4E 49 4E 47 31",
     [](DeviceLink *l) {
         // Four bytes stand between the sub-code and the name and must not become part of it: 50,
         // then 00 00 00 01, then the eight letters make the count of 13, the D in 7D.
         QString t;
         quint8 b[kReplySize];
         devctl_korvel_list_first_playlist(l, &t, b);
         EXPECT_EQ(t, QStringLiteral("MORNING1"));
     }},
    {"list_55", "61 BE 55", "79 BE 55 53 48 4F 57 00 00 00 00",
     [](DeviceLink *l) { QString t; devctl_korvel_list_55(l, &t); EXPECT_EQ(t, QStringLiteral("SHOW")); }},
    {"get_playlist", "69 BE 57", "76 BE 57 31 32 33 34 35",
     [](DeviceLink *l) { QString t; devctl_korvel_get_playlist(l, "P", &t); EXPECT_EQ(t, QStringLiteral("12345")); }},
    {"times_d2", "61 D2 01", "74 D2 01 59 30 23",
     [](DeviceLink *l) { QString t; devctl_get_times_d2(l, &t); EXPECT_EQ(t, QStringLiteral("23:30:59")); }},
    {"position_a2", "60 A2", "74 A2 00 01 00 00",
     [](DeviceLink *l) { EXPECT_EQ(devctl_get_position_a2(l), 65536); }},
    {"event_in_bcd", "62 96", "72 96 12 34",
     [](DeviceLink *l) { int v; devctl_get_event_in(l, 1, &v); EXPECT_EQ(v, 1234); }},
    {"event_count", "60 98", "72 98 00 42",
     [](DeviceLink *l) { int v; devctl_get_event_count(l, &v); EXPECT_EQ(v, 42); }},
    {"event_9a", "62 9A", "78 9A 00 00 00 64 00 00 01 2B",
     [](DeviceLink *l) {
         quint32 a, b;
         EXPECT_TRUE(devctl_get_event_9a(l, 1, &a, &b));
         EXPECT_EQ(a, 100u);
         EXPECT_EQ(b, 299u);
     }},
    {"event_9a_nak", "62 9A", "11 12 00",
     [](DeviceLink *l) { quint32 a, b; EXPECT_FALSE(devctl_get_event_9a(l, 1, &a, &b)); }},
    {"get_9f_short", "60 9F", "74 9F 00 00 00 01",
     [](DeviceLink *l) { quint32 a, b; EXPECT_FALSE(devctl_get_9f(l, &a, &b)); }},
    {"text_a1", "60 A1", "73 A1 41 42 43",
     [](DeviceLink *l) { QByteArray t; EXPECT_TRUE(devctl_get_text_a1(l, &t)); EXPECT_EQ(t, QByteArray("ABC")); }},
    {"sense_u16", "60 30", "72 30 09 87",
     [](DeviceLink *l) { int v; devctl_sense_u16(l, 0x30, &v); EXPECT_EQ(v, 987); }},
    {"device_type", "00 11", "12 11 20 54",
     [](DeviceLink *l) { bool f; devctl_device_type_request(l, &f); EXPECT_TRUE(f); }},
    {"timer_mode", "60 36", "71 36 00",
     [](DeviceLink *l) {
         // The reply has effects in two places: with a mode byte of 00 the caller's flag is true,
         // and the byte itself is stored in the link.
         bool f;
         devctl_timer_mode_sense(l, &f);
         EXPECT_TRUE(f);
         EXPECT_EQ(l->timerMode, 0);
     }},
    {"tc_offset_mode", "61 BB 40", "72 BB 40 01",
     [](DeviceLink *l) { bool f; devctl_get_tc_offset_mode(l, &f); EXPECT_TRUE(f); }},
    {"korvel_46", "61 BE 46", "79 BE 46 01 02 03 04 05 06 07 08",
     [](DeviceLink *l) {
         quint32 o[2];
         devctl_korvel_get_46(l, o);
         // Compared as bytes because the two words are filled in the order of the wire, with no
         // conversion. On a little-endian machine o[0] would therefore not read as 01020304.
         const quint8 want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         EXPECT_EQ(std::memcmp(o, want, 8), 0);
     }},
    {"status_decoded", "61 20", "7A 20 01 02 21 04 05 06 07 08 09 0A",
     [](DeviceLink *l) {
         EXPECT_EQ(devctl_status_sense(l), 0);
         // Ten data bytes are copied into the link, and the state text is then worked out from
         // that copy. Byte 2 is 21 hex, with bits 01 and 20 set. Bit 20 alone gives the shuttle
         // text further down, yet the expected word is RECORD, so recording takes precedence over
         // the shuttle bit.
         const quint8 want[10] = {1, 2, 0x21, 4, 5, 6, 7, 8, 9, 10};
         EXPECT_EQ(std::memcmp(l->status, want, 10), 0);
         EXPECT_EQ(devctl_transport_state_text(l), QStringLiteral("RECORD"));
     }},
    {"transport_stop", "61 20", "7A 20 00 20 00 00 00 00 00 00 00 00",
     [](DeviceLink *l) {
         devctl_status_sense(l);
         EXPECT_EQ(devctl_transport_state_text(l), QStringLiteral("STOP"));
     }},
    {"transport_shuttle", "61 20", "7A 20 00 00 20 00 00 00 00 00 00 00",
     [](DeviceLink *l) {
         devctl_status_sense(l);
         // The shuttle speed text comes from the unit's 95 07 reply.
         EXPECT_EQ(devctl_transport_state_text(l), QStringLiteral("x2 SHUTTLE"));
     }},
    {"current_time", "61 0C", "74 0C 10 20 30 01",
     [](DeviceLink *l) {
         devctl_current_time_sense(l);
         const quint8 want[4] = {0x10, 0x20, 0x30, 0x01};
         EXPECT_EQ(std::memcmp(l->currentTime, want, 4), 0);
     }},
    {"refresh_and_check", "61 C0 00", "7F C0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 54",
     [](DeviceLink *l) { EXPECT_TRUE(devctl_z4_refresh_and_check(l)); }},
    {"ready_after_reboot", "61 20", "7A 20 00 00 00 00 00 00 00 00 00 00",
     [](DeviceLink *l) { EXPECT_TRUE(devctl_ready_after_reboot(l)); }},
    {"not_ready_after_reboot", "61 20", "7A 20 08 00 00 00 00 00 00 00 00 00",
     [](DeviceLink *l) { EXPECT_FALSE(devctl_ready_after_reboot(l)); }},
};

// ---------------------------------------------------------------- reads

// What one read made of a reply: whether it reported success, whether its
// outputs kept their defaults, and its code where it returns one.
struct ReadOutcome {
    // For reads that return a code this means code 0, so a NAK can also count as ok here, which is
    // why the outputs are judged apart from it.
    bool ok;
    bool kept;
    int code = kNoCode;
    // Marks reads that return a bool or a value, so the loop skips the checks on the code for
    // them. It has to differ from the codes the commands return.
    static constexpr int kNoCode = 1000;
};

ReadOutcome coded(qint16 code, bool kept)
{
    return {code == DEVCTL_OK, kept, code};
}

struct ReadCase {
    const char *name;
    const char *request; // frame prefix the reply answers (hex)
    // Must hold values that differ from the defaults, or kept would be true for a good reply as
    // well and the first check of the test would fail.
    const char *reply;   // the unit's reply without its sum (hex)
    // Reads a fixed number of data bytes: a reply one byte short is wrong.
    bool fixedLength;
    // The reply's command names what it carries (time data).
    bool anyCommand;
    // Where an output must be reset on failure, it is given another value first and then compared
    // with the default. A command that returned early without touching its outputs would be
    // noticed that way.
    std::function<ReadOutcome(DeviceLink *)> read;
};

// The same replies serve as good answers for their own row and as wrong ones for others: the test
// below offers a read with a sub-code the replies of other reads with the same command byte, so
// adding a row here can also add checks to its neighbours.
const ReadCase kReads[] = {
    {"device_type", "00 11", "12 11 20 54", true, false,
     [](DeviceLink *l) { bool f = true; return coded(devctl_device_type_request(l, &f), !f); }},
    {"current_time", "61 0C", "74 0C 10 20 30 01", true, true,
     [](DeviceLink *l) {
         // The link's stored time must survive a failed read, unlike outputs passed in by the
         // caller, which are reset. The filler EE occurs nowhere in the good reply 10 20 30 01, so
         // finding it at both ends means that the bytes were not replaced.
         std::memset(l->currentTime, 0xEE, 4);
         const qint16 code = devctl_current_time_sense(l);
         return coded(code, l->currentTime[0] == 0xEE && l->currentTime[3] == 0xEE);
     }},
    {"current_time_03", "61 0C", "74 04 10 20 30 01", true, true,
     [](DeviceLink *l) {
         std::memset(l->currentTime, 0xEE, 4);
         const qint16 code = devctl_current_time_sense_03(l);
         return ReadOutcome{code == DEVCTL_OK, l->currentTime[0] == 0xEE};
     }},
    {"time_04", "61 0C 04", "74 04 10 20 30 01", true, true,
     [](DeviceLink *l) {
         quint8 t[4] = {9, 9, 9, 9};
         const qint16 code = devctl_get_time_04(l, t);
         return coded(code, t[0] == 0 && t[3] == 0);
     }},
    {"status", "61 20", "7A 20 01 02 03 04 05 06 07 08 09 0A", true, false,
     [](DeviceLink *l) {
         std::memset(l->status, 0xEE, 10);
         const qint16 code = devctl_status_sense(l);
         return coded(code, l->status[0] == 0xEE && l->status[9] == 0xEE);
     }},
    {"timer_mode", "60 36", "71 36 00", true, false,
     [](DeviceLink *l) { bool f = true; return coded(devctl_timer_mode_sense(l, &f), !f); }},
    {"sense_78", "60 78", "74 78 01 02 03 04", true, false,
     [](DeviceLink *l) {
         std::memset(l->sense78, 0xEE, 4);
         const qint16 code = devctl_sense_78(l);
         return coded(code, l->sense78[0] == 0xEE && l->sense78[3] == 0xEE);
     }},
    {"event_in", "62 96", "72 96 12 34", true, false,
     [](DeviceLink *l) { int v = 7; return coded(devctl_get_event_in(l, 1, &v), v == 0); }},
    {"event_out", "62 97", "72 97 00 07", true, false,
     [](DeviceLink *l) { int v = 7; return coded(devctl_get_event_out(l, 1, &v), v == 0); }},
    {"event_count", "60 98", "72 98 00 42", true, false,
     [](DeviceLink *l) { int v = 7; return coded(devctl_get_event_count(l, &v), v == 0); }},
    {"event_9a", "62 9A", "78 9A 00 00 00 64 00 00 01 2B", false, false,
     [](DeviceLink *l) {
         quint32 a = 7, b = 7;
         const bool ok = devctl_get_event_9a(l, 1, &a, &b);
         return ReadOutcome{ok, a == 0 && b == 0};
     }},
    {"get_9f", "60 9F", "78 9F 00 00 00 01 00 00 00 02", true, false,
     [](DeviceLink *l) {
         quint32 a = 7, b = 7;
         const bool ok = devctl_get_9f(l, &a, &b);
         return ReadOutcome{ok, a == 0 && b == 0};
     }},
    {"text_a1", "60 A1", "73 A1 41 42 43", false, false,
     [](DeviceLink *l) {
         QByteArray t = "x";
         const bool ok = devctl_get_text_a1(l, &t);
         return ReadOutcome{ok, t.isEmpty()};
     }},
    {"position_a2", "60 A2", "74 A2 00 01 00 00", true, false,
     [](DeviceLink *l) {
         // The position is the return value itself, so -1 has to serve as the failure mark and
         // there is no separate code. ok and kept are thus two views of the same number.
         const qint32 p = devctl_get_position_a2(l);
         return ReadOutcome{p != -1, p == -1};
     }},
    {"get_ac", "60 AC", "74 AC 01 02 03 04", true, false,
     [](DeviceLink *l) {
         quint8 b[4] = {9, 9, 9, 9};
         const qint16 code = devctl_get_ac(l, b);
         return coded(code, b[0] == 0 && b[3] == 0);
     }},
    {"sense_u16", "60 30", "72 30 09 87", true, false,
     [](DeviceLink *l) { int v = 7; return coded(devctl_sense_u16(l, 0x30, &v), v == 0); }},
    {"version_b0", "61 B0 00", "73 B0 00 02 07", true, false,
     [](DeviceLink *l) { QString t; return coded(devctl_get_version_b0(l, &t), t == QStringLiteral("Unknown")); }},
    {"firmware_version", "61 B0 01", "75 B0 01 01 04 1B 43", true, false,
     [](DeviceLink *l) { QString t; return coded(devctl_get_firmware_version(l, &t), t == QStringLiteral("Unknown")); }},
    {"version_b002", "61 B0 02", "72 B0 02 0C", true, false,
     [](DeviceLink *l) { QString t; return coded(devctl_get_version_b002(l, &t), t == QStringLiteral("Unknown")); }},
    {"sdi_version", "60 B6", "77 B6 4B 52 56 20 33 2E 31", false, false,
     [](DeviceLink *l) { QString t = QStringLiteral("x"); return coded(devctl_get_sdi_version(l, &t), t.isEmpty()); }},
    {"tc_offset_mode", "61 BB 40", "72 BB 40 01", true, false,
     [](DeviceLink *l) { bool f = true; return coded(devctl_get_tc_offset_mode(l, &f), !f); }},
    {"audio_info", "69 BC 01", "79 BC 01 08 FE 01 00 00 BB 80 02", true, false,
     [](DeviceLink *l) {
         ClipAudioInfo i;
         i.tracks = 3;
         const qint16 code = devctl_get_clip_audio_info(l, "C", &i);
         return coded(code, i.tracks == 0 && i.format.isEmpty() && i.sampleRate == 0);
     }},
    {"clock", "61 BD 00", "75 BD 00 5F 5E 10 00", true, false,
     [](DeviceLink *l) { quint32 s = 7; return coded(devctl_korvel_get_clock(l, &s), s == 0); }},
    {"ip_mask", "61 BD 01", "79 BD 01 0A 00 00 05 FF FF FF 00", true, false,
     [](DeviceLink *l) {
         QString a, m;
         const qint16 code = devctl_korvel_get_ip_mask(l, &a, &m);
         return coded(code, a == QStringLiteral("0.0.0.0") && m == QStringLiteral("0.0.0.0"));
     }},
    {"disk_space", "61 BD 06", "79 BD 06 00 00 00 01 40 00 00 00", true, false,
     [](DeviceLink *l) { QString t = QStringLiteral("x"); return coded(devctl_korvel_get_disk_space(l, &t), t.isEmpty()); }},
    {"disk_free", "61 BD 06", "79 BD 06 00 00 00 01 40 00 00 00", true, false,
     [](DeviceLink *l) {
         QString f = QStringLiteral("x"), t = QStringLiteral("x");
         const qint16 code = devctl_korvel_get_disk_free(l, &f, &t);
         return coded(code, f.isEmpty() && t.isEmpty());
     }},
    {"gateway", "61 BD 07", "75 BD 07 0A 00 00 01", true, false,
     [](DeviceLink *l) { QString t; return coded(devctl_korvel_get_gateway(l, &t), t == QStringLiteral("0.0.0.0")); }},
    {"bd13", "61 BD 13", "75 BD 13 DE AD BE EF", true, false,
     [](DeviceLink *l) { quint32 v = 7; return coded(devctl_korvel_get_bd13(l, &v), v == 0); }},
    {"clip_tc_offset", "69 BE 14", "75 BE 14 00 00 01 00", true, false,
     [](DeviceLink *l) { qint32 v = 7; return coded(devctl_get_clip_tc_offset(l, "C", &v), v == 0); }},
    {"clip_file", "69 BE 17", "79 BE 17 41 2E 4D 58 46 00 58 58", false, false,
     [](DeviceLink *l) { QString t = QStringLiteral("x"); return coded(devctl_korvel_get_clip_file(l, "C", &t), t.isEmpty()); }},
    {"clip_tc_offset_mode", "69 BE 18", "76 BE 18 01 FF FF FF F6", true, false,
     [](DeviceLink *l) {
         // The flag starts as true because its default is false. The good reply sets it to true
         // and the number to -10, so neither can pass for the default.
         qint32 v = 7;
         bool f = true;
         const qint16 code = devctl_get_clip_tc_offset_mode(l, "C", &v, &f);
         return coded(code, v == 0 && !f);
     }},
    {"korvel_45", "61 BE 45", "79 BE 45 01 02 03 04 05 06 07 08", true, false,
     [](DeviceLink *l) { quint32 o[2] = {7, 7}; return coded(devctl_korvel_get_45(l, o), o[0] == 0 && o[1] == 0); }},
    {"korvel_46", "61 BE 46", "79 BE 46 4C 4F 47 4F 31 00 00 00", true, false,
     [](DeviceLink *l) { quint32 o[2] = {7, 7}; return coded(devctl_korvel_get_46(l, o), o[0] == 0 && o[1] == 0); }},
    {"first_playlist", "61 BE 50", "7D BE 50 00 00 00 01 4D 4F 52 4E 49 4E 47 31", false, false,
     [](DeviceLink *l) {
         QString t = QStringLiteral("x");
         quint8 b[kReplySize];
         return coded(devctl_korvel_list_first_playlist(l, &t, b), t.isEmpty());
     }},
    {"next_playlist", "65 BE 51", "7D BE 51 00 00 00 02 45 56 45 4E 49 4E 47 31", false, false,
     [](DeviceLink *l) {
         QString t = QStringLiteral("x");
         quint8 b[kReplySize];
         return coded(devctl_korvel_list_next_playlist(l, kFour, &t, b), t.isEmpty());
     }},
    {"list_55", "61 BE 55", "79 BE 55 53 48 4F 57 00 00 00 00", false, false,
     [](DeviceLink *l) { QString t = QStringLiteral("x"); return coded(devctl_korvel_list_55(l, &t), t.isEmpty()); }},
    {"get_playlist", "69 BE 57", "76 BE 57 31 32 33 34 35", false, false,
     [](DeviceLink *l) { QString t = QStringLiteral("x"); return coded(devctl_korvel_get_playlist(l, "P", &t), t.isEmpty()); }},
    // The first of its two reads (D2 00) is answered by the simulator itself.
    {"times_d2", "61 D2 01", "74 D2 01 59 30 23", true, false,
     [](DeviceLink *l) { QString t = QStringLiteral("x"); return coded(devctl_get_times_d2(l, &t), t.isEmpty()); }},
    {"video_format", "68 D5", "7B D5 05 21 01 03 02 04 00 01 00 01 01", true, false,
     [](DeviceLink *l) {
         ClipVideoFormat f;
         f.rateCode = 9;
         const qint16 code = devctl_get_clip_video_format(l, "C", &f);
         return coded(code, f.rateCode == 0 && f.standard == 0 && f.audioTracks == 0);
     }},
    {"clip_timecodes", "68 D6", "7C D6 00 00 00 64 FF FF FF FF 00 00 00 C8", true, false,
     [](DeviceLink *l) {
         qint64 t[3] = {7, 7, 7};
         const qint16 code = devctl_get_clip_timecodes(l, "C", t);
         return coded(code, t[0] == 0 && t[1] == 0 && t[2] == 0);
     }},
    {"refresh_and_check", "61 C0 00", "7F C0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 54", true, false,
     [](DeviceLink *l) { const bool ok = devctl_z4_refresh_and_check(l); return ReadOutcome{ok, !ok}; }},
    // Reads that hand the whole reply to their caller, who takes it apart
    // only when the code says it is the reply asked for.
    {"version_95", "60 95", "79 95 31 2E 34 2E 32 37 2D 36 37", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_get_version_95(l, b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
    {"event", "62 9B", "78 9B 43 4C 49 50 30 30 30 31", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const bool ok = devctl_get_event(l, 1, b); return ReadOutcome{ok, !ok || devctl_reply_is_nak(l)}; }},
    {"product_name", "60 B1", "78 B1 4B 4F 52 56 45 4C 00 00", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_get_product_name(l, b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
    {"output_info_bb00", "61 BB 00", "74 BB 00 4F 55 54", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_get_output_info_bb00(l, b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
    {"clip_info_bb02", "69 BB 02", "79 BB 02 00 00 00 00 00 00 00 F9", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_get_clip_info_bb02(l, "C", b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
    {"output_info_bc", "61 BC 00", "73 BC 00 42 43", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_get_output_info_bc(l, b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
    {"bd14", "61 BD 14", "72 BD 14 01", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_korvel_get_bd14(l, b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
    {"logo_first", "61 BE 40", "7D BE 40 00 00 00 01 4C 4F 47 4F 31 00 00 00", false, false,
     [](DeviceLink *l) {
         // A null selector sends 61 BE 40 with no further data; with four selector bytes the
         // request would begin with 65. The buffer holds a raw reply, so a refusal has to be asked
         // for with devctl_reply_is_nak, because the code is 0 then.
         quint8 b[kReplySize];
         const qint16 c = devctl_korvel_get_settings_40(l, nullptr, b);
         return coded(c, c != 0 || devctl_reply_is_nak(l));
     }},
    {"logo_next", "65 BE 41", "7D BE 41 00 00 00 02 4C 4F 47 4F 32 00 00 00", false, false,
     [](DeviceLink *l) {
         quint8 b[kReplySize];
         const qint16 c = devctl_korvel_get_settings_41(l, kFour, b);
         return coded(c, c != 0 || devctl_reply_is_nak(l));
     }},
    {"z4_page", "61 C0 03", "7F C0 03 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", true, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_z4_read_settings_page(l, 3, b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
    // The loaded clip's reply carries the clip from data byte 0: no sub-code.
    {"clip_status_all", "61 C1 01", "78 C1 43 4C 49 50 30 30 30 31", false, false,
     [](DeviceLink *l) { quint8 b[kReplySize]; const qint16 c = devctl_clip_status(l, 0, QByteArray(), b); return coded(c, c != 0 || devctl_reply_is_nak(l)); }},
};

struct ReadReplies : testing::TestWithParam<Transport> {
    void SetUp() override { ASSERT_TRUE(fx.start(GetParam())); }
    void TearDown() override { fx.finish(); }
    ReadOutcome answered(const ReadCase &c, const QByteArray &reply)
    {
        // Replies are matched by prefix, so one left over from another row could answer instead.
        fx.sim.clearReplies();
        // The sum is worked out after the caller has altered the bytes. A wrong reply is thus a
        // well-formed frame and has to be refused for its content, not for a bad checksum.
        fx.sim.setReply(hex(c.request), withSum(reply));
        return c.read(fx.link);
    }
    LinkFixture fx;
};

// Every read takes its data only from the reply it asked for. An ACK (a
// unit that acknowledges a read it does not serve), the reply of another
// command, or one a byte short is a failed read: the outputs keep their
// defaults and the code says so, where a NAK already did the same.
TEST_P(ReadReplies, OnlyTheirOwnReplyIsRead)
{
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(c.name);
        const QByteArray good = hex(c.reply);
        // The good reply goes first. It proves that the prefix fits the request and that the read
        // can succeed, without which the failures below would say nothing.
        const ReadOutcome read = answered(c, good);
        EXPECT_TRUE(read.ok);
        EXPECT_FALSE(read.kept);

        struct Wrong {
            const char *what;
            QByteArray reply;
        };
        // An ACK has no data, which its first byte 10 says with a low nibble of 0, so it is wrong
        // for reads of fixed and of varying length alike.
        std::vector<Wrong> wrong{{"ack", hex("10 01")}};
        // Time replies are let off: their command byte tells which time they carry, so 74 0C and
        // 74 04 are both accepted as answers to the request 61 0C.
        if (!c.anyCommand) {
            QByteArray other = good;
            // Flipping the lowest bit gives a neighbouring command, for example B1 for B0, while
            // length and data stay right. XOR works on int, hence the cast back to char.
            other[1] = static_cast<char>(other[1] ^ 0x01);
            wrong.push_back({"other command", other});
        }
        // Where the length may vary, a shorter reply can be valid, so such rows leave this check
        // out.
        if (c.fixedLength) {
            QByteArray shortOne = good.left(good.size() - 1);
            // The count in the first byte goes down with the data, 75 BD 07 0A 00 00 01 becoming
            // 74 BD 07 0A 00 00. Otherwise the frame would announce a byte that does not come,
            // which is a different fault from the one tested.
            shortOne[0] = static_cast<char>(shortOne[0] - 1);
            wrong.push_back({"one byte short", shortOne});
        }
        // A read that names what it reads by a sub-code (the request's first
        // data byte, named again by the reply): the reply of another read of
        // the same command, as the gateway read answered with the disk
        // space, is not its own.
        const QByteArray request = hex(c.request);
        // Comparing the request with the good reply finds out whether byte 2 is a sub-code. For
        // clip_status_all the request has 01 and the reply 43, the first letter of the clip, so
        // the block is skipped; requests of two bytes have no sub-code to compare.
        if (request.size() >= 3 && good.size() >= 3 && request[1] == good[1] && request[2] == good[2]) {
            QByteArray otherSub = good;
            // Length and data stay right, so that nothing but this byte can give the reply away:
            // 07 becomes 06 for the gateway.
            otherSub[2] = static_cast<char>(otherSub[2] ^ 0x01);
            wrong.push_back({"other sub-code", otherSub});
            // Then come the real replies of the neighbours, in their own lengths. For the gateway
            // these include the clock, the address and mask, and the disk space, which share the
            // command BD.
            for (const ReadCase &o : kReads) {
                const QByteArray reply = hex(o.reply);
                // The row itself and rows reading the same sub-code, such as disk_space and
                // disk_free, are left out by the last condition, as their replies are right for
                // this row.
                if (reply.size() >= 3 && reply[1] == good[1] && reply[2] != good[2])
                    wrong.push_back({o.name, reply});
            }
        }
        for (const Wrong &w : wrong) {
            SCOPED_TRACE(w.what);
            const ReadOutcome failed = answered(c, w.reply);
            EXPECT_FALSE(failed.ok);
            // Returning an error is not enough: a caller that looks at the outputs must not find
            // data of another reply there.
            EXPECT_TRUE(failed.kept);
            if (failed.code != ReadOutcome::kNoCode)
                EXPECT_EQ(failed.code, DEVCTL_WRONG_REPLY);
        }
        // A NAK keeps code 0, as its callers test it.
        const ReadOutcome refused = answered(c, hex("11 12 00"));
        // ok is not checked for a NAK because it differs between reads: those with a code report 0
        // and so count as ok, while a read such as event_9a returns false.
        EXPECT_TRUE(refused.kept);
        if (refused.code != ReadOutcome::kNoCode)
            EXPECT_EQ(refused.code, DEVCTL_OK);
        EXPECT_FALSE(fx.link->failed);
    }
}

struct CommandReplies : testing::TestWithParam<Transport> {
    void SetUp() override { ASSERT_TRUE(fx.start(GetParam())); }
    void TearDown() override { fx.finish(); }
    LinkFixture fx;
};

TEST_P(CommandReplies, RepliesDecode)
{
    for (const ReplyCase &c : kReplies) {
        SCOPED_TRACE(c.name);
        // Rows share prefixes, for example 61 20 or 61 BD 06, so an earlier reply must be gone
        // before the next one is set. Requests with no reply set are still answered by the
        // simulated unit, which the shuttle text relies on.
        fx.sim.clearReplies();
        fx.sim.setReply(hex(c.request), withSum(hex(c.reply)));
        c.check(fx.link);
        EXPECT_FALSE(fx.link->failed);
    }
}

TEST_P(CommandReplies, PlaylistEventWrittenAndReadBack)
{
    SimClip c;
    c.id = "CLIP0001";
    fx.sim.state().clips = {c};
    // The arguments are the event number 4, the two values 100 and 299, the in and out points 10
    // and 20 and the clip. Success also means that what was read back from the unit agreed with
    // what was written, as the next test shows from the other side.
    EXPECT_EQ(devctl_write_playlist_event(fx.link, 4, 100, 299, 10, 20, "CLIP0001"), 0);
    // Looks into the simulated unit's state and not at another reply, so a mistake made the same
    // way in writing and reading cannot hide.
    const auto &e = fx.sim.state().events.at(4);
    EXPECT_EQ(e.value1, 100u);
    EXPECT_EQ(e.inPoint, 10);
    EXPECT_EQ(e.outPoint, 20);
}

TEST_P(CommandReplies, PlaylistEventWithWrongReadBackFailsAfterThreeAttempts)
{
    SimClip c;
    c.id = "CLIP0001";
    fx.sim.state().clips = {c};
    // The unit reports another in point than the one written.
    fx.sim.setReply(hex("62 96"), withSum(hex("72 96 00 11")));
    // The reply set above is fixed: 00 11 in decimal digits is 11 while 10 is written, so a
    // repeated write cannot mend it and the attempts run out.
    fx.sim.clearReceived();
    EXPECT_EQ(devctl_write_playlist_event(fx.link, 4, 100, 299, 10, 20, "CLIP0001"), -1);
    int inserts = 0;
    for (const QByteArray &f : fx.sim.received())
        inserts += f.startsWith(hex("2A AC"));
    EXPECT_EQ(inserts, 3);
}

TEST_P(CommandReplies, CueClipAtTimecode)
{
    // The cue waits for bit 01 of status byte 2. It is set beforehand, so the first status sense
    // already finds it and exactly four frames go out.
    fx.sim.state().status[2] = 0x01;
    fx.sim.clearReceived();
    EXPECT_EQ(devctl_cue_clip_at_timecode(fx.link, "CLIP0001", "23:59:59:29", "00:01:00:00.2", true), 0);
    const auto got = fx.sim.received();
    // The order matters: the clip is cued with its in point, the status sense confirms that it is
    // ready, then follow the out point and, because the last argument is true, the play command.
    ASSERT_EQ(got.size(), 4u);
    // The field flag of the out point goes to the seconds byte.
    EXPECT_EQ(got[0], withSum(hex("4C 14 29 59 59 23 43 4C 49 50 30 30 30 31")));
    EXPECT_EQ(got[1], withSum(hex("61 20 0A")));
    // Timecodes go out in reversed order, frames first. 00:01:00:00.2 gives 00 frames, 00 seconds
    // with 80 added for the .2, 01 minutes and 00 hours.
    EXPECT_EQ(got[2], withSum(hex("44 15 00 80 01 00")));
    EXPECT_EQ(got[3], withSum(hex("20 01")));

    // Without an in point the clip is cued at zero; without an out point
    // nothing more is sent.
    fx.sim.clearReceived();
    // Two frames remain, the cue and the status sense, since there is neither an out point nor a
    // request to play. The missing in point still takes its four bytes as zeros, so the count
    // stays at 12, the C in 4C.
    EXPECT_EQ(devctl_cue_clip_at_timecode(fx.link, "CLIP0002", QString(), QString(), false), 0);
    ASSERT_EQ(fx.sim.received().size(), 2u);
    EXPECT_EQ(fx.sim.received()[0], withSum(hex("4C 14 00 00 00 00 43 4C 49 50 30 30 30 32")));
}

TEST_P(CommandReplies, CueThatNeverCompletesGivesUp)
{
    // With the bit clear for good, this checks that the wait is bounded. The result is -1, so a
    // caller does not hang on a unit that fails to get ready.
    fx.sim.state().status[2] = 0x00;
    EXPECT_EQ(devctl_cue_clip_at_timecode(fx.link, "CLIP0001", "00:00:10:00", "00:00:20:00", false), -1);
}

TEST_P(CommandReplies, LoadClipAndWait)
{
    SimClip c;
    c.id = "CLIP0001";
    // State 3 lets the load go ahead, and state 2, set further down, makes the same call end with
    // DEVCTL_UNAVAILABLE. The test leaves the status bytes alone between the two calls, so the
    // clip state makes the difference.
    c.clipState = 3;
    fx.sim.state().clips = {c};
    fx.sim.state().status[2] = 0x01;
    fx.sim.state().status[4] = 0x01;
    EXPECT_EQ(devctl_load_clip_and_wait(fx.link, "CLIP0001"), 0);
    fx.sim.state().clips[0].clipState = 2;
    EXPECT_EQ(devctl_load_clip_and_wait(fx.link, "CLIP0001"), DEVCTL_UNAVAILABLE);
}

// Each suite runs over UDP and over a pseudo-terminal, which stands in for the serial line, so a
// test added to one of them is run twice. transportName supplies the last part of the test name.
INSTANTIATE_TEST_SUITE_P(Transports, CommandFrames, testing::Values(Transport::Udp, Transport::Pty), transportName);
INSTANTIATE_TEST_SUITE_P(Transports, CommandReplies, testing::Values(Transport::Udp, Transport::Pty), transportName);
INSTANTIATE_TEST_SUITE_P(Transports, ReadReplies, testing::Values(Transport::Udp, Transport::Pty), transportName);

} // namespace

} // namespace commands_test_unit
