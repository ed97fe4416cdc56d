// The start-timing probe and the video reading of a local file: the first
// byte picks the profile format (which decides the H.264, VC-1 and MPEG-2
// start rules) and the destination, the rest is a transport stream.

#include "mediafile/mediafile.h"

#include "settings/profile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

// The input after the first byte is written to a file, which one reader opens twice. The first
// pass probes the start timing. The second is set up afresh, takes the probed start values and
// reads packets until the data ends, a read fails or 2000 steps have passed. The second pass runs
// only if the probe succeeds, and the closing calls at the end run on either path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so all
    // three are static like the application itself.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = [] {
        av_log_set_level(AV_LOG_QUIET);
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    static QTemporaryDir *dir = new QTemporaryDir;
    if (size < 1)
        return 0;
    static const char *const formats[] = {"MPEG2", "H264 FOR DCINEMA", "VC-1 FOR VESTALINE", "UNCOMP"};
    static const char *const databases[] = {"Korvel", "DCP/PLX", "Z4_HD", "QRT"};
    const QString path = dir->filePath(QStringLiteral("input.ts"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    file.close();

    QString type = QStringLiteral("Korvel");
    QString codec = QString::fromLatin1(formats[data[0] & 3]);
    CProfile profile(type, codec);
    profile.m_videoCodec = codec;
    // The bit fields overlap: bit 6 is part of this value and also picks the reader index. With
    // 0x50, 5 % 3 gives method 2 and the reader index is 1.
    profile.m_dual3dMethod = (data[0] >> 4) % 3;
    CMyInputSource input(path, false, QString());
    input.frameRateText = QStringLiteral("25.00");
    for (int i = 0; i < 8; ++i) {
        SourceStream s;
        s.index = i;
        s.selected = true;
        input.streams.push_back(s);
    }
    CMediaFile reader;
    reader.m_dbType = QString::fromLatin1(databases[(data[0] >> 2) & 3]);
    reader.m_readerIndex = (data[0] >> 6) & 1;
    if (reader.Open(0, &input, &profile, true) && reader.FindStreams(true)) {
        const bool probed = reader.ProbeTiming(1 << 20);
        // Both start values are copied out before Close and Init, then put back after the second
        // Open and before the video decoder opens.
        const int64_t start = reader.m_videoStartPts;
        const int64_t startDts = reader.m_videoStartDts;
        reader.CloseCodecs();
        reader.Close();
        reader.Init();
        reader.m_dbType = QString::fromLatin1(databases[(data[0] >> 2) & 3]);
        if (probed && reader.Open(0, &input, &profile, true) && reader.FindStreams(true)) {
            reader.m_videoStartPts = start;
            reader.m_videoStartDts = startDts;
            reader.OpenVideoDecoder();
            if (reader.InitAudio()) {
                for (int step = 0; step < 2000; ++step) {
                    bool v = false, a = false;
                    const int r = reader.ReadPacket(&v, &a);
                    if (r <= 0)
                        break;
                    // Drain, so no reading step ever waits for a free slot.
                    for (int n = 0; n < CMediaFile::kMaxStreams; ++n) {
                        CStream *s = reader.GetStream(n);
                        if (s->m_streamIndex == -1)
                            continue;
                        // Kind 0 streams are emptied packet by packet from the lowest frame, until
                        // a negative number says that none is left.
                        if (s->m_kind == 0)
                            while (s->LowestFrame() >= 0)
                                s->RemovePacket(s->LowestFrame());
                        else
                            s->Flush();
                    }
                }
            }
        }
    }
    reader.CloseCodecs();
    reader.Close();
    QFile::remove(path);
    return 0;
}
