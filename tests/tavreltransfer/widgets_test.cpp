// The source list widgets: the drop area, the rows the tree builds for a
// source and rebuilds after a change, and the cell editors that write the
// category, feature title and sort order into their source.

#include "droparea.h"
#include "mytreewidget.h"
#include "qmycombobox.h"
#include "qmyspinbox.h"

#include "clipdb/dbmanager.h"
#include "sources/jobmodel.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace widgets_test_unit {

namespace widgets_test {

// Icons are compared by their pictures.
QImage iconImage(const QIcon &icon)
{
    // QImage's == compares size and format as well as pixels, so every picture is brought to 16 by
    // 16 ARGB32 first.
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Loads the resource through QIcon too, so it goes through the same scaling and conversion as the
// row's icon it is compared with.
QImage resourceImage(const char *path)
{
    return iconImage(QIcon(QLatin1String(path)));
}

// `type` decides the icon of the stream's row and whether it can be ticked, `desc` is the text
// after "Stream n: ", and `selected` is the tick the source asks for.
SourceStream makeStream(const char *type, const char *desc, bool selected)
{
    SourceStream s;
    s.type = QLatin1String(type);
    s.desc = QLatin1String(desc);
    s.selected = selected;
    return s;
}

// A temporary folder with a media file, a picture folder and a clip folder,
// a clip database of a given type and the tree that shows the sources.
class SourceRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("pictures")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("db/CLIP_A")));
        // The base name "Alpha movie" is what the rows show as title, and the 4096 bytes are what
        // the size column shows as "4 KB".
        QFile media(root.filePath(QStringLiteral("Alpha movie.mpg")));
        ASSERT_TRUE(media.open(QIODevice::WriteOnly));
        ASSERT_EQ(media.write(QByteArray(4096, 'x')), 4096);
        // QFile buffers its writes, so the full size is certain to be on disk only once the file
        // is closed.
        media.close();
        db = std::make_unique<CDbManager>(nullptr, nullptr, nullptr, nullptr, false);
        // The tree gets the address of the list, not a copy, so sources appended later are visible
        // to it without another hand-over.
        tree.m_pSources = &sources;
        tree.m_pDbManager = db.get();
    }

    // The rows go before the sources because their editors keep a plain pointer to the source they
    // write into.
    void TearDown() override
    {
        tree.clear();
        qDeleteAll(sources);
    }

    // Call this before addSource and addSourceItem: a source takes the database type when it is
    // built, and the row's category box is filled from the manager's category list.
    void setDbType(const QString &type)
    {
        db->setDbType(type);
        db->resetFilterLists();
    }

    QString mediaPath() const { return root.filePath(QStringLiteral("Alpha movie.mpg")); }

    // A source of the given kind, appended to the list; not yet shown.
    CMySource *addSource(const QString &kind)
    {
        CMySource *s = nullptr;
        // The comparison is exact. "Database" is a clip folder opened for a transfer, while
        // "Database " with a trailing blank is a different kind and falls through to the last
        // branch.
        if (kind == QLatin1String("Database")) {
            myCDB clip;
            clip.m_entry.m_media.title = QStringLiteral("Clip A");
            clip.m_category = QStringLiteral("trailer");
            s = new CMySource(root.filePath(QStringLiteral("db/CLIP_A")), nullptr, int(sources.size()),
                db->dbType(), &clip, QStringLiteral("Transfer"), QStringLiteral("-db_sendto"));
        } else if (kind == QLatin1String("Picture folder")) {
            s = new CMySource(root.filePath(QStringLiteral("pictures")), nullptr, int(sources.size()), db->dbType(),
                nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
        } else {
            // The remaining kinds all start as the plain media file and then have their input's
            // type overwritten, so a "Remote" or "Plugin" row needs no real remote file or plugin.
            s = new CMySource(mediaPath(), nullptr, int(sources.size()), db->dbType(), nullptr,
                QStringLiteral("Import"), QStringLiteral("-add"));
            if (s->inputCount() > 0)
                s->input(0)->type = kind; // "Database " (a clip's content.dbc), "Remote", "Plugin"
        }
        // Appended after construction, so the list size passed to the constructor equals the index
        // the source ends up at. The list owns the source, and TearDown deletes it.
        sources.append(s);
        return s;
    }

    QTemporaryDir tmp;
    QDir root;
    std::unique_ptr<CDbManager> db;
    QList<CMySource *> sources;
    // Declared last and so destroyed first, while the source list and the database manager it
    // points to still exist.
    myQTreeWidget tree;
};

