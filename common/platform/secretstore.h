#pragma once

// Stored passwords encrypted with a key of the current user (AES-256-GCM),
// so that files such as the device list never hold a password in the clear.
// The key is 32 random bytes in a file only its owner may read, created on
// first use under the user's configuration folder.

#include <QString>

namespace tavrel::platform {

// "<config folder>/VelmoraLabs/tavrel-secret.key"; the configuration folder
// is XDG_CONFIG_HOME, else ~/.config.
QString secretKeyFilePath();

// The stored form of `clear`: a marker followed by base64 of nonce,
// ciphertext and tag. Empty (with `error` set) when the key cannot be made or
// read; an empty secret stays empty.
QString protectSecret(const QString &clear, QString *error = nullptr);

// True when `stored` is in the form protectSecret writes.
bool isProtectedSecret(const QString &stored);

// The clear text of a stored secret. A text that is not in the protected form
// is an older clear password and is returned as it is. False (and `clear`
// emptied) when a protected text cannot be decrypted with this user's key.
bool unprotectSecret(const QString &stored, QString *clear, QString *error = nullptr);

} // namespace tavrel::platform
