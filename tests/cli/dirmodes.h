// The modes an extraction leaves its directories with, the same in both
// archive formats: the directories each test stores, the ways a run ends,
// and the mode each directory must have while the run is held before its
// last entry and once it has ended.
//
// A directory the archive stores is made with its stored mode less the
// umask and the owner's rwx added, so that its entries can be written; the
// stored mode comes at the end.  A directory that existed is opened to 0700
// until then and gets its own mode back from an end the run sees (a damaged
// byte, SIGTERM); a directory that only a path needs is made 0755 less the
// umask.  A new directory inherits the set-group-ID bit of a parent that has
// it (but one the older format's reader makes, which it clears while the
// directory is filled, so that the files in it take the run's group), also
// under a umask that takes the owner's bits, and a directory given its
// stored mode keeps only the bits stored (the older format's reader: only
// its permission bits, no sticky bit).  A stored sticky bit holds from the
// mkdir on: no other user moves a file the run wrote into such a directory.
#pragma once
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/needs.h"
#include "support/scratch.h"

namespace dirmodes {

enum class Origin {
    Stored,   // the archive stores it, and nothing was there
    Existing, // it was there before the run, at kExistingMode
    OnTheWay, // only a path of a file below it needs it
};

struct Directory {
    const char *name;
    mode_t stored; // the mode in the archive
    Origin origin;
};

// Each directory holds one file "NAME/f" of mode 0644, in this order; the
// file "z.txt" follows them all, and the run is held inside it.
inline constexpr Directory kDirectories[] = {
    {"p", 0700, Origin::Stored},      // a private folder, as ~/.ssh
    {"q", 0775, Origin::Stored},      // one that the umask narrows
    {"r", 0500, Origin::Stored},      // one its owner may not write to
    {"s", 01777, Origin::Stored},     // one all may write to, as /tmp
    {"e", 0750, Origin::Existing},    // one there before the run
    {"deep/er", 0, Origin::OnTheWay}, // "deep" too, below
};
inline constexpr mode_t kExistingMode = 0711;
inline constexpr char kLastFile[] = "z.txt";

enum class End { Whole, DamagedByte, Sigterm, Sigkill };

inline const char *EndName(End end) {
    switch (end) {
    case End::Whole:
        return "whole";
    case End::DamagedByte:
        return "damaged byte";
    case End::Sigterm:
        return "SIGTERM";
    case End::Sigkill:
        return "SIGKILL";
    }
    return "?";
}

// The reader under test.  The newer format's keeps a set-group-ID parent's
// bit on a directory it makes for the archive while it fills it, and gives
// it every bit of its stored mode at the end; the older format's clears the
// inherited bit until the end and gives it the stored permission bits only.
enum class Reader { Newer, Older };

inline mode_t FinalBits(Reader reader) { return reader == Reader::Newer ? 07777 : 0777; }
inline bool KeepsInherited(Reader reader) { return reader == Reader::Newer; }

// A umask that takes the owner's bits, which the run gives back with a
// change of mode after the mkdir: its rows need root (below).
inline constexpr mode_t kOwnersUmask = 0277;

// The group a set-group-ID target is given where the run may do so (root),
// so that a file that takes the directory's group is told from one that
// takes the run's.
inline constexpr gid_t kTeamGroup = 65534;

// A row's name for its trace: "umask 022, SIGTERM, set-group-ID parent".
inline std::string RowName(mode_t umask, End end, bool setgidParent) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(umask));
    return std::string("umask ") + mask + ", " + EndName(end) + (setgidParent ? ", set-group-ID parent" : "");
}

inline std::string FileOf(const Directory &dir) { return std::string(dir.name) + "/f"; }
inline std::string TextOf(const Directory &dir) { return std::string("in ") + dir.name + "\n"; }

