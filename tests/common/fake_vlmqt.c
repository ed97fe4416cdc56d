/* Stand-ins for libVlmQt.so, one per loading case; built several times with
   a different FAKE_MODE. Counters let the tests see which calls were made. */

#define EXPORT __attribute__((visibility("default")))

#if FAKE_MODE == 0
/* Exports nothing at all. */
static int unused_marker(void) { return 0; }
int (*const fake_keep_marker)(void) __attribute__((visibility("hidden"))) = unused_marker;
#else

static int create_calls;
static int delete_calls;
static int terminate_calls;
static int close_calls;
static int handle_storage;

EXPORT int QT_init(void)
{
#if FAKE_MODE == 1
    return -1;
#else
    return 1;
#endif
}

EXPORT void *QT_create(void)
{
    ++create_calls;
#if FAKE_MODE == 2
    return 0;
#else
    return &handle_storage;
#endif
}

EXPORT int QT_delete(void *handle)
{
    if (handle == &handle_storage)
        ++delete_calls;
    return 1;
}

EXPORT void QT_terminate(void)
{
    ++terminate_calls;
}

EXPORT void QT_close(void *handle)
{
    (void)handle;
    ++close_calls;
}

#if FAKE_MODE == 4
/* Opens anything; QT_getDims is missing. The path (a QString passed by
   reference under the C++ ABI) is not looked at. */
EXPORT int QT_load(void *handle)
{
    return handle == &handle_storage ? 1 : -1;
}
#endif

#if FAKE_MODE == 5 || FAKE_MODE == 6
/* A movie of 16 x 8 pixels and 30 frames: frames 0-14 black, the rest grey
   200; mode 5 renders BGRA, mode 6 b64a. A frame that does not fit in the
   caller's memory is refused, as the real library does. */
#include <stdint.h>
#include <string.h>
static int64_t next_frame;
EXPORT int QT_getRenderedFrameFormat(void *handle)
{
    (void)handle;
    return FAKE_MODE == 6 ? 1 : 0;
}
EXPORT int QT_read_video_frame(void *handle, uint8_t **dst, int64_t *size, int64_t capacity)
{
    const int64_t bpp = FAKE_MODE == 6 ? 8 : 4;
    const int64_t need = 16 * 8 * bpp + 124;
    (void)handle;
    if (next_frame >= 30)
        return -2;
    if (!dst || !*dst || capacity < need)
        return -1;
    memset(*dst, next_frame < 15 ? 0 : 200, (size_t)need);
    *size = need;
    ++next_frame;
    return 1;
}
EXPORT int fake_rewind(void)
{
    next_frame = 0;
    return 0;
}
#endif

EXPORT int fake_create_calls(void) { return create_calls; }
EXPORT int fake_delete_calls(void) { return delete_calls; }
EXPORT int fake_terminate_calls(void) { return terminate_calls; }
EXPORT int fake_close_calls(void) { return close_calls; }
#endif
