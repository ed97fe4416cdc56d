// The database manager itself, its list view with the filters, and the
// operations on its list of clips.

#include "dbmanager.h"

#include "settings/listcolumns.h"
#include "settings/timecode.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <mutex>
#include <QDir>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <utility>

namespace
{

// These words are matched whole and case-sensitively against a clip's m_category in matchesFilter,
// so changing a spelling here changes which clips that filter finds.
const char *const kCategories[] = { "feature", "trailer", "test", "teaser", "rating", "advertisement", "short",
    "transitional", "psa", "policy" };

QStringList categoryWords()
{
    QStringList list;
    for (const char *c : kCategories)
        list << QLatin1String(c);
    return list;
}

// "JP2K FOR DCINEMA" with "(Smpte)" gives "JP2K FOR DCINEMA (Smpte)". matchesFilter looks for both
// parts inside the chosen text, so their wording has to stay in step with it.
QString tagged(const char *name, const char *tag)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(name), QLatin1String(tag));
}

// A cell's size hint is the least size it takes: its row's height as high as
// the thumbnails, the thumbnail's width in the picture's column. Its text
// gives the rest, so a column fitted to its contents is as wide as its texts.
class ClipRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base class would return a stored hint as it is and ignore the text, so the hint is
        // only taken as a lower bound here. A cell without a hint gives an invalid size of -1 by
        // -1, and the text's size then stands alone.
        const QSize least = index.data(Qt::SizeHintRole).toSize();
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QWidget *widget = option.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), widget).expandedTo(least);
    }
};

} // namespace

CDbManager::CDbManager(QObject *parent, QComboBox *cplCategoryCombo, QComboBox *categoryCombo,
    QComboBox *formatCombo, bool rescanOutdated)
    : QObject(parent)
    , m_formatList { QStringLiteral("All") }
    , m_view(qobject_cast<QTreeWidget *>(parent))
    , m_pCplCategoryCombo(cplCategoryCombo)
    , m_pCategoryCombo(categoryCombo)
    , m_pFormatCombo(formatCombo)
    , m_rescanOutdated(rescanOutdated)
{
    // Run once at the start so that the lists can be used before a load; resetFilterLists reads
    // m_dbType, so it has to run again once the type changes.
    resetFilterLists();
    m_featureTitleList.clear();
    if (QTreeWidget *view = listView()) {
        view->clear();
        view->setItemDelegate(new ClipRowDelegate(view));
        // The view destroys its model, and the rows with it, before the
        // children it owns: this manager among them.
        connect(view->model(), &QObject::destroyed, this, &CDbManager::forgetRows);
    }
    // The connection is an automatic one: an emission from another thread is queued to the
    // manager's own thread, where rows may be touched.
    connect(this, &CDbManager::read_pixmap_done, this, &CDbManager::on_read_pixmap_done);
}

CDbManager::~CDbManager()
{
    // The wait comes before the lock, because the thumbnail job works under the same mutex;
    // waiting for it with the mutex held could block for ever.
    waitPixmapJob();
    std::lock_guard<std::mutex> locker(m_mutex);
    // Rows still held belong to a live view; the records go with m_clips.
    for (const std::unique_ptr<myCDB> &clip : m_clips)
        delete std::exchange(clip->m_treeItem, nullptr);
    m_clips.clear();
    releaseClaim();
}

void CDbManager::forgetRows()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // From here on listView() returns null, so later calls skip the rows, and the destructor's
    // delete of a null row does nothing.
    m_view = nullptr;
    for (const std::unique_ptr<myCDB> &clip : m_clips)
        clip->m_treeItem = nullptr;
}

void CDbManager::setLocation(const QString &folder)
{
    m_listPath = folder + QStringLiteral("/db_content.xml");
    m_dbFolder = folder;
}

QTreeWidget *CDbManager::listView() const
{
    return m_view.data();
}