// The mode of `dir` while the run is held (no end yet) or after `end`, under
// `umask`, in a parent that is set-group-ID or not.
inline mode_t Expected(Origin origin, mode_t stored, std::optional<End> end, mode_t umask, bool setgidParent,
                       Reader reader) {
    const mode_t inherited = setgidParent ? S_ISGID : 0;
    switch (origin) {
    case Origin::OnTheWay:
        return (0755 & ~umask) | inherited;
    case Origin::Existing:
        if (!end || end == End::Sigkill)
            return 0700;
        return end == End::Whole ? stored : kExistingMode;
    case Origin::Stored:
        break;
    }
    if (end == End::Whole)
        return stored & FinalBits(reader);
    return (stored & ~umask) | S_IRWXU | (KeepsInherited(reader) ? inherited : 0);
}

// Checks every directory below `out` against Expected.
inline void ExpectModes(const std::string &out, std::optional<End> end, mode_t umask, bool setgidParent,
                        Reader reader) {
    SCOPED_TRACE(end ? std::string("after the run's end: ") + EndName(*end) : std::string("while the run is held"));
    const auto expect = [&](const std::string &name, Origin origin, mode_t stored) {
        struct stat st {};
        ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, Expected(origin, stored, end, umask, setgidParent, reader))
            << name << ": 0" << std::oct << (st.st_mode & 07777);
    };
    for (const Directory &dir : kDirectories)
        expect(dir.name, dir.origin, dir.stored);
    expect("deep", Origin::OnTheWay, 0);
}

// After a whole run: the file in each directory the archive stores has the
// group of `out` where that directory kept a set-group-ID parent's bit, else
// the run's own; the file below a directory that only a path needs has the
// group of `out` where `out` is set-group-ID.
inline void ExpectGroups(const std::string &out, bool setgidParent, Reader reader) {
    struct stat parent {};
    ASSERT_EQ(stat(out.c_str(), &parent), 0);
    const gid_t team = setgidParent ? parent.st_gid : getegid();
    const auto expect = [&](const std::string &name, gid_t group) {
        struct stat st {};
        ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_gid, group) << name;
    };
    for (const Directory &dir : kDirectories) {
        if (dir.origin == Origin::Stored)
            expect(FileOf(dir), KeepsInherited(reader) ? team : getegid());
        if (dir.origin == Origin::OnTheWay)
            expect(FileOf(dir), team);
    }
}

// Makes the extraction directory `out`, set-group-ID where asked (and then,
// as root, of kTeamGroup), and the directory that exists before the run in
// it.  False where the bit does not hold (the file system or the process's
// groups refuse it).
inline bool MakeTarget(const std::string &out, bool setgidParent) {
    if (mkdir(out.c_str(), 0755) != 0 || (setgidParent && geteuid() == 0 && chown(out.c_str(), -1, kTeamGroup) != 0) ||
        chmod(out.c_str(), setgidParent ? 02775 : 0755) != 0)
        return false;
    struct stat st {};
    if (stat(out.c_str(), &st) != 0 || ((st.st_mode & S_ISGID) != 0) != setgidParent)
        return false;
    for (const Directory &dir : kDirectories) {
        const std::string path = out + "/" + dir.name;
        if (dir.origin == Origin::Existing && (mkdir(path.c_str(), 0700) != 0 || chmod(path.c_str(), kExistingMode)))
            return false;
    }
    return true;
}

// The user who tries, as root, to move a file the run wrote: a member of
// the directory's group, not its owner.
inline constexpr uid_t kOtherUser = 65534;

// How the other user's try to rename a file came out.
enum class Move { Renamed, Refused, NotTried };

inline std::ostream &operator<<(std::ostream &out, Move move) {
    const char *names[] = {"renamed", "refused", "not tried"};
    return out << names[static_cast<int>(move)];
}

