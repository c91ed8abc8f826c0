// rscpso.cpp - setting and reading the library's options.
#include "rscp/rscpso.h"

#include <cstring>

#include "rscp/rscpccc.h"
#include "rscp/rscperr.h"
#include "rscp/rscphook.h"
#include "rscp/rscptrace.h"
#include "text/rfbfmt.h"

unsigned char h_rscp_use_db_00 = 1;
unsigned char h_rscp_use_db_01 = 1;
unsigned char h_rscp_use_db_02 = 0;
unsigned char h_rscp_use_db_0c = 1;
unsigned char h_rscp_use_db_seg = 1;
unsigned char h_rscp_use_db_wux = 1;
unsigned char h_rscp_use_db_rest = 1;
uint32_t h_rscp_protect_mem = 1;
unsigned char h_rscp_legacyZEX = 1;
unsigned char h_rscp_ZorvloadDb_check = 0;
unsigned char h_rscp_locales = 1;

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpso.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;
constexpr std::size_t kParamText = 64;
constexpr int kLegacyWidth = 4;

// The database-use options 7 to 14 with their warnings: "disconnecting"
// after start-up, "Trying again" (also the invalidation's reason) before.
struct DbOption {
    uint32_t option;
    unsigned char *flag;
    const char *disconnect;
    int disconnectLocation;
    const char *tryAgain;
    int tryAgainLocation;
};

const DbOption kDbOptions[] = {
    {7, &h_rscp_use_db_00, "(Warning) rscpso: disconnecting from database", 61, "Trying again without database", 62},
    {8, &h_rscp_use_db_00, "(Warning) disconnecting TCP00,.. from database", 103,
     "Trying again without TCP00,.. from database", 110},
    {9, &h_rscp_use_db_01, "(Warning) disconnecting TCP01,.. from database", 104,
     "Trying again without TCP01,.. from database", 111},
    {10, &h_rscp_use_db_02, nullptr, 0, "Trying again without TCP02,.. from database", 0},
    {11, &h_rscp_use_db_0c, "(Warning) disconnecting TCP0C from database", 106,
     "Trying again without TCP0C from database", 113},
    {12, &h_rscp_use_db_seg, "(Warning) disconnecting TCPSEG,.. from database", 107,
     "Trying again without TCPSEG,.. from database", 114},
    {13, &h_rscp_use_db_wux, "(Warning) disconnecting WUX* from database", 108,
     "Trying again without WUX* from database", 115},
    {14, &h_rscp_use_db_rest, "(Warning) disconnecting some tables from database", 109,
     "Trying again without some tables from database", 116},
};

const char kNeverTcp02[] = "(Warning) this release never reads TCP02/03/07";

const DbOption *FindDbOption(uint32_t option) {
    for (const DbOption &row : kDbOptions)
        if (row.option == option)
            return &row;
    return nullptr;
}

bool IsStartupOption(uint32_t option) { return option >= 25 && option <= 27; }

unsigned char *StartupSwitch(uint32_t option) {
    switch (option) {
    case 25:
        return &h_rscp_legacyZEX;
    case 26:
        return &h_rscp_ZorvloadDb_check;
    default:
        return &h_rscp_locales;
    }
}

rscpReturnCode_t Warn(const char *text, int location) {
    return rscpIReport(kIdent, RSCPECALL, kAllMask, location, __LINE__, text, "CP6", text);
}

rscpReturnCode_t ReportWithOption(rscpReturnCode_t code, const char *text, const char *id, int location,
                                  uint32_t option, int32_t value) {
    char p3[kParamText];
    sprintf_sRFB(p3, sizeof p3, "option[%d] = %ld", static_cast<int>(option), static_cast<long>(value));
    return rscpIReport(kIdent, code, kAllMask, location, __LINE__, text, id, p3);
}

// Sets the switch of a database-use option; option 7 sets every group and
// option 10 keeps its group off.
void SetDbSwitch(const DbOption &row, int32_t value) {
    const unsigned char on = value != 0;
    if (row.option == 7) {
        for (const DbOption &group : kDbOptions)
            *group.flag = on;
        h_rscp_use_db_02 = 0;
    } else if (row.option != 10) {
        *row.flag = on;
    }
}