// Compares addresses and never looks into `clip`, so it may be asked about a pointer whose clip is
// already deleted.
int CDbManager::indexOf(const myCDB *clip) const
{
    for (size_t i = 0; i < m_clips.size(); ++i)
        if (m_clips[i].get() == clip)
            return int(i);
    return -1;
}

// The result is a snapshot: later additions do not show in it, and the pointer of a clip removed
// meanwhile dangles.
QList<myCDB *> CDbManager::clips() const
{
    QList<myCDB *> out;
    out.reserve(qsizetype(m_clips.size()));
    for (const std::unique_ptr<myCDB> &clip : m_clips)
        out.append(clip.get());
    return out;
}

void CDbManager::setCurrent(myCDB *clip)
{
    // An unlisted clip clears the choice. Together with the reset in removeAt this keeps
    // m_pCurrent null or pointing to a listed clip.
    m_pCurrent = indexOf(clip) >= 0 ? clip : nullptr;
}

// ---------------------------------------------------------------------------
// Rows and filters.

void myCDB::fillTreeItem(bool withThumbnail, const QString &dbType)
{
    QTreeWidgetItem *item = m_treeItem;
    if (!item)
        return;
    const KrvMedia &m = m_entry.m_media;
    const bool package = dbType == QLatin1String("DCP/PLX") || dbType == QLatin1String("Vestaline");
    item->setText(0, QString());
    item->setText(1, m.title);
    if (package) {
        QString format = m.enc_type;
        // "MPEG2 FOR VESTALINE" is shortened to "MPEG2 ", while "JP2K FOR DCINEMA" holds neither
        // text and stays whole. The packaging goes on a second line, which is why package rows are
        // made taller below.
        format.remove(QLatin1String("FOR PLX"));
        format.remove(QLatin1String("FOR VESTALINE"));
        format += m.packaging_format == 1 ? QStringLiteral("\nSmpte") : QStringLiteral("\nInterop");
        item->setText(2, format);
    } else {
        item->setText(2, m_entry.m_oid);
    }
    item->setText(3, m_entry.m_durationDesc);
    item->setText(4, m.dual3d == 1 ? QStringLiteral("3D ") + m_entry.m_videoDesc : m_entry.m_videoDesc);
    QString audio = m_entry.m_audioDesc;
    // Drops what follows the sampling rate: in "AC3 48kHz 384" the "kHz" is at 6, so the first 9
    // characters, "AC3 48kHz", are kept. Without a "kHz" only the first two characters stay.
    if (audio.contains(QLatin1String("AC3"))) {
        const qsizetype k = audio.indexOf(QLatin1String("kHz"));
        audio = k >= 0 ? audio.left(k + 3) : audio.left(2);
    }
    item->setText(5, audio);
    item->setText(6, dbType == QLatin1String("QRT")
            ? QString()
            : framesToTimecode(m.timecode_offset, m.video_fps, m.timecode_drop != 0));
    item->setText(7, QString::number(m.priority));
    item->setText(8, m_category);
    item->setText(9, m_entry.m_lastModified);
    // A single space counts as no reason, just like an empty text.
    item->setText(10, (m_entry.m_invalidReason.isEmpty() || m_entry.m_invalidReason == QLatin1String(" "))
            ? QString()
            : m_entry.m_invalidReason);

    // A row can be used only when its clip is unlocked and its thumbnail is loaded. A row filled
    // before that stays disabled until it is filled again, as on_read_pixmap_done does.
    Qt::ItemFlags flags = item->flags();
    if (!m_locked && m_thumbnailLoaded)
        flags |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    else
        flags &= ~Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setSelected(m_selected);

    QFont font = item->font(0);
    font.setWeight(QFont::Bold);
    const QBrush background(m_entry.m_valid ? QColor(255, 255, 255) : QColor(255, 128, 128));
    QTreeWidget *view = item->treeWidget();
    // A row outside a view cannot tell its columns, so the eleven filled above, 0 to 10, are
    // taken.
    const int columns = view ? view->columnCount() : 11;
    for (int c = 0; c < columns; ++c) {
        item->setFont(c, font);
        item->setBackground(c, background);
        if (withThumbnail) {
            // Every column holds the row's height; only the picture's
            // column a width (the list's delegate sizes the rest by text).
            item->setSizeHint(c, QSize(c == 0 ? m_thumbnail.width() : 0, qMax(m_thumbnail.height(), 45) + 5));
        } else {
            // Keeps a width set earlier; -1 leaves the width to the delegate's text size. At 9
            // points a package row is 36 high and another 18. A font sized in pixels reports -1
            // points, hence the least value of 1.
            const int width = item->sizeHint(c).isValid() ? item->sizeHint(c).width() : -1;
            const int points = qMax(font.pointSize(), 1);
            item->setSizeHint(c, QSize(width, points * (package ? 4 : 2)));
        }
    }
    if (withThumbnail && view) {
        // The thumbnail becomes a pixmap only here, since pixmaps belong to the GUI thread. The
        // view takes ownership of the label and drops the one it had in this cell.
        auto *label = new QLabel;
        label->setPixmap(QPixmap::fromImage(m_thumbnail));
        view->setItemWidget(item, 0, label);
    }
}

