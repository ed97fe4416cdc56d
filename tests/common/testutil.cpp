/*
 * Gives the tests files, environment changes, child processes and media checks that clean up after
 * themselves or report their own failures. ScopedEnv saves and restores one variable, and
 * FakeLauncher builds on it to put a logging script first in PATH. ChildProcesses owns what it
 * starts and gathers the output in one map, which its waiting and reading methods share. The
 * FFmpeg helpers run the installed tools and turn their output into values, while the byte-level
 * functions read or patch media data directly.
 */
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tavrel::test {

QString dataPath(const QString &relative)
{
    return QDir(QStringLiteral(TAVREL_TEST_DATA_DIR)).filePath(relative);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // QFile buffers its writes, so a full disk may show only at the flush.
    return f.write(bytes) == bytes.size() && f.flush();
}

// The old value is read in the initialisers, before the body overwrites it. Only the pointer to
// the name is kept, so the name must outlive the object, as a string literal does.
ScopedEnv::ScopedEnv(const char *name, const QString &value)
    : m_name(name)
    , m_old(qgetenv(name))
    , m_hadOld(qEnvironmentVariableIsSet(name))
{
    qputenv(m_name, QFile::encodeName(value));
}

// Separate flags for value and presence keep a variable that was set but empty apart from one that
// was unset. Objects for the same variable must go in reverse order of creation, or an older value
// comes back too early.
ScopedEnv::~ScopedEnv()
{
    if (m_hadOld)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

// m_dir is declared before m_path, so the folder exists when PATH is built and PATH is restored
// before the folder is removed. The old PATH stays behind it, so other programs are still found.
FakeLauncher::FakeLauncher(int exitCode)
    : m_path("PATH", m_dir.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"))
{
    // The script's "$*" joins the arguments with the first character of IFS, and the subshell
    // keeps that change to itself: the arguments "a" and "b c" are logged as a|b c.
    const QString log = m_dir.path() + QStringLiteral("/runs");
    // One line per run: its arguments joined by '|'.
    const QByteArray script = "#!/bin/sh\n(IFS='|'; printf '%s\\n' \"$*\") >> '" + QFile::encodeName(log)
        + "'\nexit " + QByteArray::number(exitCode) + "\n";
    const QString path = m_dir.path() + QStringLiteral("/xdg-open");
    EXPECT_TRUE(writeAll(path, script));
    EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Before the first run there is no log, which reads as empty text and gives no runs. The last
// newline is cut so that it does not add an empty run.
QStringList FakeLauncher::runs() const
{
    QString text = QString::fromUtf8(readAll(m_dir.path() + QStringLiteral("/runs")));
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// The log is read before the clock, so runs already noted count even with a limit of 0. Events are
// processed because the code under test may start the launcher from its event loop.
bool FakeLauncher::waitForRuns(int count, int ms) const
{
    QElapsedTimer timer;
    timer.start();
    while (runs().size() < count) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

ChildProcesses::~ChildProcesses()
{
    for (const auto &p : m_children) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

QProcess *ChildProcesses::start(const QString &program, const QStringList &args, const QString &readyLine)
{
    // The process lives on the heap, so its address, returned here and used as the key in
    // m_output, stays the same when the vector grows.
    QProcess *p = m_children.emplace_back(std::make_unique<QProcess>()).get();
    p->start(program, args);
    EXPECT_TRUE(p->waitForStarted(10000)) << program.toStdString();
    if (!readyLine.isEmpty()) {
        EXPECT_TRUE(waitForLine(p, readyLine)) << output(p).toStdString();
    }
    return p;
}

bool ChildProcesses::waitForLine(QProcess *p, const QString &line, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // Output is taken before the state is looked at, so a line written just before the program
        // ended is still found.
        if (output(p).split(u'\n').contains(line))
            return true;
        if (p->state() == QProcess::NotRunning)
            return false;
        p->waitForReadyRead(50);
    }
    return false;
}

// Reading drains the process's buffer, so the text is added to what was kept earlier. Reading
// standard output directly from the process would take it away from waitForLine and lines.
QString ChildProcesses::output(QProcess *p)
{
    QString &all = m_output[p];
    all += QString::fromUtf8(p->readAllStandardOutput());
    return all;
}

QStringList ChildProcesses::lines(QProcess *p)
{
    return output(p).split(u'\n', Qt::SkipEmptyParts);
}

bool rerunCurrentTestUnprivileged()
{
    // The child runs under user 65534, so the same call returns false there and the test body runs
    // instead of starting another child.
    if (::geteuid() != 0)
        return false;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nobody can reach neither root's home nor its temporary folders, nor
    // the profile and settings folders ctest gave this entry.
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("USERPROFILE"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QCoreApplication::applicationFilePath(), filter });
    // A missing setpriv, a child that hangs for two minutes and a failing test all end in the
    // expectation below. The function still returns true then, as the test must not go on as root.
    const bool finished = child.waitForStarted(10000) && child.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    // A child that ran nothing (filter matched no test) must not pass.
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                output.contains(QStringLiteral("[  PASSED  ] 1 test")))
        << output.toStdString();
    return true;
}

// When one array is the start of the other, the difference lies at the shorter one's end: sizes 90
// and 100 with equal beginnings give byte 90. The dumps start up to 8 bytes earlier, at 82 here,
// and show at most 32 bytes.
QString firstDifference(const QByteArray &expected, const QByteArray &actual)
{
    const qsizetype n = std::min(expected.size(), actual.size());
    qsizetype i = 0;
    while (i < n && expected[i] == actual[i])
        ++i;
    if (i == n && expected.size() == actual.size())
        return QStringLiteral("identical");
    const qsizetype from = std::max<qsizetype>(0, i - 8);
    return QStringLiteral("first difference at byte %1 (sizes %2 vs %3)\nexpected: %4\nactual:   %5")
        .arg(i)
        .arg(expected.size())
        .arg(actual.size())
        .arg(QString::fromLatin1(expected.mid(from, 32).toHex(' ')))
        .arg(QString::fromLatin1(actual.mid(from, 32).toHex(' ')));
}

bool runFfmpeg(const QStringList &args, QByteArray *out, QString *error)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        if (error)
            *error = QStringLiteral("ffmpeg not found");
        return false;
    }
    QProcess p;
    // Without -nostdin, ffmpeg could read the terminal or wait on it.
    p.start(ffmpeg, QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Both outputs are handed over after a failed run as well, so a caller must go by the result,
    // not by whether *out holds bytes.
    if (out)
        *out = p.readAllStandardOutput();
    if (error)
        *error = QString::fromLocal8Bit(p.readAllStandardError());
    return ok;
}

bool ffmpegOrFail(const QStringList &args)
{
    QString error;
    if (runFfmpeg(args, nullptr, &error))
        return true;
    ADD_FAILURE() << "ffmpeg " << args.join(' ').toStdString() << ": " << error.toStdString();
    return false;
}

QByteArray ffprobe(const QString &path, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), QStringList { QStringLiteral("-v"), QStringLiteral("error") } + args + QStringList { path });
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput().trimmed();
}

// `graph` must label its two results [a] and [b], since the psnr filter is appended to it. The
// statistics go to standard output, and the null muxer discards the pictures.
std::vector<QMap<QString, double>> planePsnr(const QStringList &inputs, const QString &graph)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList { QStringLiteral("-v"), QStringLiteral("error") } + inputs
            + QStringList { QStringLiteral("-lavfi"), graph + QStringLiteral(";[a][b]psnr=stats_file=-"),
                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return {};
    // One line a picture: "n:1 mse_avg:... psnr_y:47.87 psnr_u:44.14 ...".
    static const QRegularExpression plane(QStringLiteral("psnr_([a-z]):(\\S+)"));
    std::vector<QMap<QString, double>> out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        QMap<QString, double> picture;
        auto it = plane.globalMatch(QString::fromLatin1(line));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // Equal planes read "inf".
            const double db = m.captured(2) == QLatin1String("inf") ? 99.0 : m.captured(2).toDouble();
            picture.insert(m.captured(1), db);
        }
        // The piece after the last newline has no match and must not count as a picture.
        if (!picture.isEmpty())
            out.push_back(picture);
    }
    return out;
}

