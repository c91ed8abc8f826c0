// content.cpp - large contents (a manifest text of up to 256 MiB) copied or
// read a slice at a time, given up when the process is being ended.
//
// A caller that wants its run to end promptly on a signal holds the signals
// that end its run (base/ending/signals.h) blocked on its thread while it
// hands the library a large content: a signal sent meanwhile stays pending,
// and is delivered once the caller restores its mask.  The library looks
// for such a pending signal before each slice, so that the copy or digest
// stops within a slice of the signal instead of running through the whole
// content.  A signal that the
// process ignores ends nothing and is not counted.
#include "provider/engine/internal.h"

#include <openssl/bio.h>

#include <signal.h>

#include <cstring>
#include <new>

#include "base/ending/signals.h"

namespace vke {

namespace {

constexpr size_t kSlice = size_t{1} << 20;

bool PendingAndHeard(const sigset_t &pending, int number) {
    struct sigaction action {};
    return sigismember(&pending, number) == 1 && sigaction(number, nullptr, &action) == 0 &&
           action.sa_handler != SIG_IGN;
}

// The state of a content reader: the caller's bytes, read in place.
struct ContentReader {
    const unsigned char *bytes = nullptr;
    size_t length = 0;
    size_t at = 0;
    size_t nextLook = 0;
    bool stopped = false;
};

ContentReader *ReaderOf(BIO *b) { return static_cast<ContentReader *>(BIO_get_data(b)); }

int ReaderRead(BIO *b, char *out, int size) {
    BIO_clear_retry_flags(b);
    ContentReader *r = ReaderOf(b);
    if (r->stopped)
        return -1;
    if (size <= 0)
        return 0;
    if (r->at >= r->nextLook && r->at < r->length) {
        r->nextLook = r->at + kSlice;
        if (TerminationPending()) {
            r->stopped = true;
            return -1;
        }
    }
    const size_t left = r->length - r->at;
    const size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
    if (n > 0)
        memcpy(out, r->bytes + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

long ReaderCtrl(BIO *b, int command, long, void *) {
    const ContentReader *r = ReaderOf(b);
    switch (command) {
    case BIO_CTRL_EOF:
        return r->at >= r->length;
    case BIO_CTRL_PENDING:
        return static_cast<long>(r->length - r->at);
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int ReaderDestroy(BIO *b) {
    delete ReaderOf(b);
    BIO_set_data(b, nullptr);
    return 1;
}

} // namespace

const BIO_METHOD *ContentReaderMethod() {
    static BIO_METHOD *method = NewBioMethod(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "viziruriduri content reader",
                                             {ReaderRead, nullptr, ReaderCtrl, nullptr, ReaderDestroy});
    return method;
}

bool TerminationPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    bool heard = false;
    QorForEachEndingSignal([&](int number) { heard = heard || PendingAndHeard(pending, number); });
    return heard;
}

bool CopyUnlessEnding(unsigned char *copy, const unsigned char *bytes, size_t length) {
    for (size_t at = 0; at < length; at += kSlice) {
        if (TerminationPending())
            return false;
        memcpy(copy + at, bytes + at, length - at < kSlice ? length - at : kSlice);
    }
    return true;
}

BioPtr NewContentReader(const unsigned char *bytes, size_t length) {
    const BIO_METHOD *method = ContentReaderMethod();
    BioPtr b(method ? BIO_new(method) : nullptr);
    auto *reader = b ? new (std::nothrow) ContentReader{bytes, length} : nullptr;
    if (!reader)
        return nullptr;
    BIO_set_data(b.get(), reader);
    BIO_set_init(b.get(), 1);
    return b;
}

bool ContentReaderStopped(BIO *reader) { return ReaderOf(reader)->stopped; }

} // namespace vke
