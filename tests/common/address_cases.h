// Address texts shared by the tests of every reader of a unit's or server's
// IPv4 address: the faults of the old readers, written two ways.
#pragma once

namespace tavrel::test {

// Not addresses: too large a field, too many digits or fields, text before,
// after or inside, a sign, nothing at all.
inline const char *const kNotAddresses[] = {
    "10.0.0.300", "256.0.0.1", "1000.0.0.1", "10.0.0.1.2", "1.2.3.4x", "-1.0.0.1", " 10.0.0.1", "",
    "10.0.0.1 ", "10..0.1", "10.0.0", "1.2.3.4\n", "0x0A.0.0.1", "+1.0.0.1", "1.2.3.\xB9",
};

// The same faults shaped so that a reader which misreads them (keeps the low
// 8 bits, skips a leading blank, ignores what follows, reads a leading zero
// as octal, takes a short or hexadecimal form) lands on 127.0.0.1, where a
// test's simulator listens: a misread reaches the simulator and shows.
// Nothing here can send to an address outside the loopback range.
inline const char *const kNotLoopbackAddresses[] = {
    "127.0.0.257", "383.0.0.1", "1151.0.0.1", "127.0.0.1.2", "127.0.0.1x", "-129.0.0.1", " 127.0.0.1", "",
    "127.0.0.1 ", "0177.0.0.1", "127.1", "0x7f.0.0.1",
};

// Leading zeros are decimal: this is 127.0.0.1.
inline const char kPaddedLoopback[] = "127.000.000.001";

} // namespace tavrel::test
