// rscpuc8.cpp - the one-call conversions between the process code page (or
// a named one) and UTF-8 or UTF-16: converters kept in statics, built on
// first use and whenever the code page changes, and the string forms.
#include <cstring>

#include "rscp/rscpc.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "text/rfbstr.h"
#include "text/scratch.h"

// Converts text between a code page and UTF-8 or UTF-16 through converters that stay in file-level
// statics. The functions with a code page argument check the page on each call and rebuild their
// converter when it has changed. The _2 and _3 forms split this: a prep call checks the page and
// builds, and the conversion then uses the prepared object as it is. The string and counted forms
// at the end wrap the UTF-8 functions with a NULL code page, which selects the user's current one.
// A constant Settings entry fixes direction, error handling and reuse counter for each converter.
const rscpCodePage_t rscp_utf8_cc_s = {'4', '1', '1', '0'};

namespace {

const rscpCodePage_t Utf16Cp = {'4', '1', '0', '3'};

constexpr int kMissStop = 0;
constexpr int kMissSubstitute = 1;
constexpr uint32_t kBrokenStop = 0;
constexpr uint32_t kBrokenLikeMiss = 1;
constexpr uint32_t kFillNever = 0;
constexpr uint32_t kFillTruncSpaces = 3;
// The reuse counters of the shortcuts follow the clone counters of the
// activation, the legacy conversions' two.
constexpr int kFirstCounter = 3;

// How a shortcut's converter is built; "process" is the code page of the
// call, on the side that `fixed` does not name.
struct Settings {
    const char *fixed; // UTF-8 or UTF-16
    // True converts from the fixed page into the process page, false the other way round.
    bool fixedIsInput;
    int miss;
    uint32_t broken;
    uint32_t fillRest;
    uint32_t ownCh;
    // Added to kFirstCounter, so 0..13 address clone entries 3..16; the array must reach that far
    // and no two settings may share a number.
    int counter; // 0..13
};

// The statics of one shortcut with a code page argument.
struct CpShortcut {
    // Starts at 1 so that the first call builds, and stays 1 after a failed build so that the next
    // call tries again even for an unchanged code page.
    unsigned char needs_reinit = 1;
    // Code page the current converter was built for; written only after a successful build.
    char openSysCp[4] = {'0', '0', '0', '0'};
    rscpCObj_t object{};
    // Tells whether the object has to be finished before it is built anew; cleared right after the
    // finish, so a failed rebuild cannot lead to a second one.
    unsigned char I_have_an_object = 0;
    char cur_Cp[4] = {};
};

// The record of a prepared pair.
struct PreparedPair {
    // 1 only while the object matches codePage, that is, after a build that returned 0.
    unsigned char valid = 0;
    char codePage[4] = {};
    rscpCObj_t object{};
};

// Called only when an existing converter is used again, so builds are not counted. The thread data
// pointer must be set by then.
void CountReuse(int counter) { ++h_rscp_thr_data_ptr->pending.clone[kFirstCounter + counter]; }

rscpReturnCode_t Build(rscpCObj_t *object, const Settings &s, const char codePage[4]) {
    const rscpCodePage_t *process = reinterpret_cast<const rscpCodePage_t *>(codePage);
    const rscpCodePage_t *fixed = reinterpret_cast<const rscpCodePage_t *>(s.fixed);
    // Input comes first, then output: kUtf8ToUcn opens 4110 to the process page, kUcnToUtf8 the
    // process page to 4110.
    rscpReturnCode_t rc = rscpCInit(object, s.fixedIsInput ? fixed : process, s.fixedIsInput ? process : fixed, s.miss,
                                    s.broken, s.fillRest);
    // Each step runs only if the ones before gave 0, so the first error code is what the caller
    // gets. Activation comes last, after both options are set.
    if (rc == 0)
        rc = rscpCSetCtrlCodeCv(object, 1);
    if (rc == 0)
        rc = rscpCSetQOROwnChCv(object, s.ownCh);
    if (rc == 0)
        rc = rscpCActivate(object);
    return rc;
}

// Finds out the code page of the call, then reuses or rebuilds the one converter of this shortcut.
// Calls with pages 1100, 1100 and 1401 build, reuse with a count, and finish and rebuild. Callers
// that alternate between two pages therefore pay for a build on every call.
rscpReturnCode_t ConvertWith(CpShortcut &shortcut, const Settings &s, const rscpCodePage_t *codePage,
                             unsigned char **out, const unsigned char *outEnd, const unsigned char **in,
                             const unsigned char *inEnd) {
    if (codePage != nullptr)
        std::memcpy(shortcut.cur_Cp, *codePage, 4);
    else
        rscpHook_GetUserUsingCodePage(shortcut.cur_Cp);
    if (std::memcmp(shortcut.cur_Cp, shortcut.openSysCp, 4) != 0) {
        shortcut.needs_reinit = 1;
        // The old converter is finished before Build writes into the same object; on the very
        // first call there is none.
        if (shortcut.I_have_an_object) {
            rscpCFinish(&shortcut.object);
            shortcut.I_have_an_object = 0;
        }
    }
    if (!shortcut.needs_reinit) {
        CountReuse(s.counter);
        return rscpCConvert(&shortcut.object, out, outEnd, in, inEnd);
    }
    // Returns before any conversion, with both cursors where they were and needs_reinit still 1.
    if (const rscpReturnCode_t rc = Build(&shortcut.object, s, shortcut.cur_Cp))
        return rc;
    shortcut.I_have_an_object = 1;
    shortcut.needs_reinit = 0;
    std::memcpy(shortcut.openSysCp, shortcut.cur_Cp, 4);
    return rscpCConvert(&shortcut.object, out, outEnd, in, inEnd);
}

// The engine works on bytes; the callers' cursors are of their unit types.
template <typename Out, typename In>
rscpReturnCode_t Shortcut(CpShortcut &shortcut, const Settings &s, const rscpCodePage_t *codePage, Out **out,
                          const Out *outEnd, const In **in, const In *inEnd) {
    // Works on local byte cursors and writes them back whatever the code, so the caller sees how
    // far the conversion came even on an error.
    unsigned char *o = reinterpret_cast<unsigned char *>(*out);
    const unsigned char *i = reinterpret_cast<const unsigned char *>(*in);
    const rscpReturnCode_t rc = ConvertWith(shortcut, s, codePage, &o, reinterpret_cast<const unsigned char *>(outEnd),
                                            &i, reinterpret_cast<const unsigned char *>(inEnd));
    *out = reinterpret_cast<Out *>(o);
    *in = reinterpret_cast<const In *>(i);
    return rc;
}

// First half of the two-step forms: makes the pair's converter fit the user's current code page.
// It has to be called again after a change of code page, because the conversion itself does not
// compare pages.
rscpReturnCode_t Prepare(PreparedPair &pair, const Settings &s) {
    char local[4] = {'0', '0', '0', '0'};
    rscpHook_GetUserUsingCodePage(local);
    if (pair.valid && std::memcmp(pair.codePage, local, 4) == 0) {
        CountReuse(s.counter);
        return 0;
    }
    // Cleared before the build, so that after a failure the next prep builds again instead of
    // taking the pair as ready.
    pair.valid = 0;
    if (const rscpReturnCode_t rc = Build(&pair.object, s, local))
        return rc;
    pair.valid = 1;
    std::memcpy(pair.codePage, local, 4);
    return 0;
}

// blankRest: the _2 form, whose output behind the conversion is blanks.
template <typename Out, typename In>
rscpReturnCode_t ConvertPrepared(PreparedPair &pair, Out **out, const Out *outEnd, const In **in, const In *inEnd,
                                 bool blankRest) {
    unsigned char *o = reinterpret_cast<unsigned char *>(*out);
    const unsigned char *i = reinterpret_cast<const unsigned char *>(*in);
    const unsigned char *end = reinterpret_cast<const unsigned char *>(outEnd);
    // Neither valid nor the code page is looked at here; the caller must have had 0 from the
    // matching prep function first.
    const rscpReturnCode_t rc = rscpCConvert(&pair.object, &o, end, &i, reinterpret_cast<const unsigned char *>(inEnd));
    // Runs whatever the conversion returned. With 10 bytes of room and 4 written, 6 blanks follow
    // and the cursor stands at 10, so the _2 caller cannot read the converted length from it.
    if (blankRest && o < end) {
        std::memset(o, ' ', static_cast<std::size_t>(end - o));
        o += end - o; // the cursor ends at the output end
    }
    *out = reinterpret_cast<Out *>(o);
    *in = reinterpret_cast<const In *>(i);
    return rc;
}

// The entries of one direction are variations of this one: _2 changes the fill of the rest, _3
// only the counter, _4 stops on missing characters and broken input, and _5 switches the
// own-character option off.
constexpr Settings kUtf8ToUcn{rscp_utf8_cc_s, true, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 0};
constexpr Settings kUtf8ToUcn2{rscp_utf8_cc_s, true, kMissSubstitute, kBrokenLikeMiss, kFillTruncSpaces, 1, 1};
constexpr Settings kUtf8ToUcn3{rscp_utf8_cc_s, true, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 2};
constexpr Settings kUtf8ToUcn4{rscp_utf8_cc_s, true, kMissStop, kBrokenStop, kFillNever, 1, 3};
constexpr Settings kUtf8ToUcn5{rscp_utf8_cc_s, true, kMissSubstitute, kBrokenLikeMiss, kFillNever, 0, 4};
// From here the process page is the input; the variants follow the same pattern as above.
constexpr Settings kUcnToUtf8{rscp_utf8_cc_s, false, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 5};
constexpr Settings kUcnToUtf82{rscp_utf8_cc_s, false, kMissSubstitute, kBrokenLikeMiss, kFillTruncSpaces, 1, 6};
constexpr Settings kUcnToUtf83{rscp_utf8_cc_s, false, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 7};
constexpr Settings kUcnToUtf84{rscp_utf8_cc_s, false, kMissStop, kBrokenStop, kFillNever, 1, 8};
constexpr Settings kUcnToUtf85{rscp_utf8_cc_s, false, kMissSubstitute, kBrokenLikeMiss, kFillNever, 0, 9};
constexpr Settings kUtf16ToUcn{Utf16Cp, true, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 10};
// Same values as kUtf16ToUcn except for the counter; the GD functions differ by keeping a
// converter and a count of their own.
constexpr Settings kUtf16ToUcnGD{Utf16Cp, true, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 11};
constexpr Settings kUcnToUtf16{Utf16Cp, false, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 12};
constexpr Settings kUcnToUtf16GD{Utf16Cp, false, kMissSubstitute, kBrokenLikeMiss, kFillNever, 1, 13};

// One static per settings entry, since the settings go into the converter when it is built and
// sharing would mix them.
CpShortcut fromUtf8Obj, fromUtf8Obj_4, fromUtf8Obj_5;
CpShortcut toUtf8Obj, toUtf8Obj_4, toUtf8Obj_5;
CpShortcut fromUtf16Obj, fromUtf16ObjGD;
CpShortcut toUtf16Obj, toUtf16ObjGD;
PreparedPair Utf8_Uc_2_cache, Utf8_Uc_3_cache, Uc_Utf8_2_cache, Uc_Utf8_3_cache;

// The string frame: the converter writes up to the last byte before the
// terminator, and the terminator goes where it stopped.
template <typename Out, typename In, typename Convert>
rscpReturnCode_t ConvertString(Out *dst, int32_t size, uint32_t *outLength, const In *src, Convert convert) {
    // Even an empty result needs room for its terminator; dst and outLength stay untouched here.
    if (size < 1)
        return RSCPEINVAL;
    Out *out = dst;
    const In *in = src;
    // The NULL selects the user's current code page. With size 8 at most 7 characters are
    // converted and the terminator lands at index 7 at the latest; with size 1 the output range is
    // empty and only the terminator is written.
    const rscpReturnCode_t rc = convert(nullptr, &out, dst + size - 1, &in, src + std::strlen(src));
    *out = '\0';
    // The length leaves out the terminator and is reported on a failed conversion too.
    if (outLength != nullptr)
        *outLength = static_cast<uint32_t>(out - dst);
    return rc;
}

// The string form into a scratch buffer, then the result and its
// terminator over the destination, which may hold the source.
template <typename Out, typename In, typename Convert>
rscpReturnCode_t ConvertStringOverlap(Out *dst, int32_t size, uint32_t *outLength, const In *src, Convert convert) {
    if (size < 1)
        return RSCPEINVAL;
    // Converting straight into dst could overwrite source characters that have not been read yet.
    Out *scratch = static_cast<Out *>(rscpuc_next_buff(size));
    uint32_t n = 0;
    const rscpReturnCode_t rc = ConvertString(scratch, size, &n, src, convert);
    // A source inside the destination that was longer than its result
    // leaves nothing of itself behind the terminator.
    const uintptr_t from = reinterpret_cast<uintptr_t>(dst) + n + 1;
    // n is at most size - 1, so the first byte behind the terminator is never beyond this limit
    // and the length cleared below cannot go negative.
    const uintptr_t limit = reinterpret_cast<uintptr_t>(dst) + static_cast<uintptr_t>(size);
    const uintptr_t sourceStart = reinterpret_cast<uintptr_t>(src);
    if (sourceStart >= reinterpret_cast<uintptr_t>(dst) && sourceStart < limit) {
        // Measured before dst is changed, as the source's terminator may lie in it. With dst and
        // src at 100, size 20, a source of 10 and a result of 4, bytes 105 to 109 are cleared; a
        // source running past 120 is cleared only up to there.
        const uintptr_t sourceEnd = sourceStart + std::strlen(src);
        if (sourceEnd > from)
            std::memset(dst + n + 1, 0, (sourceEnd < limit ? sourceEnd : limit) - from);
    }
    // The extra 1 carries the terminator along. The copy is made on an error as well, so dst then
    // holds what was converted.
    memmove_sRFB(dst, static_cast<std::size_t>(size), scratch, n + 1);
    if (outLength != nullptr)
        *outLength = n;
    return rc;
}

// Writes no terminator, so all of dstLength is usable for output. The input is bounded by
// srcLength alone, without a search for its end, and the reported length is the only mark of where
// the result stops.
template <typename Out, typename In, typename Convert>
rscpReturnCode_t ConvertCounted(Out *dst, int32_t dstLength, uint32_t *outLength, const In *src, int32_t srcLength,
                                Convert convert) {
    Out *out = dst;
    const In *in = src;
    const rscpReturnCode_t rc = convert(nullptr, &out, dst + dstLength, &in, src + srcLength);
    if (outLength != nullptr)
        *outLength = static_cast<uint32_t>(out - dst);
    return rc;
}

} // namespace