// Sends hand-made drag events straight to the widget. Enter and move are accepted for either kind
// of data; the drop itself is what tells them apart, being accepted and signalled with URLs and
// refused without.
TEST(TransferDropArea, DropsWithUrlsReachTheWindowOthersDoNot)
{
    DropArea area(nullptr);
    EXPECT_TRUE(area.acceptDrops());
    EXPECT_TRUE(area.autoFillBackground());
    // Holds plain pointers to the mime data of the current case, so an entry must not be used
    // after that case's `data` is gone.
    QList<const QMimeData *> changed;
    QObject::connect(&area, &DropArea::changed, [&changed](const QMimeData *d) { changed.append(d); });

    const struct {
        bool urls;
        bool emitted;
    } cases[] = {{true, true}, {false, false}};
    for (const auto &c : cases) {
        QMimeData data;
        // The name holds a blank, a semicolon and a percent sign, and must come back unchanged
        // when the receiver turns the URL into a path.
        if (c.urls)
            data.setUrls({QUrl::fromLocalFile(QStringLiteral("/media/a b;%.mpg"))});
        else
            data.setText(QStringLiteral("plain text"));
        const QPoint at(10, 10);

        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Cleared by hand so that an accepted event afterwards can only be the widget's doing, not
        // the state the event was created with.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(&area, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "urls " << c.urls;
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(false);
        QCoreApplication::sendEvent(&area, &move);
        EXPECT_TRUE(move.isAccepted()) << "urls " << c.urls;

        // Forgets whatever was signalled during enter and move, so the count below is that of the
        // drop alone.
        changed.clear();
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        QCoreApplication::sendEvent(&area, &drop);
        EXPECT_EQ(drop.isAccepted(), c.emitted) << "urls " << c.urls;
        // This has to be an ASSERT: first() on an empty list below would be undefined.
        ASSERT_EQ(changed.size(), c.emitted ? 1 : 0) << "urls " << c.urls;
        if (c.emitted) {
            const QMimeData *sent = changed.first();
            // The same object is expected, not a copy, so a receiver has to read it while the
            // signal is being delivered.
            ASSERT_EQ(sent, &data);
            EXPECT_EQ(sent->urls().first().toLocalFile(), QStringLiteral("/media/a b;%.mpg"));
        }
    }
}

