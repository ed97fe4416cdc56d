#pragma once

// The sort order editor of a source row: writes each new value into its
// source.

#include <QSpinBox>

class CMySource;

class QMySpinBox : public QSpinBox
{
    Q_OBJECT

public:
    QMySpinBox(QWidget *parent, CMySource *source);

    CMySource *m_pSource = nullptr; // not owned; null writes nothing

private slots:
    void valueChanged(int value);
};
