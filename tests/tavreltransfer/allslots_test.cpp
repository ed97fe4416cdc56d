// Every slot of the window that the form connects by name (on_, object name,
// underscore, signal) runs when its widget emits that signal.

#include "ttsetup_fixture.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QMetaMethod>
#include <QPoint>
#include <QTreeWidget>

#include <set>
#include <vector>

// Qt's hook for watching slot calls (the one its test library uses); the
// layout is the library's own.
struct QSignalSpyCallbackSet
{
    void (*signal_begin_callback)(QObject *caller, int signal_or_method_index, void **argv);
    // Qt passes the receiver as caller and the slot's index counted over the whole class
    // hierarchy, the same number as QMetaMethod::methodIndex().
    void (*slot_begin_callback)(QObject *caller, int signal_or_method_index, void **argv);
    void (*signal_end_callback)(QObject *caller, int signal_or_method_index);
    void (*slot_end_callback)(QObject *caller, int signal_or_method_index);
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callback_set);

namespace allslots_test {

// The hooks are plain function pointers without a user argument, so the watched window and the
// result have to be globals.
QObject *g_allslotsWindow = nullptr;
std::set<int> g_allslotsCalled;

void allslotsSlotBegin(QObject *caller, int index, void **)
{
    // The hook fires for slots of other objects too, and an index means something only within one
    // class, so calls on anything but the window are dropped.
    if (caller == g_allslotsWindow)
        g_allslotsCalled.insert(index);
}

// Answers every prompt with its most harmless choice: "No" where there is
// one, else OK or the last button; every file chooser is cancelled.
class AllslotsPrompts : public gui::PromptHandler
{
public:
    // Installs itself for its lifetime and keeps the earlier handler, which the destructor puts
    // back.
    AllslotsPrompts() { m_previous = gui::setPromptHandler(this); }
    ~AllslotsPrompts() override { gui::setPromptHandler(m_previous); }
    int message(const gui::MessageRequest &r) override
    {
        // With custom texts the answer is a position, so three buttons give 2; otherwise it is a
        // standard button value.
        if (!r.buttonTexts.isEmpty())
            return int(r.buttonTexts.size() - 1);
        if (r.buttons & QMessageBox::No)
            return QMessageBox::No;
        // Cancel is preferred to OK, which is left for prompts that offer neither No nor Cancel.
        if (r.buttons & QMessageBox::Cancel)
            return QMessageBox::Cancel;
        return QMessageBox::Ok;
    }
    QStringList chooseFiles(const gui::FileRequest &, QString *) override { return {}; }

private:
    gui::PromptHandler *m_previous = nullptr;
};

// Rejects whatever modal dialog a slot opens (about box, naming dialog ...).
class AllslotsDialogCloser
{
public:
    AllslotsDialogCloser()
    {
        // A modal dialog blocks the slot that opened it but runs its own event loop, where this
        // timer still fires. Rejecting the dialog lets the slot return; without that the test
        // would hang.
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->reject();
        });
        m_timer.start(0);
    }

private:
    QTimer m_timer;
};

// Storage for one argument of a signal, by its type.
struct AllslotsArg
{
    QMetaType type;
    QByteArray typeName; // the invoke reads it
    // Owned here: created through the type and destroyed through it. It stays null for tree items.
    void *data = nullptr;
    // Belongs to the tree and is not freed here. The signal argument points at this member, so the
    // struct must not move while the call runs.
    QTreeWidgetItem *item = nullptr;
    ~AllslotsArg()
    {
        if (data)
            type.destroy(data);
    }
};

class AllSlots : public ttsetup_test::TtSetupTest
{
};

