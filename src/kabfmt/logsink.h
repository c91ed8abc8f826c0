// Where the archive code sends its messages: the log sink.
//
// The program implements it (its log managers); the archive code prints
// texts and printable objects through it and writes named log files
// ("qorkab.log", "files.log") that stay open until the sink is destroyed.
// CQueueLogSink stands in for a sink while work runs ahead of the output.
#pragma once
#include <string>

#include "kabfmt/userinfo.h"

// A name as it may reach a terminal: every byte below 0x20 and 0x7F becomes
// a backslash and three octal digits, so a hostile name cannot move the
// cursor or rewrite what is shown.  The file keeps its real name.
std::string PrintableName(const std::string &name);

class CLogSink {
  public:
    virtual ~CLogSink() = default;
    // A message or a report.
    virtual void PrintString(const std::string &text) = 0;
    virtual void PrintInfo(const CUserInfo &info) = 0;
    // A line of a listing: an entry listed, or named as it is archived,
    // tested or extracted.  An output that failed takes no more of these,
    // where a message still goes on to be seen elsewhere: the failure is
    // reported, and a long listing must not follow it there.
    virtual void PrintListing(const std::string &text) { PrintString(text); }

    // Opens (truncating) a log file; its index, counted from 0, or -1 when it
    // cannot be opened (no index is used up then).
    virtual int OpenLogFile(const std::string &name) = 0;
    // Writes the text whole and a line break, and flushes; false for an
    // index that was never handed out.
    virtual bool WriteToLog(int index, const std::string &text) = 0;
    // Closes the file and removes it; the index stays taken, and later
    // writes to it write nothing.  False for a bad index or a failed removal.
    virtual bool DeleteLogFile(int index) = 0;
};

// Where a CQueueLogSink puts what it takes.
class IMessageQueue {
  public:
    virtual ~IMessageQueue() = default;
    virtual void Print(const std::string &text) = 0;
    virtual void PrintListing(const std::string &text) = 0;
    virtual void Log(int index, const std::string &text) = 0;
    // Finishes everything queued, in order; throws the first failure.
    virtual void Drain() = 0;
};

// Stands in for the sink `output` (may be null) while work runs ahead of the
// output: messages and log lines join the owner's queue, which puts them out
// in order.  A log file is opened or deleted through `output` once the queue
// is drained: a failure queued before it ends the run first, as it would
// have on one thread, before the file was made or touched.
class CQueueLogSink : public CLogSink {
  public:
    CQueueLogSink(IMessageQueue &queue, CLogSink *output) : m_oQueue(queue), m_pOutput(output) {}
    void PrintString(const std::string &text) override { m_oQueue.Print(text); }
    void PrintInfo(const CUserInfo &info) override { m_oQueue.Print(info.GetInfoText()); }
    void PrintListing(const std::string &text) override { m_oQueue.PrintListing(text); }
    int OpenLogFile(const std::string &name) override {
        m_oQueue.Drain();
        return m_pOutput ? m_pOutput->OpenLogFile(name) : -1;
    }
    bool WriteToLog(int index, const std::string &text) override {
        m_oQueue.Log(index, text);
        return index >= 0;
    }
    bool DeleteLogFile(int index) override {
        m_oQueue.Drain();
        return m_pOutput && m_pOutput->DeleteLogFile(index);
    }

  private:
    IMessageQueue &m_oQueue;
    CLogSink *m_pOutput;
};
