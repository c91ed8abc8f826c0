// Operating-system calls, environment and argument vector for 16-bit text.
#include "text/u16os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "text/rfbfmt.h"
#include "text/u16conv.h"
#include "text/u16str.h"

extern char **environ;

namespace {

// Conversion buffers and the names the "too small" report gives them.
struct Limit {
    std::size_t size;
    const char *array;
    const char *limit;
};
constexpr Limit kPath{4097, "cpath", "MAX_PATH_LN"};
constexpr Limit kFrom{4097, "cfrom", "MAX_PATH_LN"};
constexpr Limit kTo{4097, "cto", "MAX_PATH_LN"};
constexpr Limit kSymbol{256, "cname", "MAX_SYM_LN"};
constexpr Limit kMode{64, "cmode", "MAX_MODE_LN"};
constexpr Limit kCommand{2048, "cstring", "MAX_COMMAND_LN"};
constexpr Limit kEnvName{256, "cname", "MAX_ENV_LN"};
constexpr Limit kFormat{256, "cformat", "MAX_FORMATSTR_LN"};
constexpr Limit kFileName{512, "fileC", "MAX_FILENAME_LN"};
constexpr std::size_t kTimeText = 256;
constexpr std::size_t kErrorText = 5120;
constexpr std::size_t kStrerrorBytes = 512;
constexpr std::size_t kMaxCwd = 4097;
constexpr std::size_t kEnvValues = 128;
constexpr std::size_t kPutenvGrowth = 128;
constexpr std::size_t kPutenvSlack = 23;
constexpr std::size_t kTracedName = 80;
constexpr int kCreateFlag = O_CREAT;

// One 16-bit argument in UTF-8: null for a null argument; `ok` false when it
// did not fit its buffer (reported, errno ENAMETOOLONG).
template <std::size_t N> struct Utf8Arg {
    Utf8Arg(const QOR_UTF16 *src, const Limit &limit, const char *function) {
        if (src == nullptr)
            return;
        ptr = reinterpret_cast<const char *>(buf);
        ok = nlsui_U2sToUtf8s_checked(buf, src, limit.size, __FILE__, __LINE__, function, limit.array, limit.limit) !=
             limit.size;
    }
    unsigned char buf[N];
    const char *ptr = nullptr;
    bool ok = true;
};

std::mutex nls_mutex;

QOR_UTF16 *g_envValues[kEnvValues];
std::size_t g_envCount = 0;

char **g_putenvTable = nullptr;
std::size_t g_putenvCount = 0;
std::size_t tab_size = 128;

const QOR_UTF16 kEmpty[1] = {0};

void TraceHigh(const char *text) {
    if (u16_trace_level > 15)
        u16_traceMsg(text, __FILE__, __LINE__, true);
}

__attribute__((format(printf, 1, 2))) void TraceHighF(const char *format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf_sRFB(text, sizeof text, format, args);
    va_end(args);
    TraceHigh(text);
}

bool InEnvironment(const char *s) {
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (*e == s)
            return true;
    return false;
}

// A new 16-bit copy of a UTF-8 string; null when it is invalid (reported)
// or memory ran out (reported with subject).
QOR_UTF16 *NewU16(const char *utf8, const char *subject, bool *invalid) {
    const auto *src = reinterpret_cast<const unsigned char *>(utf8);
    *invalid = false;
    const std::size_t units = Utf8sToU2s(nullptr, src, 0);
    if (units == static_cast<std::size_t>(-1)) {
        u16_utf8conv_error(nullptr, src, SIZE_MAX, __FILE__, __LINE__, subject);
        *invalid = true;
        return nullptr;
    }
    auto *copy = static_cast<QOR_UTF16 *>(std::malloc((units + 1) * sizeof(QOR_UTF16)));
    if (copy == nullptr) {
        u16_malloc_error(subject, __FILE__, __LINE__);
        return nullptr;
    }
    Utf8sToU2s(copy, src, units + 1);
    return copy;
}

// Converts count strings; an invalid entry is left out unless `fatal`.
QOR_UTF16 **ConvertVector(char **vector, std::size_t count, const char *subject, bool fatal) {
    auto **array = static_cast<QOR_UTF16 **>(std::calloc(count + 1, sizeof(QOR_UTF16 *)));
    if (array == nullptr) {
        u16_malloc_error(subject, __FILE__, __LINE__);
        std::exit(-1);
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bool invalid = false;
        QOR_UTF16 *entry = NewU16(vector[i], subject, &invalid);
        if (entry != nullptr) {
            array[n++] = entry;
        } else if (fatal || !invalid) {
            nlsui_freeenvironU(array);
            std::exit(-1);
        }
    }
    return array;
}

} // namespace

