// The run's own output files and the guard of its inputs against them.
#include "kab/ownoutputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

#include "base/ux/uxfile.h"
#include "base/ux/uxpath.h"
#include "base/ux/uxrunfiles.h"
#include "kab/cmdline.h"
#include "kabfmt/except.h"

namespace {

// The run's working directory as seen from the start directory: the -C
// directory of a create, which the run enters after it opened the archive
// and read its lists, else the start directory.
std::string WorkDirectory(const CCmdLine &cmd) {
    return cmd.m_iCommand == kCmdCreate && cmd.m_pCDir != nullptr ? cmd.m_pCDir : ".";
}

// `path` as opened from `directory`, from the start directory.
std::string FromDirectory(const std::string &directory, const std::string &path) {
    return directory == "." || path.empty() || path[0] == '/' ? path : directory + "/" + path;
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

// The files that the crypto library may read as the key store `name`, as
// paths from the start directory: a name with '/' is a path from the
// working directory `work`; another stands in the PSE directory (SECUDIR,
// from `work` where it is relative), else in `work`, as given or, where no
// file stands so, with ".pse" added.  The name as given counts also then: an output of the
// run under that name is made before the key store is read.
std::vector<std::string> KeyStoreFiles(const std::string &name, const std::string &work) {
    if (name.find('/') != std::string::npos)
        return {FromDirectory(work, name)};
    const char *secudir = std::getenv("SECUDIR");
    const std::string path =
        FromDirectory(work, secudir != nullptr && *secudir != '\0' ? std::string(secudir) + "/" + name : name);
    if (access(path.c_str(), F_OK) == 0)
        return {path};
    return {path, path + ".pse"};
}

// The files the run reads by the names the command line gives, as paths
// from the start directory.  The -A, -X and -T lists are read by every
// command, before its options are checked, and like the archive before a
// create enters its -C directory; the signature's files after that.
std::vector<std::string> InputPaths(CCmdLine &cmd) {
    std::vector<std::string> inputs = cmd.ArchiveNamesOfRun();
    for (const char *list : {cmd.m_pAFile, cmd.m_pXFile, cmd.m_pTFile})
        if (list != nullptr)
            inputs.emplace_back(list);
    const std::string work = WorkDirectory(cmd);
    if (cmd.m_pManifest != nullptr && ReadsManifest(cmd))
        inputs.push_back(FromDirectory(work, cmd.m_pManifest));
    if (cmd.m_pCrl != nullptr && ChecksSignature(cmd))
        inputs.push_back(FromDirectory(work, cmd.m_pCrl));
    if (cmd.m_pKeyFile != nullptr && (ChecksSignature(cmd) || SignsArchive(cmd)))
        for (std::string &file : KeyStoreFiles(cmd.m_pKeyFile, work))
            inputs.push_back(std::move(file));
    return inputs;
}

} // namespace

std::vector<COwnOutput> OwnOutputs(const CCmdLine &cmd) {
    std::vector<COwnOutput> outputs;
    if (cmd.m_bRedirect)
        outputs.push_back(kRedirectOutput);
    if (cmd.m_bRedirect && (cmd.m_iCommand == kCmdCreate || cmd.m_iCommand == kCmdAppend))
        outputs.push_back(kInaccessibleLog);
    if (cmd.m_iCommand == kCmdScan)
        outputs.push_back(kScanLog);
    return outputs;
}

bool NamesOwnOutput(const std::string &input, const std::string &directory, const std::string &name) {
    const std::string output = FromDirectory(directory, name);
    struct stat file {};
    struct stat own {};
    const bool ownExists = lstat(output.c_str(), &own) == 0;
    if (ownExists && !S_ISREG(own.st_mode))
        return false;
    if (ownExists && stat(input.c_str(), &file) == 0)
        return QorSameFile(file, own);
    struct stat holder {};
    struct stat outputHolder {};
    std::string last;
    return QorHolderOfFinalName(input, holder, last) && last == name && stat(directory.c_str(), &outputHolder) == 0 &&
           QorSameFile(holder, outputHolder);
}

void GuardRunInputs(CCmdLine &cmd) {
    QorRunFilesReset();
    const std::vector<std::string> inputs = InputPaths(cmd);
    const std::vector<COwnOutput> outputs = OwnOutputs(cmd);
    const std::string work = WorkDirectory(cmd);
    for (const std::string &input : inputs)
        for (const COwnOutput &output : outputs)
            if (NamesOwnOutput(input, output.directory == OutputDirectory::Work ? work : ".", output.name))
                throw COpenRefusedExcept(input, (std::string("the file this run writes as ") + output.name).c_str());
    for (const std::string &input : inputs)
        QorRunFilesAddName(input.c_str());
}