// The table gives the frame size in 16-bit words at 48 kHz. Two neighbouring size codes share an
// entry, hence the shift: a byte 4 of 0x14 has code 20, entry 10, 384 words and so 768 bytes.
std::vector<QByteArray> ac3Frames(const QByteArray &bytes)
{
    static const int words[19] = { 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896,
        1024, 1152, 1280 };
    std::vector<QByteArray> frames;
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype at = 0; at + 5 <= bytes.size();) {
        if (b[at] != 0x0b || b[at + 1] != 0x77) {
            ++at;
            continue;
        }
        const int fscod = b[at + 4] >> 6;
        const int code = (b[at + 4] & 0x3f) >> 1;
        // Without a known size the next frame cannot be found, so the search stops with a test
        // failure and returns the frames found before.
        if (fscod != 0 || code >= 19) {
            ADD_FAILURE() << "no 48 kHz AC-3 frame at " << at;
            break;
        }
        const qsizetype size = 2 * words[code];
        frames.push_back(bytes.mid(at, size));
        // Stepping over the whole frame keeps a sync pattern inside its data from being taken for
        // a new frame.
        at += size;
    }
    return frames;
}

// The pieces that XML can hold must match textWithoutNonXmlCharacters in content and order, so a
// change to one needs the same change in the other.
QString textWithNonXmlCharacters()
{
    QString t = QStringLiteral("A");
    t += QChar(0x0000);
    t += QStringLiteral("B");
    t += QChar(0x0001);
    t += QChar(0x001F);
    t += QStringLiteral("C\t");
    t += QChar(0xFFFE);
    t += QString::fromUtf8("\xc3\xa9"); // e acute: Latin-1
    t += QChar(0xFFFF);
    t += QString::fromUtf8("\xe2\x82\xac"); // euro sign: a reference
    t += QChar(0xD800); // high half, no low half after it
    t += QStringLiteral("D");
    t += QChar(0xDC00); // low half alone
    t += QString::fromUtf8("\xf0\x9f\x8e\xac"); // a whole pair
    t += QChar(0x000B);
    return t;
}

