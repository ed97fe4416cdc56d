// Read-only questions to the task list before a title, clip ID, clip or
// profile is used or changed, the naming of new jobs, and the database type
// a job's encoding plays on.

#include "taskcommands.h"
#include "task.h"
#include "taskmanager.h"

#include "clipdb/dbmanager.h"
#include "sources/jobmodel.h"

#include <QHash>

using tavrel::tasks::isDoneStatus;

namespace {

const QString &inUseError()
{
    static const QString text = QStringLiteral("Error: Database is in use. Please check task manager.");
    return text;
}

} // namespace

// The status and title of the first task alone decide here; the full task's own status is not
// looked at, unlike in findUnfinishedByOid.
CFullTask *CTaskManager::findUnfinishedByTitle(const QString &title) const
{
    for (CFullTask *ft : m_fullTasks) {
        const CTask *first = ft->taskAt(0);
        if (!first)
            return nullptr;
        if (!isDoneStatus(first->status) && first->job.title == title)
            return ft;
    }
    return nullptr;
}

// The full task's overall status rules out finished jobs, so a job whose first task is done still
// holds its clip ID while the rest is unfinished.
CFullTask *CTaskManager::findUnfinishedByOid(const QString &clipId) const
{
    for (CFullTask *ft : m_fullTasks) {
        if (isDoneStatus(ft->status))
            continue;
        const CTask *first = ft->taskAt(0);
        if (!first)
            return nullptr;
        if (first->job.clipId() == clipId)
            return ft;
    }
    return nullptr;
}

// A match in any task of an unfinished full task counts, even when that single task is already
// done.
CFullTask *CTaskManager::findUnfinishedByProfile(const QString &profileName) const
{
    // The factory default profile is never reported as in use.
    if (profileName == QLatin1String("Default 29.97"))
        return nullptr;
    for (CFullTask *ft : m_fullTasks) {
        if (isDoneStatus(ft->status))
            continue;
        for (const CTask *t : std::as_const(ft->tasks)) {
            if (t->job.profile.m_name == profileName)
                return ft;
        }
    }
    return nullptr;
}

// Free means that no matching full task is unfinished or has a matching unfinished transfer. With
// "alltype" every encoding of the uuid counts; otherwise full tasks of another encoding are
// skipped. The error text is written only when the answer is false.
bool CTaskManager::isClipFree(const QString &uuid, QString &error, const QString &encoding) const
{
    const bool all = encoding == QLatin1String("alltype");
    for (const CFullTask *ft : m_fullTasks) {
        if (ft->uuid != uuid || (!all && ft->encoding != encoding))
            continue;
        // A full task marked "Done" can still hold the clip: one transfer that is not done and has
        // a matching codec makes busy true.
        bool busy = !isDoneStatus(ft->status);
        for (const CTask *t : std::as_const(ft->tasks)) {
            busy = busy
                || (t->isTransfer() && !isDoneStatus(t->status) && (all || t->profileCodec() == encoding));
        }
        if (busy) {
            error = inUseError();
            return false;
        }
    }
    return true;
}

// Unlike isClipFree, any unfinished full task of the uuid blocks the clip, whatever its encoding.
// The encoding only narrows down which unfinished transfers count.
bool CTaskManager::isClipFreeForEncoding(const QString &uuid, const QString &encoding, QString &error) const
{
    for (const CFullTask *ft : m_fullTasks) {
        if (ft->uuid != uuid)
            continue;
        bool busy = !isDoneStatus(ft->status);
        for (const CTask *t : std::as_const(ft->tasks))
            busy = busy || (t->isTransfer() && t->profileCodec() == encoding && !isDoneStatus(t->status));
        if (busy) {
            error = inUseError();
            return false;
        }
    }
    return true;
}

