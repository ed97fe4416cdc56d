/*
 * Sends a picked or typed text through store into the source's category or feature title,
 * depending on the field number. Typed text is mended first: "News/Sport" becomes "News_Sport" and
 * anything beyond 110 characters is cut, with the editor updated to match.
 */
#include "qmycombobox.h"

#include "settings/utils.h"
#include "sources/jobmodel.h"

namespace qmycombobox_cpp {
// Longest category or feature title a clip description holds.
constexpr int kMaxComboText = 110;
} // namespace qmycombobox_cpp

QMyComboBox::QMyComboBox(QWidget *parent, CMySource *source, int field)
    : QComboBox(parent)
    , m_pSource(source)
    , m_iField(field)
{
    connect(this, &QComboBox::activated, this, &QMyComboBox::activated);
    connect(this, &QComboBox::editTextChanged, this, &QMyComboBox::editTextChanged);
}

void QMyComboBox::store(const QString &text)
{
    if (!m_pSource)
        return;
    if (m_iField != 0)
        m_pSource->destination.m_featureTitle = text;
    else
        m_pSource->destination.m_category = text;
}

// A picked entry is stored as it stands, without the mending.
void QMyComboBox::activated(int)
{
    store(currentText());
}

void QMyComboBox::editTextChanged(const QString &newText)
{
    QString text = newText;
    // A '/' would make the category a path inside the clip folder.
    if (text.contains(QLatin1Char('/'))) {
        text.replace(QLatin1Char('/'), QLatin1Char('_'));
        setComboText(this, text);
    }
    if (text.size() > qmycombobox_cpp::kMaxComboText) {
        text.truncate(qmycombobox_cpp::kMaxComboText);
        setComboText(this, text);
    }
    // Just the stored value becomes "NA"; the editor itself stays empty.
    if (text.isEmpty())
        text = QStringLiteral("NA");
    store(text);
}
