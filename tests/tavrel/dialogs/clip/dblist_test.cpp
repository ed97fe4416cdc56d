// The clip list dialog over a database of its own: the caller's clip locked,
// the picked clip handed back, OK only while a clip can be picked.

#include "clipinfo_testutil.h"

#include "dialogs/clip/dlgdblist.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace dblist_test_unit {

namespace {

using clipinfotest::SlotWarnings;

// A Z4 HD clip folder with its description and thumbnail.
QString listClip(const QString &db, const QString &title, int uuidStart, const QColor &colour,
    const char *encType = "JPEG 2000")
{
    myCDB c;
    c.m_entry = clipinfotest::makeEntry();
    CEntry &e = c.m_entry;
    KrvMedia &m = e.m_media;
    cdbtest::fillUuid(m.uuid, uuidStart);
    e.m_uuid = uuidText(m.uuid);
    m.title = title;
    m.enc_type = encType;
    m.stream_type = 10;
    m.video_standard = 5;
    m.video_width = 1920;
    m.video_height = 1080;
    m.video_path = title + ".j2c";
    m.video_index_path = title + ".j2c.idx";
    m.audio_frames = title == "Bravo" ? 0 : 249;
    m.audio_tracks = title == "Bravo" ? 0 : 8;
    m.video_frames = 249 + uuidStart;
    m.video_bitrate = 4;
    m.video_fps = 25;
    m.bit_precision = 10;
    e.m_oid = title.left(4).toUpper();
    e.m_folder = db + "/" + title + "-" + e.m_uuid;
    c.m_category = "feature";
    c.m_thumbnailName = m.video_path + ".png";
    QDir().mkpath(e.m_folder);
    QImage thumb(426, 240, QImage::Format_RGB32);
    thumb.fill(colour);
    QPainter paint(&thumb);
    paint.setPen(Qt::white);
    QFont font = paint.font();
    font.setPixelSize(72);
    paint.setFont(font);
    paint.drawText(thumb.rect(), Qt::AlignCenter, title.left(1));
    paint.end();
    thumb.save(e.m_folder + "/" + c.m_thumbnailName);
    cdbtest::touch(e.m_folder + "/" + m.video_path);
    cdbtest::touch(e.m_folder + "/" + m.video_index_path);
    const QString oid = e.m_oid;
    m.comment = "Harbour Lights/feature";
    c.writeNewContentDbc(e.m_folder, m);
    c.m_entry.m_oid = oid;
    c.writeContentDbc(e.m_folder + "/content.dbc", m);
    return e.m_folder;
}

struct ListFixture : ::testing::Test {
    QTemporaryDir tmp;
    QString db = tmp.path() + "/db";
    QStringList folders;
    myCDB caller;
    void SetUp() override
    {
        ASSERT_TRUE(clipinfotest::makeDatabase(db, "Z4_HD"));
        folders << listClip(db, "Alpha", 0x10, Qt::darkCyan) << listClip(db, "Bravo", 0x20, Qt::darkMagenta)
                << listClip(db, "Charlie", 0x30, Qt::darkYellow);
        // The main program has read the database once: its list exists.
        CDbManager first(nullptr, nullptr, nullptr, nullptr, false);
        QString message;
        ASSERT_TRUE(first.loadDatabase(db, nullptr, nullptr, true, &message)) << message.toStdString();
        ASSERT_EQ(first.clipCount(), 3);
        caller.m_entry.m_folder = folders[1];
    }
    // Opens the dialog with Bravo as the caller's clip; waits for the rows.
    void open(DlgDbList &d, bool withCaller = true)
    {
        d.databaseFolder = db;
        if (withCaller)
            d.clip = &caller;
        d.myInit();
        EXPECT_EQ(d.clip, nullptr);
        d.show();
        // A row is enabled by the refresh queued after its thumbnail is read.
        ASSERT_TRUE(cdbtest::waitFor(
            [&] {
                for (myCDB *c : d.dbManager->clips())
                    if (!c->m_thumbnailLoaded
                        || (!c->m_locked && !(c->m_treeItem && c->m_treeItem->flags() & Qt::ItemIsEnabled)))
                        return false;
                return true;
            },
            10000));
        // Let the refreshed rows (thumbnail heights) settle before clicks.
        QTest::qWait(200);
    }
    myCDB *named(DlgDbList &d, const QString &title)
    {
        for (myCDB *c : d.dbManager->clips())
            if (c->m_entry.m_media.title == title)
                return c;
        return nullptr;
    }
    QPushButton *ok(DlgDbList &d) { return d.buttonBox->button(QDialogButtonBox::Ok); }
    void click(DlgDbList &d, QTreeWidgetItem *item, bool twice = false)
    {
        d.lvDb->scrollToItem(item);
        const QRect r = d.lvDb->visualItemRect(item);
        // On the name, clear of the thumbnail widget of the first column.
        const QPoint at(d.lvDb->header()->sectionViewportPosition(1) + 4, r.center().y());
        if (twice)
            QTest::mouseDClick(d.lvDb->viewport(), Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(d.lvDb->viewport(), Qt::LeftButton, {}, at);
    }
};

TEST_F(ListFixture, TheCallersClipCannotBePicked)
{
    SlotWarnings warnings;
    DlgDbList d;
    EXPECT_FALSE(ok(d)->isEnabled());
    open(d);
    EXPECT_TRUE(warnings.found().isEmpty()) << warnings.found().join('\n').toStdString();
    ASSERT_EQ(d.lvDb->topLevelItemCount(), 3);
    myCDB *bravo = named(d, "Bravo");
    ASSERT_NE(bravo, nullptr);
    EXPECT_TRUE(bravo->m_locked);
    EXPECT_FALSE(bravo->m_treeItem->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(named(d, "Alpha")->m_treeItem->flags() & Qt::ItemIsEnabled);
    // Clicking it picks nothing; a double click does not close the dialog.
    click(d, bravo->m_treeItem);
    EXPECT_EQ(d.clip, nullptr);
    EXPECT_FALSE(ok(d)->isEnabled());
    emit d.lvDb->itemClicked(bravo->m_treeItem, 1);
    EXPECT_EQ(d.clip, nullptr);
    EXPECT_EQ(d.entry, nullptr);
    EXPECT_FALSE(ok(d)->isEnabled());
    click(d, bravo->m_treeItem, true);
    EXPECT_TRUE(d.isVisible());
    emit d.lvDb->itemDoubleClicked(bravo->m_treeItem, 1);
    EXPECT_TRUE(d.isVisible());
}

TEST_F(ListFixture, PickedClipIsHandedBack)
{
    SlotWarnings warnings;
    DlgDbList d;
    open(d);
    myCDB *alpha = named(d, "Alpha");
    click(d, alpha->m_treeItem);
    EXPECT_EQ(d.clip, alpha);
    EXPECT_EQ(d.entry, &alpha->m_entry);
    EXPECT_TRUE(alpha->m_selected);
    EXPECT_TRUE(ok(d)->isEnabled());
    // A click on an empty place keeps the selection as it stands.
    emit d.lvDb->itemClicked(nullptr, 0);
    EXPECT_EQ(d.clip, alpha);
    EXPECT_TRUE(ok(d)->isEnabled());
    // Several selected (the list allows one at a time; the rule still
    // holds for a view that allows more): the last in list order.
    d.lvDb->setSelectionMode(QAbstractItemView::MultiSelection);
    named(d, "Charlie")->m_treeItem->setSelected(true);
    alpha->m_treeItem->setSelected(true);
    const QList<myCDB *> order = d.dbManager->clips();
    myCDB *last = order.indexOf(alpha) > order.indexOf(named(d, "Charlie")) ? alpha : named(d, "Charlie");
    EXPECT_EQ(d.clip, last);
    EXPECT_EQ(d.entry, &last->m_entry);
    EXPECT_TRUE(alpha->m_selected);
    EXPECT_TRUE(named(d, "Charlie")->m_selected);
    d.lvDb->clearSelection();
    EXPECT_EQ(d.clip, nullptr);
    EXPECT_FALSE(ok(d)->isEnabled());
    // The collapse and expand signals reach their (empty) slots.
    d.lvDb->expandItem(alpha->m_treeItem);
    d.lvDb->collapseItem(alpha->m_treeItem);
    d.lvDb->setSelectionMode(QAbstractItemView::SingleSelection);
    click(d, alpha->m_treeItem);
    EXPECT_TRUE(ok(d)->isEnabled());
    click(d, alpha->m_treeItem, true);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    ASSERT_NE(d.entry, nullptr);
    EXPECT_EQ(d.entry->m_media.title, "Alpha");
    EXPECT_EQ(d.dbManager->dbType(), "Z4_HD");
    EXPECT_TRUE(warnings.found().isEmpty());
}

TEST_F(ListFixture, OkAndCancel)
{
    {
        DlgDbList d;
        open(d);
        click(d, named(d, "Charlie")->m_treeItem);
        ok(d)->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.clip, named(d, "Charlie"));
    }
    {
        DlgDbList d;
        open(d);
        click(d, named(d, "Charlie")->m_treeItem);
        d.buttonBox->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(d.isVisible());
        d.show();
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
    }
    {
        // Without a caller's clip every clip can be picked.
        DlgDbList d;
        open(d, false);
        for (myCDB *c : d.dbManager->clips())
            EXPECT_TRUE(c->m_treeItem->flags() & Qt::ItemIsEnabled) << c->m_entry.m_media.title.toStdString();
    }
    {
        // A database that cannot be read: an empty list, only Cancel works.
        DlgDbList d;
        d.databaseFolder = tmp.path() + "/none";
        d.myInit();
        EXPECT_EQ(d.lvDb->topLevelItemCount(), 0);
        EXPECT_FALSE(ok(d)->isEnabled());
    }
}

TEST_F(ListFixture, LanguageChangeKeepsTheRows)
{
    DlgDbList d;
    open(d);
    click(d, named(d, "Alpha")->m_treeItem);
    d.lvDb->headerItem()->setText(1, "x");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.lvDb->headerItem()->text(1), "Name");
    EXPECT_EQ(d.lvDb->columnCount(), 11);
    EXPECT_EQ(d.lvDb->topLevelItemCount(), 3);
    EXPECT_EQ(named(d, "Alpha")->m_treeItem->text(1), "Alpha");
    EXPECT_TRUE(named(d, "Alpha")->m_treeItem->isSelected());
    EXPECT_TRUE(ok(d)->isEnabled());
    // A refreshed row shows the clip as it now is.
    named(d, "Alpha")->m_entry.m_media.priority = 77;
    d.readPixmapDone(named(d, "Alpha"));
    EXPECT_EQ(named(d, "Alpha")->m_treeItem->text(7), "77");
}

// Over a cinema database the third column shows the format, and its header
// says so; a Z4 database keeps "ID" over the clip IDs.
TEST_F(ListFixture, ThirdColumnHeaderNamesWhatItShows)
{
    {
        DlgDbList d;
        open(d, false);
        EXPECT_EQ(d.lvDb->headerItem()->text(2), "ID");
        EXPECT_EQ(named(d, "Alpha")->m_treeItem->text(2), "ALPH");
    }
    const QString cinema = tmp.path() + "/cinema";
    ASSERT_TRUE(clipinfotest::makeDatabase(cinema, "DCP/PLX"));
    listClip(cinema, "Delta", 0x40, Qt::darkGreen, "JP2K FOR DCINEMA");
    {
        CDbManager first(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(first.loadDatabase(cinema, nullptr, nullptr, true, nullptr));
        ASSERT_EQ(first.clipCount(), 1);
    }
    db = cinema;
    DlgDbList d;
    open(d, false);
    myCDB *delta = named(d, "Delta");
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(d.lvDb->headerItem()->text(2), "Format");
    EXPECT_TRUE(delta->m_treeItem->text(2).startsWith("JP2K")) << delta->m_treeItem->text(2).toStdString();
}

TEST_F(ListFixture, FormAndScreenshot)
{
    DlgDbList d;
    EXPECT_EQ(d.objectName(), "DlgDbList");
    EXPECT_EQ(d.size(), QSize(800, 466));
    EXPECT_EQ(d.windowTitle(), "Dialog");
    const QStringList titles { "Thumbnail", "Name", "ID", "Audio duration", "Video information", "Audio information",
        "Timecode", "Sort order", "Category", "Last modification", "Comments" };
    ASSERT_EQ(d.lvDb->columnCount(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(d.lvDb->headerItem()->text(i), titles[i]);
    EXPECT_TRUE(d.buttonBox->centerButtons());
    open(d);
    click(d, named(d, "Charlie")->m_treeItem);
    clipinfotest::screenshot(&d, "clip_list");
}

} // namespace

} // namespace dblist_test_unit
