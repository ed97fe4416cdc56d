#pragma once

// What a user sees cut of a window's texts: a label, button, tab title, combo
// box text, combo list item, header section or line edit whose text is wider
// than the room the style (the programs' style sheet included) leaves for it.
// Measured from the text's own width in the widget's font and the rectangles
// the style gives, never from size hints, which a faulty sheet skews as well.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tavrel::test {

namespace texts_detail {

// The style options the widgets paint with; their builders are protected.
struct ButtonOption : QPushButton
{
    using QPushButton::initStyleOption;
};
struct CheckOption : QCheckBox
{
    using QCheckBox::initStyleOption;
};
struct RadioOption : QRadioButton
{
    using QRadioButton::initStyleOption;
};
struct ComboOption : QComboBox
{
    using QComboBox::initStyleOption;
};
struct TabOption : QTabBar
{
    using QTabBar::initStyleOption;
};
struct EditOption : QLineEdit
{
    using QLineEdit::initStyleOption;
};

inline bool shown(const QWidget *w)
{
    // Qt's own parts (dock title buttons, message box internals) size
    // themselves.
    return w->isVisible() && !w->visibleRegion().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
}

inline QString name(const QWidget *w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

inline QString entry(const QString &who, const QString &text, int need, int room)
{
    return QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(who, QString(text).replace(u'\n', u'|')).arg(need).arg(room);
}

// Width of a text drawn with its mnemonic shown as an underline.
inline int mnemonicWidth(const QFontMetrics &fm, const QString &text)
{
    return fm.size(Qt::TextShowMnemonic, text).width();
}

inline void label(QLabel *l, QStringList &cut)
{
    if (l->text().isEmpty() || !l->pixmap().isNull())
        return;
    QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    if (l->wordWrap()) {
        const int need = l->heightForWidth(l->width());
        if (need > l->height())
            cut << entry(name(l) + QStringLiteral(" (height)"), l->text(), need, l->height());
        return;
    }
    const bool rich = l->textFormat() == Qt::RichText
        || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    QSize need;
    if (rich) {
        QTextDocument doc;
        doc.setDocumentMargin(0);
        doc.setDefaultFont(l->font());
        doc.setHtml(l->text());
        need = QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
    } else {
        need = l->fontMetrics().size(l->buddy() ? Qt::TextShowMnemonic : 0, l->text());
    }
    if (need.width() > room.width())
        cut << entry(name(l), l->text(), need.width(), room.width());
    else if (need.height() > room.height())
        cut << entry(name(l) + QStringLiteral(" (height)"), l->text(), need.height(), room.height());
}

inline void button(QAbstractButton *b, QStringList &cut)
{
    if (b->text().isEmpty())
        return;
    QRect room;
    int need = mnemonicWidth(b->fontMetrics(), b->text());
    if (!b->icon().isNull())
        need += b->iconSize().width() + 4;
    if (auto *p = qobject_cast<QPushButton *>(b)) {
        QStyleOptionButton option;
        (p->*&ButtonOption::initStyleOption)(&option);
        room = p->style()->subElementRect(QStyle::SE_PushButtonContents, &option, p);
        if (p->menu())
            need += p->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, p);
    } else if (auto *c = qobject_cast<QCheckBox *>(b)) {
        QStyleOptionButton option;
        (c->*&CheckOption::initStyleOption)(&option);
        room = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c);
    } else if (auto *r = qobject_cast<QRadioButton *>(b)) {
        QStyleOptionButton option;
        (r->*&RadioOption::initStyleOption)(&option);
        room = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r);
    } else {
        return;
    }
    // The room the widget itself has, when the style's is larger.
    room &= b->rect();
    if (need > room.width())
        cut << entry(name(b), b->text(), need, room.width());
}

inline void tabs(QTabBar *bar, QStringList &cut)
{
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i) || bar->tabText(i).isEmpty())
            continue;
        QStyleOptionTab option;
        (bar->*&TabOption::initStyleOption)(&option, i);
        const QRect room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
        const int need = mnemonicWidth(bar->fontMetrics(), bar->tabText(i));
        if (need > room.width())
            cut << entry(name(bar) + QStringLiteral(" tab %1").arg(i), bar->tabText(i), need, room.width());
    }
}

// The last column left of `reference` in which `shot` differs from that
// column, -1 when none does.
inline int lastColumnDrawn(const QImage &shot, int reference)
{
    for (int x = reference - 1; x >= 0; --x)
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixel(x, y) != shot.pixel(reference, y))
                return x;
    return -1;
}

