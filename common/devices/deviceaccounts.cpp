// Default unit accounts kept in the settings store.

#include "deviceaccounts.h"

#include "platform/secretstore.h"
#include "settings/settings.h"

#include <QSettings>

namespace {

// Renaming a key makes its stored value look absent: the next read then returns the built-in
// default and tries to save it under the new name.
const char kServerLoginKey[] = "/settings/DefaultServerLogin";
const char kServerPasswordKey[] = "/settings/DefaultServerPassword";
const char kGuestPasswordKey[] = "/settings/KorvelGuestPassword";
const char kAdminPasswordKey[] = "/settings/KorvelAdminPassword";

// The store of every program of the suite (CSettings' organisation and
// application).
class Store : public QSettings
{
public:
    Store()
        : QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication))
    {
    }
};

// When encryption yields nothing for a non-empty password, the old stored value stays and the
// caller is not told. An empty password is still written and replaces the old value.
void writePassword(const char *key, const QString &password)
{
    const QString stored = tavrel::platform::protectSecret(password);
    // Without a key nothing is written: a password never lands in clear.
    if (!stored.isEmpty() || password.isEmpty()) {
        Store s;
        s.setValue(QLatin1String(key), stored);
        s.sync();
    }
}

// Reading an absent key tries to save the factory password through writePassword and returns it. A
// stored value that cannot be decrypted yields the factory password too, but its entry is left as
// it was.
QString readPassword(const char *key, const char *factory)
{
    Store s;
    if (!s.contains(QLatin1String(key))) {
        writePassword(key, QLatin1String(factory));
        return QLatin1String(factory);
    }
    const QString stored = s.value(QLatin1String(key)).toString();
    QString clear;
    if (!tavrel::platform::unprotectSecret(stored, &clear))
        return QLatin1String(factory);
    if (!tavrel::platform::isProtectedSecret(stored) && !clear.isEmpty())
        writePassword(key, clear);
    return clear;
}

} // namespace

DeviceAccount defaultServerAccount()
{
    DeviceAccount account;
    Store s;
    // Only a missing key is seeded; a login stored as empty text is returned as empty.
    if (!s.contains(QLatin1String(kServerLoginKey))) {
        s.setValue(QLatin1String(kServerLoginKey), QStringLiteral("admin"));
        s.sync();
    }
    account.login = s.value(QLatin1String(kServerLoginKey)).toString();
    account.password = readPassword(kServerPasswordKey, "tarbel");
    return account;
}

void setDefaultServerAccount(const DeviceAccount &account)
{
    {
        // The inner scope ends this store, and with it hands over the login, before writePassword
        // opens its own.
        Store s;
        s.setValue(QLatin1String(kServerLoginKey), account.login);
    }
    writePassword(kServerPasswordKey, account.password);
}

QString korvelGuestPassword() { return readPassword(kGuestPasswordKey, "plinth"); }
QString korvelAdminPassword() { return readPassword(kAdminPasswordKey, "8605"); }
void setKorvelGuestPassword(const QString &password) { writePassword(kGuestPasswordKey, password); }
void setKorvelAdminPassword(const QString &password) { writePassword(kAdminPasswordKey, password); }