void CDbManager::fillRow(myCDB *clip)
{
    clip->fillTreeItem(m_showThumbnails, m_dbType);
}

// The mutex is not recursive: code that already holds it has to call fillRow instead, as
// applyFilter does, or it would block itself.
void CDbManager::fillRowLocked(myCDB *clip)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    fillRow(clip);
}

// Only the row's contents are redrawn; whether it is hidden stays as the last filter run or
// appendItem left it.
void CDbManager::refreshItem(myCDB *clip)
{
    if (clip && listView())
        fillRowLocked(clip);
}

// A queued result can arrive after its clip was deleted, so pDb is used as a bare address until it
// is known to be listed.
void CDbManager::on_read_pixmap_done(myCDB *pDb, int dbListId)
{
    // Only clips of the current load that are still listed: clips join the
    // list only during a load, so a listed address is the same clip.
    if (dbListId != m_loadCount.load() || indexOf(pDb) < 0)
        return;
    fillRowLocked(pDb);
}

// Every test returns false on the first mismatch, and an empty filter text switches its test off,
// so a clip passes when no filter is set.
bool CDbManager::matchesFilter(const myCDB *clip) const
{
    const KrvMedia &m = clip->m_entry.m_media;
    if (!m_filterCategory.isEmpty() && m_filterCategory != QLatin1String("All") &&
        clip->m_category != m_filterCategory)
        return false;
    // The priority is a lower bound: "3" hides a clip of priority 2 and keeps those of 3 and
    // above.
    if (!m_filterPriority.isEmpty() && m_filterPriority.toInt() > m.priority)
        return false;
    if (!m_filterFormat.isEmpty() && m_filterFormat != QLatin1String("All")) {
        const QString &f = m_filterFormat;
        const QString &enc = m.enc_type;
        if (m_dbType == QLatin1String("DCP/PLX")) {
            // The MPEG2 and H264 choices compare the encoding alone. Both JP2K choices share one
            // encoding and differ by packaging_format, 1 for "(Smpte)" and 0 for the rest, so the
            // final branch may only be reached once the other names are ruled out.
            if (f.contains(QLatin1String("MPEG2 FOR DCINEMA"))) {
                if (enc != QLatin1String("MPEG2 FOR DCINEMA"))
                    return false;
            } else if (f.contains(QLatin1String("H264 FOR DCINEMA"))) {
                if (enc != QLatin1String("H264 FOR DCINEMA"))
                    return false;
            } else if (f.contains(QLatin1String("(Smpte)"))) {
                if (enc != QLatin1String("JP2K FOR DCINEMA") || m.packaging_format != 1)
                    return false;
            } else if (enc != QLatin1String("JP2K FOR DCINEMA") || m.packaging_format != 0) {
                return false;
            }
        } else if (m_dbType == QLatin1String("Vestaline")) {
            // The tag after the name is not compared, and a filter text that holds none of the
            // three names lets every clip through.
            for (const char *name : { "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE" }) {
                if (f.contains(QLatin1String(name))) {
                    if (enc != QLatin1String(name))
                        return false;
                    break;
                }
            }
        } else if (enc != f) {
            return false;
        }
    }
    const QString &duration = clip->m_entry.m_durationDesc;
    // The minimum switches the range on and the maximum is read only then, so the two are to be
    // given together. A clip of unknown duration passes any range.
    if (!m_filterDurationMin.isEmpty() && duration != QLatin1String("Unknown")) {
        // Compares the first eight characters as text, which is right for zero-padded times. With
        // a maximum of "01:30:00", "01:30:00:00" passes, while "01:30:00:12" has the same first
        // eight characters but is dropped for its last two digits.
        const QString d = duration.left(8);
        if (d < m_filterDurationMin || m_filterDurationMax < d)
            return false;
        if (d == m_filterDurationMax && duration.right(2).toInt() > 0)
            return false;
    }
    // The first ten characters are compared as text, which follows the calendar only for dates
    // written year first. A clip without a date is hidden.
    if (!m_filterModifiedSince.isEmpty() && clip->m_entry.m_lastModified.left(10) < m_filterModifiedSince)
        return false;
    return true;
}

