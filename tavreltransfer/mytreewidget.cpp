/*
 * Turns one source of the window's list into three levels of tree rows: the source, its inputs,
 * and the streams of each input. Adding a source creates the top row with its editor widgets,
 * while updating keeps that row and replaces what hangs below it; both finish in the same helper
 * that fills in the input and stream rows. The link between model and view is the listItem pointer
 * held by source, input and stream. The tree owns the rows, so those pointers have to be cleared
 * or replaced whenever rows are deleted. An update needs an earlier add, because it does nothing
 * for a source without a row.
 */
#include "mytreewidget.h"

#include "qmycombobox.h"
#include "qmyspinbox.h"

#include "clipdb/dbmanager.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

namespace mytreewidget_cpp {

// The values are used directly as column indexes, so their order decides where each text, icon and
// editor lands.
enum Column { ColTitle, ColId, ColCategory, ColSortOrder, ColFeatureTitle, ColType, ColSize, ColDate };

QFont boldFont()
{
    QFont f = QApplication::font();
    f.setBold(true); // weight 75 of the old scale
    return f;
}

QFont italicFont()
{
    QFont f = QApplication::font();
    f.setItalic(true);
    return f;
}

QIcon kindIcon(const QString &kind)
{
    if (kind == QLatin1String("File") || kind == QLatin1String("Remote"))
        return QIcon(QStringLiteral(":/images/Clip16x16.png"));
    if (kind == QLatin1String("Database"))
        return QIcon(QStringLiteral(":/images/db16x16.png"));
    // The trailing blank counts: the comparison is exact, and trimming the kind would turn this
    // into the plain "Database" case above.
    if (kind == QLatin1String("Database ")) // a clip named by its content.dbc
        return QIcon(QStringLiteral(":/images/krv16x16.png"));
    if (kind == QLatin1String("Picture folder"))
        return QIcon(QStringLiteral(":/images/folder_image.png"));
    return QIcon();
}

// The playlist flag wins over everything else. Otherwise two inputs, or a first input whose dual3d
// is 1, make the clip stereoscopic.
QString clipKindText(const CMySource *s, bool cpl)
{
    if (cpl)
        return QStringLiteral("CPL");
    // An update can get here with a source that has no inputs, hence the null test before the
    // entry is read.
    const CMyInputSource *first = s->input(0);
    if (s->inputCount() == 2 || (first && first->clip.m_entry.m_media.dual3d == 1))
        return QStringLiteral("Stereoscopic clip");
    return QStringLiteral("Standard clip");
}

} // namespace mytreewidget_cpp

myQTreeWidget::myQTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    setAcceptDrops(true);
    setDragEnabled(true);
}

myQTreeWidget::~myQTreeWidget() = default;

// Gives null for a missing list or an index outside it, so the callers need only one test before
// they use the source.
CMySource *myQTreeWidget::sourceAt(int index) const
{
    if (!m_pSources || index < 0 || index >= m_pSources->size())
        return nullptr;
    return m_pSources->at(index);
}

void myQTreeWidget::addSourceItem(int index, bool cpl)
{
    namespace mt = mytreewidget_cpp;
    CMySource *s = sourceAt(index);
    if (!s || s->inputCount() == 0)
        return;
    const QString dbType = m_pDbManager ? m_pDbManager->dbType() : QString();
    const QFont bold = mt::boldFont();
    const QFont italic = mt::italicFont();

    // Constructing the item with the tree as parent appends it and hands it to the tree;
    // s->listItem only borrows it.
    auto *row = new QTreeWidgetItem(this);
    s->listItem = row;
    row->setExpanded(true);
    row->setIcon(mt::ColTitle, QIcon(QPixmap::fromImage(s->thumbnail(0))));
    row->setCheckState(mt::ColTitle, s->hasWarning(0) ? Qt::Unchecked : Qt::Checked);
    row->setText(mt::ColTitle, s->title);
    row->setText(mt::ColId, s->clipId().trimmed());

    // Only the exact kind "Database" counts here. Such a row is italic, its text cannot be edited
    // and its category is locked, while a "Database " row stays bold and editable.
    const bool dbClip = s->sourceType(0) == QLatin1String("Database");
    const QFont &idFont = dbClip ? italic : bold;
    row->setFont(mt::ColTitle, idFont);
    row->setFont(mt::ColId, idFont);
    if (dbClip)
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    else
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

    auto *category = new QMyComboBox(nullptr, s, 0);
    // Three database types restrict the category to the listed entries. Without a database manager
    // dbType is empty, so free text is allowed.
    category->setEditable(dbType != QLatin1String("Vestaline") && dbType != QLatin1String("QRT")
        && dbType != QLatin1String("DCP/PLX"));
    category->setEnabled(!dbClip);
    if (m_pDbManager) {
        for (const QString &c : m_pDbManager->categoryList())
            category->addItem(c);
    }
    // Set after the list is filled, since adding the first item to an empty combo box makes that
    // item current and would replace the text.
    setComboText(category, s->destination.m_category);
    // The editors are created without a parent; setItemWidget passes their ownership to the tree.
    setItemWidget(row, mt::ColCategory, category);

    auto *sortOrder = new QMySpinBox(nullptr, s);
    // The range has to come before the value, because a spin box clamps what it is given: with the
    // default maximum of 99 a priority of 100 would become 99. A stored 0 shows as 1.
    sortOrder->setMaximum(100);
    sortOrder->setMinimum(1);
    sortOrder->setValue(s->destination.m_entry.m_media.priority);
    sortOrder->setFont(bold);
    setItemWidget(row, mt::ColSortOrder, sortOrder);

    if (dbType == QLatin1String("Korvel")) {
        auto *feature = new QMyComboBox(nullptr, s, 1);
        feature->setEditable(true);
        if (m_pDbManager) {
            for (const QString &f : m_pDbManager->featureTitleList())
                feature->addItem(f);
        }
        setItemWidget(row, mt::ColFeatureTitle, feature);
        setComboText(feature, s->destination.m_featureTitle);
        feature->setFont(bold);
    }

    row->setText(mt::ColType, mt::clipKindText(s, cpl));
    row->setFont(mt::ColType, italic);

    // The empty list marks a first build, as there is no expansion state to restore.
    addInputRows(s, row, cpl, QList<bool>());
}

