// rscpcnam.h - fixed names of the converter's methods, code families,
// rules and options.  Numbers without a name are formatted into one static
// buffer per function, valid until that function is called again.
#ifndef RSCP_RSCPCNAM_H
#define RSCP_RSCPCNAM_H

#include <cstdint>

const char *rscpnm__name_method(uint32_t method);
const char *rscpnn__name_nlsmajor(uint32_t major);
const char *rscpnir__name_inrule(uint32_t rule);  // low 16 bits
const char *rscpnor__name_outrule(uint32_t rule); // low 16 bits
const char *rscpnlb__name_lang_by(uint32_t value);
const char *rscpnmi__name_miss(uint32_t value);
const char *rscpnf__name_fill(uint32_t value);
const char *rscpnb__name_broken(uint32_t value);
const char *rscpncc__name_CtrlCodeCv(uint32_t value);
const char *rscpnoc__name_QOROwnChCv(uint32_t value);
const char *rscpnf1__name_useF1(uint32_t value);
const char *rscpnd__name_drop(uint32_t value);
const char *rscpntk__name_tab_kind(uint32_t value);
const char *rscpnDBCPS__name_DBCPStatus(uint32_t value);
const char *rscpncsf__name_charsize_factor(uint32_t value);
const char *rscpnck__name_container_kind(uint32_t value);
const char *rscpnccec__name_cctlErrCode(uint32_t value);
const char *rscpnt__name_table(uint32_t value);
// '.' 0, 'm' 1, 'r' 'R' 2, 's' 'S' 3, any other 1.
uint32_t rscpCParseDrop(char c);

#endif