// The options that only the table of switches and printers knows, done at
// once in every state.
void SetSwitchOption(uint32_t option, int32_t value) {
    switch (option) {
    case 18:
        rscpsv__set_verbose(value == 0 ? 0 : (h_rscp_verbose_stderr ? 2 : 1));
        break;
    case 19:
        rscpsv__set_verbose(value != 0 ? 2 : (h_rscp_some_stderr ? 1 : 0));
        break;
    case 20:
        h_rscp_protect_mem = value == 1 ? 1 : 0;
        break;
    case 21:
        rscpsps__set_pri_style(value);
        break;
    case 22:
        rscpspwn__set_pri_w_no(value);
        break;
    default:
        rscpspwm__set_pri_w_me(value);
        break;
    }
}

rscpReturnCode_t SetBeforeStart(uint32_t option, int32_t value) {
    if (const DbOption *row = FindDbOption(option)) {
        if (option == 10 && value != 0)
            Warn(kNeverTcp02, 117);
        SetDbSwitch(*row, value);
    } else if (IsStartupOption(option)) {
        *StartupSwitch(option) = value != 0;
    }
    return 0;
}

// An option that lives in the cache header (the area exists).
rscpReturnCode_t SetHeaderOption(rscpCCC_t &area, uint32_t option, int32_t value) {
    switch (option) {
    case 1:
        area.mbc_in_sbcs = static_cast<uint8_t>(value);
        return 0;
    case 2:
        area.mbc_copy = static_cast<int16_t>(value);
        return 0;
    case 3: {
        area.cache07 = static_cast<uint32_t>(value);
        static const char kReason[] = "Size 'cache07' changed";
        return rscpict3__invalidate_convert_tables(nullptr, nullptr, kReason, sizeof kReason - 1, kAllMask);
    }
    case 4: {
        char p3[kParamText];
        sprintf_sRFB(p3, sizeof p3, "intu&=&%ld&(cannot switch intu any longer)&&&", static_cast<long>(value));
        return rscpIReport(kIdent, RSCPEINTERN, kAllMask, 67, __LINE__, "Only intu == 2 compiled into converter", "CP9",
                           p3);
    }
    case 5:
        area.verbose = static_cast<int16_t>(value);
        rscpsv__set_verbose(value);
        return 0;
    case 6:
        area.err_trace = static_cast<int16_t>(value);
        rscpsv__set_err_trace(value);
        return 0;
    case 16:
        area.mdmp_cp_trace = static_cast<uint32_t>(value);
        return 0;
    case 17:
        area.conversion_trace = static_cast<uint32_t>(value);
        return 0;
    default: { // 24
        char text[kParamText];
        sprintf_sRFB(text, sizeof text, "%0*ld", kLegacyWidth, static_cast<long>(value));
        std::memcpy(area.legacy_code_page, text, sizeof area.legacy_code_page);
        return 0;
    }
    }
}

bool IsHeaderOption(uint32_t option) {
    return (option >= 1 && option <= 6) || option == 16 || option == 17 || option == 24;
}

rscpReturnCode_t SetWhileReady(uint32_t option, int32_t value) {
    if (IsHeaderOption(option))
        return SetHeaderOption(*rscpmp, option, value);
    if (const DbOption *row = FindDbOption(option)) {
        if (value == 0 && *row->flag && row->disconnect != nullptr)
            Warn(row->disconnect, row->disconnectLocation);
        if (option == 10 && value != 0)
            Warn(kNeverTcp02, 118);
        SetDbSwitch(*row, value);
        return 0;
    }
    if (IsStartupOption(option))
        return ReportWithOption(RSCPECALL, "rscpso: set option ignored after startup, CCC: initialized", "CP6", 144,
                                option, value);
    return ReportWithOption(RSCPEINTERN, "rscpso: illegal option", "F44", 60, option, value);
}

// States 1, 3 and 4: the cache is not usable; a database-use change tries
// the formatting again.
rscpReturnCode_t SetWhileBroken(uint32_t option, int32_t value) {
    if (option == 6) {
        rscpsv__set_err_trace(value);
        return 0;
    }
    if (const DbOption *row = FindDbOption(option)) {
        if (value == 0 && *row->flag && row->option != 10)
            Warn(row->tryAgain, row->tryAgainLocation);
        SetDbSwitch(*row, value);
        return rscpict3_invalidate_convert_tables(nullptr, nullptr, row->tryAgain,
                                                  static_cast<uint32_t>(std::strlen(row->tryAgain)), kAllMask);
    }
    if (IsStartupOption(option))
        return ReportWithOption(RSCPECALL, "rscpso: set option ignored after startup, CCC: wrong version", "CP6", 145,
                                option, value);
    return ReportWithOption(RSCPEINTERN, "rscpso: illegal option", "F44", 142, option, value);
}