// Whether the item at `index` shows whole in `width` pixels: painted that
// wide it must match the same item painted with room to spare, over all of
// its text.
inline bool itemWhole(QAbstractItemView *view, const QModelIndex &index, int width)
{
    const int height = view->visualRect(index).height();
    if (width <= 0 || height <= 0)
        return false;
    constexpr int kWide = 4000;
    const auto paint = [&](int w) {
        QImage shot(kWide, height, QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = QRect(0, 0, w, height);
        option.font = view->font();
        option.fontMetrics = view->fontMetrics();
        option.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
        QPainter painter(&shot);
        painter.setClipRect(option.rect);
        view->itemDelegateForIndex(index)->paint(&painter, option, index);
        return shot;
    };
    const QImage wide = paint(kWide);
    const QImage narrow = paint(width);
    const int drawn = lastColumnDrawn(wide, kWide * 3 / 4);
    if (drawn >= width - 2)
        return false;
    for (int x = 0; x <= drawn; ++x)
        for (int y = 0; y < height; ++y)
            if (wide.pixel(x, y) != narrow.pixel(x, y))
                return false;
    return true;
}

// The style options a view paints its items with; their builders are
// protected.
struct ViewOption : QAbstractItemView
{
    using QAbstractItemView::initViewItemOption;
};
struct DelegateOption : QStyledItemDelegate
{
    using QStyledItemDelegate::initStyleOption;
};

// How wide the widest line of the item at `index` is in the font it is
// drawn with, and the room for text the style leaves in a cell `width`
// pixels wide (the style sheet's margins and padding, and the item's icon,
// taken off).
inline void itemTextNeed(QAbstractItemView *view, const QModelIndex &index, int width, int &need, int &room)
{
    QStyleOptionViewItem option;
    (view->*&ViewOption::initViewItemOption)(&option);
    option.rect = QRect(0, 0, width, view->visualRect(index).height());
    if (auto *delegate = qobject_cast<QStyledItemDelegate *>(view->itemDelegateForIndex(index)))
        (delegate->*&DelegateOption::initStyleOption)(&option, index);
    else
        option.text = index.data().toString();
    // The delegate hands line breaks over as line separators.
    need = 0;
    for (const QString &line : QString(option.text).replace(QChar::LineSeparator, u'\n').split(u'\n'))
        need = std::max(need, option.fontMetrics.horizontalAdvance(line));
    const QWidget *widget = option.widget ? option.widget : view;
    const QStyle *style = widget->style();
    // The text is drawn within its rectangle less a margin on either side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, widget) + 1;
    room = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget).width() - 2 * margin;
}

inline void combo(QComboBox *box, QStringList &cut)
{
    QStyleOptionComboBox option;
    (box->*&ComboOption::initStyleOption)(&option);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const QString text = box->currentText();
    if (!text.isEmpty()) {
        // The label is drawn in the field, clipped to it, after the icon.
        int need = box->fontMetrics().horizontalAdvance(text);
        if (!box->itemIcon(box->currentIndex()).isNull())
            need += box->iconSize().width() + 4;
        if (need > field.width())
            cut << entry(name(box), text, need, field.width());
    }
    if (box->count() == 0 || !box->isEnabled())
        return;
    box->showPopup();
    QCoreApplication::processEvents();
    QAbstractItemView *view = box->view();
    for (int i = 0; i < box->count(); ++i) {
        const QModelIndex index = box->model()->index(i, box->modelColumn(), box->rootModelIndex());
        if (box->itemText(i).isEmpty() || view->visualRect(index).isEmpty())
            continue;
        const QRect r = view->visualRect(index);
        const int width = std::min(r.right(), view->viewport()->width() - 1) - r.left() + 1;
        if (!itemWhole(view, index, width))
            cut << entry(name(box) + QStringLiteral(" item %1").arg(i), box->itemText(i),
                box->fontMetrics().horizontalAdvance(box->itemText(i)), width);
    }
    box->hidePopup();
    QCoreApplication::processEvents();
}

// A line edit's text, or the text its input mask or placeholder shows when
// it is empty, within its contents: the style's frame and the sheet's
// padding, its text margins and the edit's own margin of 2 px taken off.
inline void lineEdit(QLineEdit *e, QStringList &cut)
{
    // The edit of a spin box or a combo box is its owner's business.
    if (qobject_cast<QAbstractSpinBox *>(e->parentWidget()) || qobject_cast<QComboBox *>(e->parentWidget()))
        return;
    QString text = e->displayText();
    if (text.isEmpty())
        text = e->placeholderText();
    if (text.isEmpty())
        return;
    QStyleOptionFrame option;
    (e->*&EditOption::initStyleOption)(&option);
    const QMargins margins = e->textMargins();
    const QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e).marginsRemoved(margins)
        .adjusted(2, 0, -2, 0);
    const int need = e->fontMetrics().horizontalAdvance(text);
    if (need > room.width())
        cut << entry(name(e), text, need, room.width());
}

