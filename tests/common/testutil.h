#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class QProcess;

namespace tavrel::test {

// Path of a file below tests/ in the source tree (fixtures, golden files).
QString dataPath(const QString &relative);

// Whole file as bytes; empty when it cannot be read.
QByteArray readAll(const QString &path);
bool writeAll(const QString &path, const QByteArray &bytes);

// An environment variable set to `value` while the object lives; its old
// value, or its absence, comes back on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QString &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    QByteArray m_old;
    bool m_hadOld;
};

// A temporary folder that USERPROFILE points at while the object lives, so
// the work root ("<profile>/Velmora Tavrel") of code under test lands there.
class ScopedUserProfile {
public:
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    ScopedEnv m_env { "USERPROFILE", m_dir.path() };
};

// The desktop's launcher ("xdg-open") at the front of PATH while the object
// lives: a script of the test's own that notes the arguments of each run
// and ends with `exitCode` (a launcher that finds no program ends with 3).
class FakeLauncher {
public:
    explicit FakeLauncher(int exitCode = 0);
    // Each run so far as its arguments, the run's arguments joined by '|'.
    QStringList runs() const;
    // True once `count` runs were noted; events are processed meanwhile.
    bool waitForRuns(int count, int ms = 15000) const;

private:
    QTemporaryDir m_dir;
    ScopedEnv m_path;
};

// Programs a test starts, with what they wrote on standard output so far.
// Those still running are killed when the object goes.
class ChildProcesses {
public:
    ChildProcesses() = default;
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses &) = delete;
    ChildProcesses &operator=(const ChildProcesses &) = delete;

    // Starts `program`; a failed start is a test failure. With `readyLine`,
    // waits for that line too (a failure carrying the output when it does
    // not come).
    QProcess *start(const QString &program, const QStringList &args, const QString &readyLine = QString());
    // True once `p` wrote `line` as a whole line; false when it ended
    // without it or `ms` passed.
    bool waitForLine(QProcess *p, const QString &line, int ms = 10000);
    // Everything `p` wrote so far, as written and as its non-empty lines.
    QString output(QProcess *p);
    QStringList lines(QProcess *p);

private:
    std::vector<std::unique_ptr<QProcess>> m_children;
    QHash<QProcess *, QString> m_output;
};

// Permission failures cannot be provoked as root. When the test process
// runs as root, this runs the current test again in a child that has dropped
// to nobody (setpriv), fails the current test when the child's run fails, and
// returns true: the caller then returns at once. As any other user it returns
// false and the test goes on in this process.
bool rerunCurrentTestUnprivileged();

// Readable hex dump of the first difference between two byte arrays, for
// golden-file assertions.
QString firstDifference(const QByteArray &expected, const QByteArray &actual);

// Letters mixed with one of each kind of character that XML 1.0 cannot hold
// in any form (NUL and other C0 controls, U+FFFE, U+FFFF, lone surrogate
// halves), and the same text without them. Tab, a character outside
// Latin-1 and a surrogate pair stay.
QString textWithNonXmlCharacters();
QString textWithoutNonXmlCharacters();

// Runs the ffmpeg command (quiet, overwriting) with `args`; its standard
// output goes to *out when given. False when it cannot run or fails, with
// its messages in *error when given.
bool runFfmpeg(const QStringList &args, QByteArray *out = nullptr, QString *error = nullptr);
// The same, a failing run being a test failure that carries ffmpeg's messages.
bool ffmpegOrFail(const QStringList &args);
// What ffprobe (errors only) prints for `args` and `path`, trimmed; empty
// when it cannot run or fails.
QByteArray ffprobe(const QString &path, const QStringList &args);
// FFmpeg's psnr filter between the pictures `graph` makes [a] and [b] of
// the inputs (`inputs`: ffmpeg's input options and files): for each
// picture, the dB of each plane by its letter ("y", "u", "v" ...); empty
// when FFmpeg fails.
std::vector<QMap<QString, double>> planePsnr(const QStringList &inputs, const QString &graph);
// Widens the one picture track header of the QuickTime movie at `path`
// whose width is `from` pixels to `to`, as writers that keep the display
// size there (not the coded one, as FFmpeg does) leave it; false when no
// such header, or more than one, is found.
bool widenMovieTrackHeader(const QString &path, int from, int to);

// The AC-3 frames of `bytes` (ATSC A/52 syncframes of 48 kHz: the sync word
// 0x0B77, then the frame size code in the low six bits of byte 4); bytes
// between frames are skipped.
std::vector<QByteArray> ac3Frames(const QByteArray &bytes);

} // namespace tavrel::test
