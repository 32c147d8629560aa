// A drive handle's claim on its board: taking it (waiting for it when asked
// to), letting it go, asking who holds a board, and the thread that renews
// an idle handle's lease.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "qmusb.h"

namespace qmusb {

// QMUSB_ERR_ARGUMENT, with a message naming the value, for a claim out of
// its ranges with a pace of `paceNs`; `who` names the board.
int checkClaim(const qmusb_claim& claim, uint64_t paceNs, const char* who);

// Claims the board for the handle (board->claim), asking again until it is
// granted or claim.wait_ms have passed. Called with board->mutex held.
// *waited, when given: another driver held it first.
int claimLocked(qmusb_board* board, bool* waited = nullptr);
// The holder lets go writing nothing.
int releaseLocked(qmusb_board* board);
// The server's answer to an ask.
int askLocked(qmusb_board* board, qmusb_holder* holder);

// Renews the lease of an idle drive handle: a claim request once a third of
// the lease has passed without any request. Sleeps in between.
class Renewal {
  public:
    explicit Renewal(qmusb_board* board);
    // Ends and joins the thread. Without board->mutex held.
    ~Renewal();
    // The lease changed: the next renewal is planned anew.
    void leaseChanged();

  private:
    void run();

    qmusb_board* board_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qmusb
