#pragma once

// Client side of the own file transfer protocol of Korvel units (TCP port
// 8080): fixed-width big-endian requests and replies, one connection per
// operation. Builders write one request at a buffer position and return its
// length; readers wait for every byte a reply needs, up to a time-out.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

constexpr quint16 kVlmxferPort = 8080;
constexpr int kVlmxferBufferSize = 8256;
// A reader's own result: no reply within the time-out, a short reply or a
// payload of the wrong length.
constexpr int kVlmxferNoReply = -99;
// The cancel flag was set while a send or a read waited.
constexpr int kVlmxferCancelled = -98;
// A unit that takes no byte of a send, or sends no byte of a reply, for
// this long has stopped.
constexpr int kVlmxferStallMs = 60000;

struct VlmxferReply {
    int32_t status = 0;
    uint32_t reserved = 0;
    uint64_t payloadLength = 0;
};

uint64_t vlmxfer_swap64(uint64_t value);

int vlmxfer_make_login(uint8_t *buffer, const QByteArray &userName, const QByteArray &password);
int vlmxfer_make_info(uint8_t *buffer);
int vlmxfer_make_open(uint8_t *buffer, const QByteArray &path, uint32_t flags, uint32_t mode);
int vlmxfer_make_write(uint8_t *buffer, uint64_t offset, uint32_t dataLength);
int vlmxfer_make_stat(uint8_t *buffer);
// Length of the path field for a path of that many bytes.
int vlmxfer_path_field(int pathLength);

// Traditional DES crypt(3) hash (13 characters) of the password with the
// first two bytes of `salt`; a one-byte salt hashes with a second salt
// value of 0 and repeats its first character. Safe for concurrent callers.
QByteArray vlmxfer_crypt(const QByteArray &password, const QByteArray &salt);

// A TCP connection to the unit, or -1. The address must be dotted IPv4;
// connecting gives up after `timeoutMs` or as soon as `cancel` is set. The
// socket stays non-blocking: sends and reads wait in short slices.
int vlmxfer_connect(const QString &address, quint16 port = kVlmxferPort, int timeoutMs = 10000,
    const std::atomic<bool> *cancel = nullptr);
// Sends all bytes; the count sent, -1 on failure or when the unit took
// nothing for `stallMs`, kVlmxferCancelled as soon as `cancel` is set while
// the unit takes nothing.
int vlmxfer_send(int socket, const uint8_t *buffer, int length, const std::atomic<bool> *cancel = nullptr,
    int stallMs = kVlmxferStallMs);
// Waits until the socket takes more bytes: 1, or -1 (error, or nothing taken
// for `stallMs`), or kVlmxferCancelled.
int vlmxfer_wait_writable(int socket, const std::atomic<bool> *cancel, int stallMs);
int vlmxfer_close(int socket);

// Readers: 0 success; the unit's status when not 0; kVlmxferNoReply.
int vlmxfer_read_chunk(int socket, VlmxferReply *header, int timeoutMs);
int vlmxfer_read_info(int socket, uint32_t words[2], int timeoutMs);
int vlmxfer_read_stat(int socket, uint64_t *size, uint32_t *further, int timeoutMs);
// A cancel while waiting gives kVlmxferCancelled.
int vlmxfer_read_status(int socket, int timeoutMs, const std::atomic<bool> *cancel = nullptr);
// Reads exactly `length` bytes unless the time-out passes first (the time-out
// covers the whole read) or `cancel` is set. True when all arrived.
bool vlmxfer_recv_all(int socket, uint8_t *buffer, int length, int timeoutMs,
    const std::atomic<bool> *cancel = nullptr);