inline void header(QHeaderView *h, QStringList &cut)
{
    QAbstractItemModel *model = h->model();
    if (!model)
        return;
    for (int section = 0; section < h->count(); ++section) {
        if (h->isSectionHidden(section) || h->sectionSize(section) <= 0)
            continue;
        const QString text = model->headerData(section, h->orientation(), Qt::DisplayRole).toString();
        if (text.isEmpty())
            continue;
        QStyleOptionHeader option;
        option.initFrom(h);
        option.section = section;
        option.orientation = h->orientation();
        option.text = text;
        option.textAlignment = h->defaultAlignment();
        const int at = h->sectionViewportPosition(section);
        option.rect = h->orientation() == Qt::Horizontal ? QRect(at, 0, h->sectionSize(section), h->height())
                                                         : QRect(0, at, h->width(), h->sectionSize(section));
        if (h->isSortIndicatorShown() && h->sortIndicatorSection() == section)
            option.sortIndicator = h->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                                 : QStyleOptionHeader::SortUp;
        const QRect room = h->style()->subElementRect(QStyle::SE_HeaderLabel, &option, h);
        const int need = h->fontMetrics().size(0, text).width();
        if (need > room.width())
            cut << entry(name(h->parentWidget() ? h->parentWidget() : h) + QStringLiteral(" column %1").arg(section),
                text, need, room.width());
    }
}

} // namespace texts_detail

// Every text of `window` that shows cut at its present size and on its
// present pages, as "name: "text" needs N px, has M".
inline QStringList cutTexts(QWidget *window)
{
    using namespace texts_detail;
    QStringList cut;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!shown(w))
            continue;
        if (auto *l = qobject_cast<QLabel *>(w))
            label(l, cut);
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            button(b, cut);
        else if (auto *t = qobject_cast<QTabBar *>(w))
            tabs(t, cut);
        else if (auto *c = qobject_cast<QComboBox *>(w))
            combo(c, cut);
        else if (auto *h = qobject_cast<QHeaderView *>(w))
            header(h, cut);
        else if (auto *e = qobject_cast<QLineEdit *>(w))
            lineEdit(e, cut);
    }
    return cut;
}

// Runs the event loop until no widget of `window` has moved or changed size
// for two passes in a row: a changed size goes up the window one layout
// level per pass. False when the window never settles.
inline bool settleLayouts(QWidget *window)
{
    const auto geometries = [window] {
        QList<QRect> all { window->geometry() };
        for (const QWidget *w : window->findChildren<QWidget *>())
            all << w->geometry();
        return all;
    };
    QList<QRect> before = geometries();
    int calm = 0;
    for (int pass = 0; pass < 200 && calm < 2; ++pass) {
        QCoreApplication::processEvents();
        const QList<QRect> now = geometries();
        calm = now == before ? calm + 1 : 0;
        before = now;
    }
    return calm >= 2;
}

// Brings every page of `window` to the front in turn (each tab of its tab
// widgets, each dock of a tabbed dock group) and gathers what `cutTexts`
// finds on each, every finding once.
inline QStringList cutTextsOnEveryPage(QWidget *window)
{
    QStringList found;
    QSet<QString> seen;
    const auto look = [&] {
        QStringList now;
        if (!settleLayouts(window))
            now << QStringLiteral("the layouts never settled");
        now += cutTexts(window);
        for (const QString &c : now)
            if (!seen.contains(c)) {
                seen.insert(c);
                found << c;
            }
    };
    // The tab widget `w` lies on a page of, within `window`; null for none.
    const auto holder = [window](QWidget *w) -> QTabWidget * {
        for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (auto *t = qobject_cast<QTabWidget *>(p))
                return t;
        return nullptr;
    };
    // Each page of a tab widget in front in turn, and on each page the
    // pages of the tab widgets it holds.
    const std::function<void(QTabWidget *)> eachPage = [&](QTabWidget *tabs) {
        if (!tabs->isVisible())
            return;
        const int before = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabEnabled(i) || !tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            look();
            for (QTabWidget *inner : tabs->widget(i)->findChildren<QTabWidget *>())
                if (holder(inner) == tabs)
                    eachPage(inner);
        }
        tabs->setCurrentIndex(before);
    };
    const auto outermost = [&](QWidget *within) {
        for (QTabWidget *tabs : within->findChildren<QTabWidget *>())
            if (!holder(tabs))
                eachPage(tabs);
    };
    look();
    outermost(window);
    if (auto *main = qobject_cast<QMainWindow *>(window)) {
        for (QDockWidget *dock : main->findChildren<QDockWidget *>()) {
            if (dock->isHidden() || main->tabifiedDockWidgets(dock).isEmpty())
                continue;
            dock->raise();
            look();
            outermost(dock);
        }
    }
    return found;
}

} // namespace tavrel::test
