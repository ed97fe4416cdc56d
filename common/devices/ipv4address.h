#pragma once

// Addresses of units and servers as the programs read them from the device
// list, task files, drop-in lists, users and units: one reader for all (the
// management client's, below this library), and one text kept and compared,
// the address without leading zeros.

#include <QString>
#include <QtGlobal>

// True when text is exactly four decimal fields of 1 to 3 digits, each 0 to
// 255, joined by dots (leading zeros are decimal: "010.000.000.001" is
// 10.0.0.1); the octets, first field first, and the canonical text are then
// set where asked for. Nothing is set for any other text.
bool parseIpv4Address(const QString &text, quint8 octets[4] = nullptr, QString *canonical = nullptr);

// The canonical text of an address; empty for a text that is not one.
QString canonicalIpv4Address(const QString &text);

// True when both texts are the same address.
bool sameIpv4Address(const QString &a, const QString &b);
