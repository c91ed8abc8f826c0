#include "support/scratch.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qortest.XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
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
    return fs::exists(fs::symlink_status(fs::path(m_path) / name, ec));
}

SmallFileSystem::SmallFileSystem(const std::string &path, const std::string &size) : m_path(path) {
    m_mounted = geteuid() == 0 && mount("qortest", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    if (m_mounted)
        umount2(m_path.c_str(), MNT_DETACH);
}

} // namespace testsupport
