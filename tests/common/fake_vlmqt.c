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

EXPORT int fake_create_calls(void) { return create_calls; }
EXPORT int fake_delete_calls(void) { return delete_calls; }
EXPORT int fake_terminate_calls(void) { return terminate_calls; }
EXPORT int fake_close_calls(void) { return close_calls; }
#endif