void CDbManager::labelColumns(QTreeWidget *view)
{
    const bool package = m_dbType == QLatin1String("DCP/PLX") || m_dbType == QLatin1String("Vestaline");
    if (QTreeWidgetItem *header = view->headerItem()) {
        header->setText(2, package ? tr("Format") : tr("ID"));
        // Both branches set the title and the visibility, because the same view may show a
        // database of another type later.
        if (m_dbType == QLatin1String("QRT")) {
            header->setText(6, QString());
            view->setColumnHidden(6, true);
        } else {
            header->setText(6, tr("Timecode"));
            view->setColumnHidden(6, false);
        }
    }
    fitColumnTitles(view->header());
}

void CDbManager::applyFilter(const QString &category, const QString &priority, const QString &format,
    const QString &durationMin, const QString &durationMax, const QString &modifiedSince)
{
    // The filters are stored even without a view; appendItem applies them to each clip that joins
    // the list afterwards.
    m_filterCategory = category;
    m_filterPriority = priority;
    m_filterFormat = format;
    m_filterDurationMin = durationMin;
    m_filterDurationMax = durationMax;
    m_filterModifiedSince = modifiedSince;
    QTreeWidget *view = listView();
    if (!view)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pCurrent = nullptr;
    view->clearSelection();
    labelColumns(view);
    view->setRootIsDecorated(false);
    {
        // One lock covers the whole walk, so the thumbnail job cannot change a picture while its
        // row is being filled.
        std::lock_guard<std::mutex> locker(m_mutex);
        for (const std::unique_ptr<myCDB> &owned : m_clips) {
            myCDB *clip = owned.get();
            fillRow(clip);
            if (clip->m_treeItem)
                clip->m_treeItem->setHidden(!matchesFilter(clip));
            clip->m_selected = false;
            if (m_pCurrent == clip)
                m_pCurrent = nullptr;
        }
    }
    fitColumns(view);
    QApplication::restoreOverrideCursor();
}

void CDbManager::fitColumns(QTreeWidget *view)
{
    // The pictures' column takes the thumbnails' width from their rows.
    for (int column = 2; column < view->columnCount(); ++column)
        fitTextColumn(view, column);
    fitNameColumn(view, 1);
}

