// rscpcneu.cpp - byte-order-neutral and convenience wrappers of the
// conversion engine.
#include "rscp/rscpcneu.h"

#include <algorithm>
#include <cstring>

#include "rscp/rscpcact.h"
#include "rscp/rscpcp.h"
#include "rscp/rscperr.h"
#include "text/rfbfmt.h"

namespace {

// Puts a byte-order and alignment layer around rscpCConvert. The three neutral entry points hand a
// Wrapper description to Neutral, which swaps or copies the input where needed, runs the engine,
// then pads, swaps or copies back the output and moves the caller's positions. Work memory belongs
// to a WorkBuffers object on Neutral's stack, so it lasts for one call. The other functions call
// the engine or lookup_convert_tables directly; rscpCConvertInfoSubst may run the engine twice and
// changes the object's substitution settings on the way.
const char kIdent[] = "@(#) $Id: //src/rscp/rscpcneu.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr std::size_t kLocalBuffer = 2048;
constexpr int kStorageKind = 2;
constexpr int kStorageFill = 222;
constexpr int kStorageFree = 254;
constexpr uint32_t kUcs2Little = 14;
constexpr uint32_t kUtf16Little = 16;
constexpr uint16_t kSubstitute = 35; // '#'

// Which sides a wrapper takes big-endian, and how it meets an odd output.
enum class Style {
    Both,     // both sides; an odd output goes through a work buffer
    Aligned,  // both sides; an odd output starts one byte later, padding
    InputOnly // the input only; the output is the engine's
};

// A wrapper's name and the locations of its reports.
struct Wrapper {
    Style style;
    const char *name;
    // Report locations, one per kind of failure. outMemory is 0 for the styles that take no work
    // buffer for the output, so it is not used there.
    int overlap, ucs4, oddLength, swapMemory, plainMemory, outMemory;
};

const Wrapper kNeutral{Style::Both, "rscpCConvertNeutral", 164, 165, 166, 236, 237, 238};
const Wrapper kNeutralA{Style::Aligned, "rscpCConvertNeutralA", 167, 168, 169, 239, 240, 0};
const Wrapper kInNeutral{Style::InputOnly, "rscpCConvertInNeutral", 164, 165, 166, 236, 237, 0};

bool Little(uint32_t major) { return major == kUcs2Little || major == kUtf16Little; }
bool Odd(const void *address) { return (reinterpret_cast<uintptr_t>(address) & 1u) != 0; }

// The engine refuses these lengths itself; the wrappers must not copy them.
bool EngineRefuses(long length) { return length < 0 || length > INT32_MAX; }

// A work buffer of one call: the wrapper's local one when it is free and
// large enough, else a block of the storage hook that goes back to it when
// the call ends, whichever way it ends.
class WorkBuffers {
  public:
    // A copy would hand the same blocks back to the storage hook a second time.
    WorkBuffers(const WorkBuffers &) = delete;
    WorkBuffers &operator=(const WorkBuffers &) = delete;
    explicit WorkBuffers(bool localAllowed) : localFree_(localAllowed) {}
    ~WorkBuffers() {
        for (unsigned char *block : blocks_)
            if (block != nullptr)
                rscpHook_rstg_free(kStorageKind, block, kStorageFree, -1);
    }
    // nullptr when the storage hook has no block of that size.
    unsigned char *Take(std::size_t length) {
        // The local array serves one request per call. With 3000 input bytes and 100 output bytes
        // to buffer, the input comes from the hook and the output still gets local_.
        if (localFree_ && length <= kLocalBuffer) {
            localFree_ = false;
            return local_;
        }
        unsigned char *block =
            static_cast<unsigned char *>(rscpHook_rstg_get(kStorageKind, 0, "RSCPCCC ", length, kStorageFill, -1));
        // Two slots are enough because Neutral takes at most one buffer for the input and one for
        // the output. A failed request stores nullptr, which the destructor skips.
        blocks_[blocks_[0] == nullptr ? 0 : 1] = block;
        return block;
    }

