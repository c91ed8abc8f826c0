// Start profiles: the instance profile that belongs to a start profile
// DIR/START_X is the regular file of DIR whose name from its fourth character
// is "_X"; the store can be built on the two merged, the start profile last.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "param/qorparam_internal.h"

namespace {
constexpr std::size_t RESULT_MAX = 256; // "pf=DIR/NAME" and its terminator
constexpr std::size_t COPY_BLOCK = 4096;
constexpr int TEMP_ATTEMPTS = 10;
constexpr std::size_t TEMP_NAME_MAX = 64;

bool is_pf_argument(int argc, char **argv) { return argc >= 2 && argv[1] && std::strncmp(argv[1], "pf=", 3) == 0; }

// DIR/<entry> of the instance profile of the start profile at path, into
// out; false when there is none or its path does not fit.
bool instance_of_start(const char *path, char *out, std::size_t size) {
    const char *slash = std::strrchr(path, '/');
    const char *file = slash ? slash + 1 : path;
    if (std::strncmp(file, "START_", 6) != 0)
        return false;
    char dir[PARAM_LINE_MAX];
    if (slash)
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - path), path);
    else
        copy_cut(dir, sizeof dir, ".");
    DIR *d = opendir(dir[0] ? dir : "/");
    if (!d)
        return false;
    bool found = false;
    // readdir64: the thread library's, whose entry belongs to the calling thread
    while (const dirent64 *e = readdir64(d)) {
        if (std::strlen(e->d_name) < 3 || std::strcmp(e->d_name + 3, file + 5) != 0)
            continue;
        char full[PARAM_LINE_MAX * 2];
        std::snprintf(full, sizeof full, "%s/%s", dir, e->d_name);
        struct stat st;
        if (stat(full, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A cut path would name another file: such an entry is no match.
        found = std::strlen(full) < size;
        if (found)
            copy_cut(out, size, full);
        break;
    }
    closedir(d);
    return found;
}

bool copy_stream(FILE *from, FILE *to, bool skip_bom) {
    char block[COPY_BLOCK];
    std::size_t n;
    while (QorEndingSignal() == 0 && (n = std::fread(block, 1, sizeof block, from)) > 0) {
        std::size_t skip = skip_bom && n > 3 && std::memcmp(block, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        skip_bom = false;
        if (std::fwrite(block + skip, 1, n - skip, to) != n - skip)
            return false;
    }
    // A copy cut short by the program's end is no merge.
    return QorEndingSignal() == 0 && !std::ferror(from);
}

// A new file /tmp/PID_TIME_N.pfl, created exclusively and never through a
// planted link; NULL after ten names in use.
FILE *create_temp(char *name) {
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        std::snprintf(name, TEMP_NAME_MAX, "/tmp/%d_%d_%d.pfl", static_cast<int>(getpid()),
                      static_cast<int>(std::time(nullptr)), attempt);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        FILE *f = fdopen(fd, "wb");
        if (f)
            return f;
        close(fd);
        unlink(name);
    }
    name[0] = 0;
    return nullptr;
}

// The instance profile, a line feed and the start profile in a temporary
// file whose name goes to temp; false (and no file) when any step fails.
bool merge_profiles(const char *start, char *temp) {
    char instance[RESULT_MAX];
    if (!instance_of_start(start, instance, sizeof instance))
        return false;
    // Only regular files are taken, never waited on.
    FILE *in = QorOpenRegularStream(instance);
    if (!in)
        return false;
    FILE *out = create_temp(temp);
    FILE *sp = out ? QorOpenRegularStream(start) : nullptr;
    bool ok = sp && copy_stream(in, out, false) && std::fputc('\n', out) != EOF && copy_stream(sp, out, true);
    std::fclose(in);
    if (sp)
        std::fclose(sp);
    if (out && std::fclose(out) != 0)
        ok = false;
    if (!ok && temp[0]) {
        unlink(temp);
        temp[0] = 0;
    }
    return ok;
}
} // namespace

char *qorargv_guessprofile(int argc, char **argv) {
    struct stat st;
    if (!is_pf_argument(argc, argv) || stat(argv[1] + 3, &st) == 0)
        return nullptr;
    char found[RESULT_MAX - 3];
    if (!instance_of_start(argv[1] + 3, found, sizeof found))
        return nullptr;
    char result[RESULT_MAX];
    std::snprintf(result, sizeof result, "pf=%s", found);
    return strdup(result);
}

void qorargv_mergeprofiles(int argc, char **argv) {
    char temp[TEMP_NAME_MAX] = "";
    if (is_pf_argument(argc, argv) && merge_profiles(argv[1] + 3, temp))
        copy_cut(g_param.alt_profile, sizeof g_param.alt_profile, temp);
    qorargv(argc, argv);
    qorgparam("QORSYSTEM");
    if (temp[0]) {
        unlink(temp);
        // The merged file is gone: a later rebuild reads the named profile.
        g_param.alt_profile[0] = 0;
    }
}
