// The task list draws its "Progress" column as a bar from the cell's text.

#include "shell/mytasktreewidget.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleOptionProgressBar>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

namespace tasktree_test_unit {

namespace
{

// Checks how MyTaskTreeWidget paints its progress column by what reaches the style, not by pixels.
// RecordingStyle becomes the application's style and copies the options of the progress bars it is
// asked to draw. TaskTree::draw() fills a tree, clears that record, grabs the widget to force a
// paint and returns what was recorded. A bar carries no row number, so the tests match bars to
// rows by the order of painting.
struct DrawnBar {
    int minimum = 0;
    int maximum = 0;
    int progress = 0;
    QString text;
    Qt::Alignment alignment;
    bool textVisible = false;
    QStyle::State state;
    QRect rect;
    bool withWidget = false;
};

// Records the progress bars it is asked to draw.
class RecordingStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element == CE_ProgressBar) {
            const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option);
            // The cast gives null for an option of another type; such a call is drawn but not
            // recorded.
            if (bar)
                bars.push_back({ bar->minimum, bar->maximum, bar->progress, bar->text, bar->textAlignment,
                    bar->textVisible, bar->state, bar->rect, widget != nullptr });
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    // Mutable because drawControl() is const and has to add to it.
    mutable std::vector<DrawnBar> bars;
};

class TaskTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_style = new RecordingStyle;
        QApplication::setStyle(m_style); // the application owns it
    }
    // Setting another style deletes the recorder, so m_style must not be used after this.
    void TearDown() override { QApplication::setStyle(QStringLiteral("Fusion")); }

    // Draws a list whose rows carry `progress` in column 3 and returns the
    // bars drawn, in row order.
    std::vector<DrawnBar> draw(const QStringList &progress, bool selectAll = false)
    {
        MyTaskTreeWidget tree;
        tree.setColumnCount(7);
        // Rows outside the visible area are not painted and would give no bar. With nine rows the
        // height is 40 + 24 * 9 = 256.
        tree.resize(700, 40 + 24 * int(progress.size()));
        for (const QString &p : progress) {
            auto *item = new QTreeWidgetItem(&tree);
            item->setText(0, QStringLiteral("Task"));
            item->setText(1, QStringLiteral("Running"));
            item->setText(3, p);
        }
        if (selectAll)
            tree.selectAll();
        // Drops bars recorded before the grab, so the result belongs to this paint alone.
        m_style->bars.clear();
        tree.grab();
        return m_style->bars;
    }

    RecordingStyle *m_style = nullptr;
};

struct Case {
    const char *label;
    const char *text;
    int value;
};

TEST_F(TaskTree, ProgressTextGivesBarValueAndLabel)
{
    // Only a whole number before the percent sign counts: "4.5 %" gives 0, not 4. Values outside 0
    // to 100 are passed on unchanged, and the label stays the cell's text, blanks included.
    const Case cases[] = {
        { "number blank percent", "45 %", 45 },
        { "full", "100 %", 100 },
        { "no blank", "45%", 45 },
        { "empty", "", 0 },
        { "fraction", "4.5 %", 0 },
        { "word", "Done", 0 },
        { "blanks around", "  7  %", 7 },
        { "above range", "150 %", 150 },
        { "below range", "-5 %", -5 },
    };
    QStringList texts;
    for (const Case &c : cases)
        texts << QString::fromUtf8(c.text);
    const std::vector<DrawnBar> bars = draw(texts);
    // Must stop the test on a mismatch, because the loop uses the same index for both arrays.
    ASSERT_EQ(bars.size(), std::size(cases));
    for (size_t i = 0; i < bars.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(bars[i].progress, cases[i].value);
        EXPECT_EQ(bars[i].text, QString::fromUtf8(cases[i].text));
        EXPECT_EQ(bars[i].minimum, 0);
        EXPECT_EQ(bars[i].maximum, 100);
        EXPECT_EQ(bars[i].alignment, Qt::AlignHCenter);
        EXPECT_TRUE(bars[i].textVisible);
        EXPECT_FALSE(bars[i].withWidget);
        EXPECT_EQ(bars[i].state, QStyleOptionProgressBar().state);
        EXPECT_GT(bars[i].rect.width(), 0);
    }
}

// Selected rows still get their bar, drawn with the option's own state;
// the other columns draw no bar.
TEST_F(TaskTree, SelectedRowsStillDrawTheBarAndOtherColumnsStayPlain)
{
    const std::vector<DrawnBar> bars = draw({ QStringLiteral("10 %"), QStringLiteral("20 %") }, true);
    // Two rows of seven columns give two bars, which shows that the other columns draw none.
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].progress, 10);
    EXPECT_EQ(bars[1].progress, 20);
    // Nothing of the selected row's state reaches the bar.
    EXPECT_EQ(bars[0].state, QStyleOptionProgressBar().state);
    EXPECT_FALSE(bars[0].state & QStyle::State_Selected);
}

TEST(TaskTreeDelegate, InstalledOnTheWholeView)
{
    MyTaskTreeWidget tree;
    // itemDelegate() without an index returns the delegate of the whole view; the cast gives null
    // if it is of another class.
    auto *delegate = qobject_cast<MyTaskTreeWidgetDelegate *>(tree.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->parent(), &tree);
}

} // namespace

} // namespace tasktree_test_unit
