// dlux.cpp - the dynamic library loader over dlopen, dlsym and dlclose.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "base/dl/dl.h"
#include "base/err/err.h"
#include "base/err/err_internal.h"

namespace {

// The handle given to a caller is the index of a slot in dladm. DlLoadLib2 first looks for a
// loaded slot of the same name and calls dlopen when there is none; DlUnloadLib counts the slot
// down and calls dlclose at zero. DlLoadFunc passes the slot's library to dlsym. The first
// DlLoadLib2 prepares the table, and until then every handle is refused.
constexpr const char *kComponent = "DL (Dynamic Loader)";
constexpr int kComponentVersion = 4;
constexpr const char *kModule = "dlux";
constexpr const char *kNoAccess = "DlLoadLib()==DLENOACCESS";
// Enough for the text built in ReportOpenFailure: the precisions 30, 160, 200 and 80 plus 17 fixed
// characters come to at most 487.
constexpr size_t kDetailMax = 575;

// Static storage starts as zero, so an untouched slot is kUninitialised, which neither FindFree
// nor ValidHandle accepts.
enum SlotState : unsigned char { kUninitialised = 0, kFree = 1, kLoaded = 2 };

struct DlSlot {
    unsigned char state;
    unsigned count;
    unsigned nameLength;
    char name[DL_MAX_NAME];
    void *library;
};

DlSlot dladm[DL_SLOTS];
bool tableReady = false;

void ClearSlot(DlSlot *slot) {
    slot->state = kFree;
    slot->count = 0;
    slot->nameLength = 0;
    slot->name[0] = '\0';
    slot->library = nullptr;
}

// Flag bits not tested here are dropped, and 0 yields mode 0. For example 0x11 (DL_LAZY and
// DL_GLOBAL) gives RTLD_LAZY | RTLD_GLOBAL.
int OpenMode(int flags) {
    int mode = (flags & (DL_LAZY | DL_LAZY2)) ? RTLD_LAZY : 0;
    if (flags & DL_NOW)
        mode |= RTLD_NOW;
    if (flags & DL_GLOBAL)
        mode |= RTLD_GLOBAL;
    if (flags & DL_NOLOAD)
        mode |= RTLD_NOLOAD;
    if (flags & DL_NODELETE)
        mode |= RTLD_NODELETE;
    return mode;
}

// The range is tested before the index is used, so the -1 left by a failure or an unload is
// refused without reading dladm.
bool ValidHandle(DL_HDL handle) { return handle >= 0 && handle < DL_SLOTS && dladm[handle].state == kLoaded; }

// Records and traces a refused dlopen: the dlerror text with errno, or
// errno alone when dlerror has nothing.
void ReportOpenFailure(const char *name, int savedErrno, const char *dlText) {
    char errnoText[128] = "";
    if (savedErrno != 0)
        std::snprintf(errnoText, sizeof errnoText, "%.120s", std::strerror(savedErrno));
    char reason[256];
    char errnoPart[160] = "";
    if (dlText != nullptr && dlText[0] != '\0') {
        std::snprintf(reason, sizeof reason, "%s", dlText);
        if (savedErrno != 0)
            std::snprintf(errnoPart, sizeof errnoPart, " (errno=%d,%.120s)", savedErrno, errnoText);
    } else if (savedErrno != 0) {
        std::snprintf(reason, sizeof reason, "errno=%d, %.120s", savedErrno, errnoText);
    } else {
        std::snprintf(reason, sizeof reason, "<unknown error>");
    }
    char detail[kDetailMax + 1];
    std::snprintf(detail, sizeof detail, "%.30s(\"%.160s\") FAILED\n  \"%.200s\" %.80s", "dlopen", name, reason,
                  errnoPart);
    ErrITrcError(__FILE__, __LINE__, "%.64s - %.544s\n", kNoAccess, detail);
    char safe[2 * kDetailMax + 1];
    ErrSafeAsFmtString(detail, safe, sizeof safe);
    ErrSet(kComponent, kComponentVersion, kModule, __LINE__, kNoAccess, DL_ENOACCESS, safe);
}

// Names are compared as text, not as files: "libx.so" and "./libx.so" take two slots with a count
// each.
int FindLoaded(const char *name, size_t length) {
    for (int i = 0; i < DL_SLOTS; ++i)
        if (dladm[i].state == kLoaded && dladm[i].nameLength == length && std::memcmp(dladm[i].name, name, length) == 0)
            return i;
    return -1;
}

// The lowest free slot wins, so a number is reused after an unload; a kept copy of an old handle
// may then denote a different library.
int FindFree() {
    for (int i = 0; i < DL_SLOTS; ++i)
        if (dladm[i].state == kFree)
            return i;
    return -1;
}

} // namespace