  private:
    bool localFree_;
    alignas(8) unsigned char local_[kLocalBuffer]; // the engine reads two-byte units only aligned
    unsigned char *blocks_[2] = {nullptr, nullptr};
};

// Two-byte units from src to dst with their bytes exchanged; dst may be src.
void SwapUnits(unsigned char *dst, const unsigned char *src, std::size_t units) {
    for (std::size_t i = 0; i < units; ++i) {
        // Saved first, because with dst equal to src the next line overwrites it.
        const unsigned char first = src[2 * i];
        dst[2 * i] = src[2 * i + 1];
        dst[2 * i + 1] = first;
    }
}

rscpReturnCode_t NoMemory(int location, long length) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "%ld&", length);
    return rscpIReport(kIdent, RSCPEINTERN, kAllMask, location, __LINE__, "not enough memory", "CP8", p3);
}

// Pads [from, min(to, end)) with whole blanks; the new end of the output.
unsigned char *Pad(unsigned char *from, const unsigned char *to, const unsigned char *end, const rscpSpace_t &blank) {
    const unsigned char *limit = std::min(to, end);
    const std::size_t length = static_cast<std::size_t>(blank.length);
    // Stops when less than a whole blank fits: with 5 bytes left and a two-byte blank, two blanks
    // are written and one byte stays untouched. The blank's length must be positive or the loop
    // would not end, which Neutral checks before the call.
    while (limit - from >= static_cast<long>(length)) {
        std::memcpy(from, blank.bytes, length);
        from += length;
    }
    return from;
}

