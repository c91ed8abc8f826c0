// Trace handles: the component table, handle resolution, the CTrcThr
// output blocks and the level queries.
#include <cctype>
#include <climits>
#include <cstdlib>

#include "base/dptrc/dptrc_internal.h"

// Trace handles are turned here into a stream, a component and its output block. A handle may be
// null, the address of an entry of ctrcadm or a plain FILE pointer, and CtrcResolve tells them
// apart by address. CTrcNewComp, CTrcLastComp and CTrcThrOpen hand out entries from 1 upward, and
// CtrcDropComps takes them back. The first two need the main trace file open and init_done set,
// while CTrcThrOpen sets init_done and opens a file of its own.
CTRC_HDL tf;
CTRC_HDL vkl_tf;
int ct_level;
int EntLev = 2;
FILE *ctrc_fp;
unsigned char init_done;
int next_free_comp = 1;
unsigned char ct_no_new_comps;
unsigned char thr_spec_trace;
int ct_log_level = 3;
CTRC_COMP ctrcadm[CTRC_MAX_COMPS];
// Shared fallback block for components without one of their own. It is static, so a component's
// block must be compared with its address before being freed.
CTRC_THR_ADM ctrc_thr_adm = {nullptr, CTRC_THR_LEVEL_ALL, -1, -1};

