/*
 * Supplies tests with surroundings that undo themselves: a temporary directory, another working
 * directory, a small tmpfs, a thread that swaps names and a child process that links one. The
 * constructors acquire and the destructors give back, so an object that works inside a ScratchDir
 * has to be destroyed before it. The swapper and the racer run alongside the test until their
 * destructors stop them and wait for their end.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

std::string ScratchParent() {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

ScratchDir::ScratchDir() {
    std::string templ = ScratchParent() + "/qortest.XXXXXX";
    // mkdtemp replaces the six X in place, so it needs this writable string, which then holds the
    // real path.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Both is_directory and permissions follow symbolic links; without the second test a link
        // would change the mode of a directory outside. The mode is set before the iterator moves
        // on and descends into the directory.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

void ScratchDir::Write(const std::string &name, const std::string &bytes) const {
    fs::path p = fs::path(m_path) / name;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

std::string ScratchDir::Read(const std::string &name) const {
    std::ifstream f(fs::path(m_path) / name, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + name);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ScratchDir::Exists(const std::string &name) const {
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone still exists.
    return fs::exists(fs::symlink_status(fs::path(m_path) / name, ec));
}

std::vector<std::string> ScratchDir::NamesInReadOrder(const std::string &name) const {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(m_path) / name))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> ScratchDir::Names(const std::string &name) const {
    std::vector<std::string> names = NamesInReadOrder(name);
    std::sort(names.begin(), names.end());
    return names;
}

// O_PATH needs no read permission on the directory, and a descriptor still finds it after a
// rename.
WorkingDirectory::WorkingDirectory(const std::string &path) : m_previous(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (m_previous < 0 || chdir(path.c_str()) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        if (m_previous >= 0)
            close(m_previous);
        throw std::runtime_error("cannot make " + path + " the working directory");
    }
}

WorkingDirectory::~WorkingDirectory() {
    if (fchdir(m_previous) != 0)
        std::perror("fchdir back to the working directory before");
    close(m_previous);
}

SmallFileSystem::SmallFileSystem(const std::string &path, const std::string &size, unsigned inodes) : m_path(path) {
    // "64k" with 10 inodes gives "size=64k,nr_inodes=10".
    const std::string options = "size=" + size + (inodes != 0 ? ",nr_inodes=" + std::to_string(inodes) : "");
    m_mounted = geteuid() == 0 && mount("qortest", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH takes the mount out of the tree at once, even while files in it are open.
    if (m_mounted)
        umount2(m_path.c_str(), MNT_DETACH);
}

NameSwapper::NameSwapper(const ScratchDir &dir, std::vector<std::pair<std::string, std::string>> files,
                         std::string target) {
    // Each swapper stages under a name of its own.
    static std::atomic<int> swappers{0};
    const std::string stage = dir / "stage";
    fs::create_directories(stage);
    const std::string staged = stage + "/" + std::to_string(swappers++);
    // `dir` is captured by reference, so the ScratchDir must outlive the swapper; the names and
    // bytes are moved into the thread.
    m_thread = std::thread([this, &dir, staged, files = std::move(files), target = std::move(target)] {
        // `link` flips after a whole pass: the first pass makes every name a link, the second a
        // regular file.
        for (bool link = true; !m_stop.load(); link = !link) {
            for (const auto &[name, bytes] : files) {
                // A failed step can leave the staged name behind, and both symlink and O_EXCL
                // refuse one that exists.
                unlink(staged.c_str());
                bool made = false;
                if (link) {
                    made = symlink(target.c_str(), staged.c_str()) == 0;
                } else if (const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                           fd >= 0) {
                    made = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
                    close(fd);
                }
                // After a short write the old name stays as it was, so no reader meets half a
                // file.
                if (made)
                    rename(staged.c_str(), (dir / name).c_str());
            }
        }
    });
}

NameSwapper::~NameSwapper() {
    // The flag is read once a pass, so join waits until the pass under way is done.
    m_stop = true;
    m_thread.join();
}

std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
    return text;
}

LinkRacer::LinkRacer(const std::string &victim, const std::string &name, uid_t uid) {
    // An atomic that used a lock would keep it in each process's own memory, where it could not
    // order parent and child.
    static_assert(std::atomic<long>::is_always_lock_free, "counted across processes");
    // Mapped before the fork, so that parent and child count in the same memory.
    void *shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    m_pLinks = new (shared) std::atomic<long>(0);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        // Only system calls from here on: the parent has threads.
        close(ready[0]);
        // The order matters: once the user is changed, the process may no longer change its
        // groups.
        if (uid != kSameUser &&
            (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(1);
        bool told = false;
        for (;;) {
            if (link(victim.c_str(), name.c_str()) == 0) {
                m_pLinks->fetch_add(1);
                // One byte reports the first link; if the write fails, `told` stays false and the
                // next link tries again.
                if (!told)
                    told = write(ready[1], "l", 1) == 1;
            } else if (!told && errno != EEXIST) {
                // Refused for good (a directory on the way it may not
                // search): ending closes the pipe, so that the parent
                // sees a racer that never started instead of waiting.
                _exit(1);
            }
            unlink(name.c_str());
        }
    }
    // While the parent held a writing end, its read below would never see the end of a racer that
    // exited.
    close(ready[1]);
    char byte = 0;
    m_bStarted = m_pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

double LinkRacer::ProcessorSeconds() const {
    // Fields 14 and 15 of the process's stat line, behind its name in
    // parentheses: user and system time in clock ticks.
    std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name may itself hold blanks or parentheses, so the last ')' counts. Two characters on
    // stands field 3; skipping 11 fields leads to field 14.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int skipped = 0; skipped < 11; ++skipped)
        fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    // With 100 ticks a second, 200 user and 50 system ticks give 2.5.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

LinkRacer::~LinkRacer() {
    // The test matters after a failed fork: kill with -1 would signal every process it may reach.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // The mapping can exist without a child, when the pipe or the fork failed, so it is released
    // on its own.
    if (m_pLinks != nullptr)
        munmap(m_pLinks, sizeof(std::atomic<long>));
}

} // namespace testsupport
