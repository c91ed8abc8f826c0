// Lists and tests arbitrary bytes as an archive: header check, entry
// headers, names, block framing, decompression and CRC.  Every failure must
// be a CExcept; nothing may crash, hang or grow without bound.  The bytes go
// to a temporary file because the commands read archives by name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kab/cmdline.h"
#include "kab/except.h"
#include "kab/extract.h"
#include "kab/logman.h"
#include "kab/processor.h"
#include "kab/type.h"

namespace {

// Messages are not the subject here: they are dropped.
class CSilentLogMan : public CLogMan {
  public:
    void PrintString(const std::string &) override {}
    void PrintInfo(const CUserInfo &info) override { (void)info.GetInfoText(); }
};

std::string ArchivePath() {
    char path[] = "/tmp/qor_fuzz_archive_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::abort();
    close(fd);
    return path;
}

void WriteArchive(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = ArchivePath();
    static CProcessor *processor = [] {
        CProcessor *p = CProcessor::GetTheProcessor();
        p->SetLogMan(new CSilentLogMan);
        CCmdLine &cmd = *p->GetCmdLine();
        cmd.m_vArchives = {path};
        cmd.m_bArchListBuilt = true;
        return p;
    }();
    WriteArchive(path, data, size);
    CCmdLine &cmd = *processor->GetCmdLine();
    for (const int command : {kCmdList, kCmdTest}) {
        cmd.m_iCommand = command;
        try {
            if (command == kCmdList)
                CType().Execute();
            else
                CExtract().Execute();
        } catch (const CExcept &) {
            // The reader's answer to bad bytes.
        }
    }
    return 0;
}
