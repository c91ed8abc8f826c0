// Where the lines of the old-format reader go: the log sink of the program
// that runs it, as every other line of the program does, so that the sink
// alone decides when a line is flushed and drops what an output that failed
// may no longer take.  The compression library's notices go there too
// while a sink is installed.  Without a sink (a program that embeds the
// reader may install none) the lines go to standard output.
#pragma once

#include <string>

#include "kabfmt/logsink.h"

// The log sink of the program that runs the reader, or null for none.
void InstallOldReaderLog(CLogSink *sink);
// A message or report of the reader (its text without the last line break).
void PrintOldReaderMessage(const std::string &text);
// A line of the reader's listing: an entry listed, tested or extracted, an
// archive announced.
void PrintOldReaderListing(const std::string &line);
