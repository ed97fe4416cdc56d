#pragma once

// The accounts the programs log in to units with by default: the default
// cinema-server account given to units identified as cinema servers, and the
// Korvel units' guest and administrator passwords. They are settings (keys
// under "/settings/"), not constants; the passwords are kept encrypted with
// the user's key, and one found in the clear is re-saved encrypted.

#include <QString>

struct DeviceAccount {
    QString login;
    QString password;
};

DeviceAccount defaultServerAccount();
void setDefaultServerAccount(const DeviceAccount &account);
QString korvelGuestPassword();
QString korvelAdminPassword();
void setKorvelGuestPassword(const QString &password);
void setKorvelAdminPassword(const QString &password);