std::size_t nlsui_U2sToUtf8s_checked(unsigned char *dst, const QOR_UTF16 *src, std::size_t size, const char *file,
                                     int line, const char *function, const char *arrayName, const char *limitName) {
    // Only the whole text is written: a cut one would name another file.
    if (size == 0 || U2sToUtf8s(nullptr, src, 0) >= size) {
        u16_array_short(limitName, function, arrayName, file, line);
        errno = ENAMETOOLONG;
        return size;
    }
    return U2sToUtf8s(dst, src, size);
}

std::size_t nlsui_Utf8sToU2s_checked(QOR_UTF16 *dst, const unsigned char *src, std::size_t size, const char *file,
                                     int line, const char *function, const char *arrayName, const char *limitName) {
    const std::size_t units = Utf8sToU2s(dst, src, size);
    if (units == static_cast<std::size_t>(-1)) {
        u16_utf8conv_error(dst, src, size, file, line, function);
        errno = EILSEQ;
    } else if (units == size) {
        u16_array_short(limitName, function, arrayName, file, line);
        errno = ENAMETOOLONG;
    }
    return units;
}

void *dlopenU16(const QOR_UTF16 *name, int flag) {
    Utf8Arg<kPath.size> cpath(name, kPath, "dlopenU16");
    return cpath.ok ? dlopen(cpath.ptr, flag) : nullptr;
}

void *dlsymU16(void *handle, const QOR_UTF16 *name) {
    Utf8Arg<kSymbol.size> cname(name, kSymbol, "dlsymU16");
    return cname.ok ? dlsym(handle, cname.ptr) : nullptr;
}

QOR_UTF16 *dlerrorU16() {
    static QOR_UTF16 err_msgU[kErrorText];
    const char *text = dlerror();
    if (text == nullptr)
        return nullptr;
    const std::size_t units =
        nlsui_Utf8sToU2s_checked(err_msgU, reinterpret_cast<const unsigned char *>(text), kErrorText, __FILE__,
                                 __LINE__, "dlerrorU16", "err_msgU", "MAX_DB_ERROR_LN");
    return units == static_cast<std::size_t>(-1) || units == kErrorText ? nullptr : err_msgU;
}

int openU16(const QOR_UTF16 *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = vopenU16(path, flags, args);
    va_end(args);
    return fd;
}

int vopenU16(const QOR_UTF16 *path, int flags, va_list args) {
    Utf8Arg<kPath.size> cpath(path, kPath, "openU16");
    if (!cpath.ok)
        return -1;
    const mode_t mode = (flags & kCreateFlag) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
    const int fd = open(cpath.ptr, flags, mode);
    if (fd >= 0 && u16_trace_level > 15)
        nlsui_traceFopen(path, fd, "openU16", __FILE__, __LINE__);
    return fd;
}

std::FILE *fopenU16(const QOR_UTF16 *path, const QOR_UTF16 *mode) {
    Utf8Arg<kPath.size> cpath(path, kPath, "fopenU16");
    Utf8Arg<kMode.size> cmode(mode, kMode, "fopenU16");
    if (!cpath.ok || !cmode.ok)
        return nullptr;
    std::FILE *f = std::fopen(cpath.ptr, cmode.ptr);
    if (f != nullptr && u16_trace_level > 15)
        nlsui_traceFopen(path, fileno(f), "fopenU16", __FILE__, __LINE__);
    return f;
}

int renameU16(const QOR_UTF16 *from, const QOR_UTF16 *to) {
    Utf8Arg<kFrom.size> cfrom(from, kFrom, "renameU16");
    Utf8Arg<kTo.size> cto(to, kTo, "renameU16");
    return cfrom.ok && cto.ok ? std::rename(cfrom.ptr, cto.ptr) : -1;
}

int removeU16(const QOR_UTF16 *path) {
    Utf8Arg<kPath.size> cpath(path, kPath, "removeU16");
    return cpath.ok ? std::remove(cpath.ptr) : -1;
}

int chdirU16(const QOR_UTF16 *path) {
    Utf8Arg<kPath.size> cpath(path, kPath, "chdirU16");
    return cpath.ok ? chdir(cpath.ptr) : -1;
}

int accessU16(const QOR_UTF16 *path, int mode) {
    Utf8Arg<kPath.size> cpath(path, kPath, "accessU16");
    return cpath.ok ? access(cpath.ptr, mode) : -1;
}

int chmodU16(const QOR_UTF16 *path, unsigned mode) {
    Utf8Arg<kPath.size> cpath(path, kPath, "chmodU16");
    return cpath.ok ? chmod(cpath.ptr, static_cast<mode_t>(mode)) : -1;
}

int mkdirU16(const QOR_UTF16 *path, unsigned mode) {
    Utf8Arg<kPath.size> cpath(path, kPath, "mkdirU16");
    return cpath.ok ? mkdir(cpath.ptr, static_cast<mode_t>(mode)) : -1;
}

