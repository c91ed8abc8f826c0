// Preloaded into the program (LD_PRELOAD) by the whole-program tests that
// change files at the moment the program opens them, as another program may
// between the walk's look at a file and its read.  The last part of the
// name opened says what happens to the file first:
//   NAME~size-N      it is cut, or grown with zeros, to N bytes
//   NAME~gone        it is removed
//   NAME~unreadable  it opens as it is, but every read of it fails (EIO), as
//                    on a failing disk
//   NAME~gate-N      its Nth open waits, before it is made, until a writer
//                    of the FIFO NAME.gate has come and gone, so that the
//                    test can act on the file between the program's opens
// and, at the program's look at a name (fstatat) rather than its open:
//   NAME~vanishing   it is removed, as another program may between the read
//                    of a directory and the look at a name it gave
// Each change gives the same file whether it is made once or again, so
// that a second open of the name finds what the first found.  Other names
// are opened and read untouched.  Names opened through openat and through
// fopen (whose own open the C library makes inside, out of a hook's reach)
// count.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using OpenAt = int (*)(int, const char *, int, ...);
using FOpen = FILE *(*)(const char *, const char *);

OpenAt RealOpenAt() {
    static const auto real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    return real;
}

// Waits at the gate of the Nth open of the gated name (one per run); the
// gate's own name, behind the count, is opened as it is.
void PassGate(int dir, const char *path, const char *count) {
    static std::atomic<long> opens{0};
    char *end = nullptr;
    const long nth = std::strtol(count, &end, 10);
    if (*end != '\0' || ++opens != nth)
        return;
    const std::string gate = std::string(path) + ".gate";
    const int fd = RealOpenAt()(dir, gate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
    close(fd);
}

void ChangeBeforeOpen(int dir, const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *mark = std::strchr(slash != nullptr ? slash + 1 : path, '~');
    if (mark == nullptr)
        return;
    constexpr char kGate[] = "~gate-";
    if (std::strncmp(mark, kGate, sizeof kGate - 1) == 0) {
        PassGate(dir, path, mark + sizeof kGate - 1);
        return;
    }
    if (std::strcmp(mark, "~gone") == 0) {
        unlinkat(dir, path, 0);
        return;
    }
    constexpr char kSize[] = "~size-";
    if (std::strncmp(mark, kSize, sizeof kSize - 1) != 0)
        return;
    const int fd = RealOpenAt()(dir, path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // A change that fails shows in the test: the file keeps its size.
    [[maybe_unused]] const int cut = ftruncate(fd, std::strtoll(mark + sizeof kSize - 1, nullptr, 10));
    close(fd);
}

using FStatAt = int (*)(int, const char *, struct stat *, int);

int RemoveVanishingAndLook(int dir, const char *path, struct stat *st, int flags) {
    static const auto real = reinterpret_cast<FStatAt>(dlsym(RTLD_NEXT, "fstatat"));
    constexpr char kVanishing[] = "~vanishing";
    const std::size_t length = std::strlen(path);
    const std::size_t mark = sizeof kVanishing - 1;
    if (length >= mark && std::strcmp(path + length - mark, kVanishing) == 0)
        unlinkat(dir, path, 0);
    return real(dir, path, st, flags);
}

int ChangeAndOpen(int dir, const char *path, int flags, mode_t mode) {
    ChangeBeforeOpen(dir, path);
    return RealOpenAt()(dir, path, flags, mode);
}

using Read = ssize_t (*)(int, void *, size_t);

Read RealRead() {
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    return real;
}

// Whether the descriptor is open on a name that asks for failing reads:
// asked of the descriptor itself, so that whoever opened or closed it, and
// however, it holds for the file it is open on now.
bool Unreadable(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    constexpr char kUnreadable[] = "~unreadable";
    const std::size_t mark = sizeof kUnreadable - 1;
    return static_cast<std::size_t>(length) >= mark && std::strcmp(target + length - mark, kUnreadable) == 0;
}

ssize_t FailOrRead(int fd, void *buffer, size_t count) {
    if (Unreadable(fd)) {
        errno = EIO;
        return -1;
    }
    return RealRead()(fd, buffer, count);
}

} // namespace

// The program's openat, under each name it may be bound to: the plain one,
// the 64-bit one and the checked ones of a fortified build.
extern "C" int openat(int dir, const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return ChangeAndOpen(dir, path, flags, mode);
}
extern "C" int openat64(int dir, const char *path, int flags, ...) __attribute__((alias("openat")));

extern "C" int __openat_2(int dir, const char *path, int flags) { return ChangeAndOpen(dir, path, flags, 0); }
extern "C" int __openat64_2(int dir, const char *path, int flags) __attribute__((alias("__openat_2")));

// The program's read, plain and checked.
extern "C" ssize_t read(int fd, void *buffer, size_t count) { return FailOrRead(fd, buffer, count); }
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t count, size_t) { return FailOrRead(fd, buffer, count); }

// The program's look at a name, plain and 64-bit (one layout on this
// platform).
extern "C" int fstatat(int dir, const char *path, struct stat *st, int flags) {
    return RemoveVanishingAndLook(dir, path, st, flags);
}
extern "C" int fstatat64(int dir, const char *path, struct stat64 *st, int flags) {
    return RemoveVanishingAndLook(dir, path, reinterpret_cast<struct stat *>(st), flags);
}

extern "C" FILE *fopen(const char *path, const char *mode) {
    static const auto real = reinterpret_cast<FOpen>(dlsym(RTLD_NEXT, "fopen"));
    ChangeBeforeOpen(AT_FDCWD, path);
    return real(path, mode);
}
extern "C" FILE *fopen64(const char *path, const char *mode) __attribute__((alias("fopen")));