void CDbManager::resetFilterLists()
{
    // "All" is the entry that matchesFilter takes as no format filter, so it stays in the list for
    // every type.
    m_formatList = QStringList { QStringLiteral("All") };
    m_categoryList.clear();
    const QString &t = m_dbType;
    bool categories = true;
    if (t == QLatin1String("DCP/PLX")) {
        m_formatList << tagged("JP2K FOR DCINEMA", "(Smpte)") << tagged("JP2K FOR DCINEMA", "(Interop)")
                     << tagged("MPEG2 FOR DCINEMA", "(Interop)") << tagged("H264 FOR DCINEMA", "(Interop)");
    } else if (t == QLatin1String("Vestaline")) {
        m_formatList << tagged("MPEG2 FOR VESTALINE", "(Interop)") << tagged("H264 FOR VESTALINE", "(Interop)")
                     << tagged("VC-1 FOR VESTALINE", "(Interop)");
    } else if (t == QLatin1String("Z4_UNCOMPRESSED")) {
        m_formatList << QStringLiteral("UNCOMP");
        // Types without the fixed words start with an empty category list, which addLoadedClip
        // fills from the clips themselves. The types named there have to match the ones that clear
        // this flag.
        categories = false;
    } else if (t == QLatin1String("Z4_HD")) {
        m_formatList << QStringLiteral("JPEG 2000");
        categories = false;
    } else if (t == QLatin1String("QRT")) {
        m_formatList << QStringLiteral("JPEG 2000 FOR QRT");
    } else if (t == QLatin1String("Korvel")) {
        m_formatList << QStringLiteral("MPEG2");
        categories = false;
    } else {
        m_formatList << QStringLiteral("MPEG2");
    }
    if (categories)
        m_categoryList = categoryWords();
}

// ---------------------------------------------------------------------------
// The list of clips.

myCDB *CDbManager::itemAt(int index) const
{
    return (index >= 0 && index < clipCount()) ? m_clips[size_t(index)].get() : nullptr;
}

bool CDbManager::containsTitle(const QString &title) const
{
    for (const std::unique_ptr<myCDB> &c : m_clips)
        if (c->m_entry.m_media.title == title)
            return true;
    return false;
}

bool CDbManager::containsUuid(const QString &uuid) const
{
    for (const std::unique_ptr<myCDB> &c : m_clips)
        if (c->m_entry.m_uuid == uuid)
            return true;
    return false;
}

// Pads the caller's own string with spaces to eight characters, so "AB12" comes back with four
// spaces added. The comparison is exact, so a stored id matches only if it is padded the same way.
bool CDbManager::containsOid(QString &oid) const
{
    while (oid.size() < 8)
        oid += QLatin1Char(' ');
    for (const std::unique_ptr<myCDB> &c : m_clips)
        if (c->m_entry.m_oid == oid)
            return true;
    return false;
}

// Whole paths: "Clip1" is not "Clip10". Paths built here are clean, so the
// costly clean-up is only done for one that may not be.
static bool samePath(const QString &clean, const QString &folder)
{
    // "/." also catches "/.." and names that begin with a dot; for the latter the clean-up is
    // merely superfluous.
    const bool mayNeedCleaning = folder.contains(QLatin1String("//")) || folder.contains(QLatin1String("/.")) ||
                                 folder.endsWith(QLatin1Char('/'));
    return mayNeedCleaning ? QDir::cleanPath(folder) == clean : folder == clean;
}

myCDB *CDbManager::findByFolder(const QString &folder) const
{
    // The wanted path is cleaned once before the loop, as samePath expects its first argument to
    // be clean.
    const QString wanted = QDir::cleanPath(folder);
    for (const std::unique_ptr<myCDB> &c : m_clips)
        if (samePath(wanted, c->m_entry.m_folder))
            return c.get();
    return nullptr;
}

bool CDbManager::hasNoSelection() const
{
    // Clips without a row do not count, so without a view the answer is true.
    for (const std::unique_ptr<myCDB> &c : m_clips)
        if (c->m_treeItem && c->m_selected)
            return false;
    return true;
}