namespace {

bool InTable(CTRC_HDL hdl) {
    auto *p = static_cast<CTRC_COMP *>(hdl);
    return p >= ctrcadm && p < ctrcadm + CTRC_MAX_COMPS;
}

// A pointer into the table that was never handed out: reported, and its
// lines go to the main trace file.
void ReportStaleHandle(CTRC_HDL hdl) {
    if (ctrc_fp == nullptr) {
        return;
    }
    CtrcPrintf(ctrc_fp,
               "ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n"
               "         hdl                      =%p\n"
               "         ctrcadm                  =%p\n"
               "         next_free_comp           =%d\n"
               "         ctrcadm + next_free_comp =%p\n",
               hdl, static_cast<void *>(ctrcadm), next_free_comp, static_cast<void *>(ctrcadm + next_free_comp));
}

CTRC_THR_ADM *NewThrAdm() {
    auto *thr = static_cast<CTRC_THR_ADM *>(std::malloc(sizeof(CTRC_THR_ADM)));
    if (thr == nullptr) {
        if (ctrc_fp != nullptr) {
            CtrcPuts(ctrc_fp, "CTrcIGetThrAdm: malloc failed\n");
        }
        return &ctrc_thr_adm;
    }
    *thr = CTRC_THR_ADM{nullptr, ctrc_thr_adm.level, -1, -1};
    return thr;
}

int CTrcINewComp(char letter, CTRC_HDL *hdl, CTRC_LEVEL_HOOK hook, bool last) {
    CtrcLock lock;
    if (ct_no_new_comps != 0) {
        if (ct_level > 0) {
            CTrcSaveLocation(__FILE__, __LINE__);
            DpTrcErr(tf, "CTrcNewComp called after CTrcLastComp");
        }
        *hdl = nullptr;
        return -1;
    }
    // Set before the checks below, so a CTrcLastComp that fails on one of them still ends
    // registration.
    if (last) {
        ct_no_new_comps = 1;
    }
    if (ctrc_fp == nullptr || init_done == 0) {
        CtrcPuts(stderr, "*** ERROR => CTrcNewComp: not initialized\n");
        *hdl = stderr;
        return -1;
    }
    if (next_free_comp >= CTRC_MAX_COMPS) {
        CtrcPuts(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        *hdl = stderr;
        return -1;
    }
    CTRC_COMP *comp = &ctrcadm[next_free_comp];
    comp->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    comp->thr = NewThrAdm();
    comp->indent = 0;
    comp->level = comp->letter == 'M' ? 3 : 1;
    comp->hook = hook;
    *hdl = comp;
    CTrcCallHook(comp);
    ++next_free_comp;
    return 0;
}

// The component of a CTrcThr call, or -1 after writing why to the main file.
CTRC_COMP *ThrComp(CTRC_HDL hdl, bool needStream) {
    if (CtrcIsComp(hdl)) {
        auto *comp = static_cast<CTRC_COMP *>(hdl);
        if (!needStream || (comp->thr != nullptr && comp->thr->fp != nullptr)) {
            return comp;
        }
    }
    if (ct_level >= 1 && ctrc_fp != nullptr) {
        EntLev = 1;
        DpTrc(ctrc_fp, CtrcIsComp(hdl) ? "CTrcThrClose: illegal handle\n" : "CTrcThrClose: wrong handle\n");
        EntLev = 2;
    }
    return nullptr;
}

} // namespace

bool CtrcIsComp(CTRC_HDL hdl) {
    auto *p = static_cast<CTRC_COMP *>(hdl);
    return InTable(hdl) && p > ctrcadm && p < ctrcadm + next_free_comp;
}

// Handles given out before are still addresses inside ctrcadm but no longer registered, so
// CtrcResolve treats them as stale until the entries are taken again.
void CtrcDropComps() {
    for (int i = 1; i < next_free_comp; ++i) {
        if (ctrcadm[i].thr != &ctrc_thr_adm) {
            std::free(ctrcadm[i].thr);
        }
        ctrcadm[i].thr = nullptr;
    }
    next_free_comp = 1;
    ct_no_new_comps = 0;
}

// The order of the tests matters: an address inside ctrcadm must be caught before the last line,
// which takes whatever is left for a FILE pointer.
CtrcTarget CtrcResolve(CTRC_HDL hdl) {
    if (hdl == nullptr) {
        return {output_func != nullptr ? output_stream : stderr, nullptr, nullptr};
    }
    if (CtrcIsComp(hdl)) {
        auto *comp = static_cast<CTRC_COMP *>(hdl);
        // CTrcFileClose can leave thr null, and CTrcThrClose leaves fp null; output then falls
        // back to the shared block and the main file, and to stderr without one.
        CTRC_THR_ADM *thr = comp->thr != nullptr ? comp->thr : &ctrc_thr_adm;
        FILE *fp = thr->fp != nullptr ? thr->fp : ctrc_fp;
        return {fp != nullptr ? fp : stderr, comp, thr};
    }
    if (InTable(hdl)) {
        ReportStaleHandle(hdl);
        return {ctrc_fp != nullptr ? ctrc_fp : stderr, nullptr, nullptr};
    }
    return {static_cast<FILE *>(hdl), nullptr, nullptr};
}

// The lower of the two levels wins: a component at 3 under ct_level 1 yields 1.
int CtrcEffectiveLevel(const CTRC_COMP *comp) { return comp->level < ct_level ? comp->level : ct_level; }

// With null the hooks of all entries run, which is how CTrcSwitch announces changed levels.
void CTrcCallHook(CTRC_COMP *comp) {
    if (comp != nullptr) {
        if (comp->hook != nullptr) {
            comp->hook(CtrcEffectiveLevel(comp));
        }
        return;
    }
    for (int i = 0; i < next_free_comp; ++i) {
        if (ctrcadm[i].hook != nullptr) {
            ctrcadm[i].hook(CtrcEffectiveLevel(&ctrcadm[i]));
        }
    }
}

int CTrcNewComp(char letter, CTRC_HDL *hdl, CTRC_LEVEL_HOOK hook) { return CTrcINewComp(letter, hdl, hook, false); }

int CTrcLastComp(char letter, CTRC_HDL *hdl, CTRC_LEVEL_HOOK hook) { return CTrcINewComp(letter, hdl, hook, true); }

CTRC_HDL CTrcThrOpen(const char *name, int mode, int level) {
    CtrcLock lock;
    init_done = 1;
    if (next_free_comp >= CTRC_MAX_COMPS) {
        CtrcPuts(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        return nullptr;
    }
    // The block is allocated before the file is opened and the entry is taken last, so a failure
    // leaves neither an open file nor a used entry.
    auto *thr = static_cast<CTRC_THR_ADM *>(std::malloc(sizeof(CTRC_THR_ADM)));
    if (thr == nullptr) {
        return nullptr;
    }
    // CTrcOpen takes a CtrcLock of its own while this one is held, so the lock must allow nesting
    // within a thread.
    FILE *fp = CTrcOpen(name, mode == 1 ? "w" : "a");
    if (fp == nullptr) {
        std::free(thr);
        return nullptr;
    }
    *thr = CTRC_THR_ADM{fp, CTRC_THR_LEVEL_ALL, 0, 0};
    CTRC_COMP *comp = &ctrcadm[next_free_comp++];
    *comp = CTRC_COMP{0, level, 0, 0, nullptr, thr};
    return comp;
}

// The entry and its block stay registered, so later output through the handle goes to the main
// file; a second close finds no stream and returns -1.
int CTrcThrClose(CTRC_HDL hdl) {
    CtrcLock lock;
    CTRC_COMP *comp = ThrComp(hdl, true);
    if (comp == nullptr) {
        return -1;
    }
    // CTrcOpen may have given stderr, or output_stream while an output function is set; neither is
    // closed here.
    if (comp->thr->fp != stderr && output_func == nullptr) {
        std::fclose(comp->thr->fp);
    }
    comp->thr->fp = nullptr;
    comp->thr->sec = -1;
    comp->thr->usec = -1;
    return 0;
}

int CTrcThrSetTraceLevel(CTRC_HDL hdl, int level) {
    CtrcLock lock;
    CTRC_COMP *comp = ThrComp(hdl, false);
    if (comp == nullptr) {
        return -1;
    }
    comp->thr->level = level;
    thr_spec_trace = 1;
    return 0;
}

int CTrcThrGetTraceLevel(CTRC_HDL hdl) {
    CtrcLock lock;
    CTRC_COMP *comp = ThrComp(hdl, false);
    if (comp == nullptr) {
        return -1;
    }
    // thr_spec_trace is one switch for all components: until a level is set, and again after
    // CTrcThrResetTrace, stored levels are kept but not reported.
    return thr_spec_trace == 0 ? CTRC_THR_LEVEL_ALL : comp->thr->level;
}

void CTrcThrResetTrace() { thr_spec_trace = 0; }

FILE *CTrcFp(CTRC_HDL hdl) {
    CtrcLock lock;
    return CtrcResolve(hdl).fp;
}

// Returns the component's own level, not capped by ct_level; a handle that is no component gives
// 0.
int CTrcTransHdl(CTRC_HDL hdl, FILE **fp, char *letter, int *level) {
    CTRC_STATE state;
    CTrcTransHdl2(hdl, fp, &state, nullptr);
    if (letter != nullptr) {
        *letter = state.letter;
    }
    if (level != nullptr) {
        *level = state.level;
    }
    return state.level;
}

void CTrcTransHdl2(CTRC_HDL hdl, FILE **fp, CTRC_STATE *state, CTRC_THR_ADM **thr) {
    CtrcLock lock;
    CtrcTarget t = CtrcResolve(hdl);
    if (fp != nullptr) {
        *fp = t.fp;
    }
    if (state != nullptr) {
        *state = t.comp != nullptr ? CTRC_STATE{t.comp->letter, t.comp->level, t.comp->indent} : CTRC_STATE{0, 0, 0};
    }
    if (thr != nullptr) {
        *thr = t.thr;
    }
}

int CTrcCompLev(CTRC_HDL hdl) { return CtrcIsComp(hdl) ? static_cast<CTRC_COMP *>(hdl)->level : 3; }

int CTrcGetTraceLevelForHdl(CTRC_HDL hdl) {
    CtrcLock lock;
    // Below 2 the component's level is not consulted, so at ct_level 1 a component set to 0 still
    // gets 1.
    if (ct_level < 2) {
        return ct_level;
    }
    CtrcTarget t = CtrcResolve(hdl);
    if (t.comp != nullptr) {
        return CtrcEffectiveLevel(t.comp);
    }
    if (thr_spec_trace != 0 && t.thr != nullptr) {
        return t.thr->level < ct_level ? t.thr->level : ct_level;
    }
    return ct_level;
}

int CTrcGetTraceLevelFct() { return ct_level; }

// The pointer refers to the live ct_level, and the hooks are not called here.
int *CTrcSetTraceLevelFct(int level) {
    ct_level = level;
    return &ct_level;
}

CTRC_HDL CTrcGetFpTf() { return tf; }

CTRC_OUTPUT_FUNC CTrcGetOutputFunc() { return output_func; }
