/* Stand-in for the hypervisor's guest library: answers the five calls the
   CPU facts make.  QOR_GUEST_LIMIT_MHZ and QOR_GUEST_SPEED_MHZ give the CPU
   limit and the host processor speed; without them opening a handle fails. */
#include <stdlib.h>

typedef void *GuestHandle;

static int fixture_handle;

int VMGuestLib_OpenHandle(GuestHandle *handle) {
    if (getenv("QOR_GUEST_SPEED_MHZ") == NULL)
        return 1;
    *handle = &fixture_handle;
    return 0;
}

int VMGuestLib_CloseHandle(GuestHandle handle) { return handle == &fixture_handle ? 0 : 1; }

int VMGuestLib_UpdateInfo(GuestHandle handle) { return handle == &fixture_handle ? 0 : 1; }

static int read_mhz(const char *name, unsigned *mhz) {
    const char *value = getenv(name);
    if (value == NULL)
        return 1;
    *mhz = (unsigned)strtoul(value, NULL, 10);
    return 0;
}

int VMGuestLib_GetCpuLimitMHz(GuestHandle handle, unsigned *mhz) {
    return handle == &fixture_handle ? read_mhz("QOR_GUEST_LIMIT_MHZ", mhz) : 1;
}

int VMGuestLib_GetHostProcessorSpeed(GuestHandle handle, unsigned *mhz) {
    return handle == &fixture_handle ? read_mhz("QOR_GUEST_SPEED_MHZ", mhz) : 1;
}