bool CDbManager::containsGeneratedFrom(const QString &source, const QString &encType, const QString &title)
{
    // For "/src/a.mov" the folder is "/src". Without a title the folder match stays off, since one
    // folder may be the source of several clips.
    const QString folder = title.isEmpty() ? QString() : QFileInfo(source).absolutePath();
    for (const std::unique_ptr<myCDB> &c : m_clips) {
        const KrvMedia &m = c->m_entry.m_media;
        const bool made = m.generated_from == source || (!folder.isEmpty() && m.generated_from == folder && m.title == title);
        if (made && m.enc_type == encType) {
            if (QFileInfo::exists(c->m_entry.m_folder))
                return true;
            // The text is copied because removeItem takes a reference and the clip that owns the
            // original is destroyed inside it.
            const QString uuid = c->m_entry.m_uuid;
            // Taken here only for the removal, so the caller must not hold mutex() already.
            std::lock_guard<std::mutex> locker(m_mutex);
            removeItem(uuid);
            // Leaves at once, because the removal has invalidated the loop's iterators.
            return false;
        }
    }
    return false;
}

// False means that the folder is already listed, could not be read or does not suit the database
// type; the caller cannot tell which.
bool CDbManager::addClipFolder(const QString &folder)
{
    if (findByFolder(folder))
        return false;
    return addNewClipFolder(folder);
}

bool CDbManager::addNewClipFolder(const QString &folder)
{
    auto clip = std::make_unique<myCDB>();
    if (!clip->loadFolder(m_dbVersion, folder))
        return false;
    return addLoadedClip(std::move(clip));
}

bool CDbManager::addLoadedClip(std::unique_ptr<myCDB> clip)
{
    // A refused clip is destroyed on return, as this function owns it.
    if (!clip->isCompatibleWith(m_dbType))
        return false;
    if (m_dbType == QLatin1String("Korvel") || m_dbType == QLatin1String("Z4_UNCOMPRESSED") ||
        m_dbType == QLatin1String("Z4_HD")) {
        if (!m_categoryList.contains(clip->m_category))
            m_categoryList << clip->m_category;
        if (!m_featureTitleList.contains(clip->m_featureTitle))
            m_featureTitleList << clip->m_featureTitle;
    }
    // Comes last, because `clip` is empty once it has been moved.
    appendItem(std::move(clip));
    return true;
}

void CDbManager::appendItem(std::unique_ptr<myCDB> owned)
{
    if (!owned)
        return;
    myCDB *clip = owned.get();
    clip->m_treeItem = nullptr;
    m_clips.push_back(std::move(owned));
    if (QTreeWidget *view = listView()) {
        // Constructing the item with the view appends it as the last top-level row. It has to be
        // in the view before setHidden, which has no effect on an item outside one.
        clip->m_treeItem = new QTreeWidgetItem(view);
        fillRow(clip);
        clip->m_treeItem->setHidden(!matchesFilter(clip));
    }
}

void CDbManager::removeAt(int index)
{
    if (index < 0 || index >= clipCount())
        return;
    const auto at = m_clips.begin() + index;
    // Taking the clip out before the erase keeps it alive to the end of the function, where its
    // address and its row are still needed. By the time the row is deleted, the list and
    // m_pCurrent no longer refer to the clip.
    const std::unique_ptr<myCDB> clip = std::move(*at);
    m_clips.erase(at);
    if (m_pCurrent == clip.get())
        m_pCurrent = nullptr;
    // A row is only held while the view's model lives.
    delete clip->m_treeItem;
}

// Removes the first match only and then stops; an unknown uuid changes nothing.
void CDbManager::removeItem(const QString &uuid)
{
    for (int i = 0; i < clipCount(); ++i) {
        if (m_clips[size_t(i)]->m_entry.m_uuid == uuid) {
            removeAt(i);
            return;
        }
    }
}

void CDbManager::clear()
{
    // Removing from the end spares the vector from moving the remaining clips each time.
    while (!m_clips.empty())
        removeAt(clipCount() - 1);
    resetFilterLists();
    m_featureTitleList.clear();
    m_pCurrent = nullptr;
    if (QTreeWidget *view = listView())
        view->clear();
}

// For callers that do not hold the mutex; clear() takes no lock itself, so a caller that already
// holds it has to use that one.
void CDbManager::clearGuarded()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    clear();
}
