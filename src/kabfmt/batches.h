// Batches of a pipeline's small pieces of work for the worker team: one
// hand-off, one job and at most one wake-up for many pieces.
//
// CBatchOf<Piece> is one batch: its pieces in order and their bytes, full
// at a number of pieces or of bytes.  CBatches<Batch> keeps a fixed set of
// batches: the one being filled, those handed in (oldest first) and the
// free ones.  When none is free, Open takes back the oldest handed in,
// once the caller's `finish` has brought it to its end.  Without a team a
// batch handed in runs at once on the calling thread.  The caller waits
// for what it handed in (Recall) before the set goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kabfmt/workers.h"

template <class Piece> class CBatchOf : public CWorkerJob {
  public:
    CBatchOf(std::size_t maxPieces, int64_t maxBytes) : m_uMaxPieces(maxPieces), m_lMaxBytes(maxBytes) {}

    void Add(Piece *piece, int64_t bytes) {
        m_vPieces.push_back(piece);
        m_lBytes += bytes;
    }
    bool Full() const { return m_vPieces.size() >= m_uMaxPieces || m_lBytes >= m_lMaxBytes; }
    void Clear() {
        m_vPieces.clear();
        m_lBytes = 0;
    }
    const std::vector<Piece *> &Pieces() const { return m_vPieces; }

  private:
    std::size_t m_uMaxPieces;
    int64_t m_lMaxBytes;
    std::vector<Piece *> m_vPieces;
    int64_t m_lBytes = 0;
};

template <class Batch> class CBatches {
  public:
    // `count` batches, each made by `make`.
    template <class Make> CBatches(int count, Make make) {
        for (int i = 0; i < count; ++i) {
            m_vAll.push_back(make());
            m_vFree.push_back(m_vAll.back().get());
        }
    }

    // The batch being filled, an empty one when none is.
    template <class Finish> Batch &Open(Finish finish) {
        if (m_pOpen)
            return *m_pOpen;
        if (m_vFree.empty()) {
            // Its pieces are done once it is: it can take new ones.
            finish(*m_qHandedIn.front());
            m_vFree.push_back(m_qHandedIn.front());
            m_qHandedIn.pop_front();
        }
        m_pOpen = m_vFree.back();
        m_vFree.pop_back();
        m_pOpen->Clear();
        return *m_pOpen;
    }
    // The batch being filled, or null.
    const Batch *Filling() const { return m_pOpen; }

    // Hands the batch being filled to the team, or runs it here without one.
    void HandIn(CWorkerTeam *team) {
        if (!m_pOpen)
            return;
        if (team) {
            team->Submit(m_pOpen);
            m_qHandedIn.push_back(m_pOpen);
        } else {
            m_pOpen->Run(-1);
            m_vFree.push_back(m_pOpen);
        }
        m_pOpen = nullptr;
    }
    const std::deque<Batch *> &HandedIn() const { return m_qHandedIn; }

    // Waits for every batch handed in; all are free again, and the one
    // being filled, which never ran, is dropped.
    void Recall() {
        for (Batch *batch : m_qHandedIn) {
            batch->WaitDone();
            m_vFree.push_back(batch);
        }
        m_qHandedIn.clear();
        if (m_pOpen)
            m_vFree.push_back(m_pOpen);
        m_pOpen = nullptr;
    }

  private:
    std::vector<std::unique_ptr<Batch>> m_vAll;
    std::vector<Batch *> m_vFree;
    std::deque<Batch *> m_qHandedIn;
    Batch *m_pOpen = nullptr;
};