// Renames `from` to `to` as kOtherUser in the group `gid` only, in a child
// that takes them on.
inline Move MoveAsOther(gid_t gid, const std::string &from, const std::string &to) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            _exit(static_cast<int>(Move::NotTried));
        _exit(static_cast<int>(rename(from.c_str(), to.c_str()) == 0 ? Move::Renamed : Move::Refused));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 2)
        return Move::NotTried;
    return static_cast<Move>(WEXITSTATUS(status));
}

// A row of the tables: how the run ends, its umask, whether the extraction
// directory is set-group-ID, and whether another user tries to move what
// the run wrote while it is held (as root, where others reach the scratch
// directories).
struct Row {
    End end;
    mode_t umask;
    bool setgidParent;
    bool otherUser;
};

// Calls `run(row, dir)` for every row, traced by its name, with a fresh
// scratch folder `dir` whose "out" is the row's extraction directory
// (MakeTarget): the umasks that leave the owner's bits, 000 (all may write
// to a directory stored 1777) among them, in a plain and a set-group-ID
// parent, and kOwnersUmask in a set-group-ID parent of a team group.  The
// last needs root, as another user does: under that umask the directories
// only a path needs are made 0500, which only root writes into, and only
// root gives the parent a group that is not its own.
template <typename Run> void ForEachRow(Run run) {
    const bool root = geteuid() == 0;
    std::string why;
    const bool otherUser = root && testsupport::OthersReachScratch(&why);
    if (!root)
        testsupport::SkipRow("needs root to act as another user and to give a team group: the rows of umask 0277 "
                             "and another user's moves are left out");
    else if (!otherUser)
        testsupport::SkipRow(why + ": another user's moves are left out");
    for (const bool setgidParent : {false, true})
        for (const mode_t umask : {mode_t{022}, mode_t{002}, mode_t{027}, mode_t{000}, kOwnersUmask}) {
            if (umask == kOwnersUmask && !(setgidParent && root))
                continue;
            for (const End end : {End::Whole, End::DamagedByte, End::Sigterm, End::Sigkill}) {
                SCOPED_TRACE(RowName(umask, end, setgidParent));
                testsupport::ScratchDir dir;
                ASSERT_TRUE(!otherUser || chmod(dir.path().c_str(), 0755) == 0);
                ASSERT_TRUE(MakeTarget(dir / "out", setgidParent));
                run(Row{end, umask, setgidParent, otherUser}, dir);
            }
        }
}

// While the row's run is held below `dir`: the modes, and that the other
// user, of the group of a directory stored sticky, cannot move the file the
// run has written into it, whatever the umask lets that group write.
inline void ExpectHeld(const testsupport::ScratchDir &dir, const Row &row, Reader reader) {
    ExpectModes(dir / "out", std::nullopt, row.umask, row.setgidParent, reader);
    if (!row.otherUser)
        return;
    for (const Directory &sticky : kDirectories) {
        if ((sticky.stored & S_ISVTX) == 0)
            continue;
        const std::string inside = dir / ("out/" + std::string(sticky.name));
        struct stat st {};
        ASSERT_EQ(stat(inside.c_str(), &st), 0);
        EXPECT_EQ(MoveAsOther(st.st_gid, inside + "/f", inside + "/moved"), Move::Refused) << FileOf(sticky);
    }
}

// After the row's run ended below `dir`: the modes, and after a whole run
// the files' groups and data.
inline void ExpectEnded(const testsupport::ScratchDir &dir, const Row &row, Reader reader) {
    ExpectModes(dir / "out", row.end, row.umask, row.setgidParent, reader);
    if (row.end != End::Whole)
        return;
    ExpectGroups(dir / "out", row.setgidParent, reader);
    for (const Directory &stored : kDirectories) {
        const std::string file = "out/" + FileOf(stored);
        if (dir.Exists(file)) {
            EXPECT_EQ(dir.Read(file), TextOf(stored));
        } else {
            ADD_FAILURE() << file << " is gone";
        }
    }
}

} // namespace dirmodes