// Columns of a source row: 0 title with tick and icon, 1 clip ID, 2 category box, 3 sort order, 4
// feature title box, 5 type of clip. Input rows below it use 1 for the path, 5 for the source
// kind, 6 for the size and 7 for the creation date.
TEST_F(SourceRows, SourceRowShowsTheSourceAndItsEditors)
{
    setDbType(QStringLiteral("DCP/PLX"));
    CMySource *s = addSource(QStringLiteral("File"));
    ASSERT_EQ(s->inputCount(), 1);
    QString id = QStringLiteral("AB1");
    s->setClipId(id); // padded with blanks to eight
    s->destination.m_category = QStringLiteral("teaser");
    s->destination.m_entry.m_media.priority = 42;
    QImage thumb(80, 45, QImage::Format_RGB32);
    thumb.fill(Qt::red);
    s->input(0)->thumbnail = thumb;
    tree.addSourceItem(0, false);

    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem *row = tree.topLevelItem(0);
    EXPECT_EQ(s->listItem, row);
    EXPECT_TRUE(row->isExpanded());
    EXPECT_EQ(row->text(0), QStringLiteral("Alpha movie"));
    // The row shows the ID without the blanks it was padded with.
    EXPECT_EQ(row->text(1), QStringLiteral("AB1"));
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    const QImage icon = row->icon(0).pixmap(80, 45).toImage();
    ASSERT_FALSE(icon.isNull());
    // The centre is worked out from the size returned, since an icon may hand out a picture of
    // another size than asked for. One pixel there is enough and keeps clear of scaling at the
    // edges.
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::red));
    EXPECT_EQ(row->text(5), QStringLiteral("Standard clip"));
    EXPECT_TRUE(row->font(5).italic());

    auto *category = qobject_cast<QMyComboBox *>(tree.itemWidget(row, 2));
    ASSERT_TRUE(category);
    EXPECT_EQ(category->m_pSource, s);
    // The field number tells the box where to write: 0 is the category, 1 the feature title.
    EXPECT_EQ(category->m_iField, 0);
    QStringList items;
    for (int i = 0; i < category->count(); ++i)
        items << category->itemText(i);
    EXPECT_EQ(items, db->categoryList());
    EXPECT_EQ(category->currentText(), QStringLiteral("teaser"));
    // Filling a combo box makes its first entry current on the way. That must not reach the
    // source, or building a row would overwrite the category it is meant to show.
    EXPECT_EQ(s->destination.m_category, QStringLiteral("teaser"));

    auto *sortOrder = qobject_cast<QMySpinBox *>(tree.itemWidget(row, 3));
    ASSERT_TRUE(sortOrder);
    EXPECT_EQ(sortOrder->value(), 42);
    EXPECT_EQ(sortOrder->minimum(), 1);
    EXPECT_EQ(sortOrder->maximum(), 100);
    EXPECT_TRUE(sortOrder->font().bold());
    // This database type has no feature title, so the column stays without an editor.
    EXPECT_EQ(tree.itemWidget(row, 4), nullptr);

    // The sort order never leaves 1 to 100 and always reaches the source.
    const struct {
        int set, stored;
    } orders[] = {{0, 1}, {1, 1}, {57, 57}, {100, 100}, {101, 100}, {-5, 1}};
    // The order of the cases matters. Setting 0 gives 1, so the following 1 is no change and sends
    // no signal, yet the source must still hold 1. The same goes for 101 right after 100.
    for (const auto &o : orders) {
        sortOrder->setValue(o.set);
        EXPECT_EQ(sortOrder->value(), o.stored) << o.set;
        EXPECT_EQ(s->destination.m_entry.m_media.priority, o.stored) << o.set;
    }
}

