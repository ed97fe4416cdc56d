#pragma once

// What a finished clip must show from outside the program: its files read
// back by FFmpeg, its package valid against the schemas, its digests those
// of sha1sum, and the clip in the database for another reader.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "harness.h"
#include "testutil.h"

namespace e2e {

QByteArray probe(const QString &path, const QStringList &args);
// Pictures decoded by FFmpeg (with OpenJPEG for JPEG 2000 tracks).
int decodedFrames(const QString &path, bool jpeg2000);
double durationOf(const QString &path);
// The first picture stream of a clip's file as ffprobe reads it:
// "width,height,pixel aspect,rate".
QString clipPictures(const QString &video);
using tavrel::test::planePsnr;
// Channel 0 of the first sound stream as FFmpeg decodes it, 32-bit.
std::vector<int32_t> firstChannel(const QString &path, int channels);
// The same of a sound FFmpeg reads with `input` (its options and file).
std::vector<int32_t> firstChannel(const QStringList &input, int channels);
// Where each beep starts: the first sample of sound after a tenth of a
// second of silence at 48 kHz (the beeps start on a peak, so their first
// sample is far from zero).
std::vector<qint64> beepStarts(const std::vector<int32_t> &samples);
// The base64 SHA-1 that sha1sum gives of a file.
QByteArray sha1Base64(const QString &path);
// The one file of `folder` matching `glob`; empty when there is none or more.
QString onlyFile(const QString &folder, const QString &glob);
// xmllint against the shared schemas with their offline catalog; the
// complaints, empty when the file is valid.
QString schemaErrors(const QString &file, const QString &schema);

// Running lines with a percentage and a remaining time, then "Done" at
// 100 % (a gtest failure otherwise).
void expectProgressThenDone(const std::vector<Status> &lines, const char *done = "Done");

// The clip of `uuid` in database `db`: in db_content.xml, with content.dbc,
// found by a second database reader; its folder, empty when not found.
QString expectClipInDatabase(const QString &db, const QString &uuid);
// A finished import: its report's last status "Done" and its clip in the
// database (expectClipInDatabase); the clip's folder, empty (with a gtest
// failure) otherwise.
QString expectDoneClip(const QString &db, const TaskOnDisk &task);

// CPL, PKL and ASSETMAP of `folder` valid against the schemas of their
// packaging (SMPTE or Interop).
void expectValidPackage(const QString &folder, bool smpte);

// A DCP/PLX clip folder: CPL, PKL and ASSETMAP valid, VOLINDEX there, the
// digests in the packing list those of the track files, the picture track
// of `frames` pictures and the sound, when there is one, as long.
struct DcpExpectation {
    int frames = 0;
    bool jpeg2000 = true;
    bool sound = true;
    QString pixelFormat; // of the picture track when not empty
};
void expectDcpClip(const QString &folder, const DcpExpectation &e);

// True once the report's last status is "Done", "Failed" or "Cancelled".
bool finished(const QString &report);

// Starts the program and lets it run until every task has finished; then
// SIGTERM ends it with 0, leaving no sanitizer report (a gtest failure
// otherwise). False when it did not start or a task did not finish.
bool runUntilFinished(Executor &x, const std::vector<TaskOnDisk> &tasks);

// Starts the program, waits for each import to end "Done" with its clip
// listed, then ends the program; the clips' folders in task order, fewer
// (with a gtest failure) when one does not.
std::vector<QString> clipsOfImports(Executor &x, const std::vector<TaskOnDisk> &imports);

// A clip imported from a 6-frame H.264 movie with "Default H264", the
// executor started and left running; the clip's folder, empty on failure.
QString importedClip(Executor &x, const QString &title, QString &uuid);

} // namespace e2e
