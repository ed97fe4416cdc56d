/*
 * Sets a line edit's minimum width from a sample text, measured with the field's own font and
 * style. keepRoomFor attaches a helper object to the field, which measures at once and again
 * whenever its event filter sees a polish, style or font change.
 */
#include "gui/fieldwidth.h"

#include <QEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOption>

namespace
{

class RoomKeeper : public QObject
{
public:
    RoomKeeper(QLineEdit *field, const QString &sample)
        : QObject(field)
        , m_field(field)
        , m_sample(sample)
    {
        field->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_field
            && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange
                || event->type() == QEvent::FontChange))
            fit();
        // The event is only watched, so the field still handles it.
        return false;
    }

private:
    void fit()
    {
        QStyleOptionFrame option;
        option.initFrom(m_field);
        QStyle *style = m_field->style();
        option.lineWidth
            = m_field->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, m_field) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        const QMargins margins = m_field->textMargins();
        // QLineEdit keeps 2 pixels either side of its text, and a cursor.
        const QFontMetrics metrics = m_field->fontMetrics();
        // An 80-pixel sample without text margins asks for 80 + 4 + 1 = 85 pixels, before the
        // style adds frame and padding.
        const int text = metrics.horizontalAdvance(m_sample) + 2 * 2 + 1 + margins.left() + margins.right();
        const QSize need
            = style->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text, metrics.height()), m_field);
        if (m_field->minimumWidth() != need.width())
            m_field->setMinimumWidth(need.width());
    }

    QLineEdit *m_field; // the parent: outlives this object
    QString m_sample;
};

} // namespace

void keepRoomFor(QLineEdit *field, const QString &sample)
{
    // The field owns the helper as its QObject parent and deletes it.
    if (field)
        new RoomKeeper(field, sample);
}
