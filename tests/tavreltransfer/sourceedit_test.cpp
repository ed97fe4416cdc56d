// Editing in the transfer window's source list: titles and clip IDs typed
// into rows, the choice of streams, the context menu, the naming-convention
// dialog, the error indicator with the OK button, and the summary.

#include "ttsources_fixture.h"

#include "naming/dlgnameconvention.h"

#include <QMenu>
#include <QTest>

namespace sourceedit_test_unit {

namespace sourceedit_test {

using ttsources_fixture::sourceOfKind;
using ttsources_fixture::WindowTest;

// A listed source of `kind` whose input holds the given streams (type and
// description; the first of each type selected), with its rows.
CMySource *listSource(MainWindow &w, const QString &kind, const QList<QPair<QString, QString>> &streams,
    int inputs = 1)
{
    auto owned = sourceOfKind(kind, QStringLiteral("/media/clip.mov"), w.m_dbManager.dbType());
    CMySource *source = owned.release();
    for (int i = 1; i < inputs; ++i) {
        auto *second = new CMyInputSource(QStringLiteral("/media/right.mov"), false, QString());
        second->type = kind;
        source->addInput(second);
    }
    for (CMyInputSource *input : std::as_const(source->inputs)) {
        input->checkState = 1;
        bool videoSeen = false;
        bool audioSeen = false;
        for (int s = 0; s < streams.size(); ++s) {
            SourceStream st;
            st.type = streams.at(s).first;
            st.desc = streams.at(s).second;
            st.index = s;
            st.supported = true;
            st.videoCodecId = int(qHash(st.desc) % 1000);
            bool &seen = st.type == QLatin1String("Video") ? videoSeen : audioSeen;
            st.selected = st.type != QLatin1String("Unknown") && !seen;
            seen = seen || st.type != QLatin1String("Unknown");
            input->streams.append(st);
        }
    }
    source->title = QStringLiteral("Clip");
    QString id = QStringLiteral("CLIP");
    source->setClipId(id);
    w.m_listSources.append(source);
    w.addSourceItem(int(w.m_listSources.size()) - 1);
    return source;
}

QTreeWidgetItem *streamRow(CMySource *source, int input, int stream)
{
    return source->input(input)->streams[stream].listItem;
}

// What the user does: the check box changes, then the row reports a click.
void clickCheck(MainWindow &w, QTreeWidgetItem *row, bool on)
{
    row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    emit w.twSrcList->itemClicked(row, 0);
}

class SourceEdit : public WindowTest {};

struct CellCase {
    const char *name;
    int column;
    const char *typed;    // UTF-8
    const char *title;    // stored title after the edit
    const char *clipId;   // stored clip ID after the edit
    const char *shown;    // the cell's text after the edit
};

class SourceEditCells : public WindowTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(SourceEditCells, StoreAcceptableTextsAndPutRefusedOnesBack)
{
    const CellCase &c = GetParam();
    CMySource *source = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    QTreeWidgetItem *row = source->listItem;
    ASSERT_TRUE(row);
    ASSERT_EQ(row->text(1), QStringLiteral("CLIP"));
    row->setText(c.column, QString::fromUtf8(c.typed));
    EXPECT_EQ(source->title, QString::fromUtf8(c.title));
    EXPECT_EQ(source->clipId(), QString::fromUtf8(c.clipId));
    EXPECT_EQ(row->text(c.column), QString::fromUtf8(c.shown));
    EXPECT_TRUE(prompts.messages.isEmpty());
}

const CellCase kCellCases[] = {
    { "TitleWithBlank", 0, "MY TITLE", "MY TITLE", "CLIP    ", "MY TITLE" },
    { "TitleWithDot", 0, "MY.TITLE", "Clip", "CLIP    ", "Clip" },
    { "TitleWithSlash", 0, "A/B", "Clip", "CLIP    ", "Clip" },
    { "TitleWithLeadingSemicolon", 0, ";X", "Clip", "CLIP    ", "Clip" },
    { "TitleWithHash", 0, "A#", "Clip", "CLIP    ", "Clip" },
    { "TitleWithBackslash", 0, "A\\B", "Clip", "CLIP    ", "Clip" },
    { "EmptyTitle", 0, "", "Clip", "CLIP    ", "Clip" },
    { "TitleWithAccents", 0, "\xc3\x89t\xc3\xa9", "Ete", "CLIP    ", "Ete" },
    { "ClipIdUpperCasedAndPadded", 1, "abc", "Clip", "ABC     ", "ABC" },
    { "ClipIdCutToEight", 1, "abcdefghij", "Clip", "ABCDEFGH", "ABCDEFGH" },
    { "ClipIdLeadingSemicolon", 1, ";abc", "Clip", "CLIP    ", "CLIP" },
    { "ClipIdWithPercent", 1, "a%b", "Clip", "CLIP    ", "CLIP" },
    { "EmptyClipId", 1, "", "Clip", "CLIP    ", "CLIP" },
};

INSTANTIATE_TEST_SUITE_P(Cases, SourceEditCells, ::testing::ValuesIn(kCellCases),
    [](const ::testing::TestParamInfo<CellCase> &info) { return std::string(info.param.name); });

TEST_F(SourceEdit, OneVideoStreamAlwaysStaysChecked)
{
    CMySource *single = listSource(*window, QStringLiteral("File"),
        { { "Video", "Video: mpeg2video" }, { "Audio", "Audio: mp2" } });
    // Unchecking the only checked video stream checks it again.
    clickCheck(*window, streamRow(single, 0, 0), false);
    EXPECT_EQ(streamRow(single, 0, 0)->checkState(0), Qt::Checked);
    EXPECT_TRUE(single->input(0)->streams[0].selected);
    // Audio rows are the user's to choose.
    clickCheck(*window, streamRow(single, 0, 1), false);
    EXPECT_FALSE(single->input(0)->streams[1].selected);
    EXPECT_EQ(streamRow(single, 0, 1)->checkState(0), Qt::Unchecked);

    CMySource *two = listSource(*window, QStringLiteral("File"),
        { { "Video", "Video: mpeg2video" }, { "Video", "Video: h264" }, { "Audio", "Audio: mp2" } });
    ASSERT_FALSE(two->input(0)->streams[1].selected);
    // Checking a second one leaves every video stream checked and selected.
    clickCheck(*window, streamRow(two, 0, 1), true);
    for (int s : { 0, 1 }) {
        EXPECT_EQ(streamRow(two, 0, s)->checkState(0), Qt::Checked);
        EXPECT_TRUE(two->input(0)->streams[s].selected);
    }
    // Unchecking one of the two leaves exactly one: that is taken.
    clickCheck(*window, streamRow(two, 0, 0), false);
    EXPECT_EQ(streamRow(two, 0, 0)->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(two->input(0)->streams[0].selected);
    EXPECT_TRUE(two->input(0)->streams[1].selected);
    EXPECT_TRUE(two->input(0)->streams[2].selected);
}

TEST_F(SourceEdit, ASecondAudioTypeIsRefusedAndOtherStreamsStayOff)
{
    CMySource *source = listSource(*window, QStringLiteral("File"),
        { { "Video", "Video: mpeg2video" }, { "Audio", "Audio: mp2" }, { "Audio", "Audio: ac3" },
            { "Unknown", "Subtitle: subrip" } });
    CMyInputSource *input = source->input(0);
    ASSERT_TRUE(input->streams[1].selected);
    clickCheck(*window, streamRow(source, 0, 2), true);
    EXPECT_FALSE(input->streams[2].selected);
    EXPECT_EQ(streamRow(source, 0, 2)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(input->streams[1].selected);

    QTreeWidgetItem *other = streamRow(source, 0, 3);
    EXPECT_FALSE(other->flags() & Qt::ItemIsEnabled);
    clickCheck(*window, other, true);
    EXPECT_EQ(other->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(input->streams[3].selected);
}

TEST_F(SourceEdit, AudioOfAPairComesFromOneEye)
{
    CMySource *source = listSource(*window, QStringLiteral("File"),
        { { "Video", "Video: mpeg2video" }, { "Audio", "Audio: mp2" } }, 2);
    // Both eyes start with their audio selected.
    source->input(1)->streams[1].selected = false;
    window->twSrcList->updateSourceItem(0, false);
    window->m_iCurrentSource = 0;
    window->cb3DaudioSel->setCurrentIndex(0);
    // The window shows the pair's options: the stream choice stores them.
    window->cbStereoscopic->setChecked(true);
    window->rbTwoInputSources->setChecked(true);
    source->profile.m_useIdentifiers = true;
    source->profile.m_dual3dMethod = 3;

    clickCheck(*window, streamRow(source, 1, 1), true);
    EXPECT_TRUE(source->input(1)->streams[1].selected);
    EXPECT_FALSE(source->input(0)->streams[1].selected);
    EXPECT_EQ(window->cb3DaudioSel->currentIndex(), 1);
    // The rows were rebuilt with the new choice.
    EXPECT_EQ(streamRow(source, 0, 1)->checkState(0), Qt::Unchecked);

    clickCheck(*window, streamRow(source, 0, 1), true);
    EXPECT_TRUE(source->input(0)->streams[1].selected);
    EXPECT_FALSE(source->input(1)->streams[1].selected);
    EXPECT_EQ(window->cb3DaudioSel->currentIndex(), 0);
}

TEST_F(SourceEdit, ContextMenuOnlyForSourceRowsThatAreNotDatabaseRecords)
{
    // Leaving a source offers to save its profile, which this window's
    // empty profile table does not list: "&No".
    prompts.answerAllWith(1);
    window->resize(1000, 700);
    window->show();
    CMySource *file = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    CMySource *record = listSource(*window, QStringLiteral("Database"), { { "Video", "Video: mpeg2video" } });
    QTreeWidget *tree = window->twSrcList;
    const auto menuAt = [&](QTreeWidgetItem *row) {
        window->m_pSourceMenu->hide();
        tree->scrollToItem(row);
        emit tree->customContextMenuRequested(tree->visualItemRect(row).center());
        const bool shown = window->m_pSourceMenu->isVisible();
        window->m_pSourceMenu->hide();
        return shown;
    };
    EXPECT_FALSE(menuAt(file->input(0)->listItem));
    EXPECT_FALSE(menuAt(streamRow(file, 0, 0)));
    EXPECT_FALSE(menuAt(record->listItem));
    EXPECT_EQ(window->m_iCurrentSource, 1);
    EXPECT_TRUE(menuAt(file->listItem));
    EXPECT_EQ(window->m_iCurrentSource, 0);
    ASSERT_EQ(window->m_pSourceMenu->actions().size(), 1);
    EXPECT_EQ(window->m_pSourceMenu->actions().at(0)->text(),
        QStringLiteral("Edit title using Digital Cinema Naming Convention"));
}

// Runs the naming dialog for the current source; `answer` acts on the
// dialog once it is shown.
void runNamingDialog(MainWindow &w, std::function<void(DlgNameConvention *)> answer)
{
    bool seen = false;
    QTimer::singleShot(0, &w, [&] {
        auto *dialog = qobject_cast<DlgNameConvention *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        seen = true;
        answer(dialog);
    });
    w.m_pSourceMenu->actions().at(0)->trigger();
    EXPECT_TRUE(seen);
}

TEST_F(SourceEdit, NamingDialogGivesTheTitleWhenAcceptedAndAcceptable)
{
    CMySource *source = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    window->m_iCurrentSource = 0;
    window->m_bInitDone = true;

    // Cancelled: nothing changes.
    runNamingDialog(*window, [](DlgNameConvention *d) { d->reject(); });
    EXPECT_EQ(source->title, QStringLiteral("Clip"));

    QString built;
    runNamingDialog(*window, [&built](DlgNameConvention *d) {
        d->le_film_title->setText(QStringLiteral("MYFILM"));
        built = d->clipTitle();
        d->accept();
    });
    EXPECT_TRUE(built.startsWith(QStringLiteral("MYFILM_")));
    EXPECT_EQ(source->title, built);
    EXPECT_EQ(source->listItem->text(0), built);

    // A built title with a character refused in titles is not taken.
    runNamingDialog(*window, [](DlgNameConvention *d) {
        d->le_film_title->setText(QStringLiteral("MY.FILM"));
        d->accept();
    });
    EXPECT_EQ(source->title, built);

    // An empty title starts the dialog from "untitled".
    source->title.clear();
    runNamingDialog(*window, [](DlgNameConvention *d) {
        EXPECT_EQ(d->le_film_title->text(), QStringLiteral("untitled"));
        d->reject();
    });
}

TEST_F(SourceEdit, ErrorIndicatorAndOkButton)
{
    window->show();
    // No sources: hidden indicator, OK enabled.
    window->updateErrorIndicator();
    EXPECT_FALSE(window->pbWarning->isVisible());
    EXPECT_TRUE(window->pbOk->isEnabled());

    CMySource *good = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    CMySource *bad = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    good->checkPassed = true;
    bad->checkPassed = false;
    bad->listItem->setCheckState(0, Qt::Checked);
    window->updateErrorIndicator();
    EXPECT_TRUE(window->pbWarning->isVisible());
    EXPECT_EQ(window->pbWarning->text(), QStringLiteral("Error detected (Click me)"));
    EXPECT_FALSE(window->pbOk->isEnabled());

    // The failed source's row unchecked: no error.
    bad->listItem->setCheckState(0, Qt::Unchecked);
    window->updateErrorIndicator();
    EXPECT_EQ(window->pbWarning->text(), QStringLiteral("No error detected"));
    EXPECT_TRUE(window->pbOk->isEnabled());

    // A source not analysed yet: OK disabled, the text stays.
    bad->input(0)->checkState = 0;
    window->updateErrorIndicator();
    EXPECT_TRUE(window->pbWarning->isVisible());
    EXPECT_FALSE(window->pbOk->isEnabled());
    EXPECT_EQ(window->pbWarning->text(), QStringLiteral("No error detected"));
}

TEST_F(SourceEdit, WarningButtonGoesToTheFailedSourceAndShowsTheSummary)
{
    window->show();
    listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } })->checkPassed = true;
    CMySource *bad = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    bad->checkPassed = false;
    window->m_bInitDone = true;
    window->dwSummary->hide();
    emit window->pbWarning->clicked();
    EXPECT_EQ(window->m_iCurrentSource, 1);
    EXPECT_TRUE(window->dwSummary->isVisible());
    EXPECT_EQ(window->twSrcList->currentItem(), bad->listItem);
}

TEST_F(SourceEdit, SummaryShowsTheCurrentSource)
{
    CMySource *source = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    window->m_iCurrentSource = -1;
    window->edProfileUsed->setText(QStringLiteral("stale"));
    window->teOtherInfos->setPlainText(QStringLiteral("stale"));
    window->updateSummary();
    EXPECT_TRUE(window->edProfileUsed->text().isEmpty());
    EXPECT_TRUE(window->teUsedProfileComments->toPlainText().isEmpty());
    EXPECT_TRUE(window->teOtherInfos->toPlainText().isEmpty());

    window->m_iCurrentSource = 0;
    window->updateSummary();
    EXPECT_EQ(window->edProfileUsed->text(), source->profile.m_name);
    EXPECT_FALSE(window->teUsedProfileComments->toPlainText().isEmpty());
    // The source has no probed media: its check fails and says why.
    EXPECT_FALSE(source->checkPassed);
    EXPECT_EQ(window->tlClipAcceptable->text(), QStringLiteral("Warning ! Please read below :"));
    EXPECT_FALSE(window->teOtherInfos->toPlainText().isEmpty());
}

TEST_F(SourceEdit, SelectingASourceRowMakesItCurrent)
{
    // Leaving a source offers to save its profile, which this window's
    // empty profile table does not list: "&No".
    prompts.answerAllWith(1);
    CMySource *first = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    CMySource *second = listSource(*window, QStringLiteral("File"), { { "Video", "Video: mpeg2video" } });
    window->twSrcList->setCurrentItem(second->listItem);
    EXPECT_EQ(window->m_iCurrentSource, 1);
    window->twSrcList->setCurrentItem(first->listItem);
    EXPECT_EQ(window->m_iCurrentSource, 0);
    // An input row changes nothing.
    window->twSrcList->setCurrentItem(second->input(0)->listItem);
    EXPECT_EQ(window->m_iCurrentSource, 0);
}

} // namespace sourceedit_test

} // namespace sourceedit_test_unit