QString textWithoutNonXmlCharacters()
{
    return QStringLiteral("ABC\t") + QString::fromUtf8("\xc3\xa9\xe2\x82\xac") + QStringLiteral("D")
        + QString::fromUtf8("\xf0\x9f\x8e\xac");
}

bool widenMovieTrackHeader(const QString &path, int from, int to)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    const auto be32 = [&](qsizetype p) {
        return uint32_t(uint8_t(bytes[p])) << 24 | uint32_t(uint8_t(bytes[p + 1])) << 16
            | uint32_t(uint8_t(bytes[p + 2])) << 8 | uint32_t(uint8_t(bytes[p + 3]));
    };
    int patched = 0;
    // This searches raw bytes, not boxes, so the letters may also turn up in media data; the width
    // test below sorts out such hits. At least 4 bytes must come before the type, for the box
    // size.
    for (qsizetype at = bytes.indexOf("tkhd"); at >= 4; at = bytes.indexOf("tkhd", at + 4)) {
        // ISO 14496-12 / QuickTime 'tkhd': after the 8-byte box header and
        // version and flags come the times, track id and duration (32-bit,
        // or 64-bit in version 1), 8 reserved bytes, layer, group, volume,
        // 2 reserved bytes and the 36-byte matrix; then width and height in
        // 16.16.
        if (at + 5 > bytes.size())
            break;
        // In version 0 the sum is 8 + 4 + 20 + 8 + 8 + 36 = 84 bytes from the start of the box.
        // Version 1 widens two times and the duration by 4 bytes each, which makes 96.
        const qsizetype widthAt = at - 4 + (uint8_t(bytes[at + 4]) == 1 ? 96 : 84);
        if (widthAt + 8 > bytes.size() || be32(widthAt) != uint32_t(from) << 16)
            continue;
        // In 16.16 a width of 1920 is 0x07800000, stored as the bytes 07 80 00 00.
        const uint32_t wide = uint32_t(to) << 16;
        for (int k = 0; k < 4; ++k)
            bytes[widthAt + k] = char(wide >> (24 - 8 * k));
        ++patched;
    }
    // The count is tested first, so the file is untouched unless exactly one header matched.
    // Reading left the position at the end, hence the seek; the length is unchanged, so nothing
    // needs cutting off.
    return patched == 1 && f.seek(0) && f.write(bytes) == bytes.size() && f.flush();
}

} // namespace tavrel::test