// One row per kind, all kept in the same tree. Of these kinds only "Database" is read-only: italic
// instead of bold, not editable, and with its category box disabled.
TEST_F(SourceRows, RowKindDecidesFontsFlagsAndIcons)
{
    setDbType(QStringLiteral("Z4_HD"));
    const struct {
        const char *kind;
        bool editable;
        const char *icon; // of the input row, null for none
        bool pathShown;
    } cases[] = {
        {"File", true, ":/images/Clip16x16.png", true},
        {"Database", false, ":/images/db16x16.png", false},
        {"Database ", true, ":/images/krv16x16.png", false},
        {"Picture folder", true, ":/images/folder_image.png", true},
        {"Remote", true, ":/images/Clip16x16.png", false},
        {"Plugin", true, nullptr, false},
    };
    for (const auto &c : cases) {
        CMySource *s = addSource(QLatin1String(c.kind));
        ASSERT_EQ(s->sourceType(0), QLatin1String(c.kind));
        // The sources pile up over the cases, so the new one is at the end of the list, and its
        // row must land at the same index in the tree.
        tree.addSourceItem(int(sources.size()) - 1, false);
        QTreeWidgetItem *row = s->listItem;
        ASSERT_TRUE(row) << c.kind;
        EXPECT_EQ(tree.indexOfTopLevelItem(row), int(sources.size()) - 1) << c.kind;
        const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        EXPECT_EQ(row->flags(), c.editable ? base | Qt::ItemIsEditable : base) << c.kind;
        for (int col : {0, 1}) {
            EXPECT_EQ(row->font(col).italic(), !c.editable) << c.kind;
            EXPECT_EQ(row->font(col).bold(), c.editable) << c.kind;
        }
        auto *category = qobject_cast<QMyComboBox *>(tree.itemWidget(row, 2));
        ASSERT_TRUE(category) << c.kind;
        EXPECT_EQ(category->isEnabled(), c.editable) << c.kind;

        ASSERT_EQ(row->childCount(), 1) << c.kind;
        QTreeWidgetItem *input = row->child(0);
        EXPECT_EQ(s->input(0)->listItem, input) << c.kind;
        // Input rows are for reading: enabled so they are not greyed out, but neither selectable
        // nor tickable.
        EXPECT_EQ(input->flags(), Qt::ItemIsEnabled) << c.kind;
        EXPECT_EQ(input->text(5), QLatin1String(c.kind)) << c.kind;
        EXPECT_TRUE(input->font(0).italic()) << c.kind;
        EXPECT_EQ(input->text(1), c.pathShown ? s->fileName(0) : QString()) << c.kind;
        EXPECT_EQ(input->text(6), s->sizeText(0)) << c.kind;
        EXPECT_EQ(input->text(7), s->created(0)) << c.kind;
        if (c.icon) {
            // A missing resource would give a null image, and two null images compare equal, so
            // the comparison below would pass with no icon at all.
            EXPECT_FALSE(resourceImage(c.icon).isNull()) << c.icon;
            EXPECT_EQ(iconImage(input->icon(5)), resourceImage(c.icon)) << c.kind;
        } else {
            EXPECT_TRUE(input->icon(5).isNull()) << c.kind;
        }
    }
    // Looks at the first row again after the later ones were added: it must still have its single
    // input row.
    EXPECT_EQ(sources.first()->listItem->childCount(), 1);
    EXPECT_EQ(sources.first()->listItem->child(0)->text(6), QStringLiteral("4 KB"));
}

TEST_F(SourceRows, DatabaseTypeDecidesTheCategoryAndFeatureTitleEditors)
{
    const struct {
        const char *dbType;
        bool categoryTyped;
        bool featureTitle;
    } cases[] = {
        {"Vestaline", false, false},
        {"QRT", false, false},
        {"DCP/PLX", false, false},
        {"Korvel", true, true},
        {"Z4_HD", true, false},
        {"Z4_UNCOMPRESSED", true, false},
    };
    for (const auto &c : cases) {
        // Rows first, then sources, because the editors point into the sources. qDeleteAll leaves
        // the deleted pointers in the list, so without clear() the next source would not be at
        // index 0 and TearDown would delete the old ones twice.
        tree.clear();
        qDeleteAll(sources);
        sources.clear();
        setDbType(QLatin1String(c.dbType));
        CMySource *s = addSource(QStringLiteral("File"));
        s->destination.m_featureTitle = QStringLiteral("My Feature");
        tree.addSourceItem(0, false);
        QTreeWidgetItem *row = s->listItem;
        ASSERT_TRUE(row) << c.dbType;
        auto *category = qobject_cast<QMyComboBox *>(tree.itemWidget(row, 2));
        ASSERT_TRUE(category) << c.dbType;
        EXPECT_EQ(category->isEditable(), c.categoryTyped) << c.dbType;
        // The cast gives null both for an empty cell and for a widget of another class, so one
        // comparison covers every database type.
        auto *feature = qobject_cast<QMyComboBox *>(tree.itemWidget(row, 4));
        EXPECT_EQ(feature != nullptr, c.featureTitle) << c.dbType;
        if (feature) {
            EXPECT_EQ(feature->m_iField, 1);
            EXPECT_TRUE(feature->isEditable());
            EXPECT_EQ(feature->currentText(), QStringLiteral("My Feature"));
            EXPECT_TRUE(feature->font().bold());
        }
    }
}

