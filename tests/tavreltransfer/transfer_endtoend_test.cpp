// One TavrelTransfer window from the user's choices to TavrelSchedule: a
// media file, a stereoscopic picture-sequence pair and a clip of a Z4 unit,
// each given its own profile, options, units and schedule or offset through
// the window's widgets, handed off with OK; the real TavrelSchedule picks the
// task files up, and the jobs read back from them carry exactly those
// choices.

#include "handoff.h"
#include "mainwindow.h"

#include "harness.h"
#include "todest_fixture.h"
#include "ttschedule_fixture.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "gui/prompt_testutil.h"
#include "platform/singleinstance.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "sim/unit/unit_sim.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QtEndian>

#include <functional>
#include <memory>
#include <ostream>

namespace transfer_endtoend_test {

// Numbered PNG pictures "<prefix><4 digits>.png"; the first one's path.
QString endToEndPictures(const QString &folder, const QString &prefix, int count, Qt::GlobalColor colour)
{
    QDir().mkpath(folder);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(colour);
    for (int n = 1; n <= count; ++n)
        picture.save(folder + QLatin1Char('/') + prefix + QString::number(n).rightJustified(4, QLatin1Char('0'))
            + QStringLiteral(".png"));
    return folder + QLatin1Char('/') + prefix + QStringLiteral("0001.png");
}

// A device frame of the Z4 data channel: header fields big-endian.
QByteArray endToEndDeviceFrame(const QByteArray &data)
{
    const quint32 offset = 512;
    QByteArray f(int(offset), '\0');
    qToBigEndian<quint32>(offset, f.data() + 32);
    qToBigEndian<quint32>(quint32(data.size()), f.data() + 38);
    return f + data;
}

// Scale, crop and pad of one input as a task file carries them (width,
// height, left, top: the right and bottom amounts mirror left and top).
struct EndToEndGeometry
{
    int scaleWidth = 0, scaleHeight = 0, cropLeft = 0, cropTop = 0, padLeft = 0, padTop = 0;
    bool operator==(const EndToEndGeometry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const EndToEndGeometry &g)
{
    return out << g.scaleWidth << 'x' << g.scaleHeight << " crop " << g.cropLeft << ',' << g.cropTop << " pad "
               << g.padLeft << ',' << g.padTop;
}

EndToEndGeometry endToEndGeometryOf(const CMyInputSource &in)
{
    return { in.scaleWidth, in.scaleHeight, in.cropLeft, in.cropTop, in.padLeft, in.padTop };
}

// What one source was given in the window, and so what its job must carry.
struct EndToEndExpectation
{
    QString uuid; // of the destination clip, given by the writer
    QString title;
    QString clipId;
    QStringList inputFiles; // in order (first pictures of picture folders)
    QStringList inputKinds;
    QList<EndToEndGeometry> geometry; // per input
    qint64 trimIn = -1, trimOut = -1; // first input
    QString profileName;
    QString codec;
    QString category;
    int hdBitrate = 0;
    int rule = 0;
    QString scaling;
    EndToEndGeometry profileGeometry; // with the scaling "User defined"
    bool stereo = false;
    int method = 0;
    QStringList units;
    bool scheduled = false;
    QDateTime when;
    bool offsetSet = false;
    QString offset;
};

class TransferEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.init());
        m_env = std::make_unique<ttschedule_fixture::ScheduleEnvironment>(m_x);
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/TavrelSchedule"),
            e2e::binDir() + QStringLiteral("/TavrelSchedule")));
        globalSettings().load(false, false);
        m_tasksFolder = globalSettings().tasksFolder();
        ASSERT_TRUE(QDir().mkpath(m_tasksFolder));

        // Two profiles of the house beside the factory ones, in the folder
        // the window lists.
        CProfileManager factory;
        ASSERT_TRUE(factory.load(globalSettings().profilesFolder(), QStringLiteral("DCP/PLX")));
        const CProfile *base = factory.findProfile(QStringLiteral("Default JP2K 250Mbps"));
        ASSERT_NE(base, nullptr);
        m_houseRule = base->m_rule;
        for (const auto &[name, category] : { std::pair { "E2E Festival", "trailer" },
                 std::pair { "E2E Remote", "advertisement" } }) {
            CProfile own(*base);
            own.m_name = QLatin1String(name);
            own.m_isDefault = false;
            own.m_mxfDefaultCategory = QLatin1String(category);
            own.m_hdBitrate = 125;
            own.m_sdBitrate = 125;
            if (own.m_name == QLatin1String("E2E Festival")) {
                // Its own geometry: 2048x1076, 4 cropped and 4 padded left
                // and right, 2 padded top and bottom: 2048x1080.
                own.m_scaling = QStringLiteral("User defined");
                own.m_resizeWidth = 2048;
                own.m_resizeHeight = 1076;
                own.m_crop.left = 4;
                own.m_crop.top = 0;
                own.m_pad.left = 4;
                own.m_pad.top = 2;
            }
            ASSERT_TRUE(own.save(globalSettings().profilesFolder()));
        }

        // The Z4 unit the clip lies on, with its data channel for the
        // preview; it also answers the connection polls of the window's
        // two cinema units.
        initPorts();
        m_unit.state() = tavrel::sim::UnitState::forKind(tavrel::sim::UnitKind::Z4);
        tavrel::sim::SimClip clip;
        clip.id = "CLIP0001";
        clip.clipState = 1;
        m_unit.state().clips = { clip };
        m_unit.state().status[2] = 0x01;
        m_unit.state().status[4] = 0x01;
        ASSERT_TRUE(m_unit.startUdp());
        m_link = openLinkByAddress(QStringLiteral("127.0.0.1"), m_unit.port());
        ASSERT_NE(m_link, nullptr);
        m_link->port->replyTimeout = 1000;
        ASSERT_TRUE(m_data.start());
        QByteArray picture;
        for (int i = 0; i < 1920 / 2 * 1080; ++i)
            picture.append("\x80\xEB\x80\xEB", 4);
        m_data.setPicture(endToEndDeviceFrame(picture));

        m_media = m_x.root() + QStringLiteral("/media");
        ASSERT_TRUE(QDir().mkpath(m_media));
    }

    void TearDown() override
    {
        m_window.reset();
        // A TavrelSchedule the hand-off started detached may not have opened
        // its channel yet when a check failed early; it is ended all the same.
        if (m_handedOff)
            ttschedule_fixture::waitWithEvents(ttschedule_fixture::scheduleAnswers, 120000);
        if (ttschedule_fixture::scheduleAnswers())
            ttschedule_fixture::stopDetachedSchedule();
        closeAllLinks();
        closeAllPorts();
        m_unit.stop();
        m_data.stop();
    }

    // A source of the window as the scan leaves it, with its ticked row.
    CMySource *addWindowSource(const QString &path)
    {
        MainWindow &w = *m_window;
        auto *source = new CMySource(path, w.m_profileManager.defaultProfile(), int(w.m_listSources.size()),
            w.m_dbManager.dbType(), nullptr, w.m_qsTaskType, w.m_qsMode);
        w.m_listSources.append(source);
        w.addSourceItem(int(w.m_listSources.size()) - 1);
        return source;
    }

    // The user clicks the source's row.
    void select(int index)
    {
        m_window->twSrcList->setCurrentItem(m_window->m_listSources.at(index)->listItem);
        ASSERT_EQ(m_window->m_iCurrentSource, index);
    }

    void tickUnit(const QString &name)
    {
        QTreeWidgetItem *item = todest_fixture::unitItem(m_window->lvUnits, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        item->setCheckState(0, Qt::Checked);
        m_window->on_lvUnits_itemClicked(item, 0);
    }

    void loadListedProfile(const QString &name)
    {
        const QList<QTableWidgetItem *> rows =
            m_window->lbProfile->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_EQ(rows.size(), 1) << name.toStdString();
        m_window->lbProfile->setCurrentItem(rows.first());
        ASSERT_TRUE(m_window->pbLoadProfile->isEnabled());
        m_window->pbLoadProfile->click();
        ASSERT_EQ(m_window->EdProfileName->text(), name);
    }

    QStringList taskFiles() const
    {
        return QDir(m_tasksFolder).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name);
    }

    e2e::Executor m_x;
    std::unique_ptr<ttschedule_fixture::ScheduleEnvironment> m_env;
    tavrel::sim::UnitSim m_unit;
    tavrel::sim::Z4DataSim m_data;
    DeviceLink *m_link = nullptr;
    QString m_tasksFolder;
    QString m_media;
    std::unique_ptr<MainWindow> m_window;
    tavrel::test::ScriptedPrompts m_prompts;
    int m_houseRule = 0; // encode choice of the two house profiles
    bool m_handedOff = false;
};