int systemU16(const QOR_UTF16 *command) {
    Utf8Arg<kCommand.size> cstring(command, kCommand, "systemU16");
    return cstring.ok ? std::system(cstring.ptr) : -1;
}

QOR_UTF16 *getcwdU16(QOR_UTF16 *buf, std::size_t size) {
    const std::size_t bytes = size > kMaxCwd / 3 ? kMaxCwd : 3 * size;
    char local[kMaxCwd];
    char *name = getcwd(buf != nullptr ? local : nullptr, buf != nullptr ? bytes : 3 * size);
    if (name == nullptr)
        return nullptr;
    QOR_UTF16 *out = buf;
    if (out == nullptr) {
        out = static_cast<QOR_UTF16 *>(std::malloc(size * sizeof(QOR_UTF16)));
        if (out == nullptr)
            u16_malloc_error("getcwdU16", __FILE__, __LINE__);
    }
    std::size_t units = static_cast<std::size_t>(-1);
    if (out != nullptr) {
        units = Utf8sToU2s(out, reinterpret_cast<const unsigned char *>(name), size);
        if (units == static_cast<std::size_t>(-1))
            u16_utf8conv_error(out, reinterpret_cast<const unsigned char *>(name), size, __FILE__, __LINE__,
                               "getcwdU16");
        else if (units == size)
            errno = ERANGE;
    }
    if (buf == nullptr)
        std::free(name);
    if (units < size)
        return out;
    if (buf == nullptr)
        std::free(out);
    return nullptr;
}

std::size_t strftimeU16(QOR_UTF16 *buf, std::size_t size, const QOR_UTF16 *format, const struct tm *tm) {
    if (buf == nullptr || format == nullptr)
        return 0;
    Utf8Arg<kFormat.size> cformat(format, kFormat, "strfctimeU16");
    if (!cformat.ok)
        return 0;
    char text[kTimeText];
    if (std::strftime(text, sizeof text, cformat.ptr, tm) == 0)
        return 0;
    QOR_UTF16 wteststr[kTimeText];
    const std::size_t units =
        nlsui_Utf8sToU2s_checked(wteststr, reinterpret_cast<const unsigned char *>(text), kTimeText, __FILE__, __LINE__,
                                 "strftimeU16", "wteststr", "MAX_TIMESTR_LN");
    if (units == static_cast<std::size_t>(-1) || units >= kTimeText || units >= size)
        return 0;
    std::memcpy(buf, wteststr, (units + 1) * sizeof(QOR_UTF16));
    return units;
}

int strerror_rU16(int errnum, QOR_UTF16 *buf, std::size_t size) {
    if (buf == nullptr)
        return ERANGE;
    char text[kStrerrorBytes];
    const int rc = strerror_rR(errnum, text, sizeof text);
    if (rc != 0)
        return rc;
    if (size == 0)
        return ERANGE;
    int result = 0;
    std::size_t units = Utf8sToU2s(buf, reinterpret_cast<const unsigned char *>(text), size);
    if (units == static_cast<std::size_t>(-1)) {
        snprintf_sRFB(text, sizeof text, "Could not convert error no. %d3 to UTF-16 characters", errnum);
        units = Utf8sToU2s(buf, reinterpret_cast<const unsigned char *>(text), size);
        result = EILSEQ;
    }
    if (units == size) {
        buf[size - 1] = 0;
        return ERANGE;
    }
    return result;
}

QOR_UTF16 *getenvU16(const QOR_UTF16 *name) {
    if (name == nullptr)
        return nullptr;
    Utf8Arg<kEnvName.size> cname(name, kEnvName, "getenvU16");
    const char *value = cname.ok ? std::getenv(cname.ptr) : nullptr;
    if (value == nullptr)
        return nullptr;
    if (*value == '\0')
        return const_cast<QOR_UTF16 *>(kEmpty);
    bool invalid = false;
    QOR_UTF16 *copy = NewU16(value, "getenvU16", &invalid);
    if (copy == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(nls_mutex);
    if (g_envCount == kEnvValues) {
        // Values live until the table is full; then all are let go at once.
        TraceHighF("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n", static_cast<int>(g_envCount));
        for (QOR_UTF16 *&v : g_envValues) {
            std::free(v);
            v = nullptr;
        }
        g_envCount = 0;
        TraceHighF("Entries after shrinking: %i\n", 0);
    }
    g_envValues[g_envCount++] = copy;
    return copy;
}

int cleanup_putenv_table() {
    TraceHighF("Entering cleanup_putenv_table(). \nAllocated table lines = %i\n", static_cast<int>(tab_size));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < g_putenvCount; ++i) {
        if (InEnvironment(g_putenvTable[i]))
            g_putenvTable[kept++] = g_putenvTable[i];
        else
            std::free(g_putenvTable[i]);
    }
    g_putenvCount = kept;
    TraceHighF("Entries after shrinking: %i\n", static_cast<int>(kept));
    if (g_putenvCount < tab_size - kPutenvSlack)
        return 0;
    const std::size_t bigger = tab_size + kPutenvGrowth;
    TraceHighF("Enlarging table to %i\n", static_cast<int>(bigger));
    void *grown = std::realloc(g_putenvTable, bigger * sizeof(char *));
    if (grown == nullptr)
        return -1;
    g_putenvTable = static_cast<char **>(grown);
    tab_size = bigger;
    return 0;
}