// Three sources for three states: `plain` with failed analysis and four streams, `dual` with one
// input flagged as stereoscopic, and `pair` with two inputs and its check state left as created.
TEST_F(SourceRows, CheckBoxTypeAndStreamRowsFollowTheSource)
{
    setDbType(QStringLiteral("DCP/PLX"));
    CMySource *plain = addSource(QStringLiteral("File"));
    plain->input(0)->checkState = -1; // analysed with errors
    // The data stream is marked selected like the first one, so its unticked row below can only
    // come from its type.
    plain->input(0)->streams = {makeStream("Video", "mpeg2video 1920x1080", true),
        makeStream("Audio", "pcm 48000 Hz", false), makeStream("Audio", "ac3", true),
        makeStream("Data", "timecode", true)};
    CMySource *dual = addSource(QStringLiteral("File"));
    dual->input(0)->checkState = 1;
    // Two ways lead to "Stereoscopic clip": this flag on a single input, or a second input as in
    // `pair`.
    dual->input(0)->clip.m_entry.m_media.dual3d = 1;
    CMySource *pair = addSource(QStringLiteral("File"));
    pair->addInput(new CMyInputSource(mediaPath(), false, QString()));
    pair->input(1)->baseFile = QStringLiteral("Right");
    for (int i = 0; i < 3; ++i)
        tree.addSourceItem(i, false);

    EXPECT_EQ(plain->listItem->checkState(0), Qt::Unchecked);
    EXPECT_EQ(dual->listItem->checkState(0), Qt::Checked);
    EXPECT_EQ(pair->listItem->checkState(0), Qt::Checked);
    EXPECT_EQ(plain->listItem->text(5), QStringLiteral("Standard clip"));
    EXPECT_EQ(dual->listItem->text(5), QStringLiteral("Stereoscopic clip"));
    EXPECT_EQ(pair->listItem->text(5), QStringLiteral("Stereoscopic clip"));
    ASSERT_EQ(pair->listItem->childCount(), 2);
    // The row has the bare base name here; the eye prefixes are expected after updateSourceItem,
    // in the rebuild test.
    EXPECT_EQ(pair->listItem->child(1)->text(0), QStringLiteral("Right"));

    QTreeWidgetItem *input = plain->input(0)->listItem;
    ASSERT_TRUE(input);
    ASSERT_EQ(input->childCount(), 4);
    const Qt::ItemFlags shown = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    const struct {
        const char *text;
        Qt::ItemFlags flags;
        Qt::CheckState check;
        const char *icon;
    } rows[] = {
        {"Stream 0: mpeg2video 1920x1080", shown, Qt::Checked, ":/images/Clip16x16.png"},
        {"Stream 1: pcm 48000 Hz", shown, Qt::Unchecked, ":/images/audio.png"},
        {"Stream 2: ac3", shown, Qt::Checked, ":/images/audio.png"},
        // Streams that cannot be imported are greyed out and never checked.
        {"Stream 3: timecode", Qt::ItemIsSelectable | Qt::ItemIsUserCheckable, Qt::Unchecked, ":/images/unknown.png"},
    };
    for (int k = 0; k < 4; ++k) {
        QTreeWidgetItem *r = input->child(k);
        // stream() takes the stream's index first and the input's second.
        EXPECT_EQ(plain->stream(k, 0).listItem, r) << k;
        EXPECT_EQ(r->text(0), QLatin1String(rows[k].text)) << k;
        EXPECT_EQ(r->flags(), rows[k].flags) << k;
        EXPECT_EQ(r->checkState(0), rows[k].check) << k;
        EXPECT_TRUE(r->font(0).italic()) << k;
        EXPECT_EQ(iconImage(r->icon(0)), resourceImage(rows[k].icon)) << k;
    }
}

