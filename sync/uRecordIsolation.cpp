/*
 * Sends a list in pieces bounded by a shared, shrinking limit and recovers from the cloud's
 * per-piece errors. TIsolation's Send cuts a range into pieces of the current limit, and Piece
 * sends each one. A complexity error halves the limit and re-sends the same range through Send. A
 * refusal is split in two, and each half goes back to Piece until single records remain. Result
 * and FirstRefusal collect the outcome that DeliverList returns or raises.
 */
#include "sync/uRecordIsolation.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "api/Orlune.Types.h"

bool TSendLimit::HalveBelow(size_t ASize) {
    int32_t current = FValue.load();
    for (;;) {
        // Example: a limit of 100 and a request of 40 give 20, and a limit of 10 with 40 gives 5.
        // A limit of 1 gives 1, which returns false. A failed exchange reloads current, so a value
        // lowered meanwhile by another thread is halved from instead.
        const size_t base = std::min(static_cast<size_t>(current), std::max<size_t>(ASize, 1));
        const int32_t halved = static_cast<int32_t>(std::max<size_t>(base / 2, 1));
        if (halved >= current) return false;
        if (FValue.compare_exchange_weak(current, halved)) return true;
    }
}

namespace {

class TIsolation {
  public:
    TIsolation(TSendLimit& ALimit, const TSendPiece& ASend, const TIsolationNote& ANote,
               bool AIsolate)
        : FLimit(ALimit), FSend(ASend), FNote(ANote), FIsolate(AIsolate) {}

    // [AFrom, AFrom + ACount) in pieces of the limit, which may shrink on the way.
    void Send(size_t AFrom, size_t ACount) {
        const size_t end = AFrom + ACount;
        for (size_t pos = AFrom; pos < end;) {
            // The limit is read again for each piece, so a halving caused by this list or by
            // another batch applies to the next piece.
            const size_t piece = std::min(static_cast<size_t>(FLimit.Value()), end - pos);
            Piece(pos, piece);
            pos += piece;
        }
    }

    TListDelivery Result;
    std::optional<EOrluneRefusedError> FirstRefusal;

  private:
    void Piece(size_t AFrom, size_t ACount) {
        try {
            FSend(AFrom, ACount);
            ++Result.Requests;
            Result.Accepted += ACount;
        } catch (const EOrluneComplexityError& e) {
            ++Result.Requests;
            if (ACount <= 1) throw;
            const int32_t before = FLimit.Value();
            if (FLimit.HalveBelow(ACount) && FNote) {
                FNote(false, "The Orlune API found " + std::to_string(ACount) +
                                 " record(s) in one request too complex; requests carry at most " +
                                 std::to_string(FLimit.Value()) + " record(s) (was " +
                                 std::to_string(before) + ") for the rest of the run.");
            }
            Send(AFrom, ACount);
        } catch (const EOrluneRefusedError& e) {
            ++Result.Requests;
            if (!FIsolate) throw;
            if (!FirstRefusal) FirstRefusal.emplace(e);
            if (ACount == 1) {
                Result.Refused.push_back({AFrom, e.what()});
                return;
            }
            // Example: 5 refused records are sent again as 2 and 3.
            const size_t half = ACount / 2;
            if (FNote) {
                FNote(true, "the Orlune API refused records " + std::to_string(AFrom + 1) + "-" +
                                std::to_string(AFrom + ACount) +
                                "; sending them again as two halves of " + std::to_string(half) +
                                " and " + std::to_string(ACount - half) + " record(s).");
            }
            // The halves go straight to Piece, and a complexity error inside one of them goes back
            // through Send at the new limit.
            Piece(AFrom, half);
            Piece(AFrom + half, ACount - half);
        }
    }

    TSendLimit& FLimit;
    const TSendPiece& FSend;
    const TIsolationNote& FNote;
    const bool FIsolate;
};

}  // namespace

TListDelivery DeliverList(size_t ACount, TSendLimit& ALimit, const TSendPiece& ASend,
                          const TIsolationNote& ANote, bool AIsolate) {
    TIsolation isolation(ALimit, ASend, ANote, AIsolate);
    isolation.Send(0, ACount);
    // The collected Refused list and counts are dropped along with this rethrow.
    if (isolation.Result.Accepted == 0 && !isolation.Result.Refused.empty()) {
        throw *isolation.FirstRefusal;
    }
    return std::move(isolation.Result);
}