TEST_F(TransferEndToEnd, EachSourceReachesTheScheduleWithExactlyItsChoices)
{
    // ---- the sources ------------------------------------------------------
    const QString movie = m_media + QStringLiteral("/festival.ts");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=24:duration=0.25",
        "-c:v", "mpeg2video", "-frames:v", "4", "-f", "mpegts", movie }));
    const QString leftFirst = endToEndPictures(m_media + QStringLiteral("/left"), QStringLiteral("eye"), 3, Qt::red);
    const QString rightFirst =
        endToEndPictures(m_media + QStringLiteral("/right"), QStringLiteral("eye"), 3, Qt::blue);
    // The clip as the main program hands it over: unit, marks, clip ID.
    const QString z4Clip = QStringLiteral("tcp://127.0.0.1/CLIP0001");
    const QString z4ClipMarked = QStringLiteral("tcp://127.0.0.1[5,45]/CLIP0001");

    m_window = std::make_unique<MainWindow>();
    m_window->m_qsMode = QStringLiteral("-add_and_sendto");
    m_window->m_qsTaskType = QStringLiteral("Import_and_transfer");
    ASSERT_TRUE(m_window->init(true));
    ASSERT_EQ(m_window->m_dbManager.dbType(), QStringLiteral("DCP/PLX"));
    m_window->m_iPreviewDataPort = m_data.port();
    m_window->show();
    m_window->m_bInitDone = true;

    // Two units on the simulated one (the task reader takes IPv4 addresses
    // only, and only 127.0.0.1 is ours), connected by the window's poll.
    QList<CDevice *> units;
    for (const char *name : { "north", "south" }) {
        CDevice *unit = todest_fixture::addUnit(m_window->m_deviceManager, QStringLiteral("Hall"),
            QLatin1String(name), QStringLiteral("127.0.0.1"), todest_fixture::kDcp, 0);
        unit->link = m_link;
        units << unit;
    }
    m_window->fillUnitsTree();
    m_window->pbUpdateConnectionStatus->click();
    for (const CDevice *unit : std::as_const(units))
        ASSERT_EQ(unit->state, 1) << unit->name.toStdString();

    // Analysed as the scan does; their checks fail only for want of units
    // until these are ticked.
    const QString noUnits = QStringLiteral("Error: Destination device list is null.");
    CMySource *film = addWindowSource(movie);
    film->analyse(QString(), true, 0);
    ASSERT_TRUE(film->errorText.contains(noUnits)) << film->errorText.toStdString();
    CMySource *pair = addWindowSource(leftFirst);
    pair->refreshInput(leftFirst, QString(), true, 0);
    ASSERT_TRUE(pair->errorText.isEmpty() || pair->errorText.contains(noUnits)) << pair->errorText.toStdString();
    ASSERT_EQ(pair->sourceType(0), QStringLiteral("Picture folder"));
    CMySource *remote = addWindowSource(z4ClipMarked);
    ASSERT_EQ(remote->fileName(0), z4Clip);
    todest_fixture::makeZ4Clip(*remote, QStringLiteral("127.0.0.1"), "CLIP0001", 50);
    const struct
    {
        CMySource *source;
        const char *title;
        const char *id;
    } names[] = { { film, "Festival Trailer", "FEST0001" }, { pair, "Pair Sequence", "PAIR0001" },
        { remote, "Unit Clip", "UNIT0001" } };
    for (const auto &n : names) {
        n.source->title = QLatin1String(n.title);
        QString id = QLatin1String(n.id);
        n.source->setClipId(id);
        n.source->listItem->setCheckState(0, Qt::Checked);
    }

    // ---- the media file: a listed profile with its own geometry, one
    // unit, a schedule ----------------------------------------------------
    ASSERT_NO_FATAL_FAILURE(select(0));
    ASSERT_NO_FATAL_FAILURE(loadListedProfile(QStringLiteral("E2E Festival")));
    ASSERT_NO_FATAL_FAILURE(tickUnit(QStringLiteral("north")));
    ASSERT_TRUE(m_window->cbSchedule->isEnabled());
    m_window->cbSchedule->click();
    const QDateTime when(QDate(2031, 5, 6), QTime(7, 8, 9));
    m_window->EdDateTime->setDateTime(when);

    // ---- the pair: two picture folders, its own encode choice, two units --
    ASSERT_NO_FATAL_FAILURE(select(1));
    // The stereoscopic page stores nothing and refreshes no view by itself:
    // the row is clicked again to bring the method buttons up, and the
    // encode choice, an option change, stores the 3D settings before the
    // right eye is chosen (the check that follows the choice would drop a
    // right eye that the stored settings do not ask for).
    const CProfile *initial = m_window->m_profileManager.defaultProfile();
    ASSERT_NE(initial, nullptr);
    ASSERT_NE(initial->m_rule, 1);
    const QString pairCodec = initial->m_videoCodec;
    const QString pairCategory = initial->m_mxfDefaultCategory;
    const int pairBitrate = m_window->sbBitRateHD->value(); // as shown for the codec
    m_window->cbStereoscopic->click();
    m_window->on_twSrcList_itemClicked(pair->listItem, 0);
    ASSERT_TRUE(m_window->rbTwoInputSources->isEnabled());
    m_window->rbTwoInputSources->click();
    m_window->cbEncode->setCurrentIndex(1);
    emit m_window->cbEncode->activated(1);
    ASSERT_TRUE(pair->profile.m_useIdentifiers);
    ASSERT_EQ(pair->profile.m_dual3dMethod, 3);
    m_prompts.choose(rightFirst);
    ASSERT_TRUE(m_window->pbBrowseRighteye->isEnabled());
    m_window->pbBrowseRighteye->click();
    ASSERT_EQ(m_prompts.fileRequests.size(), 1);
    ASSERT_EQ(pair->inputCount(), 2) << pair->checkLog.toStdString();
    EXPECT_EQ(m_window->EdProfileName->text(), QStringLiteral("User defined"));
    ASSERT_NO_FATAL_FAILURE(tickUnit(QStringLiteral("north")));
    ASSERT_NO_FATAL_FAILURE(tickUnit(QStringLiteral("south")));

    // ---- the Z4 clip: its marks, one unit, a timecode offset, a listed
    // profile ---------------------------------------------------------------
    ASSERT_NO_FATAL_FAILURE(select(2));
    EXPECT_NE(remote->thumbnailPicture(0), nullptr);
    ASSERT_NO_FATAL_FAILURE(tickUnit(QStringLiteral("south")));
    ASSERT_TRUE(m_window->cbTimeCodeOffset->isEnabled());
    m_window->cbTimeCodeOffset->click();
    m_window->leTCOffset->setText(QStringLiteral("00:00:10:12"));
    emit m_window->leTCOffset->editingFinished();
    ASSERT_NO_FATAL_FAILURE(loadListedProfile(QStringLiteral("E2E Remote")));

    // Back to the first, which stores the clip's options, then OK.
    ASSERT_NO_FATAL_FAILURE(select(0));
    ASSERT_TRUE(m_prompts.messages.isEmpty()) << m_prompts.texts().join(QLatin1Char('\n')).toStdString();
    for (const CMySource *s : std::as_const(m_window->m_listSources))
        EXPECT_TRUE(s->checkPassed && s->isChecked(0)) << s->title.toStdString() << ": " << s->checkLog.toStdString();
    ASSERT_TRUE(m_window->pbOk->isEnabled());
    // The geometry the window worked out for the pair and the clip.
    QList<EndToEndGeometry> pairGeometry;
    for (const CMyInputSource *in : std::as_const(pair->inputs))
        pairGeometry << endToEndGeometryOf(*in);
    const QList<EndToEndGeometry> remoteGeometry { endToEndGeometryOf(*remote->input(0)) };
    m_handedOff = true;
    m_window->pbOk->click();
    ASSERT_TRUE(m_prompts.messages.isEmpty()) << m_prompts.texts().join(QLatin1Char('\n')).toStdString();
    for (const CMySource *s : std::as_const(m_window->m_listSources))
        EXPECT_TRUE(s->taskWritten) << s->title.toStdString() << ": " << s->errorText.toStdString();
    EXPECT_FALSE(m_window->isVisible());

    // ---- what each job must carry ----------------------------------------
    EndToEndExpectation film_;
    film_.uuid = film->destination.m_entry.m_uuid;
    film_.title = QStringLiteral("Festival Trailer");
    film_.clipId = QStringLiteral("FEST0001");
    film_.inputFiles = { movie };
    film_.inputKinds = { QStringLiteral("File") };
    film_.profileName = QStringLiteral("E2E Festival");
    film_.category = QStringLiteral("trailer");
    film_.hdBitrate = 125;
    film_.rule = m_houseRule;
    film_.codec = QStringLiteral("JP2K FOR DCINEMA");
    film_.scaling = QStringLiteral("User defined");
    film_.profileGeometry = { 2048, 1076, 4, 0, 4, 2 };
    film_.geometry = { film_.profileGeometry };
    film_.units = { QStringLiteral("127.0.0.1") };
    film_.scheduled = true;
    film_.when = when;

    EndToEndExpectation pair_;
    pair_.uuid = pair->destination.m_entry.m_uuid;
    pair_.title = QStringLiteral("Pair Sequence");
    pair_.clipId = QStringLiteral("PAIR0001");
    pair_.inputFiles = { leftFirst, rightFirst };
    pair_.inputKinds = { QStringLiteral("Picture folder"), QStringLiteral("Picture folder") };
    pair_.profileName = QStringLiteral("User defined");
    pair_.codec = pairCodec;
    pair_.category = pairCategory;
    pair_.hdBitrate = pairBitrate;
    pair_.rule = 1;
    pair_.geometry = pairGeometry;
    pair_.stereo = true;
    pair_.method = 3;
    pair_.units = { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1") };

    EndToEndExpectation remote_;
    remote_.uuid = remote->destination.m_entry.m_uuid;
    remote_.title = QStringLiteral("Unit Clip");
    remote_.clipId = QStringLiteral("UNIT0001");
    remote_.inputFiles = { z4Clip };
    remote_.inputKinds = { QStringLiteral("Remote") };
    remote_.profileName = QStringLiteral("E2E Remote");
    remote_.category = QStringLiteral("advertisement");
    remote_.hdBitrate = 125;
    remote_.rule = m_houseRule;
    remote_.codec = QStringLiteral("JP2K FOR DCINEMA");
    remote_.geometry = remoteGeometry;
    remote_.units = { QStringLiteral("127.0.0.1") };
    remote_.trimIn = 5;
    remote_.trimOut = 45;
    remote_.offsetSet = true;
    remote_.offset = QStringLiteral("00:00:10,12");

    // ---- TavrelSchedule picks every task up --------------------------------
    const QStringList files = taskFiles();
    QMap<QString, QList<std::shared_ptr<CTask>>> byClip; // destination UUID -> its task files
    for (const QString &f : files) {
        auto task = std::make_shared<CTask>();
        ASSERT_TRUE(task->readTaskFile(m_tasksFolder + QLatin1Char('/') + f))
            << f.toStdString() << ": " << task->errorText.toStdString();
        byClip[task->job.destination.m_entry.m_uuid].append(task);
    }
    // Three jobs, one task file per unit, nothing else.
    ASSERT_EQ(byClip.size(), 3) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(files.size(), 4);
    EXPECT_TRUE(ttschedule_fixture::waitWithEvents(ttschedule_fixture::scheduleAnswers, e2e::kRunMs));
    const QString reports = m_x.conversionReports();
    for (const QString &uuid : byClip.keys()) {
        EXPECT_TRUE(ttschedule_fixture::waitWithEvents(
            [&] {
                for (const QString &r :
                    QDir(reports).entryList({ QStringLiteral("*-") + uuid + QStringLiteral(".rep") }, QDir::Files))
                    if (!e2e::statusLines(reports + QLatin1Char('/') + r).empty())
                        return true;
                return false;
            },
            e2e::kRunMs))
            << "no report of " << uuid.toStdString();
    }

    // ---- and the jobs carry exactly what was given ------------------------
    for (const EndToEndExpectation &e : { film_, pair_, remote_ }) {
        SCOPED_TRACE(e.title.toStdString());
        ASSERT_FALSE(e.uuid.isEmpty());
        const QList<std::shared_ptr<CTask>> tasks = byClip.value(e.uuid);
        ASSERT_EQ(tasks.size(), e.units.size());
        QStringList units;
        for (const auto &task : std::as_const(tasks)) {
            CMySource &job = task->job;
            EXPECT_EQ(task->type, QStringLiteral("Import_and_transfer"));
            EXPECT_EQ(task->priority, QStringLiteral("Normal"));
            EXPECT_EQ(job.title, e.title);
            EXPECT_EQ(job.clipId(), e.clipId);
            ASSERT_EQ(job.inputCount(), e.inputFiles.size());
            for (int i = 0; i < job.inputCount(); ++i) {
                const CMyInputSource &in = *job.input(i);
                const QString file = in.type == QLatin1String("Picture folder")
                    ? in.pictureSequence.firstPictureFileName
                    : in.file;
                EXPECT_EQ(file, e.inputFiles.at(i)) << "input " << i;
                EXPECT_EQ(in.type, e.inputKinds.at(i)) << "input " << i;
                EXPECT_EQ(endToEndGeometryOf(in), e.geometry.at(i)) << "input " << i;
                if (in.type == QLatin1String("Picture folder")) {
                    EXPECT_EQ(in.pictureSequence.pictureCount, 3) << "input " << i;
                }
            }
            EXPECT_EQ(job.trimIn(0), e.trimIn);
            EXPECT_EQ(job.trimOut(0), e.trimOut);
            if (e.inputKinds.first() == QLatin1String("Remote")) {
                EXPECT_EQ(job.input(0)->remoteIp, QStringLiteral("127.0.0.1"));
            }
            const CProfile &p = job.profile;
            EXPECT_EQ(p.m_name, e.profileName);
            EXPECT_EQ(p.m_videoCodec, e.codec);
            EXPECT_EQ(p.m_mxfDefaultCategory, e.category);
            EXPECT_EQ(p.m_hdBitrate, e.hdBitrate);
            EXPECT_EQ(p.m_rule, e.rule);
            if (!e.scaling.isEmpty()) {
                EXPECT_EQ(p.m_scaling, e.scaling);
                const EndToEndGeometry g { p.m_resizeWidth, p.m_resizeHeight, p.m_crop.left, p.m_crop.top,
                    p.m_pad.left, p.m_pad.top };
                EXPECT_EQ(g, e.profileGeometry);
            }
            // A pair is two inputs under a profile that pairs them.
            EXPECT_EQ(p.m_useIdentifiers, e.stereo);
            if (e.stereo) {
                EXPECT_EQ(p.m_dual3dMethod, e.method);
            }
            const TransferSettings &t = job.transfer;
            EXPECT_EQ(t.scheduled, e.scheduled);
            if (e.scheduled) {
                EXPECT_EQ(t.schedule, e.when);
            }
            EXPECT_EQ(t.z4OffsetSet, e.offsetSet);
            if (e.offsetSet) {
                EXPECT_EQ(t.z4Offset, e.offset);
            }
            EXPECT_EQ(t.z4WriteMode, 0);
            units << t.destinations;
        }
        units.sort();
        EXPECT_EQ(units, e.units);
    }
}

} // namespace transfer_endtoend_test
