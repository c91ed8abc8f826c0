// Trace files: opening with the header, the main trace file, closing,
// truncation, backups, and switching component levels.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/dptrc/dptrc_internal.h"
#include "base/rel/qorrel.h"
#include "base/ux/uxrunfiles.h"

namespace {

constexpr char DASHES[] = "---------------------------------------------------"; // 51
constexpr int NAME_SIZE = 256;
constexpr int ACTIVE_SIZE = 2010;

const char *BaseName(const char *name) {
    const char *base = name;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

void WriteHeader(FILE *fp, const char *name) {
    const char *release = "";
    RelInfo(&release, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    CtrcPrintf(fp, "\n%s\ntrc file: \"%s\", trc level: %d, release: \"%s\"\n%s\n", DASHES, BaseName(name), ct_level,
               release, DASHES);
}

bool MainFileReady() { return ctrc_fp != nullptr && init_done != 0; }

// The active-components text: a letter per component of level 1 (lower
// case) or above (as stored), or the short forms "all" and "All".
void ActiveComponents(char *text, std::size_t size) {
    int ones = 0, highs = 0, zeros = 0;
    std::string lowers, uppers, all;
    for (int i = 1; i < next_free_comp; ++i) {
        const CTRC_COMP &c = ctrcadm[i];
        if (c.letter == 0) {
            continue; // a file of CTrcThrOpen, not a lettered component
        }
        if (c.level == 1) {
            ++ones;
            lowers += static_cast<char>(std::tolower(static_cast<unsigned char>(c.letter)));
            all += lowers.back();
        } else if (c.level >= 2) {
            ++highs;
            uppers += c.letter;
            all += c.letter;
        } else {
            ++zeros;
        }
    }
    std::string result;
    if (highs == 0 && zeros == 0) {
        result = "all";
    } else if (ones == 0 && zeros == 0) {
        result = "All";
    } else if (zeros == 0) {
        result = ones <= highs ? "All, " + lowers : "all, " + uppers;
    } else {
        result = all;
    }
    std::snprintf(text, size, "%s", result.c_str());
}

void SetAll(int level) {
    for (int i = 1; i < next_free_comp; ++i) {
        if (ctrcadm[i].letter != 0) {
            ctrcadm[i].level = level;
        }
    }
}

} // namespace

FILE *CTrcOpen(const char *name, const char *mode) {
    CtrcLock lock;
    CtrcResetTimeStamp();
    if (name == nullptr) {
        return output_func != nullptr ? output_stream : stderr;
    }
    FILE *fp;
    if (output_func != nullptr) {
        fp = output_stream;
        if (ct_level < 2) {
            return fp;
        }
    } else {
        // Opened without following a link put in its place, without
        // waiting on a FIFO, and only when it is a regular file of one
        // name: a planted link must not make the trace overwrite or extend
        // another file, nor a FIFO hold the program.  Nor is a file that
        // the run reads or writes taken for the trace.  A new file, as "w"
        // makes one where it can, gets rw-r--r-- within the process's umask.
        fp = QorOpenRunTrace(name, mode[0] == 'a', 0644);
        // An open that the program's ending cut short (a lease on the file
        // held it) is no refusal: nothing is traced, nowhere, for a program
        // that ends.
        if (fp == nullptr && errno == EINTR)
            return nullptr;
        if (fp == nullptr) {
            CtrcPrintf(stderr, "*** ERROR => CTrcOpen: fopen %s\n", name);
            fp = stderr;
        }
    }
    CtrcResetLineState();
    WriteHeader(fp, name);
    CtrcFlush(fp);
    return fp;
}

FILE *CTrcInit(const char *name, int mode, int level) {
    CtrcLock lock;
    init_done = 1;
    const int formerLevel = ct_level;
    if (ctrc_fp == nullptr) {
        ct_level = level;
    }
    FILE *fp = CTrcOpen(name, mode == 1 ? "w" : "a");
    if (fp == nullptr) {
        ct_level = formerLevel; // no file: nothing is traced
        return nullptr;
    }
    if (ctrc_fp == nullptr) {
        ctrc_fp = fp;
    }
    return fp;
}

FILE *CTrcSetFp(FILE *fp, int level) {
    CtrcLock lock;
    init_done = 1;
    ct_level = level;
    if (ctrc_fp == nullptr) {
        ctrc_fp = fp;
    }
    return fp;
}

int CTrcInitLib() {
    init_done = 1;
    return 0;
}

int CTrcFileClose(CTRC_HDL hdl) {
    CtrcLock lock;
    init_done = 1;
    CtrcTarget t = CtrcResolve(hdl);
    if (t.comp != nullptr && t.comp->thr != &ctrc_thr_adm) {
        std::free(t.comp->thr);
        t.comp->thr = nullptr;
    }
    if (t.fp == ctrc_fp) {
        ctrc_fp = nullptr;
        CtrcDropComps();
    }
    if (t.fp != stderr && output_func == nullptr) {
        std::fclose(t.fp);
    }
    return 0;
}

int CTrcFileTrunc(CTRC_HDL hdl) {
    CtrcLock lock;
    FILE *fp = CtrcResolve(hdl).fp;
    if (fp == stderr || output_func != nullptr) {
        return 0;
    }
    if (fseeko64(fp, 0, SEEK_SET) != 0 || ftruncate64(fileno(fp), 0) != 0) {
        return -1;
    }
    return 0;
}

int CTrcRenameFile(const char *from, const char *to) {
    if (access(from, W_OK) != 0) {
        return 1;
    }
    std::remove(to);
    return std::rename(from, to) != 0 ? 2 : 0;
}

int CTrcBackupFiles(const char *name, unsigned count) {
    if (count == 0) {
        std::remove(name);
        return 0;
    }
    char from[NAME_SIZE];
    char to[NAME_SIZE];
    for (unsigned i = count - 1; i >= 2; --i) {
        std::snprintf(from, sizeof from, "%s.old.%u", name, i - 1);
        std::snprintf(to, sizeof to, "%s.old.%u", name, i);
        CTrcRenameFile(from, to);
    }
    if (count >= 2) {
        std::snprintf(from, sizeof from, "%s.old", name);
        std::snprintf(to, sizeof to, "%s.old.1", name);
        CTrcRenameFile(from, to);
    }
    std::snprintf(to, sizeof to, "%s.old", name);
    CTrcRenameFile(name, to);
    return 0;
}

int CTrcPrintAct() {
    CtrcLock lock;
    if (ctrc_fp == nullptr) {
        return -1;
    }
    char active[ACTIVE_SIZE];
    ActiveComponents(active, sizeof active);
    CtrcPrintf(ctrc_fp, "*\n*  ACTIVE TRACE LEVEL           %d\n", ct_level);
    CtrcPrintf(ctrc_fp, "*  ACTIVE TRACE COMPONENTS      %s\n*\n", active);
    CtrcFlush(ctrc_fp);
    return 0;
}

int CTrcSwitch(const char *letters, int mode, int level, char **active, int *oldLevel) {
    static char s_active[ACTIVE_SIZE];
    CtrcLock lock;
    if (!MainFileReady()) {
        return -1;
    }
    auto signedMode = static_cast<signed char>(mode);
    bool explicitLevel = signedMode < 0;
    int m = explicitLevel ? (signedMode & 0x7F) : signedMode;
    int upperLevel = explicitLevel ? level : 3;
    if (active != nullptr) {
        ActiveComponents(s_active, sizeof s_active);
        *active = s_active;
    }
    if (oldLevel != nullptr) {
        *oldLevel = ct_level;
    }
    int highest = -1;
    if (letters == nullptr) {
        highest = level;
    } else {
        const char *text = letters;
        if (std::strncmp(text, "All", 3) == 0) {
            if (m != 3) {
                return -1;
            }
            SetAll(upperLevel);
            text += 3;
            if (std::strncmp(text, "all", 3) == 0) {
                return -1;
            }
            m = 1;
        } else if (std::strncmp(text, "all", 3) == 0) {
            if (m != 3) {
                return -1;
            }
            SetAll(1);
            text += 3;
            m = 1;
        }
        for (int i = 1; i < next_free_comp; ++i) {
            CTRC_COMP &c = ctrcadm[i];
            if (c.letter == 0) {
                continue;
            }
            char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c.letter)));
            if (std::strchr(text, lower) != nullptr) {
                c.level = m == 2 ? 0 : 1;
            } else if (std::strchr(text, c.letter) != nullptr) {
                c.level = m == 2 ? 1 : upperLevel;
            } else if (m == 3) {
                c.level = 0;
            }
            if (c.level > highest) {
                highest = c.level;
            }
        }
    }
    if (explicitLevel) {
        if (highest >= 0) {
            ct_level = highest;
        }
    } else if (level >= 0) {
        ct_level = level;
    }
    if (letters != nullptr || level >= 0) {
        CTrcPrintAct();
    }
    CTrcCallHook(nullptr);
    return 0;
}
