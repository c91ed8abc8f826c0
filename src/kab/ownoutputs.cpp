// The run's own output files and the refusal of an input among them.
#include "kab/ownoutputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <tuple>

#include "base/ux/uxfile.h"
#include "cs/cslib.h"
#include "kab/cmdline.h"
#include "kabfmt/except.h"
#include "kabfmt/fileplace.h"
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
    std::string directory;
    std::tie(directory, last) = SplitDirectoryAndName(path);
    return stat(directory.c_str(), &holder) == 0;
}

// Whether the run signs an archive: create, append and sign handling
// signatures.
bool SignsArchive(const CCmdLine &cmd) {
    const bool signingCommand =
        cmd.m_iCommand == kCmdCreate || cmd.m_iCommand == kCmdAppend || cmd.m_iCommand == kCmdSign;
    return signingCommand && cmd.HandlesSignatures();
}

// Whether the run reads the -manifest file: the manifest that -M verifies
// when -f names none, or the one that the manifest of an archive signed or
// checked must equal.  Extract without signatures writes it instead.
bool ReadsManifest(const CCmdLine &cmd) {
    if (cmd.m_iCommand == kCmdVerifyManifest)
        return cmd.m_pArchives == nullptr;
    return cmd.VerifiesArchive() || SignsArchive(cmd);
}

// Whether the run checks a signature, with the -crl file and the -key key
// store: that of -M, of an archive read, or the old signature of an archive
// that append or sign signs again with signature processing on.
bool ChecksSignature(const CCmdLine &cmd) {
    const bool signsAgain = (cmd.m_iCommand == kCmdAppend || cmd.m_iCommand == kCmdSign) && cmd.m_bSignatureProcessing;
    return cmd.m_iCommand == kCmdVerifyManifest || cmd.VerifiesArchive() || signsAgain;
}

// The files that the crypto library may read as the key store `name`: a
// name with '/' is a path; another stands in the PSE directory (SECUDIR),
// else in the working directory, as given or, where no file stands so,
// with ".pse" added.  The name as given counts also then: an output of the
// run under that name is made before the key store is read.
std::vector<std::string> KeyStoreFiles(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return {name};
    const char *secudir = std::getenv("SECUDIR");
    const std::string path = secudir != nullptr && *secudir != '\0' ? std::string(secudir) + "/" + name : name;
    if (access(path.c_str(), F_OK) == 0)
        return {path};
    return {path, path + ".pse"};
}

// The files the run reads by the names the command line gives.  The -A, -X
// and -T lists are read by every command, before its options are checked.
std::vector<std::string> InputNames(const CCmdLine &cmd) {
    std::vector<std::string> inputs = cmd.ArchiveNamesAsGiven();
    for (const char *list : {cmd.m_pAFile, cmd.m_pXFile, cmd.m_pTFile})
        if (list != nullptr)
            inputs.emplace_back(list);
    if (cmd.m_pManifest != nullptr && ReadsManifest(cmd))
        inputs.emplace_back(cmd.m_pManifest);
    if (cmd.m_pCrl != nullptr && ChecksSignature(cmd))
        inputs.emplace_back(cmd.m_pCrl);
    if (cmd.m_pKeyFile != nullptr && (ChecksSignature(cmd) || SignsArchive(cmd)))
        for (std::string &file : KeyStoreFiles(cmd.m_pKeyFile))
            inputs.push_back(std::move(file));
    return inputs;
}

} // namespace

std::vector<std::string> OwnOutputNames(const CCmdLine &cmd) {
    std::vector<std::string> names;
    if (cmd.m_bRedirect)
        names.emplace_back(kRedirectFile);
    if (cmd.m_bRedirect && (cmd.m_iCommand == kCmdCreate || cmd.m_iCommand == kCmdAppend))
        names.emplace_back(kInaccessibleLog);
    if (cmd.m_iCommand == kCmdScan)
        return names;
    names.emplace_back(CS_TRACE_FILE);
    const char *traceLevel = std::getenv(SMF_TRACE_LEVEL_VARIABLE);
    if (traceLevel != nullptr && *traceLevel != '\0')
        names.emplace_back(SMF_TRACE_FILE);
    return names;
}

bool NamesOwnOutput(const std::string &input, const std::string &output) {
    struct stat file {};
    struct stat own {};
    const bool ownExists = lstat(output.c_str(), &own) == 0;
    if (ownExists && !S_ISREG(own.st_mode))
        return false;
    if (ownExists && stat(input.c_str(), &file) == 0)
        return QorSameFile(file, own);
    struct stat holder {};
    struct stat working {};
    std::string last;
    return PlaceOf(input, holder, last) && last == output && stat(".", &working) == 0 && QorSameFile(holder, working);
}

void RefuseInputsAsOwnOutputs(const CCmdLine &cmd) {
    const std::vector<std::string> outputs = OwnOutputNames(cmd);
    if (outputs.empty())
        return;
    for (const std::string &input : InputNames(cmd))
        for (const std::string &output : outputs)
            if (NamesOwnOutput(input, output))
                throw COpenRefusedExcept(input, ("the file this run writes as " + output).c_str());
}
