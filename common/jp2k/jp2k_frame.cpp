// The frame object: create, open on memory or a file for reading or writing,
// setters and getters, component put, close and destroy.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jp2k_internal.h"

namespace {

// A codestream file is read whole; frames are far smaller than this.
constexpr off_t kMaxFileSize = 256 * 1024 * 1024;

// True between a successful open for writing and the close: both write paths set mode to 1, while
// reading leaves it 0 and the reset clears isOpen.
bool writable(const jp2k_frame *f)
{
    return f && f->isOpen && f->mode == 1;
}

// Setters act on writing frames only; the message names the setter.
bool writableOrSay(const jp2k_frame *f, const char *fn)
{
    // A null frame also lands here, because writable() tests the pointer first, so the setters
    // need no null check of their own.
    if (writable(f))
        return true;
    jp2k_log(stderr, "Error", fn, "Destination is not write-only.\n");
    return false;
}

} // namespace

extern "C" {

// Overwrites every field and frees nothing, so on a used frame jp2k_frame_release must run first
// or its buffer, trees and descriptor would leak. The defaults set here also undo earlier setter
// calls.
void jp2k_frame_reset(jp2k_frame *f)
{
    memset(f, 0, sizeof *f);
    f->addExtraSot = 1;
    f->addTlm = 1;
    f->addPlm = 1;
    // 0 is a valid descriptor, so the zeroed field would make the release close a file the frame
    // never opened.
    f->fd = -1;
    f->capacity = JP2K_DEFAULT_CAPACITY;
    f->destFrameType = jp2k_J2C;
    f->progressionOrder = jp2k_CPRL;
    f->codeBlockSize = 1;
    f->transform = 3;
    f->guardBits = 1;
}

// Gives back what the frame holds but leaves the other fields as they were, which is why its
// callers reset or free the frame next. Pointers and flags are cleared as they go, so nothing in
// the buffer or descriptor is given back twice.
void jp2k_frame_release(jp2k_frame *f)
{
    for (jp2k_cmpnt &c : f->component) {
        jp2k_release_cmpnt_tree(&c);
        jp2k_release_stream(c.stream);
        c.stream = nullptr;
    }
    // A buffer passed to jp2k_frame_open_memory belongs to the caller and stays untouched; one
    // allocated while opening a path is freed.
    if (f->ownsBuffer)
        free(f->buffer);
    f->buffer = nullptr;
    f->ownsBuffer = 0;
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
}

jp2k_frame *jp2k_frame_create(void)
{
    auto *f = static_cast<jp2k_frame *>(malloc(sizeof(jp2k_frame)));
    if (!f) {
        JP2K_ERROR("Could not create JP2K frame\n");
        return nullptr;
    }
    // The memory from malloc is uninitialised, so it goes straight to the reset; a release would
    // act on garbage pointers.
    jp2k_frame_reset(f);
    return f;
}

// Drops a writing frame without producing its output: that happens in jp2k_frame_close, which has
// to be called before this.
void jp2k_frame_destroy(jp2k_frame *frame)
{
    if (!frame)
        return;
    jp2k_frame_release(frame);
    free(frame);
}

// Opens on the caller's buffer, which must outlive the frame's use of it. Any earlier state is
// dropped first, so setters have to be called after the open. When writing, `size` is the capacity
// of the buffer.
int jp2k_frame_open_memory(jp2k_frame *frame, uint8_t *buffer, int size, int openFlag)
{
    if (!frame)
        return JP2K_EINVAL;
    jp2k_frame_release(frame);
    jp2k_frame_reset(frame);
    int rc;
    if (openFlag == 0) {
        rc = buffer ? jp2k_frame_open_read_memory(frame, buffer, size) : JP2K_EINVAL;
        if (rc == 0) {
            frame->isOpen = 1;
            return 0;
        }
    } else if (openFlag == 1) {
        if (size < 256)
            JP2K_ERROR("Allocated size (%zd) too small.\n", size_t(size < 0 ? 0 : size));
        if (buffer && size >= 0) {
            frame->buffer = buffer;
            frame->capacity = size;
            frame->mode = 1;
            frame->isOpen = 1;
            return 0;
        }
        rc = JP2K_EINVAL;
    } else {
        JP2K_ERROR("Open flag %d not supported.\n", openFlag);
        rc = JP2K_EINVAL;
    }
    JP2K_ERROR("Failed to open J2C memory buffer.\n");
    // A failed read may have left the buffer pointer and parsed fields behind; the frame goes back
    // to its state after creation.
    jp2k_frame_release(frame);
    jp2k_frame_reset(frame);
    return rc;
}

static int jp2k_frame_open_read(jp2k_frame *frame, const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        JP2K_ERROR("Could not stat file %s\n", path);
        return JP2K_ESTAT;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        JP2K_ERROR("Failed to open JP2K file %s\n", path);
        return JP2K_EFAIL;
    }
    // The limit also keeps the size within an int, which the cast further down relies on.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        JP2K_ERROR("Failed to read file %s\n", path);
        close(fd);
        return JP2K_EFAIL;
    }
    size_t size = size_t(st.st_size);
    // malloc(0) may return null, which would look like a lack of memory. An empty file goes on and
    // is refused for having no EOC marker.
    auto *buf = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!buf) {
        JP2K_ERROR("Could not allocate memory for file %s\n", path);
        close(fd);
        return JP2K_ENOMEM;
    }
    size_t done = 0;
    // read() may deliver less than asked or be interrupted, so it is repeated. A file that shrank
    // since stat() ends the loop early and fails the length check below.
    while (done < size) {
        ssize_t r = read(fd, buf + done, size - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += size_t(r);
    }
    if (done != size) {
        JP2K_ERROR("Failed to read file %s\n", path);
        free(buf);
        close(fd);
        return JP2K_EFAIL;
    }
    if (close(fd) != 0)
        JP2K_WARNING("Failed to release file %s.\n", path);
    // From here the frame owns the memory, so a parse failure simply returns and jp2k_frame_open
    // frees it. The earlier failures had to free it themselves.
    frame->buffer = buf;
    frame->ownsBuffer = 1;
    frame->sourceKind = 1;
    int rc = jp2k_frame_open_read_memory(frame, buf, int(size));
    if (rc < 0)
        return rc;
    frame->isOpen = 1;
    return fd;
}

