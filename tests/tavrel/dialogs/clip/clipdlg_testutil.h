#pragma once

// What the clip dialog tests share: a window standing in for the main one,
// a watch on Qt's "No matching signal" warnings, answers to modal dialogs
// opened by the code under test, real clip folders, and screenshots.

#include "shell/dialoghost.h"
#include "testutil.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <gtest/gtest.h>

#include <functional>

namespace clipdlgtest {

class TestHost : public QWidget, public DialogHost
{
public:
    explicit TestHost(const QString &type = QStringLiteral("Korvel")) : dbType(type) {}
    DeviceManager *hostDeviceManager() override { return nullptr; }
    CDevice *hostCurrentDevice() override { return nullptr; }
    QString hostDatabaseType() const override { return dbType; }
    CDbManager *hostDbManager() override { return db; }
    CTaskManager *hostTaskManager() override { return tasks; }

    QString dbType;
    CDbManager *db = nullptr;
    CTaskManager *tasks = nullptr;
};

// Fails the test on any warning that an auto-connected slot found no signal.
class NoMatchingSignalWatch
{
public:
    NoMatchingSignalWatch() { s_previous = qInstallMessageHandler(&NoMatchingSignalWatch::handler); }
    ~NoMatchingSignalWatch() { qInstallMessageHandler(s_previous); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.contains(QLatin1String("No matching signal"))) {
            ADD_FAILURE() << text.toStdString();
        }
        if (s_previous)
            s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

// Answers the next modal dialog of class T once it is shown (the code under
// test is then inside its exec()); the answer must close it. Unless told
// that it may not come, a dialog that never came fails the test when the
// object goes.
template <typename T> class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(T *)> answer, bool mustCome = true)
        : m_answer(std::move(answer)), m_mustCome(mustCome)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            T *dlg = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!dlg || m_done)
                return;
            m_done = true;
            m_timer.stop();
            m_answer(dlg);
            if (dlg->isVisible()) {
                ADD_FAILURE() << "the answer left the dialog open";
                dlg->reject();
            }
        });
        m_timer.start();
    }
    ~ModalAnswer()
    {
        if (m_mustCome && !m_done) {
            ADD_FAILURE() << "the expected dialog did not come";
        }
    }
    bool came() const { return m_done; }

private:
    std::function<void(T *)> m_answer;
    bool m_mustCome;
    bool m_done = false;
    QTimer m_timer;
};

// A clip folder with its description, as the database keeps one.
struct ClipSpec {
    QString title = QStringLiteral("CLIP01");
    int standard = 0; // PAL
    int videoFrames = 99; // last frame
    int audioFrames = 99;
    int audioTracks = 2;
    int audioType = 1;
    int streamType = 1;
    int dual3d = 0;
    int drop = 0;
    QString encType = QStringLiteral("MPEG2");
    QString videoFile;
    QString audioFile;
};

// Writes the clip into the database folder `dbFolder`, in a folder named as
// the database names them (title, '-', UUID); returns that folder.
inline QString writeClip(const QString &dbFolder, const ClipSpec &spec, myCDB *clip)
{
    KrvMedia &m = clip->m_entry.m_media;
    krv_media_init(&m);
    const QString folder = dbFolder + QLatin1Char('/') + spec.title + QLatin1Char('-') + uuidText(m.uuid);
    if (!QDir().mkpath(folder))
        return QString();
    m.title = spec.title;
    m.video_standard = spec.standard;
    m.video_frames = spec.videoFrames;
    m.audio_frames = spec.audioFrames;
    m.audio_tracks = spec.audioTracks;
    m.audio_type = spec.audioType;
    m.audio_sample_rate = 48000;
    m.stream_type = spec.streamType;
    m.dual3d = spec.dual3d;
    m.timecode_drop = spec.drop;
    m.enc_type = spec.encType;
    m.video_width = 160;
    m.video_height = 120;
    m.video_path = spec.videoFile.isEmpty() ? spec.title + QStringLiteral(".m2v") : spec.videoFile;
    m.audio_path = spec.audioFile.isEmpty() ? spec.title + QStringLiteral(".aif") : spec.audioFile;
    clip->m_entry.m_folder = folder;
    clip->m_entry.m_uuid = uuidText(m.uuid);
    QString error;
    if (!clip->writeContentDbc(folder + QStringLiteral("/content.dbc"), m, &error)) {
        ADD_FAILURE() << error.toStdString();
        return QString();
    }
    return folder;
}

// Saves the shown dialog under TAVREL_SCREENSHOT_DIR, when that is set.
inline void screenshot(QWidget *w, const QString &name)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) {
        ADD_FAILURE() << "not exposed: " << name.toStdString();
    }
    QApplication::processEvents();
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
}

// Sends the language change the application sends after a new translator.
inline void changeLanguage(QWidget *w)
{
    QEvent e(QEvent::LanguageChange);
    QApplication::sendEvent(w, &e);
}

} // namespace clipdlgtest