int DlLoadLib2(const char *name, DL_HDL *handle, int flags) {
    *handle = -1;
    if (!tableReady) {
        for (DlSlot &slot : dladm)
            ClearSlot(&slot);
        tableReady = true;
    }
    if (name == nullptr || name[0] == '\0') {
        ErrITrcError(__FILE__, __LINE__, "%.32s: %.32s libname supplied\n", "DlLoadLib",
                     name == nullptr ? "NULL" : "empty string");
        return DL_ENOACCESS;
    }
    // The scan stops at 256, so 255 is the longest accepted length; with its terminator such a
    // name exactly fills DlSlot::name.
    size_t length = strnlen(name, DL_MAX_NAME);
    if (length >= DL_MAX_NAME) {
        ErrITrcError(__FILE__, __LINE__, "%.32s: libname too long (%d chars, max %d)\n  \"%.256s\"", "DlLoadLib",
                     static_cast<int>(std::strlen(name)), DL_MAX_NAME, name);
        return DL_EINVAL;
    }
    // A name already loaded skips dlopen, so flags takes effect just for the load that opens the
    // library.
    int index = FindLoaded(name, length);
    if (index < 0) {
        index = FindFree();
        if (index < 0) {
            ErrITrcError(__FILE__, __LINE__, "%.32s: no free handle (max %d)", "DlLoadLib", DL_SLOTS);
            return DL_ENOSLOT;
        }
        // Cleared so that a value left by an earlier call is not reported as the reason for this
        // failure.
        errno = 0;
        void *library = dlopen(name, OpenMode(flags));
        if (library == nullptr) {
            int savedErrno = errno;
            ReportOpenFailure(name, savedErrno, dlerror());
            return DL_ENOACCESS;
        }
        // The slot is filled after dlopen has succeeded, so a refused library leaves it free. The
        // count starts at 0 because the shared step below raises it to 1.
        DlSlot &slot = dladm[index];
        slot.library = library;
        slot.nameLength = static_cast<unsigned>(length);
        slot.state = kLoaded;
        slot.count = 0;
        std::memcpy(slot.name, name, length + 1);
    }
    DlSlot &slot = dladm[index];
    ++slot.count;
    *handle = index;
    ErrITrcPlain(2, "%.32s: successful %.32s(\"%.256s\"), hdl %d, count %d, addr %p\n", "DlLoadLib", "dlopen", name,
                 index, static_cast<int>(slot.count), slot.library);
    return DL_OK;
}

int DlLoadLib(const char *name, DL_HDL *handle) { return DlLoadLib2(name, handle, DL_LAZY); }

int DlUnloadLib(DL_HDL *handle) {
    if (!ValidHandle(*handle)) {
        ErrITrcError(__FILE__, __LINE__, "%.32s: invalid handle (%d)", "DlUnloadLib", *handle);
        return DL_EINVAL;
    }
    DlSlot &slot = dladm[*handle];
    // With a count of 2 this leaves 1 and returns; with 1 it reaches 0 and goes on to dlclose.
    if (slot.count > 0 && --slot.count > 0) {
        ErrITrcPlain(2, "%.32s: counted (count=%d) hdl %d (\"%.256s\")\n", "DlUnloadLib", static_cast<int>(slot.count),
                     *handle, slot.name);
        *handle = -1;
        return DL_OK;
    }
    if (dlclose(slot.library) != 0) {
        ++slot.count; // still loaded: the load is not released
        const char *text = dlerror();
        ErrITrcError(__FILE__, __LINE__, "%.32s: dlclose(\"%.256s\"), hdl %d failed:\n    %.512s\n", "DlUnloadLib",
                     slot.name, *handle, text != nullptr ? text : "");
        // The caller's handle is left as it was, so the unload can be tried again.
        return DL_EUNLOAD;
    }
    ErrITrcPlain(3, "%.32s: shared library (\"%.256s\"), hdl %d\n", "DlUnloadLib", slot.name, *handle);
    ClearSlot(&slot);
    *handle = -1;
    return DL_OK;
}

// On failure the caller's function pointer is left unwritten, so the return code must be tested
// before it is used.
int DlLoadFunc(DL_HDL handle, const char *symbol, int, void **function) {
    if (!ValidHandle(handle)) {
        ErrITrcError(__FILE__, __LINE__, "DlLoadFunc: invalid handle (%d)", handle);
        return DL_EINVAL;
    }
    // Drops any pending error, so the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void *address = dlsym(dladm[handle].library, symbol);
    if (address == nullptr) {
        const char *text = dlerror();
        ErrITrcPlain(3, "DlLoadFunc: dlsym(%.128s)= %.512s -> DLENOACCESS  (from %.255s)\n", symbol,
                     text != nullptr ? text : "", dladm[handle].name);
        return DL_ENOACCESS;
    }
    *function = address;
    ErrITrcPlain(3, "DlLoadFunc(%.128s)==%p  (from %.255s)\n", symbol, address, dladm[handle].name);
    return DL_OK;
}

int DlSetParam(int parameter) { return parameter == 0 ? DL_OK : DL_EPARAM; }
