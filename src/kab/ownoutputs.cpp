// The run's own output files and the refusal of an archive among them.
#include "kab/ownoutputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/ux/uxport.h"
#include "cs/cslib.h"
#include "kab/cmdline.h"
#include "kabfmt/except.h"
#include "smf/sntxxmft.h"

namespace {

// As many links of a last name as the kernel follows.
constexpr int kMaxLinkHops = 40;

// Where `path` puts its file: the status of the directory that holds the
// last name and that name, the symbolic links of the last name followed;
// false when that directory cannot be examined.
bool PlaceOf(std::string path, struct stat &holder, std::string &last) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) == sizeof target)
            break;
        const std::string to(target, static_cast<size_t>(length));
        const std::string::size_type slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    const std::string::size_type slash = path.rfind('/');
    last = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return stat(directory.c_str(), &holder) == 0;
}

} // namespace

std::vector<std::string> OwnOutputNames(const CCmdLine &cmd) {
    if (cmd.m_iCommand == kCmdScan)
        return {};
    std::vector<std::string> names;
    if (cmd.m_bRedirect)
        names.emplace_back(kRedirectFile);
    if (cmd.m_bRedirect && (cmd.m_iCommand == kCmdCreate || cmd.m_iCommand == kCmdAppend))
        names.emplace_back(kInaccessibleLog);
    names.emplace_back(CS_TRACE_FILE);
    const char *traceLevel = std::getenv(SMF_TRACE_LEVEL_VARIABLE);
    if (traceLevel != nullptr && *traceLevel != '\0')
        names.emplace_back(SMF_TRACE_FILE);
    return names;
}

bool NamesOwnOutput(const std::string &archive, const std::string &output) {
    struct stat file {};
    struct stat own {};
    if (stat(archive.c_str(), &file) == 0 && lstat(output.c_str(), &own) == 0)
        return QorSameFile(file, own);
    struct stat holder {};
    struct stat working {};
    std::string last;
    return PlaceOf(archive, holder, last) && last == output && stat(".", &working) == 0 && QorSameFile(holder, working);
}

void RefuseArchiveAsOwnOutput(const CCmdLine &cmd) {
    const std::vector<std::string> outputs = OwnOutputNames(cmd);
    if (outputs.empty())
        return;
    for (const std::string &archive : cmd.ArchiveNamesAsGiven())
        for (const std::string &output : outputs)
            if (NamesOwnOutput(archive, output))
                throw COpenRefusedExcept(archive, ("the file this run writes as " + output).c_str());
}
