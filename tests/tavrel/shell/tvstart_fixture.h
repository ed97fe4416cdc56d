#pragma once

// What the start-up and side-program tests share: a private runtime folder
// for the single-instance channels, recording scripts in place of the other
// programs, and a prompt handler that answers and remembers every box.

#include "testutil.h"

#include "gui/prompts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace tvstart_fixture
{

// Answers every box with its first button and keeps "title|text".
class PromptRecorder : public gui::PromptHandler
{
public:
    PromptRecorder() { m_previous = gui::setPromptHandler(this); }
    ~PromptRecorder() override { gui::setPromptHandler(m_previous); }
    int message(const gui::MessageRequest &request) override
    {
        texts << request.title + u'|' + request.text;
        return request.buttonTexts.isEmpty() ? int(QMessageBox::Ok) : 0;
    }
    QStringList chooseFiles(const gui::FileRequest &, QString *) override { return {}; }
    QStringList texts;

private:
    gui::PromptHandler *m_previous = nullptr;
};

// A shell script that appends its argument count and arguments to `log`,
// then runs `tail` (for instance "exec sleep 30" to stay alive).
inline bool writeRecorderScript(const QString &path, const QString &log, const QString &tail = QString())
{
    const QByteArray body = "#!/bin/sh\necho \"$#:$*\" >> '" + QFile::encodeName(log) + "'\n" + tail.toUtf8() + "\n";
    if (!tavrel::test::writeAll(path, body))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Processes events until `done` holds or `ms` pass; whether it held.
inline bool waitUntil(const std::function<bool()> &done, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

inline QStringList fileLines(const QString &path)
{
    const QString text = QString::fromUtf8(tavrel::test::readAll(path));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A runtime folder of its own, so the channels of this test meet no other.
class PrivateRuntime
{
public:
    PrivateRuntime() { QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    tavrel::test::ScopedEnv m_env { "XDG_RUNTIME_DIR", m_dir.path() };
};

} // namespace tvstart_fixture