rscpReturnCode_t Neutral(const Wrapper &w, rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                         const unsigned char **in, const unsigned char *inEnd) {
    // Tested before the empty-input exit, so equal start positions are reported even when there is
    // nothing to convert.
    if (*out == *in) {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "%s&%p&==&%p&", w.name, static_cast<void *>(*out), static_cast<const void *>(*in));
        return rscpIReport(kIdent, RSCPEINVAL, kAllMask, w.overlap, __LINE__, "overlapping buffers", "CP9", p3);
    }
    const long inLength = inEnd - *in;
    long outLength = outEnd - *out;
    if (inLength == 0)
        return 0;
    // The space getters below dereference the object, and a negative length cast to size_t would
    // become a huge copy. Both cases go to the engine with the caller's own arguments.
    if (object == nullptr || EngineRefuses(inLength) || EngineRefuses(outLength))
        return rscpCConvert(object, out, outEnd, in, inEnd);

    // Both lengths are 0 for an object that is not activated. All special handling below is then
    // skipped and the engine works on the caller's buffers.
    const rscpSpace_t inSpace = rscpCGetInSpace(object);
    const rscpSpace_t outSpace = rscpCGetOutSpace(object);
    const bool outSide = w.style != Style::InputOnly;
    // The input-only wrapper leaves the output to the engine, so a four-byte output code page is
    // refused only by the other two styles.
    if (inSpace.length == 4 || (outSide && outSpace.length == 4)) {
        char text[RSCP_ERR_TEXT];
        sprintf_sRFB(text, sizeof text, "%s with UCS4 (not impl)", w.name);
        return rscpIReport(kIdent, RSCPENOCONV, kAllMask, w.ucs4, __LINE__, text, "F2K", "UCS4", "... ");
    }

    // The aligned style gets its input copy from the storage hook whatever its size; the other
    // styles may use the local array.
    WorkBuffers buffers(w.style != Style::Aligned);
    const unsigned char *source = *in;
    if (inSpace.length == 2) {
        if (inLength % 2 != 0) {
            char p3[kParamText];
            sprintf_sRFB(p3, sizeof p3, "%ld&", inLength);
            return rscpIReport(kIdent, RSCPEINVAL, kAllMask, w.oddLength, __LINE__, "Unicode and odd bytes", "CP7", p3);
        }
        // The input-only style asks for the family of the input code page, while the other two use
        // the major number stored in the object.
        const bool little = Little(w.style == Style::InputOnly ? rscpGetCPFamily(object->incode) : object->in_major);
        // Big-endian input at an even address is read in place. Otherwise a copy is made: for a
        // little-endian side the caller's 00 41 becomes 41 00, and for a merely odd address the
        // bytes stay as they are.
        if (little || Odd(*in)) {
            unsigned char *copy = buffers.Take(static_cast<std::size_t>(inLength));
            if (copy == nullptr)
                return NoMemory(little ? w.swapMemory : w.plainMemory, inLength);
            if (little)
                SwapUnits(copy, *in, static_cast<std::size_t>(inLength / 2));
            else
                std::memcpy(copy, *in, static_cast<std::size_t>(inLength));
            source = copy;
        }
    }

    unsigned char *target = *out;
    if (outSide && outSpace.length == 2 && Odd(*out)) {
        if (w.style == Style::Aligned) {
            // Must come before the increment, so that a buffer without a single byte leaves the
            // caller's position where it was.
            if (outLength < 1)
                return RSCPETOOLONG;
            // The caller's own position moves past the skipped byte, which is not written. Output
            // from 1001 up to 1010 becomes 1002 up to 1010, and outLength drops from 9 to 8.
            ++*out;
            target = *out;
            --outLength;
        } else if (outLength > 0) {
            // The engine writes into an even-addressed buffer with the same room as the caller's.
            // An output of length 0 needs none.
            target = buffers.Take(static_cast<std::size_t>(outLength));
            if (target == nullptr)
                return NoMemory(w.outMemory, outLength);
        }
    }

    unsigned char *written = target;
    const unsigned char *consumed = source;
    // The result code is not tested here. On a failing conversion, too, what was written so far is
    // delivered and both positions advance.
    const rscpReturnCode_t rc = rscpCConvert(object, &written, target + outLength, &consumed, source + inLength);
    if (w.style == Style::Aligned && inSpace.length > 0 && outSpace.length > 0) {
        // Bytes the output would have if each consumed character gave one output character. Ten
        // consumed one-byte characters with a two-byte output give 2 * 10 / 1 = 20; if 16 were
        // written, two blanks follow. Padding comes before the swap below, so the blanks are put
        // in big-endian order with the rest.
        const long expected = outSpace.length * (consumed - source) / inSpace.length;
        if (written - target < expected)
            written = Pad(written, target + expected, target + outLength, outSpace);
    }
    // The swap or copy below uses *out as its destination, so *out may advance only afterwards.
    // With no work buffer, target equals *out and the units are swapped in place. The offset
    // within source is valid for *in as well, because a copy has the same length.
    const std::size_t count = static_cast<std::size_t>(written - target);
    if (outSide && outSpace.length == 2 && Little(object->out_major))
        SwapUnits(*out, target, count / 2);
    else if (target != *out)
        std::memcpy(*out, target, count);
    *out += count;
    *in += consumed - source;
    return rc;
}

} // namespace

rscpReturnCode_t rscpCConvertNeutral(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                     const unsigned char **in, const unsigned char *inEnd) {
    return Neutral(kNeutral, object, out, outEnd, in, inEnd);
}

rscpReturnCode_t rscpCConvertNeutralA(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                      const unsigned char **in, const unsigned char *inEnd) {
    return Neutral(kNeutralA, object, out, outEnd, in, inEnd);
}

rscpReturnCode_t rscpCConvertInNeutral(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                       const unsigned char **in, const unsigned char *inEnd) {
    return Neutral(kInNeutral, object, out, outEnd, in, inEnd);
}

rscpReturnCode_t rscpc_convert(unsigned char *out, int32_t *outLength, const unsigned char *in, int32_t *inLength,
                               rscpCObj_t *object) {
    unsigned char *outPosition = out;
    const unsigned char *inPosition = in;
    // Both lengths are read here as room and input size, then overwritten with the counts whatever
    // the result code is.
    const rscpReturnCode_t rc = rscpCConvert(object, &outPosition, out + *outLength, &inPosition, in + *inLength);
    *outLength = static_cast<int32_t>(outPosition - out);
    *inLength = static_cast<int32_t>(inPosition - in);
    return rc;
}

