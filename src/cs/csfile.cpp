// File helpers: compress a file into a file, decompress one back, compare
// two files.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cs/cslib.h"

namespace {

// Compresses or decompresses one file into another through the stream driver, and compares two
// files byte by byte. RunJob copies the caller's settings into a FileJob, runs one worker and
// hands back the totals, after a failure too. Both workers open the files, take a handle, allocate
// the buffers and deal with the 8-byte stream header themselves, then leave the body to Pump. The
// handle carries the stream's state from call to call, so the header step has to come before the
// first pass of Pump.
constexpr int DEFAULT_BUF = 8096;
constexpr int MIN_IN_BUF = 51;  // smaller input buffers get the default
constexpr int MIN_OUT_BUF = 51; // so do output buffers of 50 bytes and less
constexpr CsOption DEFAULT_OPTION = CS_OPT_NEW_STREAM | CS_OPT_LZC;
constexpr int COMPARE_BUF = 8192;

// What a helper holds; everything is released on every path.
struct FileJob {
    std::FILE *in = nullptr;
    std::FILE *out = nullptr;
    // 0 stands for no handle; the destructor closes only positive ones.
    int handle = 0;
    unsigned char *inBuf = nullptr;
    unsigned char *outBuf = nullptr;
    int inSize = DEFAULT_BUF;
    int outSize = DEFAULT_BUF;
    CsOption option = DEFAULT_OPTION;
    long long inBytes = 0;
    long long outBytes = 0;
    long long cpuMillis = 0;

    // Runs when RunJob returns, so a worker can leave at any step without cleaning up. free takes
    // a null pointer, but fclose does not, hence the tests on the files.
    ~FileJob() {
        std::free(inBuf);
        std::free(outBuf);
        if (handle > 0) {
            CsRCloseHandle(handle);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        if (in != nullptr) {
            std::fclose(in);
        }
    }
};

void TakeParams(FileJob &job, const CsFileParams *params) {
    if (params == nullptr) {
        return;
    }
    // A negative option selects the archive preset as it is; others gain the new-stream bit
    // because CompressFile hands the option to the call that starts the stream. DecompressFile
    // does not use it.
    job.option = params->option < 0 ? CS_OPT_ARCHIVE_BLOCK : params->option | CS_OPT_NEW_STREAM;
    // A size of 50 becomes 8096, while 51 is kept. The lower bound also guarantees that the output
    // buffer can hold the stream header CompressFile builds in it.
    job.inSize = params->inBufSize < MIN_IN_BUF ? DEFAULT_BUF : params->inBufSize;
    job.outSize = params->outBufSize < MIN_OUT_BUF ? DEFAULT_BUF : params->outBufSize;
}

void GiveTotals(const FileJob &job, CsFileParams *params) {
    if (params != nullptr) {
        params->outBytes = static_cast<int>(job.outBytes);
        params->inBytes = static_cast<int>(job.inBytes);
        params->cpuMillis = job.cpuMillis;
    }
}

// Opens both files and takes a handle: 0 or -100, -101, -105.
int Open(FileJob &job, const char *inPath, const char *outPath) {
    job.in = std::fopen(inPath, "rb");
    if (job.in == nullptr) {
        return CS_RC_FILE_IN;
    }
    // The output is created or truncated here, before the input is measured, so an empty input
    // still leaves an empty output file.
    job.out = std::fopen(outPath, "wb+");
    if (job.out == nullptr) {
        return CS_RC_FILE_OUT;
    }
    if (CsRGetHandle(&job.handle) < 0) {
        // Keeps the destructor from closing a handle that was not granted.
        job.handle = 0;
        return CS_RC_FILE_NO_HANDLE;
    }
    return 0;
}

int AllocBuffers(FileJob &job) {
    job.inBuf = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(job.inSize)));
    job.outBuf = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(job.outSize)));
    // If just one allocation succeeds, its pointer stays in the job and the destructor frees it.
    return job.inBuf != nullptr && job.outBuf != nullptr ? 0 : CS_RC_NO_MEMORY;
}

bool WriteAll(FileJob &job, const unsigned char *p, int n) {
    job.outBytes += n;
    return std::fwrite(p, 1, static_cast<std::size_t>(n), job.out) == static_cast<std::size_t>(n);
}

// The common loop: refills the input when the driver asks for it, writes
// the output buffer when it is full or the stream has ended.  1 or a
// negative result; -3 when the input file ends before the stream does.
template <class Drive> int Pump(FileJob &job, Drive drive) {
    const unsigned char *inPtr = job.inBuf;
    int inAvail = 0;
    int room = job.outSize;
    int rc = CS_RC_NEED_INPUT;
    while (rc != CS_RC_END_OF_STREAM) {
        // Other non-negative results skip the refill and call the driver again with what is left.
        // The refill overwrites the whole buffer, so it relies on the driver asking for input only
        // once the earlier bytes are used up.
        if (rc == CS_RC_NEED_INPUT) {
            inAvail = static_cast<int>(std::fread(job.inBuf, 1, static_cast<std::size_t>(job.inSize), job.in));
            inPtr = job.inBuf;
            job.inBytes += inAvail;
            if (inAvail == 0) {
                return CS_RC_EXPECT_INPUT;
            }
        }
        int read = 0;
        int written = 0;
        std::clock_t t0 = std::clock();
        // Output gathers behind what earlier calls left: with 8096 bytes and 5000 written, room is
        // 3096 and the next call writes at offset 5000.
        rc = drive(inPtr, inAvail, job.outBuf + (job.outSize - room), room, &read, &written);
        job.cpuMillis = static_cast<long long>(std::clock() - t0) * 1000 / CLOCKS_PER_SEC;
        if (rc < 0) {
            return rc;
        }
        inPtr += read;
        inAvail -= read;
        room -= written;
        // The end of the stream flushes a partly filled buffer. If nothing is pending, zero bytes
        // are written, which WriteAll counts as success.
        if (rc == CS_RC_END_OF_STREAM || room == 0) {
            if (!WriteAll(job, job.outBuf, job.outSize - room)) {
                return CS_RC_FILE_WRITE;
            }
            room = job.outSize;
        }
    }
    return rc;
}