TEST_F(AllSlots, EveryNamedSlotRunsWhenItsSignalComes)
{
    // In place before the window is created, so prompts during its setup are answered too.
    AllslotsPrompts answers;
    // Nothing the slots start may reach a real TavrelSchedule.
    {
        // The inner block ends the QSettings object, which writes its pending values before the
        // window is set up.
        QSettings s(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication));
        s.setValue(QStringLiteral("/settings/TavrelSchedule"), m_profile->path() + QStringLiteral("/no-schedule"));
    }
    MainWindow &w = initWindow(QStringLiteral("-add"), QStringLiteral("Korvel"));
    const QString file = m_profile->path() + QStringLiteral("/clip.mpg");
    ASSERT_TRUE(tavrel::test::writeAll(file, QByteArray(16, '\0')));
    // Gives the slots one source backed by a real file to work on.
    w.m_listSources << new CMySource(file, nullptr, 1, w.m_dbManager.dbType(), nullptr, w.m_qsTaskType, w.m_qsMode);
    w.twSrcList->addSourceItem(0, false);
    w.m_iStartSourceCount = 1;
    w.show();
    w.setupForMode();
    w.m_bInitDone = true;

    struct Named
    {
        QMetaMethod slot;
        QObject *sender;
        QMetaMethod signal;
    };
    std::vector<Named> named;
    QStringList unmatched;
    const QMetaObject *mo = w.metaObject();
    // Method indexes run through the base classes first, so starting at QMainWindow's count leaves
    // out the slots inherited from Qt.
    for (int i = QMainWindow::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
        const QMetaMethod slot = mo->method(i);
        const QString name = QString::fromLatin1(slot.name());
        if (slot.methodType() != QMetaMethod::Slot || !name.startsWith(QLatin1String("on_")))
            continue;
        // Object names may contain underscores, so the last one separates the signal:
        // "on_action_About_triggered" gives "action_About" and "triggered".
        const int cut = name.lastIndexOf(QLatin1Char('_'));
        const QString objectName = name.mid(3, cut - 3);
        const QByteArray signalName = name.mid(cut + 1).toLatin1();
        QObject *sender = w.findChild<QObject *>(objectName);
        QByteArray wantedSignal = signalName;
        // The naming dialog's slot keeps its name but answers the source
        // menu's action, connected by the constructor.
        if (name == QLatin1String("on_pbEditUsingNameConvention")) {
            // The only underscore in this name is at 2, so the split yields
            // "pbEditUsingNameConvention" as both object and signal. Both are replaced here.
            sender = w.findChild<QAction *>(QStringLiteral("set_title_nc"));
            wantedSignal = "triggered";
        }
        QMetaMethod signal;
        if (sender) {
            const QMetaObject *smo = sender->metaObject();
            for (int k = 0; k < smo->methodCount(); ++k) {
                const QMetaMethod m = smo->method(k);
                // checkConnectArgs alone accepts a slot with fewer parameters than the signal;
                // equal counts pick the exact overload. A signal with a default argument, such as
                // clicked(bool), is also listed without it, which is where a slot without
                // parameters finds its match.
                if (m.methodType() == QMetaMethod::Signal && m.name() == wantedSignal
                    && QMetaObject::checkConnectArgs(m, slot)
                    && m.parameterCount() == slot.parameterCount()) {
                    signal = m;
                    break;
                }
            }
        }
        // A missing sender ends up here as well, since the signal then stays invalid.
        if (!signal.isValid())
            unmatched << name;
        else
            named.push_back({ slot, sender, signal });
    }
    EXPECT_TRUE(unmatched.isEmpty()) << unmatched.join(u' ').toStdString();
    QStringList names;
    for (const Named &n : named)
        names << QString::fromLatin1(n.slot.name());
    // With no slots found at all, the unmatched list would be empty too; these known names show
    // that the search worked.
    for (const char *own : { "on_actionQuit_triggered", "on_PbClose_clicked", "on_action_About_triggered",
             "on_actionReset_window_positions_triggered", "on_actionSource_list_triggered" })
        EXPECT_TRUE(names.contains(QLatin1String(own))) << own;

    // Qt keeps the pointer to this set rather than a copy, so it has to outlive the registration.
    QSignalSpyCallbackSet hooks { nullptr, allslotsSlotBegin, nullptr, nullptr };
    g_allslotsWindow = &w;
    g_allslotsCalled.clear();
    qt_register_signal_spy_callbacks(&hooks);
    {
        AllslotsDialogCloser closer;
        for (const Named &n : named) {
            SCOPED_TRACE(n.slot.methodSignature().toStdString());
            // Holding the arguments by pointer keeps their addresses valid as the vector grows,
            // and they live until the signal has been delivered.
            std::vector<std::unique_ptr<AllslotsArg>> args;
            // invoke takes up to ten arguments; entries left at their default have no name and end
            // the list.
            QGenericArgument generic[10];
            for (int p = 0; p < n.signal.parameterCount(); ++p) {
                auto a = std::make_unique<AllslotsArg>();
                a->type = n.signal.parameterMetaType(p);
                a->typeName = n.signal.parameterTypeName(p);
                const QByteArray &typeName = a->typeName;
                if (typeName == "QTreeWidgetItem*") {
                    auto *tree = qobject_cast<QTreeWidget *>(n.sender);
                    // Null when the sender is not a tree or has no items, so the slot then
                    // receives a null item.
                    a->item = tree && tree->topLevelItemCount() ? tree->topLevelItem(0) : nullptr;
                    generic[p] = QGenericArgument(typeName.constData(), &a->item);
                } else {
                    a->data = a->type.create();
                    // create() gives a default value, which for these two would be the origin and
                    // an invalid date, so they get usable values instead.
                    if (typeName == "QPoint")
                        *static_cast<QPoint *>(a->data) = QPoint(5, 5);
                    else if (typeName == "QDateTime")
                        *static_cast<QDateTime *>(a->data) = QDateTime::currentDateTime();
                    generic[p] = QGenericArgument(typeName.constData(), a->data);
                }
                args.push_back(std::move(a));
            }
            // A direct connection emits the signal before invoke returns, so the slot's call is
            // already recorded when the set is checked.
            const bool invoked = n.signal.invoke(n.sender, Qt::DirectConnection, generic[0], generic[1], generic[2],
                generic[3], generic[4], generic[5], generic[6], generic[7], generic[8], generic[9]);
            EXPECT_TRUE(invoked);
            EXPECT_TRUE(g_allslotsCalled.count(n.slot.methodIndex()));
        }
    }
    // Unregistering comes before hooks goes out of scope; otherwise Qt would call through a
    // pointer into a finished stack frame.
    qt_register_signal_spy_callbacks(nullptr);
    g_allslotsWindow = nullptr;
}

} // namespace allslots_test
