// The collecting log manager of the embedding interface.
#include "kab/apilogman.h"

void CAPILogMan::PrintString(const std::string &text) {
    m_sOutput += text;
    m_sOutput += '\n';
}

void CAPILogMan::PrintInfo(const CUserInfo &info) { PrintString(info.GetInfoText()); }
