#pragma once

// A named shared-memory segment made by a test in the place of the SDK
// encoder process, which owns such segments in the field; removed on
// destruction. A segment whose name the program fixes (channel 0) is shared
// by every test process of the machine, so a holder waits for the one
// before it to be done, through a lock file of the same name.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tavrel::test
{

struct ShmSegment {
    QByteArray name;
    uint8_t *base = nullptr;
    size_t size = 0;
    int lock = -1;
    QByteArray lockPath;

    ShmSegment(const QString &key, size_t bytes, mode_t mode = 0600)
        : name("/" + QFile::encodeName(key)), size(bytes)
    {
        takeLock();
        shm_unlink(name.constData());
        const int fd = shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0)
            return;
        fchmod(fd, mode); // past the umask
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                base = static_cast<uint8_t *>(p);
        }
        close(fd);
    }
    ~ShmSegment()
    {
        if (base)
            munmap(base, size);
        shm_unlink(name.constData());
        if (lock >= 0) {
            unlink(lockPath.constData());
            close(lock);
        }
    }
    ShmSegment(const ShmSegment &) = delete;
    ShmSegment &operator=(const ShmSegment &) = delete;

    // The lock file beside the segments; a holder removes it when done, so a
    // waiter that locked a removed file tries again.
    void takeLock()
    {
        lockPath = "/dev/shm" + name + ".lock";
        for (int attempt = 0; attempt < 100; ++attempt) {
            lock = open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock < 0)
                return;
            struct stat held {}, named {};
            if (flock(lock, LOCK_EX) == 0 && fstat(lock, &held) == 0 && stat(lockPath.constData(), &named) == 0
                && held.st_ino == named.st_ino)
                return;
            close(lock);
            lock = -1;
        }
    }

    uint8_t ready() const { return __atomic_load_n(base, __ATOMIC_ACQUIRE); }
    // The header the encoder writes before the record: kind and payload length.
    void putHeader(uint8_t kind, uint32_t length)
    {
        base[1] = kind;
        base[2] = uint8_t(length >> 24);
        base[3] = uint8_t(length >> 16);
        base[4] = uint8_t(length >> 8);
        base[5] = uint8_t(length);
    }
    void markReady() { __atomic_store_n(base, uint8_t(1), __ATOMIC_RELEASE); }
};

} // namespace tavrel::test
