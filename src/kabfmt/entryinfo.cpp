// The listing line of one entry.
#include "kabfmt/entryinfo.h"

#include <ctime>
#include <iomanip>
#include <sstream>

#include "kabfmt/logsink.h"

namespace {

constexpr int kSizeWidth = 12;
constexpr int kDateWidth = 20;
// The longest text wanted, "08 Dec 2025 14:05", has 17 characters; the terminating null makes 18.
// A locale with longer month names overruns this.
constexpr std::size_t kDateBufferSize = 18;
constexpr const char kDateFormat[] = "%d %b %Y %H:%M";

// Permission letters: a later row overwrites an earlier one at the same
// position, so set-id and sticky show in place of the execute letter.
struct ModeLetter {
    std::size_t position;
    char letter;
    uint32_t bit;
};
// Mode 04755 gives "-rwsr-xr-x": position 3 first gets 'x' from 0x40, then 's' from 0x800. The
// set-id and sticky rows must therefore stay behind the execute row of their position.
constexpr ModeLetter kModeLetters[] = {
    {1, 'r', 0x100}, {2, 'w', 0x80},  {3, 'x', 0x40}, {3, 's', 0x800}, {4, 'r', 0x20}, {5, 'w', 0x10},
    {6, 'x', 0x8},   {6, 's', 0x400}, {7, 'r', 0x4},  {8, 'w', 0x2},   {9, 'x', 0x1},  {9, 's', 0x200},
};

std::string FormatDate(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (!localtime_r(&t, &local))
        return std::string();
    char buffer[kDateBufferSize];
    // strftime returns 0 when the text does not fit, and the buffer is then unspecified. Building
    // the string from the returned length gives an empty date, which the caller still pads to the
    // column width.
    const std::size_t length = std::strftime(buffer, sizeof buffer, kDateFormat, &local);
    return std::string(buffer, length);
}

} // namespace

CEntryInfo::CEntryInfo(const EntryHeader &header, const std::string &name, bool digest)
    : m_sName(name), m_sHeader(header), m_bDigest(digest) {}

std::string CEntryInfo::GetInfoText() const {
    std::string mode = m_sMode;
    const uint32_t m = m_sHeader.mode;
    if (m_bDigest)
        mode[0] = 's';
    // The kind of entry wins over the digest mark, so a directory or link never shows 's' in
    // front.
    if (m_sHeader.IsDirectory())
        mode[0] = 'd';
    else if (m_sHeader.IsLink())
        mode[0] = 'l';
    for (const ModeLetter &row : kModeLetters)
        if (m & row.bit)
            mode[row.position] = row.letter;

    // Fixed notation with precision 0 prints the double as a plain integer, without exponent or
    // decimal point. A size of more than 12 digits widens the column and is not cut.
    const double size = m_sHeader.SizeAsDouble();
    std::ostringstream line;
    line << mode << std::fixed << std::setprecision(0) << std::setw(kSizeWidth) << size << ' ' << std::setw(kDateWidth)
         << FormatDate(m_sHeader.mtime) << ' ' << PrintableName(m_sName);
    return line.str();
}
