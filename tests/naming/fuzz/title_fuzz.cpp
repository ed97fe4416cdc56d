// Clip titles come from clip databases and callers' fields: any text must
// pass validation and parsing without harm, and a parse keeps its promises.

#include "naming/dlgnameconvention.h"

#include <QApplication>
#include <QLineEdit>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_naming_title";
    static char *argv[] = { name, nullptr };
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
    static DlgNameConvention *dialog = [] {
        auto *d = new DlgNameConvention(nullptr);
        d->initTables();
        return d;
    }();

    const QString title = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool valid = dialog->isValidClipTitle(title);
    const QString filmBefore = dialog->filmTitle();
    const QString rich = dialog->setClipTitle(title);
    if (!valid && (rich != title || dialog->filmTitle() != filmBefore))
        __builtin_trap();
    if (valid && (rich.isEmpty() || dialog->filmTitle().size() > 14))
        __builtin_trap();

    // Typed into the film title field: the composed title starts with what
    // the field's slot kept of it.
    dialog->le_film_title->clear();
    dialog->le_film_title->setText(title);
    if (!dialog->clipTitle().startsWith(dialog->filmTitle()))
        __builtin_trap();
    return 0;
}