TEST_F(SourceRows, IndexesPastTheListBuildNothing)
{
    addSource(QStringLiteral("File"));
    // With one source in the list only 0 is valid: 1 is the first index past the end, 5 lies well
    // beyond it and -1 before it.
    for (int index : {1, 5, -1}) {
        tree.addSourceItem(index, false);
        tree.updateSourceItem(index, false);
    }
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    // Neither the list nor the database manager is set here, so the call has to return before it
    // follows either pointer.
    myQTreeWidget unset;
    unset.addSourceItem(0, false); // no list handed over yet
    EXPECT_EQ(unset.topLevelItemCount(), 0);
}

// An update keeps the source's top row, and with it the editors and what was typed there, but
// throws away the input and stream rows and builds new ones. The list items stored in the inputs
// and streams must then point to the new rows.
TEST_F(SourceRows, RebuildKeepsEditorsExpansionAndNamesTheEyes)
{
    setDbType(QStringLiteral("Korvel"));
    CMySource *s = addSource(QStringLiteral("File"));
    s->input(0)->streams = {makeStream("Video", "h264", true), makeStream("Audio", "aac", true)};
    tree.addSourceItem(0, false);
    QTreeWidgetItem *row = s->listItem;
    QWidget *category = tree.itemWidget(row, 2);
    auto *sortOrder = qobject_cast<QMySpinBox *>(tree.itemWidget(row, 3));
    QWidget *feature = tree.itemWidget(row, 4);
    ASSERT_TRUE(category && sortOrder && feature);
    sortOrder->setValue(7);
    // Written into the cell only, not into the source, so an update that filled the column again
    // from the source would be noticed.
    row->setText(1, QStringLiteral("EDITED"));
    s->input(0)->listItem->setExpanded(true);

    // The right eye arrives; the title changed meanwhile.
    s->addInput(new CMyInputSource(mediaPath(), false, QString()));
    s->input(1)->baseFile = QStringLiteral("Alpha movie R");
    s->input(1)->streams = {makeStream("Video", "h264", true)};
    s->title = QStringLiteral("Alpha 3D");
    // Kept for its address alone. The update replaces this row, so the pointer must not be
    // followed afterwards.
    QTreeWidgetItem *oldInput = s->input(0)->listItem;
    tree.updateSourceItem(0, false);

    EXPECT_EQ(s->listItem, row);
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    ASSERT_EQ(row->childCount(), 2);
    EXPECT_NE(s->input(0)->listItem, oldInput);
    EXPECT_EQ(s->input(0)->listItem, row->child(0));
    EXPECT_EQ(s->input(1)->listItem, row->child(1));
    EXPECT_EQ(row->child(0)->text(0), QStringLiteral("[Left eye] Alpha movie"));
    EXPECT_EQ(row->child(1)->text(0), QStringLiteral("[Right eye] Alpha movie R"));
    // The expanded state moves to the new row of the same input, while the second input had no row
    // before and starts collapsed.
    EXPECT_TRUE(row->child(0)->isExpanded());
    EXPECT_FALSE(row->child(1)->isExpanded());
    EXPECT_EQ(row->child(0)->childCount(), 2);
    // Stream 1 of input 0 is the second row under the first input; the next line has stream 0 of
    // input 1, the first row under the second.
    EXPECT_EQ(s->stream(1, 0).listItem, row->child(0)->child(1));
    EXPECT_EQ(s->stream(0, 1).listItem, row->child(1)->child(0));
    EXPECT_EQ(row->text(0), QStringLiteral("Alpha 3D"));
    EXPECT_EQ(row->text(5), QStringLiteral("Stereoscopic clip"));
    // Clip ID and editors untouched.
    EXPECT_EQ(row->text(1), QStringLiteral("EDITED"));
    EXPECT_EQ(tree.itemWidget(row, 2), category);
    EXPECT_EQ(tree.itemWidget(row, 3), sortOrder);
    EXPECT_EQ(tree.itemWidget(row, 4), feature);
    EXPECT_EQ(sortOrder->value(), 7);
    EXPECT_EQ(s->destination.m_entry.m_media.priority, 7);

    // Back to one input: the collapsed state of a removed row is not carried over.
    s->removeInput(1);
    tree.updateSourceItem(0, false);
    ASSERT_EQ(row->childCount(), 1);
    // With a single input left there are no eyes to tell apart, so the prefix is gone again.
    EXPECT_EQ(row->child(0)->text(0), QStringLiteral("Alpha movie"));
    EXPECT_TRUE(row->child(0)->isExpanded());
    EXPECT_EQ(row->text(5), QStringLiteral("Standard clip"));
}

