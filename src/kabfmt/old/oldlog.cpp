// The old-format reader's lines, handed to the installed log sink.
#include "kabfmt/old/oldlog.h"

#include <cstdio>

#include "cs/cslib.h"

namespace {

// Not owned here: the caller keeps the sink alive while it is installed. Null sends both print
// functions below to standard output.
CLogSink *g_oldReaderLog = nullptr;

void PrintCompressionNotice(const char *text) { PrintOldReaderMessage(text); }

} // namespace

void InstallOldReaderLog(CLogSink *sink) {
    g_oldReaderLog = sink;
    // The library's writer is set or cleared in the same call as the sink.
    CsSetNoticeWriter(sink != nullptr ? PrintCompressionNotice : nullptr);
}

void PrintOldReaderMessage(const std::string &text) {
    if (g_oldReaderLog != nullptr)
        g_oldReaderLog->PrintString(text);
    else
        std::printf("%s\n", text.c_str());
}

void PrintOldReaderListing(const std::string &line) {
    if (g_oldReaderLog != nullptr)
        g_oldReaderLog->PrintListing(line);
    else
        std::printf("%s\n", line.c_str());
}
