// Feeds arbitrary bytes as unit replies: every command of the set reads its
// reply from them (serial-like and network-like counts), then the extended
// exchange and the sense decoder run on what is left.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devcommands.h"

namespace {

// A port whose input is the fuzz data; what is written goes nowhere.
class FuzzPort : public ComPort {
public:
    FuzzPort(const uint8_t *data, size_t size, bool network)
        : ComPort(network ? 0 : 1), m_data(data), m_size(size), m_network(network)
    {
        replyTimeout = 0;
    }
    int bytesAvailable(quint32 *count, int) override
    {
        // Nothing more ever comes: a look after a wait for more finds the
        // input ended at once, instead of spinning out the exchange's wait.
        if (m_waited) {
            m_waited = false;
            *count = 0;
            return PORT_CLOSED;
        }
        const size_t left = m_size - m_pos;
        *count = static_cast<quint32>(left + (m_network && left ? kDatagramHeaderSize : 0));
        return PORT_OK;
    }
    int read(quint32 *count, quint8 *dest, int) override
    {
        const size_t n = std::min<size_t>(*count, m_size - m_pos);
        std::memcpy(dest, m_data + m_pos, n);
        m_pos += n;
        *count = static_cast<quint32>(n);
        return PORT_OK;
    }
    bool exhausted() const { return m_pos >= m_size; }

protected:
    bool waitForInput(int, int) override
    {
        m_waited = true;
        return false;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_network;
    bool m_waited = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    for (bool network : {false, true}) {
        FuzzPort port(data, size, network);
        DeviceLink link;
        devctl_link_init(&link, &port, PeerAddress(), "fuzz");
        quint8 buffer[kReplySize];
        QString a, b;
        bool flag = false;
        int value = 0;
        quint32 v1 = 0, v2 = 0;
        qint64 times[3];
        ClipVideoFormat format;
        ClipAudioInfo audio;
        for (int round = 0; round < 4 && !port.exhausted(); ++round) {
            link.failed = false;
            devctl_status_sense(&link);
            devctl_current_time_sense(&link);
            devctl_device_type_request(&link, &flag);
            devctl_timer_mode_sense(&link, &flag);
            devctl_get_event_in(&link, 1, &value);
            devctl_get_event_9a(&link, 2, &v1, &v2);
            devctl_get_event(&link, 3, buffer);
            devctl_get_9f(&link, &v1, &v2);
            QByteArray text;
            devctl_get_text_a1(&link, &text);
            devctl_get_position_a2(&link);
            devctl_sense_u16(&link, 0x30, &value);
            devctl_get_firmware_version(&link, &a);
            devctl_get_sdi_version(&link, &a);
            devctl_get_clip_audio_info(&link, "CLIP0001", &audio);
            devctl_korvel_get_ip_mask(&link, &a, &b);
            devctl_korvel_get_disk_space(&link, &a);
            devctl_korvel_get_disk_free(&link, &a, &b);
            devctl_korvel_get_clip_file(&link, "CLIP0001", &a);
            devctl_korvel_list_first_playlist(&link, &a, buffer);
            devctl_korvel_list_55(&link, &a);
            devctl_get_times_d2(&link, &a);
            devctl_get_clip_video_format(&link, "CLIP0001", &format);
            devctl_get_clip_timecodes(&link, "CLIP0001", times);
            devctl_transport_state_text(&link);
            devctl_get_clip_title(&link, "CLIP0001");
            devctl_get_clip_uuid(&link, "CLIP0001");
            devctl_get_clip_text(&link, "CLIP0001", &a, &b);
            QStringList log;
            devctl_send_user_command(&link, 0x6120, 1, reinterpret_cast<const quint8 *>("\x0A"), true, &log);
        }
    }
    return 0;
}