// A NULL codePage means the user's current one, here and in the other functions with this
// argument.
rscpReturnCode_t Utf8nToUcnCP(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                              const char *inEnd) {
    return Shortcut(fromUtf8Obj, kUtf8ToUcn, codePage, out, outEnd, in, inEnd);
}

// For callers that must notice unconvertible input: it stops there instead of substituting, and
// the input cursor is handed back with the code.
rscpReturnCode_t Utf8nToUcnCP_4(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                                const char *inEnd) {
    return Shortcut(fromUtf8Obj_4, kUtf8ToUcn4, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t Utf8nToUcnCP_5(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                                const char *inEnd) {
    return Shortcut(fromUtf8Obj_5, kUtf8ToUcn5, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t UcnToUtf8nCP(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                              const QOR_UC *inEnd) {
    return Shortcut(toUtf8Obj, kUcnToUtf8, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t UcnToUtf8nCP_4(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                                const QOR_UC *inEnd) {
    return Shortcut(toUtf8Obj_4, kUcnToUtf84, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t UcnToUtf8nCP_5(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                                const QOR_UC *inEnd) {
    return Shortcut(toUtf8Obj_5, kUcnToUtf85, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t Utf16nToUcnCP(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const QOR_UTF16 **in,
                               const QOR_UTF16 *inEnd) {
    return Shortcut(fromUtf16Obj, kUtf16ToUcn, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t Utf16nToUcnCPGD(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd,
                                 const QOR_UTF16 **in, const QOR_UTF16 *inEnd) {
    return Shortcut(fromUtf16ObjGD, kUtf16ToUcnGD, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t UcnToUtf16nCP(const rscpCodePage_t *codePage, QOR_UTF16 **out, const QOR_UTF16 *outEnd,
                               const QOR_UC **in, const QOR_UC *inEnd) {
    return Shortcut(toUtf16Obj, kUcnToUtf16, codePage, out, outEnd, in, inEnd);
}

rscpReturnCode_t UcnToUtf16nCPGD(const rscpCodePage_t *codePage, QOR_UTF16 **out, const QOR_UTF16 *outEnd,
                                 const QOR_UC **in, const QOR_UC *inEnd) {
    return Shortcut(toUtf16ObjGD, kUcnToUtf16GD, codePage, out, outEnd, in, inEnd);
}

// Each prep function serves only the conversion of the same name, since each pair has its own
// record.
rscpReturnCode_t Utf8nToUcn_2prep() { return Prepare(Utf8_Uc_2_cache, kUtf8ToUcn2); }
rscpReturnCode_t Utf8nToUcn_3prep() { return Prepare(Utf8_Uc_3_cache, kUtf8ToUcn3); }
rscpReturnCode_t UcnToUtf8n_2prep() { return Prepare(Uc_Utf8_2_cache, kUcnToUtf82); }
rscpReturnCode_t UcnToUtf8n_3prep() { return Prepare(Uc_Utf8_3_cache, kUcnToUtf83); }

// Fills the output up to outEnd with blanks, which suits fields of fixed length.
rscpReturnCode_t Utf8nToUcn_2(QOR_UC **out, const QOR_UC *outEnd, const char **in, const char *inEnd) {
    return ConvertPrepared(Utf8_Uc_2_cache, out, outEnd, in, inEnd, true);
}

// Leaves the output behind the result alone, so the cursor tells the converted length.
rscpReturnCode_t Utf8nToUcn_3(QOR_UC **out, const QOR_UC *outEnd, const char **in, const char *inEnd) {
    return ConvertPrepared(Utf8_Uc_3_cache, out, outEnd, in, inEnd, false);
}

rscpReturnCode_t UcnToUtf8n_2(char **out, const char *outEnd, const QOR_UC **in, const QOR_UC *inEnd) {
    return ConvertPrepared(Uc_Utf8_2_cache, out, outEnd, in, inEnd, true);
}

rscpReturnCode_t UcnToUtf8n_3(char **out, const char *outEnd, const QOR_UC **in, const QOR_UC *inEnd) {
    return ConvertPrepared(Uc_Utf8_3_cache, out, outEnd, in, inEnd, false);
}

// Shares its converter with direct calls of UcnToUtf8nCP, so a call there with another code page
// makes the next string call rebuild.
rscpReturnCode_t UcsToUtf8s(char *dst, int32_t size, uint32_t *outLength, const QOR_UC *src) {
    return ConvertString(dst, size, outLength, src, UcnToUtf8nCP);
}

rscpReturnCode_t Utf8sToUcs(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src) {
    return ConvertString(dst, size, outLength, src, Utf8nToUcnCP);
}

rscpReturnCode_t UcsToUtf8sOverlap(char *dst, int32_t size, uint32_t *outLength, const QOR_UC *src) {
    return ConvertStringOverlap(dst, size, outLength, src, UcnToUtf8nCP);
}

rscpReturnCode_t Utf8sToUcsOverlap(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src) {
    return ConvertStringOverlap(dst, size, outLength, src, Utf8nToUcnCP);
}

rscpReturnCode_t UcnToUtf8nOverlap_2(char *dst, int32_t dstLength, uint32_t *outLength, const QOR_UC *src,
                                     int32_t srcLength) {
    return ConvertCounted(dst, dstLength, outLength, src, srcLength, UcnToUtf8nCP);
}

rscpReturnCode_t Utf8nToUcnOverlap_2(QOR_UC *dst, int32_t dstLength, uint32_t *outLength, const char *src,
                                     int32_t srcLength) {
    return ConvertCounted(dst, dstLength, outLength, src, srcLength, Utf8nToUcnCP);
}
