// The merge command: checks both archives, then copies raw bytes.
#include "kab/merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ux/uxfile.h"
#include "kab/cmdline.h"
#include "kab/entry.h"
#include "kab/processor.h"
#include "kabfmt/archive.h"
#include "kabfmt/except.h"
#include "kabfmt/interrupt.h"
#include "kabfmt/signedmanifest.h"
#include "kabfmt/status.h"

namespace {

constexpr std::size_t kChunkSize = 65536;
constexpr unsigned char kMustNotBeSigned = 0;
constexpr char kSignedMessage[] = "QORKAB: signed archives must not be merged";

// Only "2.01" archives take part: entries of another version would be read
// with the target's block layout, and bytes that are not entries would make
// the target unreadable from there on.  A file too short for the header
// cannot be read as an archive at all (a read error, as every reader
// reports it).
void CheckMergeable(CArchive &archive) {
    // Read twice, by the signature search and by the copy, and measured
    // first: a directory, a device or a pipe cannot take part.
    if (archive.GetStream().IsSequential()) {
        struct stat64 st;
        const bool directory = fstat64(archive.GetStream().GetDescriptor(), &st) == 0 && S_ISDIR(st.st_mode);
        throw CNotReadableExcept(archive.GetName(), directory ? EISDIR : EINVAL);
    }
    int64_t size = 0;
    if (!archive.GetStream().GetSize(&size))
        throw CExcept("QORKAB: can't get size of file " + archive.GetName());
    if (size < static_cast<int64_t>(CArchive::kHeaderSize))
        throw CReadExcept(archive.GetName());
    if (!archive.IsValid() || std::memcmp(archive.getVersion(), kVersion201, kVersionSize) != 0)
        throw CExcept("QORKAB: invalid archive " + archive.GetName(), kStatusFormat, false);
}

// Keeps the merge target's lock and its length before the merge, to which a
// failed merge cuts it back: a torn entry must not stay behind.
class CTargetRestore {
  public:
    explicit CTargetRestore(CArchive &target)
        : m_oTarget(target), m_iDescriptor(target.DuplicateLock()), m_lLength(target.GetFormerLength()) {
        if (m_iDescriptor < 0)
            throw COpenExcept(target.GetName());
    }
    ~CTargetRestore() { close(m_iDescriptor); }
    CTargetRestore(const CTargetRestore &) = delete;
    CTargetRestore &operator=(const CTargetRestore &) = delete;

    // Raises CCutBackExcept when the target keeps bytes it did not have.
    void CutBack() {
        // Bytes still buffered in the stream go out first, then away.
        m_oTarget.GetStream().Close();
        if (QorTruncateTo(m_iDescriptor, m_lLength) != 0)
            throw CCutBackExcept(m_oTarget.GetName());
    }

  private:
    CArchive &m_oTarget;
    int m_iDescriptor;
    int64_t m_lLength;
};

void CopyEntries(CArchive &source, CArchive &target) {
    CFileStream &in = source.GetStream();
    CFileStream &out = target.GetStream();
    int64_t size = 0;
    if (!in.GetSize(&size))
        throw CExcept("QORKAB: can't get size of file " + source.GetName());
    // A source cut shorter since it was checked is a torn file.
    if (size < static_cast<int64_t>(CArchive::kHeaderSize))
        throw CReadExcept(source.GetName());
    if (!in.SetPos(static_cast<int64_t>(CArchive::kHeaderSize)))
        throw CExcept("QORKAB: can't move file pointer in " + source.GetName());
    if (!out.MoveToEnd())
        throw COpenExcept(target.GetName());
    std::vector<unsigned char> chunk(kChunkSize);
    for (uint64_t left = static_cast<uint64_t>(size) - CArchive::kHeaderSize; left > 0;) {
        CheckInterrupt();
        const uint64_t count = left > kChunkSize ? kChunkSize : left;
        uint64_t moved = 0;
        if (!in.Read(chunk.data(), count, &moved))
            throw CReadExcept(source.GetName(), in.GetLastError());
        // Short, and no error: the source was cut shorter meanwhile.
        if (moved != count)
            throw CReadExcept(source.GetName());
        if (!out.Write(chunk.data(), count, &moved) || moved != count) {
            errno = out.GetLastError();
            throw CWriteExcept(target.GetName());
        }
        left -= count;
    }
}

} // namespace

void CMerge::Execute() {
    CProcessor &processor = *CProcessor::GetTheProcessor();
    CCmdLine &cmd = *processor.GetCmdLine();
    const std::vector<CCmdLine::ArchiveOfRun> &archives = cmd.GetArchsToProcess();
    // Which of the matches of one pattern is the source and which the
    // target is no scan's to decide: the user names each.
    if (cmd.PatternMatchedSeveral())
        throw CExcept("QORKAB: merging only supported for exactly two archives: a pattern matched more than one",
                      kStatusFormat, false);
    if (archives.size() != 2)
        throw CExcept("QORKAB: merging only supported for exactly two archives", kStatusFormat, false);
    CArchive source(processor, archives[0].name, CArchive::kOpenRead, CNameTransform{}, archives[0].naming);
    // Locked before it is checked, so that no other writer changes what the
    // checks saw.  The update mode never creates the file, and refuses a
    // target that is not a regular file before the reader below would wait
    // for a FIFO's writer.
    CArchive target(processor, archives[1].name, CArchive::kOpenUpdate, CNameTransform{}, archives[1].naming);
    auto targetReader = std::make_unique<CArchive>(processor, archives[1].name, CArchive::kOpenRead, CNameTransform{},
                                                   archives[1].naming);

    CheckMergeable(*targetReader);
    CheckMergeable(source);
    // The signature search walks every entry of an unsigned archive, so an
    // archive that ends inside an entry is refused here as well.
    CSignedManifest::CheckArchiveSigned(targetReader.get(), kMustNotBeSigned, kSignedMessage,
                                        kStatusNoSignatureForMerge);
    CSignedManifest::CheckArchiveSigned(&source, kMustNotBeSigned, kSignedMessage, kStatusNoSignatureForMerge);
    targetReader.reset();

    CTargetRestore restore(target);
    try {
        CopyEntries(source, target);
        target.Close();
        // The target is complete: a signal that came up to here undoes the
        // merge like any failure, a later one changes nothing.
        CommitRun();
    } catch (...) {
        UndoAfterFailure(processor, [&] { restore.CutBack(); });
        throw;
    }
}
