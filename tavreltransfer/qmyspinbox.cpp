/*
 * Copies each new value into the source's media priority; the initial 100 precedes the connection
 * and is not written.
 */
#include "qmyspinbox.h"

#include "sources/jobmodel.h"

QMySpinBox::QMySpinBox(QWidget *parent, CMySource *source)
    : QSpinBox(parent)
    , m_pSource(source)
{
    setValue(100);
    connect(this, &QSpinBox::valueChanged, this, &QMySpinBox::valueChanged);
}

void QMySpinBox::valueChanged(int value)
{
    if (m_pSource)
        m_pSource->destination.m_entry.m_media.priority = value;
}