static int jp2k_frame_open_write(jp2k_frame *frame, const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        int err = errno;
        JP2K_ERROR("Failed to open file %s\n", path);
        return -err;
    }
    // Stored before the allocation, so that if it fails the release in jp2k_frame_open closes the
    // descriptor.
    frame->fd = fd;
    frame->sourceKind = 1;
    frame->buffer = static_cast<uint8_t *>(malloc(size_t(frame->capacity)));
    if (!frame->buffer)
        return JP2K_ENOMEM;
    frame->ownsBuffer = 1;
    frame->mode = 1;
    frame->isOpen = 1;
    return fd;
}

int jp2k_frame_open(jp2k_frame *frame, const char *path, int openFlag)
{
    if (!frame || !path)
        return JP2K_EINVAL;
    jp2k_frame_release(frame);
    jp2k_frame_reset(frame);
    int rc;
    if (openFlag == 0)
        rc = jp2k_frame_open_read(frame, path);
    else if (openFlag == 1)
        rc = jp2k_frame_open_write(frame, path);
    else {
        JP2K_ERROR("Open flag %d not supported.\n", openFlag);
        rc = JP2K_EINVAL;
    }
    // Success is a descriptor number here, not 0 as in jp2k_frame_open_memory, so callers must
    // test for a negative value.
    if (rc < 0) {
        JP2K_ERROR("Failed to open file %s.\n", path);
        jp2k_frame_release(frame);
        jp2k_frame_reset(frame);
    }
    return rc;
}

