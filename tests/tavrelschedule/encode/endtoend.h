#pragma once

// Helpers of the end-to-end encode tests: small sources made by FFmpeg (and
// MXF clips made by our writer), a run of the real reader and its encoder
// workers that plays the conversion engine's part, and the decoding of what
// came out, so that it can be measured against the source.

#include "mediafile/mediafile.h"

#include "settings/profile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class CSettings;

namespace enc3_test
{

// Gray pictures of width x height, one after the other.
struct Luma {
    int width = 0, height = 0;
    std::vector<QByteArray> frames;
};

// What a run through the reader gave: the coded pictures in the order of
// their frame numbers, with the first field's length where there is one.
struct Encoded {
    bool ok = false;
    QString error;
    QString message; // the encoder set-up's verdict
    int workers = 0;
    int64_t count = 0, bytes = 0; // coded pictures and their bytes
    std::vector<QByteArray> frames;
    std::vector<int64_t> numbers;
    std::vector<uint64_t> firstField;
    std::vector<int> kinds;
    // False for the places of pictures a coder held back (long GOP): they
    // carry no coded picture.
    std::vector<bool> valid;
    // The coded pictures alone, in order.
    std::vector<QByteArray> pictures() const;
};

// A source as the job hands it to the reader.
struct Source {
    int type = 0; // the reader's source kind
    CMyInputSource input{QString(), false, QString()};
    int width = 0, height = 0, frames = 0;
    bool movie = false; // read through the movie library
    // A clip on a unit: the reader's database kind and data channel port,
    // and whatever serves the clip while the source lives.
    QString dbType = QStringLiteral("Korvel");
    int dataPort = 0;
    std::shared_ptr<void> server;
};

// The job: destination codec and figures, and the processors the reader
// shares among its workers.
struct Job {
    QString codec = QStringLiteral("MPEG2");
    QString gop = QStringLiteral("I only");
    int standard = 0;   // row of the video standard table
    bool tenBits = false;
    int chroma = 2;
    int megabits = 50; // a second, for the MPEG-2 family
    bool burnNumbers = false;
    int processors = 1;
    // Keep the coded pictures; a benchmark only counts them.
    bool keep = true;
    // Longest run, in seconds, before the run is given up.
    int timeLimit = 120;
};

// Runs ffmpeg (quiet, overwriting) with `args`, its standard output into
// *out; false when it fails, its messages in *error. The second fails the
// test with them.
bool runFfmpeg(const QStringList &args, QByteArray *out = nullptr, QString *error = nullptr);
bool ffmpegOrFail(const QStringList &args);

// Generated sources; empty path or a failed expectation when ffmpeg cannot
// make them.
Source fileSource(const QString &folder, const QString &name, const QStringList &codecArgs, int width,
    int height, int frames, bool interlaced, const QString &rateText = QStringLiteral("25.00"));
Source tiffSequence(const QString &folder, int width, int height, int frames);
// A field-coded JPEG 2000 MXF track file: two codestreams per frame, at 50
// edit units a second.
Source fieldCodedJpeg2000(const QString &folder, int width, int height, int frames);

// The source's own pictures as FFmpeg decodes them, as gray.
Luma sourceLuma(const Source &source);

// The workers' factory, as the conversion engine hands it to the reader.
EncoderSlotFactory workerFactory();

// Runs the job over the source through the reader and its encoder workers.
Encoded encode(Source source, const Job &job, CSettings *settings = nullptr);

// The coded pictures decoded to gray, by destination codec.
Luma decodeMpeg2(const Encoded &e, const QString &folder);
Luma decodeUyvy(const Encoded &e, int width, int height);
Luma decodeV210(const Encoded &e, int width, int height);
// Each picture one codestream, or two field codestreams woven together.
Luma decodeJpeg2000(const Encoded &e, const QString &folder, bool fields);

// Peak signal-to-noise ratio of two gray pictures of one size, in dB
// (99 when equal).
double psnr(const QByteArray &a, const QByteArray &b);

} // namespace enc3_test