// The second argument of addSourceItem and updateSourceItem marks a playlist: input rows then take
// their clip's title instead of the file's base name, and the type reads "CPL".
TEST_F(SourceRows, PlaylistSourcesShowTheirClipTitles)
{
    setDbType(QStringLiteral("DCP/PLX"));
    CMySource *s = addSource(QStringLiteral("File"));
    s->title = QStringLiteral("My Playlist");
    s->input(0)->clip.m_entry.m_media.title = QStringLiteral("Reel one");
    s->addInput(new CMyInputSource(mediaPath(), false, QString()));
    s->input(1)->clip.m_entry.m_media.title = QStringLiteral("Reel two");
    tree.addSourceItem(0, true);
    QTreeWidgetItem *row = s->listItem;
    EXPECT_EQ(row->text(5), QStringLiteral("CPL"));
    ASSERT_EQ(row->childCount(), 2);
    EXPECT_EQ(row->child(0)->text(0), QStringLiteral("Reel one"));
    EXPECT_EQ(row->child(1)->text(0), QStringLiteral("Reel two"));

    // Differs from the source's own title on purpose. A playlist update leaves the shown title
    // alone, whereas the update without the flag in the rebuild test writes the source's title
    // into the row.
    row->setText(0, QStringLiteral("Shown title"));
    s->input(1)->clip.m_entry.m_media.title = QStringLiteral("Reel 2");
    tree.updateSourceItem(0, true);
    EXPECT_EQ(row->text(0), QStringLiteral("Shown title"));
    EXPECT_EQ(row->text(5), QStringLiteral("CPL"));
    ASSERT_EQ(row->childCount(), 2);
    EXPECT_EQ(row->child(0)->text(0), QStringLiteral("Reel one"));
    EXPECT_EQ(row->child(1)->text(0), QStringLiteral("Reel 2"));
}

