#pragma once

// The category and feature title editors of a source row: write the chosen
// or typed text into their source, mending texts the database cannot hold.

#include <QComboBox>

class CMySource;

class QMyComboBox : public QComboBox
{
    Q_OBJECT

public:
    // field 0 edits the category, 1 the feature title.
    QMyComboBox(QWidget *parent, CMySource *source, int field);

    CMySource *m_pSource = nullptr; // not owned; null writes nothing
    int m_iField = 0;

private slots:
    void activated(int index);
    void editTextChanged(const QString &text);

private:
    void store(const QString &text);
};