// Header options: written in states 2 and 5; in state 0 only 16 and 17
// (as 0) and nothing else, with result 0; refused in the other states.
int GetHeaderOption(int32_t option, uint32_t *value) {
    if (h_ccc_state == RSCP_STATE_FRESH) {
        if (option == 16 || option == 17)
            *value = 0;
        return 0;
    }
    const bool ready = h_ccc_state == RSCP_STATE_INITIALIZED || h_ccc_state == RSCP_STATE_REINITIALIZE;
    if (!ready || rscpmp == nullptr)
        return 1;
    const rscpCCC_t &area = *rscpmp;
    switch (option) {
    case 1:
        *value = area.mbc_in_sbcs;
        return 0;
    case 2:
        *value = static_cast<uint32_t>(area.mbc_copy);
        return 0;
    case 3:
        *value = area.cache07;
        return 0;
    case 4:
        *value = 2; // the internal unit: two bytes
        return 0;
    case 5:
        *value = static_cast<uint32_t>(area.verbose);
        return 0;
    case 6:
        *value = static_cast<uint32_t>(area.err_trace);
        return 0;
    case 16:
        *value = area.mdmp_cp_trace;
        return 0;
    case 17:
        *value = area.conversion_trace;
        return 0;
    default:
        return 1;
    }
}

} // namespace

rscpReturnCode_t rscpso_set_option(uint32_t option, int32_t value, uint32_t /*errorMask*/) {
    if (option >= 18 && option <= 23) {
        SetSwitchOption(option, value);
        return 0;
    }
    switch (h_ccc_state) {
    case RSCP_STATE_FRESH:
        return SetBeforeStart(option, value);
    case RSCP_STATE_INITIALIZED:
    case RSCP_STATE_REINITIALIZE: {
        if (h_ccc_state == RSCP_STATE_REINITIALIZE)
            rscpITracef(2, "rscpso_set_option(%d,%d,.) while I am in reinitialize state. CCC.reorg_done=%c.",
                        static_cast<int>(option), static_cast<int>(value),
                        rscpmp == nullptr ? '?' : (rscpmp->reorg_done ? 'T' : 'f'));
        if (rscpmp == nullptr)
            return SetWhileBroken(option, value);
        rscpHook_GetWritePermission(99, 1);
        rscp1agwp__once_after_i_got_write_permission();
        const rscpReturnCode_t rc = SetWhileReady(option, value);
        rscpHook_RelWritePermission(100, 1);
        return rc;
    }
    default:
        return SetWhileBroken(option, value);
    }
}

int rscpgo_get_option(int32_t option, uint32_t *value) {
    uint32_t v = 0;
    switch (option) {
    case 7:
    case 8:
        v = h_rscp_use_db_00;
        break;
    case 9:
        v = h_rscp_use_db_01;
        break;
    case 10:
        v = h_rscp_use_db_02;
        break;
    case 11:
        v = h_rscp_use_db_0c;
        break;
    case 12:
        v = h_rscp_use_db_seg;
        break;
    case 13:
        v = h_rscp_use_db_wux;
        break;
    case 14:
        v = h_rscp_use_db_rest;
        break;
    case 18:
        v = h_rscp_some_stderr;
        break;
    case 19:
        v = h_rscp_verbose_stderr;
        break;
    case 20:
        v = h_rscp_protect_mem;
        break;
    case 21:
        v = static_cast<uint32_t>(rscpgps__get_pri_style());
        break;
    case 22:
        v = static_cast<uint32_t>(rscpgpwn__get_pri_w_no());
        break;
    case 23:
        v = static_cast<uint32_t>(rscpgpwm__get_pri_w_me());
        break;
    case 25:
    case 26:
    case 27:
        v = *StartupSwitch(static_cast<uint32_t>(option));
        break;
    default:
        return GetHeaderOption(option, value);
    }
    *value = v;
    return 0;
}
