// Feeds arbitrary bytes to the readers of the two device files: the first
// byte chooses the Korvel configuration file reader or the device list
// reader, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "devicemanager.h"
#include "devicesettings.h"

namespace {

QTemporaryDir *workDir()
{
    static QTemporaryDir *dir = [] {
        QStandardPaths::setTestModeEnabled(true);
        auto *d = new QTemporaryDir;
        qputenv("XDG_CONFIG_HOME", d->filePath(QStringLiteral("config")).toUtf8());
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    if (size < 1)
        return 0;
    const QString path = workDir()->filePath(QStringLiteral("input.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    file.close();
    if (data[0] & 1) {
        DeviceManager list;
        list.load(path);
        list.save(workDir()->filePath(QStringLiteral("out.xml")), true);
    } else {
        CDeviceSettings settings;
        settings.readConfigurationFile(path);
        settings.writeConfigurationFile(workDir()->filePath(QStringLiteral("out.xml")));
    }
    return 0;
}