void myQTreeWidget::updateSourceItem(int index, bool cpl)
{
    namespace mt = mytreewidget_cpp;
    CMySource *s = sourceAt(index);
    if (!s || !s->listItem)
        return;
    QTreeWidgetItem *row = s->listItem;

    // One flag per input, false for inputs that have no row yet, such as those added since the
    // last build.
    QList<bool> expanded(s->inputCount(), false);
    // The first pass does the work for the inputs: it saves their expansion state, deletes their
    // stream rows and clears the pointers. Later passes find listItem null and only delete the
    // next child row. The state must be read before the row is deleted.
    while (row->childCount() > 0) {
        for (int j = 0; j < s->inputCount(); ++j) {
            CMyInputSource *in = s->input(j);
            if (!in->listItem)
                continue;
            expanded[j] = in->listItem->treeWidget() && in->listItem->isExpanded();
            qDeleteAll(in->listItem->takeChildren());
            for (SourceStream &st : in->streams)
                st.listItem = nullptr;
            in->listItem = nullptr;
        }
        delete row->takeChild(0);
    }

    row->setText(mt::ColType, mt::clipKindText(s, cpl));
    // In playlist mode the title already in the row is kept.
    if (!cpl)
        row->setText(mt::ColTitle, s->title);
    row->setFont(mt::ColType, mt::italicFont());

    addInputRows(s, row, cpl, expanded);
}

void myQTreeWidget::addInputRows(CMySource *s, QTreeWidgetItem *sourceRow, bool cpl, const QList<bool> &expanded)
{
    namespace mt = mytreewidget_cpp;
    const QFont italic = mt::italicFont();
    const bool rebuild = !expanded.isEmpty();
    const QString firstKind = s->sourceType(0);
    // The first input's kind decides for the whole source whether the ID column of its input rows
    // shows file names.
    const bool showPath = firstKind == QLatin1String("Picture folder") || firstKind == QLatin1String("File");

    for (int i = 0; i < s->inputCount(); ++i) {
        CMyInputSource *in = s->input(i);
        auto *inputRow = new QTreeWidgetItem(sourceRow);
        in->listItem = inputRow;
        // Enabled only: an input row can be opened, but not selected, checked or edited.
        inputRow->setFlags(Qt::ItemIsEnabled);
        if (rebuild && i < expanded.size())
            inputRow->setExpanded(expanded.at(i));

        QString name;
        // The eye labels appear only on a rebuild with exactly two inputs: input 0 becomes "[Left
        // eye] name", input 1 "[Right eye] name". A first build shows the bare names.
        if (cpl)
            name = s->mediaInfo(i).title;
        else if (rebuild && s->inputCount() == 2)
            name = (i == 0 ? QStringLiteral("[Left eye] %1") : QStringLiteral("[Right eye] %1")).arg(s->baseFileName(i));
        else
            name = s->baseFileName(i);
        inputRow->setText(mt::ColTitle, name);
        inputRow->setFont(mt::ColTitle, italic);
        inputRow->setText(mt::ColId, showPath ? s->fileName(i) : QString());
        inputRow->setFont(mt::ColId, italic);
        inputRow->setText(mt::ColType, s->sourceType(i));
        inputRow->setIcon(mt::ColType, mt::kindIcon(s->sourceType(i)));
        inputRow->setFont(mt::ColType, italic);
        inputRow->setText(mt::ColSize, s->sizeText(i));
        inputRow->setFont(mt::ColSize, italic);
        inputRow->setText(mt::ColDate, s->created(i));
        inputRow->setFont(mt::ColDate, italic);

        for (int k = 0; k < s->streamCount(i); ++k) {
            // Taken by reference so that the row pointer lands in the source's own stream, where
            // the next update clears it.
            SourceStream &st = s->stream(k, i);
            auto *streamRow = new QTreeWidgetItem(inputRow);
            st.listItem = streamRow;
            // The description is inserted last, so a "%1" inside it stays plain text.
            streamRow->setText(mt::ColTitle, QStringLiteral("Stream %1: %2").arg(k).arg(st.desc));
            streamRow->setFont(mt::ColTitle, italic);
            if (st.type == QLatin1String("Audio") || st.type == QLatin1String("Video")) {
                streamRow->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                streamRow->setCheckState(mt::ColTitle, s->isStreamSelected(k, i) ? Qt::Checked : Qt::Unchecked);
                streamRow->setIcon(mt::ColTitle,
                    QIcon(st.type == QLatin1String("Audio") ? QStringLiteral(":/images/audio.png")
                                                            : QStringLiteral(":/images/Clip16x16.png")));
            } else {
                // Without the enabled flag the box is greyed and the user cannot tick a stream
                // that is neither audio nor video.
                streamRow->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                streamRow->setCheckState(mt::ColTitle, Qt::Unchecked);
                streamRow->setIcon(mt::ColTitle, QIcon(QStringLiteral(":/images/unknown.png")));
            }
        }
    }
}