// Builds a candidate and, while it is taken, tries numbered variants. An empty result means that
// every number is taken, so callers must test for it. The job at selfIndex in the list is left
// out, so that its present name is no clash.
QString CTaskManager::makeUniqueName(const QString &text, bool clipIdMode, CDbManager *database,
    const QList<CMySource *> *others, int selfIndex) const
{
    QString candidate = removeAccents(text);
    if (clipIdMode) {
        static const QString replaced = QStringLiteral(";,!?*$&/\\\u00a7#%");
        for (QChar &c : candidate) {
            if (replaced.contains(c))
                c = u' ';
        }
        // Padding and cutting bring the ID to a width of eight: "a/b" becomes "A B" plus five
        // blanks, "Trailer_1" becomes "TRAILER_".
        while (candidate.size() < 8)
            candidate += u' ';
        candidate = candidate.left(8).toUpper();
    }

    // Asks the database, then the unfinished jobs, then the other jobs of the list; a null
    // database or list just skips that source.
    auto used = [&](const QString &name) {
        if (database) {
            QString oid = name;
            if (clipIdMode ? database->containsOid(oid) : database->containsTitle(name))
                return true;
        }
        if (clipIdMode ? findUnfinishedByOid(name) != nullptr : findUnfinishedByTitle(name) != nullptr)
            return true;
        if (others) {
            for (int i = 0; i < others->size(); ++i) {
                const CMySource *job = others->at(i);
                if (i == selfIndex || !job)
                    continue;
                if (clipIdMode ? job->clipId() == name : job->title == name)
                    return true;
            }
        }
        return false;
    };

    // The first candidate and then numbers 0000 up to one below the limit.
    const int numbers = clipIdMode ? 9999 : 999;
    if (!used(candidate))
        return candidate;
    for (int n = 0; n < numbers; ++n) {
        const QString number = QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
        // Four characters are kept and four digits added, so a clip ID does not grow: "TRAILER_"
        // gives "TRAI0000", then "TRAI0001". A title does: "Film" gives "Film_0000".
        candidate = clipIdMode ? candidate.left(4) + number : text + u'_' + number;
        if (!used(candidate))
            return candidate;
    }
    return QString();
}

// A null full task or an encoding not in the table falls back to "Korvel". DlgAudioDubbing
// compares database types with these same spellings, so they must stay in step.
QString dbTypeOfProfile(const CFullTask *fullTask)
{
    static const struct {
        const char *encoding;
        const char *type;
    } rows[] = {
        { "MPEG2 FOR DCINEMA", "DCP/PLX" },
        { "JP2K FOR DCINEMA", "DCP/PLX" },
        { "H264 FOR DCINEMA", "DCP/PLX" },
        { "UNCOMP", "Z4_UNCOMPRESSED" },
        { "MPEG2 FOR VESTALINE", "Vestaline" },
        { "H264 FOR VESTALINE", "Vestaline" },
        { "VC-1 FOR VESTALINE", "Vestaline" },
        { "JPEG 2000", "Z4_HD" },
        { "JPEG 2000 FOR QRT", "QRT" },
    };
    if (fullTask) {
        for (const auto &r : rows) {
            if (fullTask->encoding == QLatin1String(r.encoding))
                return QLatin1String(r.type);
        }
    }
    return QStringLiteral("Korvel");
}

// Replaces one character by one, so the length stays the same: "garçon" becomes "garcon".
// Characters not in the table pass unchanged. The table is built once, on the first call.
QString removeAccents(const QString &text)
{
    static const QHash<QChar, QChar> table = [] {
        QHash<QChar, QChar> t;
        const struct {
            const char16_t *from;
            char16_t to;
        } rows[] = {
            { u"\u010C\u00C9\u0118\u00CB", u'E' },
            { u"\u00E9\u010D\u0119\u00EB", u'e' },
            { u"\u016F\u0171", u'u' },
            { u"\u0170\u016E", u'U' },
            { u"\u010F\u00EE", u'i' },
            { u"\u010E\u00CE", u'I' },
            { u"\u0155\u00E2", u'a' },
            { u"\u0154\u00C2", u'A' },
            { u"\u00D4", u'O' },
            { u"\u00F4", u'o' },
            { u"\u00E7", u'c' },
            { u"\u00C7", u'C' },
        };
        for (const auto &r : rows) {
            for (const char16_t *c = r.from; *c; ++c)
                t.insert(QChar(*c), QChar(r.to));
        }
        return t;
    }();
    QString out = text;
    for (QChar &c : out)
        c = table.value(c, c);
    return out;
}
