/* A SANE backend, "stall", whose one device stops sending in the middle of a
 * frame: it announces a grey page of 64 x 64 pixels, sends the first half of
 * it, and then blocks in sane_read until the scan is cancelled. It offers
 * neither a select descriptor nor non-blocking reads, as many backends do not.
 * libsane's dll backend loads it as libsane-stall.so.1 from a folder in
 * LD_LIBRARY_PATH when dll.conf names "stall". */

#include <sane/sane.h>
#include <sane/saneopts.h>
#include <string.h>
#include <unistd.h>

enum { kWidth = 64, kLines = 64, kSentLines = 32 };

static const SANE_Device kDevice = {"0", "Quilmet tests", "stalling scanner", "virtual device"};
static const SANE_Device* kDevices[] = {&kDevice, NULL};
static SANE_Option_Descriptor count = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
                                       SANE_TYPE_INT,         SANE_UNIT_NONE,         sizeof(SANE_Word),
                                       SANE_CAP_SOFT_DETECT,  SANE_CONSTRAINT_NONE,   {.string_list = NULL}};
static int handle = 1;
static long sent;
static int wake[2] = {-1, -1}; /* sane_cancel writes to wake[1]; the stalled read waits on wake[0] */

SANE_Status sane_stall_init(SANE_Int* version, SANE_Auth_Callback authorize)
{
    (void)authorize;
    if (version != NULL)
        *version = SANE_VERSION_CODE(1, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_stall_exit(void) {}

SANE_Status sane_stall_get_devices(const SANE_Device*** list, SANE_Bool local)
{
    (void)local;
    *list = kDevices;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_open(SANE_String_Const name, SANE_Handle* h)
{
    if (name[0] != '\0' && strcmp(name, "0") != 0)
        return SANE_STATUS_INVAL;
    *h = &handle;
    return SANE_STATUS_GOOD;
}

static void Release(void)
{
    if (wake[0] >= 0) {
        close(wake[0]);
        close(wake[1]);
        wake[0] = wake[1] = -1;
    }
}

void sane_stall_close(SANE_Handle h)
{
    (void)h;
    Release();
}

const SANE_Option_Descriptor* sane_stall_get_option_descriptor(SANE_Handle h, SANE_Int option)
{
    (void)h;
    return option == 0 ? &count : NULL;
}

SANE_Status sane_stall_control_option(SANE_Handle h, SANE_Int option, SANE_Action action, void* value, SANE_Int* info)
{
    (void)h;
    if (info != NULL)
        *info = 0;
    if (option != 0 || action != SANE_ACTION_GET_VALUE)
        return SANE_STATUS_INVAL;
    *(SANE_Word*)value = 1;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_get_parameters(SANE_Handle h, SANE_Parameters* p)
{
    (void)h;
    p->format = SANE_FRAME_GRAY;
    p->last_frame = SANE_TRUE;
    p->bytes_per_line = kWidth;
    p->pixels_per_line = kWidth;
    p->lines = kLines;
    p->depth = 8;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_start(SANE_Handle h)
{
    (void)h;
    Release();
    if (pipe(wake) != 0)
        return SANE_STATUS_NO_MEM;
    sent = 0;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_stall_read(SANE_Handle h, SANE_Byte* data, SANE_Int size, SANE_Int* length)
{
    (void)h;
    *length = 0;
    if (sent < (long)kWidth * kSentLines) {
        long left = (long)kWidth * kSentLines - sent;
        *length = (SANE_Int)(left < size ? left : size);
        memset(data, 0x80, (size_t)*length);
        sent += *length;
        return SANE_STATUS_GOOD;
    }
    char byte;
    if (wake[0] < 0 || read(wake[0], &byte, 1) != 1)
        return SANE_STATUS_IO_ERROR;
    return SANE_STATUS_CANCELLED;
}

/* May be called from any thread while a read blocks: only a write. */
void sane_stall_cancel(SANE_Handle h)
{
    (void)h;
    if (wake[1] >= 0) {
        const char byte = 0;
        (void)!write(wake[1], &byte, 1);
    }
}

SANE_Status sane_stall_set_io_mode(SANE_Handle h, SANE_Bool non_blocking)
{
    (void)h;
    return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_stall_get_select_fd(SANE_Handle h, SANE_Int* fd)
{
    (void)h;
    (void)fd;
    return SANE_STATUS_UNSUPPORTED;
}
