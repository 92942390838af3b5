// Delivering one list of records (the customers of a batch, its order
// items, ...) when the cloud refuses part of it or finds it too complex. The
// live flush hands each list of a batch to DeliverList, which sends it in
// pieces no larger than the run's send limit, halves that limit for the rest
// of the run on a complexity error, and splits a refused piece in halves
// down to single records, so that every record the cloud accepts is
// delivered and each refused one stands alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The most records one request of the run may carry: the batch size at the
// start of the run, halved by every complexity error down to 1. Batches on
// their way at once read and halve it from threads of their own.
class TSendLimit {
  public:
    explicit TSendLimit(int32_t AInitial) : FValue(AInitial < 1 ? 1 : AInitial) {}
    int32_t Value() const { return FValue.load(); }
    // The cloud found a request of ASize records too complex: the limit
    // becomes half of the smaller of the limit and ASize, at least 1. False
    // when that changes nothing (the limit is 1 already).
    bool HalveBelow(size_t ASize);

  private:
    std::atomic<int32_t> FValue;
};

// A record of the list that the cloud refused on its own.
struct TRefusedRecord {
    size_t Index = 0;    // its place in the list
    std::string Reason;  // the refusal's message
};

struct TListDelivery {
    size_t Accepted = 0;                  // records the cloud accepted
    std::vector<TRefusedRecord> Refused;  // in list order
    int32_t Requests = 0;                 // requests answered, refused ones included
};

// Sends the records [AFrom, AFrom + ACount) of the list in one request and
// returns once the cloud accepted them; raises what the upsert raises.
using TSendPiece = std::function<void(size_t AFrom, size_t ACount)>;
// Receives the lines to log: ASplit true for a refused piece split in two
// halves, false for a halving of the send limit.
using TIsolationNote = std::function<void(bool ASplit, const std::string& ALine)>;

// Delivers the ACount records of a list through ASend, in pieces of at most
// ALimit records:
// - a piece refused (EOrluneRefusedError) is sent again as two halves, and
//   so on down to single records; a single record still refused is listed
//   in Refused;
// - a piece the cloud finds too complex (EOrluneComplexityError) halves
//   ALimit (noted once per halving) and is sent again in pieces of the new
//   limit;
// - any other failure (no answer, a refused key, 429, 5xx, an answer that
//   cannot be read) leaves at once, as does a complexity error for a single
//   record.
// When no record of the list is accepted but some are refused, the refusal
// is the cloud's, not the records': the first refusal is raised again and
// nothing counts as refused. Without AIsolate (the cloud refused a whole
// list of this kind already in this run), a refusal leaves at once instead
// of being split, so that a refusing cloud costs one request per list and
// not two per record. ACount 0 sends nothing.
TListDelivery DeliverList(size_t ACount, TSendLimit& ALimit, const TSendPiece& ASend,
                          const TIsolationNote& ANote, bool AIsolate = true);