int putenvU16(const QOR_UTF16 *string) {
    if (string == nullptr) {
        // The platform's putenv would dereference it.
        errno = EINVAL;
        return -1;
    }
    const std::size_t bytes = 3 * strlenU16(string) + 3;
    auto *block = static_cast<unsigned char *>(std::malloc(bytes));
    if (block == nullptr) {
        u16_malloc_error("putenvU16", __FILE__, __LINE__);
        return -1;
    }
    U2sToUtf8s(block, string, bytes);
    char *entry = reinterpret_cast<char *>(block);
    if (putenv(entry) != 0) {
        std::free(block);
        return -1;
    }
    std::lock_guard<std::mutex> lock(nls_mutex);
    if (g_putenvTable == nullptr) {
        g_putenvTable = static_cast<char **>(std::malloc(tab_size * sizeof(char *)));
        if (g_putenvTable == nullptr) {
            u16_malloc_error("putenvU16", __FILE__, __LINE__);
            return -1; // the environment holds the string: it stays
        }
    }
    if (g_putenvCount == tab_size && (cleanup_putenv_table() != 0 || g_putenvCount == tab_size)) {
        u16_malloc_error("putenvU16", __FILE__, __LINE__);
        return -1; // the environment holds the string: it stays
    }
    g_putenvTable[g_putenvCount++] = entry;
    return 0;
}

QOR_UTF16 **nlsui_alloc_wcsar(int count, char **vector) {
    return ConvertVector(vector, count > 0 ? static_cast<std::size_t>(count) : 0, "Command Line Conversion", true);
}

QOR_UTF16 **nlsui_alloc_env(char **environment) {
    if (environment == nullptr)
        return nullptr;
    std::size_t count = 0;
    while (environment[count] != nullptr)
        ++count;
    return ConvertVector(environment, count, "Environment Conversion", false);
}

QOR_UTF16 **nlsui_getenvironU() { return nlsui_alloc_env(environ); }

int nlsui_freeenvironU(QOR_UTF16 **array) {
    if (array != nullptr) {
        for (QOR_UTF16 **p = array; *p != nullptr; ++p)
            std::free(*p);
        std::free(array);
    }
    return 1;
}

QOR_UTF16 *nlsui_cast_raw2uc(void *p, const QOR_UTF16 *file, int line) {
    if (reinterpret_cast<uintptr_t>(p) % 2 == 0)
        return static_cast<QOR_UTF16 *>(p);
    Utf8Arg<kFileName.size> fileC(file, kFileName, "nlsui_cast_raw2uc");
    std::fprintf(stderr, "ERROR: Casting an odd adress to QOR_UTF16* in file %s, line %d\n",
                 fileC.ok && fileC.ptr != nullptr ? fileC.ptr : "?", line);
    const char *check = std::getenv("QORCASTRAW2UCCHK");
    if (check == nullptr || std::strcmp(check, "0") != 0)
        std::abort();
    return static_cast<QOR_UTF16 *>(p);
}

void nlsui_set_trace(u16TraceFunc func, int level) { u16_set_trace(func, level); }
void nlsui_set_trace_func(u16TraceFunc func) { u16_set_trace_func(func); }
void nlsui_internalErrorMsg(const char *file, int line) { u16_internalErrorMsg(file, line); }
void nlsui_array_short(const char *limitName, const char *function, const char *arrayName, const char *file, int line) {
    u16_array_short(limitName, function, arrayName, file, line);
}
void nlsui_utf8conv_error(QOR_UTF16 *dst, const unsigned char *src, std::size_t size, const char *file, int line,
                          const char *function) {
    u16_utf8conv_error(dst, src, size, file, line, function);
}
void nlsui_malloc_error(const char *subject, const char *file, int line) { u16_malloc_error(subject, file, line); }

void nlsui_traceFopen(const QOR_UTF16 *name, int fd, const char *function, const char *file, int line) {
    const std::size_t len = strlenU16(name);
    const std::size_t from = len > kTracedName ? len - kTracedName : 0;
    char low[kTracedName + 1];
    std::size_t n = 0;
    for (std::size_t i = from; i < len; ++i)
        low[n++] = static_cast<char>(name[i] & 0xFF);
    low[n] = '\0';
    u16_traceFopen(low, fd, function, file, line);
}