// For a writing frame the output is produced here, while component data, buffer and descriptor are
// still held. The result is kept across the reset, and the frame can be opened again afterwards.
int jp2k_frame_close(jp2k_frame *frame)
{
    if (!frame)
        return JP2K_EINVAL;
    int rc = 0;
    if (frame->isOpen && frame->mode == 1) {
        rc = jp2k_frame_close_write(frame);
    }
    jp2k_frame_release(frame);
    jp2k_frame_reset(frame);
    return rc;
}

int jp2k_frame_set_src_frame_type(jp2k_frame *frame, int type)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    if (type != jp2k_J2C && type != jp2k_ADV2x2_RAW) {
        JP2K_ERROR("Frame type %d not supported.\n", type);
        return JP2K_EINVAL;
    }
    // The reset leaves this 0, which matches no type, so jp2k_frame_put_component refuses data
    // until it has been set.
    frame->srcFrameType = type;
    return 0;
}

int jp2k_frame_set_dest_frame_type(jp2k_frame *frame, int type)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    if (type != jp2k_J2C && type != jp2k_JP2) {
        JP2K_ERROR("Frame type %d not supported.\n", type);
        return JP2K_EINVAL;
    }
    frame->destFrameType = type;
    return 0;
}

int jp2k_frame_set_sampling_factor(jp2k_frame *frame, int factor)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    if (factor != jp2k_SD && factor != jp2k_HD_422 && factor != jp2k_HD_444) {
        JP2K_ERROR("Sampling factor %d not supported.\n", factor);
        return JP2K_EINVAL;
    }
    frame->samplingFactor = factor;
    // Has to be set before any component is put, since the factor decides which component types
    // are accepted. Each of the three factors allowed here means a picture of three components.
    frame->components = 3;
    return 0;
}

int jp2k_frame_set_color_xform(jp2k_frame *frame, int flag)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    // Any non-zero flag is stored as 1. Components put later do not change it, as their COD is
    // parsed with keepMct.
    frame->colourTransform = flag != 0;
    return 0;
}

int jp2k_frame_set_dest_add_PLM(jp2k_frame *frame, int on)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    frame->addPlm = on;
    return 0;
}

int jp2k_frame_set_dest_add_TLM(jp2k_frame *frame, int on)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    frame->addTlm = on;
    return 0;
}

int jp2k_frame_set_dest_add_extra_SOT(jp2k_frame *frame, int on)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    frame->addExtraSot = on;
    return 0;
}

int jp2k_frame_get_prog_order(const jp2k_frame *frame)
{
    // For a null frame the answer is 5, one past the last progression order, so it cannot be
    // mistaken for a real one.
    return frame ? frame->progressionOrder : 5;
}

int jp2k_frame_get_cblk_size(const jp2k_frame *frame)
{
    // A parsed COD gives 3 here, a freshly reset frame 1 and a null frame 4.
    return frame ? frame->codeBlockSize : 4;
}

int jp2k_frame_get_wavelet(const jp2k_frame *frame)
{
    return frame ? frame->transform : 3;
}

int jp2k_frame_get_color_xform(const jp2k_frame *frame)
{
    return frame ? frame->colourTransform : 0;
}

int jp2k_frame_get_sampling_factor(const jp2k_frame *frame)
{
    return frame ? frame->samplingFactor : 0;
}

int jp2k_frame_get_width(const jp2k_frame *frame)
{
    return frame ? frame->width : 0;
}

int jp2k_frame_get_height(const jp2k_frame *frame)
{
    return frame ? frame->height : 0;
}

int jp2k_frame_get_bitdepth(const jp2k_frame *frame)
{
    return frame ? frame->bitDepth : 0;
}

int jp2k_frame_put_component(jp2k_frame *frame, const uint8_t *data, int length, int type)
{
    if (!writableOrSay(frame, __func__))
        return JP2K_EFAIL;
    // A negative length becomes 0 instead of a huge size_t, and is then refused because no EOC
    // marker can be found. The source type and sampling factor must have been set by now.
    int rc = jp2k_parse_main_header_cmpnt(frame, data, length < 0 ? 0 : size_t(length), type);
    if (rc < 0)
        JP2K_ERROR("Failed to parse main header\n");
    return rc;
}

} // extern "C"