// Slashes become underscores and text is cut at 110 characters, both in the box and in the source.
// An empty text is the one case where the two differ: the box stays empty and the source gets
// "NA".
TEST_F(SourceRows, TypedCategoriesAndFeatureTitlesAreMendedBeforeTheyAreStored)
{
    CMySource *s = addSource(QStringLiteral("File"));
    const QString long120 = QString(120, QLatin1Char('c'));
    const struct {
        QString typed;
        QString stored;
        QString shown;
    } cases[] = {
        {QStringLiteral("a/b"), QStringLiteral("a_b"), QStringLiteral("a_b")},
        {QStringLiteral("/x//"), QStringLiteral("_x__"), QStringLiteral("_x__")},
        {long120, long120.left(110), long120.left(110)},
        {QString(110, QLatin1Char('d')), QString(110, QLatin1Char('d')), QString(110, QLatin1Char('d'))},
        {QString(), QStringLiteral("NA"), QString()},
        {QStringLiteral("trailer"), QStringLiteral("trailer"), QStringLiteral("trailer")},
    };
    for (int field : {0, 1}) {
        QMyComboBox box(nullptr, s, field);
        // Needed before anything else, as lineEdit() is null while a combo box is not editable.
        box.setEditable(true);
        box.addItems({QStringLiteral("feature"), QStringLiteral("trailer")});
        for (const auto &c : cases) {
            // Something else first, so each case is a change of text.
            box.setEditText(QStringLiteral("seed"));
            // With all of "seed" selected the first key replaces it. Typing an empty string would
            // send no key at all, hence the Delete key for that case. No Enter or change of focus
            // follows, so the text has to be stored as it changes.
            box.lineEdit()->selectAll();
            if (c.typed.isEmpty())
                QTest::keyClick(box.lineEdit(), Qt::Key_Delete);
            else
                QTest::keyClicks(box.lineEdit(), c.typed);
            // Typing "a/b" must end as "a_b" here, which also needs the cursor to stay behind the
            // mended character when the "b" arrives.
            const QString &stored = field == 0 ? s->destination.m_category : s->destination.m_featureTitle;
            EXPECT_EQ(stored, c.stored) << "field " << field << " typed " << c.typed.toStdString();
            EXPECT_EQ(box.currentText(), c.shown) << "field " << field << " typed " << c.typed.toStdString();
        }
    }
}

TEST_F(SourceRows, PickedEntriesAreStoredAndSourcelessEditorsWriteNothing)
{
    CMySource *s = addSource(QStringLiteral("File"));
    s->destination.m_category = QStringLiteral("before");
    s->destination.m_featureTitle = QStringLiteral("before");
    for (int field : {0, 1}) {
        QMyComboBox box(nullptr, s, field);
        box.addItems({QStringLiteral("feature"), QStringLiteral("short")});
        // Changes the current entry without the user. In the second round this also shows that the
        // first pick wrote the category and left the feature title at "before".
        box.setCurrentIndex(1);
        EXPECT_EQ(field == 0 ? s->destination.m_category : s->destination.m_featureTitle, QStringLiteral("before"))
            << "a change by the program is not a choice";
        QComboBox &base = box;
        // Stands for the user's pick without opening the list. Entry 1 is already current, so the
        // choice must be stored even though the index does not change.
        emit base.activated(1);
        EXPECT_EQ(field == 0 ? s->destination.m_category : s->destination.m_featureTitle, QStringLiteral("short"));
    }
    EXPECT_EQ(s->destination.m_category, QStringLiteral("short"));

    // Without a source the editors must still work as plain widgets: the slash in "x/y" is mended
    // although there is nowhere to store the result.
    QMyComboBox orphan(nullptr, nullptr, 0);
    orphan.setEditable(true);
    orphan.addItem(QStringLiteral("feature"));
    QComboBox &orphanBase = orphan;
    emit orphanBase.activated(0);
    orphan.setEditText(QStringLiteral("x/y"));
    EXPECT_EQ(orphan.currentText(), QStringLiteral("x_y"));
    QMySpinBox orphanOrder(nullptr, nullptr);
    orphanOrder.setValue(3);
    EXPECT_EQ(orphanOrder.value(), 3);
    // No sort order was set on this source so far, so 100 is the value it was created with,
    // untouched by the editor without a source.
    EXPECT_EQ(s->destination.m_entry.m_media.priority, 100);

    // The editor's first value is set before it listens: building one
    // leaves the source's sort order alone (the tree sets the range after).
    s->destination.m_entry.m_media.priority = 12;
    QMySpinBox order(nullptr, s);
    EXPECT_EQ(order.m_pSource, s);
    EXPECT_EQ(s->destination.m_entry.m_media.priority, 12);
    // Once built the editor does listen, and a new value reaches the source at once.
    order.setValue(5);
    EXPECT_EQ(s->destination.m_entry.m_media.priority, 5);
}

} // namespace widgets_test

} // namespace widgets_test_unit