// The input file's size: -104 for an empty one, -13 beyond what a stream
// header holds.
int MeasureInput(FileJob &job, int &size) {
    if (std::fseek(job.in, 0, SEEK_END) != 0) {
        return CS_RC_FILE_IN;
    }
    long end = std::ftell(job.in);
    // Puts the position back at the first byte, where Pump starts reading.
    std::rewind(job.in);
    if (end == 0) {
        return CS_RC_FILE_EMPTY;
    }
    if (end < 0 || end > INT_MAX) {
        return end < 0 ? CS_RC_FILE_IN : CS_RC_BAD_STREAM_LENGTH;
    }
    size = static_cast<int>(end);
    return 0;
}

int CompressFile(FileJob &job, const char *inPath, const char *outPath) {
    int size = 0;
    int rc = Open(job, inPath, outPath);
    if (rc == 0) {
        rc = MeasureInput(job, size);
    }
    if (rc == 0) {
        rc = AllocBuffers(job);
    }
    if (rc == 0) {
        // The size is passed to the start call, so the input must be measured first; the output
        // buffer receives the header and must exist by now.
        rc = CsRInitCompress(job.handle, job.outBuf, size, job.option);
    }
    if (rc != 0) {
        return rc;
    }
    // Has to be written before Pump runs, since Pump fills the same buffer from its beginning.
    if (!WriteAll(job, job.outBuf, CS_HEAD_SIZE)) {
        return CS_RC_FILE_WRITE;
    }
    int handle = job.handle;
    return Pump(job, [handle, size](const unsigned char *in, int inLen, unsigned char *out, int outLen, int *read,
                                    int *written) {
        // Option 0 continues the stream begun above; the new-stream bit here would start over on
        // each pass.
        return CsRCompress(handle, size, in, inLen, out, outLen, 0, read, written);
    });
}

int DecompressFile(FileJob &job, const char *inPath, const char *outPath) {
    int rc = Open(job, inPath, outPath);
    if (rc == 0) {
        rc = AllocBuffers(job);
    }
    if (rc != 0) {
        return rc;
    }
    unsigned char head[CS_HEAD_SIZE];
    // A file shorter than the header and a header the driver rejects give the same result.
    if (std::fread(head, 1, sizeof head, job.in) != sizeof head || CsRInitDecompress(job.handle, head) < 0) {
        return CS_RC_FILE_HEADER;
    }
    // Pump adds only its own reads, so the header bytes are counted here.
    job.inBytes = CS_HEAD_SIZE;
    int handle = job.handle;
    return Pump(job,
                [handle](const unsigned char *in, int inLen, unsigned char *out, int outLen, int *read, int *written) {
                    return CsRDecompress(handle, in, inLen, out, outLen, 0, read, written);
                });
}

// A helper's run: its settings in, its totals out.
int RunJob(int (*work)(FileJob &, const char *, const char *), const char *inPath, const char *outPath,
           CsFileParams *params) {
    FileJob job;
    TakeParams(job, params);
    int rc = work(job, inPath, outPath);
    GiveTotals(job, params);
    return rc;
}

} // namespace

int CsFileCompress(const char *inPath, const char *outPath, CsFileParams *params) {
    return RunJob(CompressFile, inPath, outPath, params);
}

int CsFileDecompress(const char *inPath, const char *outPath, CsFileParams *params) {
    return RunJob(DecompressFile, inPath, outPath, params);
}

int CsVerifyFiles(const char *path1, const char *path2) {
    std::FILE *a = std::fopen(path1, "rb");
    if (a == nullptr) {
        return CS_RC_FILE_IN;
    }
    std::FILE *b = std::fopen(path2, "rb");
    if (b == nullptr) {
        std::fclose(a);
        return CS_RC_FILE_OUT;
    }
    // setvbuf is only valid before the first read from a file.
    std::setvbuf(a, nullptr, _IOFBF, COMPARE_BUF);
    std::setvbuf(b, nullptr, _IOFBF, COMPARE_BUF);
    int rc = 0;
    for (;;) {
        int ca = std::getc(a);
        int cb = std::getc(b);
        // getc returns int, so EOF differs from a 0xFF byte, and a file that ends early compares
        // unequal to the other's next byte.
        if (ca != cb) {
            rc = CS_RC_FILES_DIFFER; // a file that is only longer differs too
            break;
        }
        // Both are equal here, so one EOF means that both files ended together.
        if (ca == EOF) {
            break;
        }
    }
    std::fclose(b);
    std::fclose(a);
    return rc;
}