rscpReturnCode_t rscpCConvertInfoSubst(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                       const unsigned char **in, const unsigned char *inEnd, uint32_t *substitutions,
                                       int32_t *consumed, int32_t *written, unsigned char *info, int32_t *infoLength) {
    // The switches below write to the object, so a null one goes straight to the engine.
    if (object == nullptr)
        return rscpCConvert(object, out, outEnd, in, inEnd);
    unsigned char *const outStart = *out;
    const unsigned char *const inStart = *in;
    // First pass with all substitution flags off and broken set to 2. The caller's earlier
    // settings are not put back: the object keeps these after an early return and those of the
    // second pass otherwise.
    rscpCSwitchSubst(object, 0, 2);
    rscpReturnCode_t rc = rscpCConvert(object, out, outEnd, in, inEnd);
    // Here consumed, written and *substitutions stay as the caller left them.
    if (rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ) {
        if (infoLength != nullptr)
            *infoLength = 0;
        return rc;
    }
    if (consumed != nullptr)
        *consumed = static_cast<int32_t>(*in - inStart);
    if (written != nullptr)
        *written = static_cast<int32_t>(*out - outStart);
    if (infoLength != nullptr) {
        long count = 0;
        if (info != nullptr) {
            // Limited by the caller's room and the input left: room for 10 bytes with 3 left gives
            // 3, and a negative room gives 0.
            count = std::max(0L, std::min(static_cast<long>(*infoLength), static_cast<long>(inEnd - *in)));
            std::memcpy(info, *in, static_cast<std::size_t>(count));
        }
        *infoLength = static_cast<int32_t>(count);
    }
    rscpCSwitchSubst(object, 1, 2);
    // The counter also holds substitutions from earlier conversions, so only the difference is
    // added: 5 before and 8 after add 3.
    const uint32_t before = rscpCGetSubstCnt(object);
    *out = outStart;
    *in = inStart;
    // Starts over from the saved positions and overwrites the first pass's output. The caller sees
    // the positions and result of this pass.
    rc = rscpCConvert(object, out, outEnd, in, inEnd);
    if (substitutions != nullptr)
        *substitutions += rscpCGetSubstCnt(object) - before;
    return rc;
}

rscpReturnCode_t rscplct2_lookup_convert_tables(rscpCObj_t *object, const rscpCodePage_t *in, const rscpCodePage_t *out,
                                                uint32_t substitute, uint8_t use1Subst, uint8_t allowBytes,
                                                uint32_t errorMask) {
    if (object == nullptr)
        return rscpIReport(kIdent, RSCPEINVAL, kAllMask, 247, __LINE__, "missing converter object address", "F38", "0");
    *object = rscpICObjTemplate();
    std::memcpy(object->incode, *in, 4);
    std::memcpy(object->outcode, *out, 4);
    // Only the low 16 bits count, so 0x10000 also selects '#'.
    const uint16_t number = static_cast<uint16_t>(substitute);
    object->subst_code = number != 0 ? number : kSubstitute;
    object->subst_code_U4 = number != 0 ? QOR_to_U4(number) : kSubstitute;
    object->use_c_subst = 1;
    object->use_1_subst = use1Subst;
    object->use_1_copy = 0;
    object->allow_bytes = allowBytes;
    object->noof_subst = 0;
    object->ownCh = 1;
    return lookup_convert_tables(object, 1, 1, 1, errorMask);
}

rscpReturnCode_t rscplct_lookup_convert_tables(rscpCObj_t *object, int reset, int doIn, int doOut, uint32_t errorMask) {
    // Only the low byte of each flag reaches the engine: 256 acts as 0 and 257 as 1.
    return lookup_convert_tables(object, reset & 255, doIn & 255, doOut & 255, errorMask);
}
