/*
 * Gives the naming tests their expected items, the combo box names, the markup of a coloured field
 * and a way through modal warnings. The item reader and the combo names are both ordered by
 * NamingField, so a field's enum value leads to its fixture and to its widget. The warning catcher
 * runs an action while a timer answers the message boxes it opens, without which a test would wait
 * in the box for a click.
 */
#include "naming_testutil.h"

#include "testutil.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

namespace naming_test {

// The names table must follow the order of NamingField, since the enum value picks the file.
std::vector<FixtureItem> readItems(NamingField field)
{
    static const char *const names[kNamingFieldCount] = { "content_type", "version", "identifier", "ratio",
        "language_audio", "language_subtitle", "territory", "rating", "audio_type", "narrative_description",
        "resolution", "studio", "facility", "three_d", "package_type" };
    const QString name = QString::fromLatin1(names[static_cast<int>(field)]);
    const QByteArray bytes = tavrel::test::readAll(tavrel::test::dataPath("naming/items/" + name + ".tsv"));
    std::vector<FixtureItem> items;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> cells = line.split('\t');
        // One line without exactly three cells discards the whole list, so a damaged fixture comes
        // out empty instead of slightly short.
        if (cells.size() != 3)
            return {};
        items.push_back({ cells[0].toInt(), QString::fromUtf8(cells[1]), QString::fromUtf8(cells[2]) });
    }
    return items;
}

const QStringList &comboNames()
{
    static const QStringList names = {
        "cb_content_type",
        "cb_content_type_version",
        "cb_content_type_identifier",
        "cb_projector_aspect_ratio",
        "cb_language_audio",
        "cb_language_subtitle",
        "cb_territory",
        "cb_rating",
        "cb_audio_type",
        "cb_narrative_description",
        "cb_resolution",
        "cb_studio",
        "cb_facility",
        "cb_3d_specs",
        "cb_package_type",
    };
    return names;
}

QString font(const char *hex, const QString &text)
{
    return QStringLiteral("<FONT COLOR=\"#") + QLatin1String(hex) + QStringLiteral("\">") + text
        + QStringLiteral("</FONT>");
}

QStringList catchWarnings(const std::function<void()> &action)
{
    QStringList texts;
    // The timer dies with this call, so no poll outlives the locals.
    QTimer poll;
    poll.setInterval(5);
    // A modal box runs its own event loop, so the timer still fires while action() waits inside
    // it. Each box is recorded as "title|text" before it is accepted, and a box opened afterwards
    // is met by a later tick.
    QObject::connect(&poll, &QTimer::timeout, [&texts]() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            texts << box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    poll.start();
    action();
    poll.stop();
    return texts;
}

} // namespace naming_test
