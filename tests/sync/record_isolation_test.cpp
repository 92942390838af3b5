// How one list reaches the cloud when the cloud refuses some of its records
// or finds it too complex, and the limit on unreadable rows of a pass. The
// cloud here answers by rule from the records' places in the list; the end
// to end tests run the same rules against the cloud stand-in.
#include <gtest/gtest.h>

#include <set>

#include "api/Orlune.Types.h"
#include "sync/uRecordIsolation.h"
#include "sync/uUnreadableRowGuard.h"

namespace {

struct Outcome {
    size_t accepted = 0;
    std::vector<size_t> refused;
    int32_t requests = 0;
    int32_t limitAfter = 0;
    int splits = 0;
    int halvings = 0;
    std::string raised;  // class of what left DeliverList
};

// A cloud that refuses every request holding one of ARefused and finds any
// request of more than AComplexAbove records too complex; AFailAt: the
// request (1-based) that gets no answer.
Outcome Deliver(size_t ACount, int32_t ALimit, std::set<size_t> ARefused,
                size_t AComplexAbove = SIZE_MAX, int AFailAt = 0, bool AIsolate = true) {
    Outcome o;
    TSendLimit limit(ALimit);
    int sent = 0;
    std::set<size_t> delivered;
    const TSendPiece send = [&](size_t AFrom, size_t ACountOf) {
        ++sent;
        if (sent == AFailAt) throw EOrluneNoAnswerError("Orlune transport: no answer");
        if (ACountOf > AComplexAbove) throw EOrluneComplexityError("complexity");
        for (size_t i = AFrom; i < AFrom + ACountOf; ++i) {
            if (ARefused.count(i))
                throw EOrluneRefusedError("Orlune GraphQL error: record " + std::to_string(i));
        }
        for (size_t i = AFrom; i < AFrom + ACountOf; ++i) {
            EXPECT_TRUE(delivered.insert(i).second) << "record " << i << " sent twice";
        }
    };
    const TIsolationNote note = [&](bool ASplit, const std::string&) {
        ++(ASplit ? o.splits : o.halvings);
    };
    try {
        const TListDelivery d = DeliverList(ACount, limit, send, note, AIsolate);
        o.accepted = d.Accepted;
        o.requests = d.Requests;
        for (const auto& r : d.Refused) {
            o.refused.push_back(r.Index);
            EXPECT_EQ(r.Reason, "Orlune GraphQL error: record " + std::to_string(r.Index));
        }
        EXPECT_EQ(delivered.size(), d.Accepted);
    } catch (const core::Exception& e) {
        o.raised = e.ClassName();
        if (dynamic_cast<const EOrluneRefusedError*>(&e)) o.raised = "refused";
    }
    o.limitAfter = limit.Value();
    return o;
}

}  // namespace

TEST(RecordIsolation, DeliversEveryAcceptedRecordAndIsolatesTheRefusedOnes) {
    const struct {
        const char* name;
        size_t count;
        int32_t limit;
        std::set<size_t> refused;
        size_t complexAbove;
        Outcome expected;
    } cases[] = {
        {"all accepted", 50, 50, {}, SIZE_MAX, {50, {}, 1, 50, 0, 0, ""}},
        {"nothing to send", 0, 50, {}, SIZE_MAX, {0, {}, 0, 50, 0, 0, ""}},
        {"one refused in 50", 50, 50, {17}, SIZE_MAX, {49, {17}, 13, 50, 6, 0, ""}},
        {"first and last refused", 8, 50, {0, 7}, SIZE_MAX, {6, {0, 7}, 11, 50, 5, 0, ""}},
        {"everything refused", 4, 50, {0, 1, 2, 3}, SIZE_MAX, {0, {}, 0, 50, 3, 0, "refused"}},
        {"a lone record refused", 1, 50, {0}, SIZE_MAX, {0, {}, 0, 50, 0, 0, "refused"}},
        {"too complex above 20", 50, 50, {}, 20, {50, {}, 8, 12, 0, 2, ""}},
        {"complexity and refusals", 50, 50, {3, 40}, 20, {48, {3, 40}, 20, 12, 6, 2, ""}},
        {"a single record too complex", 3, 3, {}, 0, {0, {}, 0, 1, 0, 1, "EOrluneComplexityError"}},
        {"limit below the list", 7, 3, {}, SIZE_MAX, {7, {}, 3, 3, 0, 0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Deliver(c.count, c.limit, c.refused, c.complexAbove);
        EXPECT_EQ(o.raised, c.expected.raised);
        EXPECT_EQ(o.limitAfter, c.expected.limitAfter);
        EXPECT_EQ(o.splits, c.expected.splits);
        EXPECT_EQ(o.halvings, c.expected.halvings);
        if (!o.raised.empty()) continue;
        EXPECT_EQ(o.accepted, c.expected.accepted);
        EXPECT_EQ(o.refused, c.expected.refused);
        EXPECT_EQ(o.requests, c.expected.requests);
    }
}

TEST(RecordIsolation, AFailureOtherThanARefusalLeavesAtOnce) {
    // The third request (inside the split) gets no answer.
    EXPECT_EQ(Deliver(50, 50, {17}, SIZE_MAX, 3).raised, "EOrluneTransportError");
}

TEST(RecordIsolation, WithoutIsolationARefusalLeavesAtOnce) {
    // The cloud refused a whole list of this kind earlier in the run.
    const Outcome o = Deliver(50, 50, {17}, SIZE_MAX, 0, false);
    EXPECT_EQ(o.raised, "refused");
    EXPECT_EQ(o.splits, 0);
    // Complexity still halves the requests.
    EXPECT_EQ(Deliver(50, 50, {}, 20, 0, false).accepted, 50u);
}

TEST(RecordIsolation, TheSendLimitOnlyShrinks) {
    TSendLimit limit(50);
    EXPECT_TRUE(limit.HalveBelow(50));
    EXPECT_EQ(limit.Value(), 25);
    EXPECT_TRUE(limit.HalveBelow(100));  // a larger request halves the limit itself
    EXPECT_EQ(limit.Value(), 12);
    EXPECT_TRUE(limit.HalveBelow(5));  // a smaller one halves from its own size
    EXPECT_EQ(limit.Value(), 2);
    EXPECT_TRUE(limit.HalveBelow(2));
    EXPECT_EQ(limit.Value(), 1);
    EXPECT_FALSE(limit.HalveBelow(1));
    EXPECT_EQ(TSendLimit(0).Value(), 1);
}

TEST(UnreadableRowGuard, FailsThePassPastTenRowsOrOnePercent) {
    const struct {
        const char* name;
        std::vector<int64_t> at;  // rows read when each unreadable row came
        size_t allowed;           // how many were set aside
    } cases[] = {
        {"ten in a row", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
        {"eleven among 300", {5, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 301}, 10},
        {"eleven spread over 2000",
         {100, 300, 500, 700, 900, 1100, 1300, 1500, 1700, 1900, 2000},
         11},
        // 1 % of 1200 rows is 12: the twelfth is allowed, the thirteenth not,
        // and none after it.
        {"past one percent",
         {1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1109, 1110, 1200, 1200, 5000},
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TUnreadableRowGuard guard;
        size_t allowed = 0;
        for (int64_t rows : c.at) {
            if (guard.RowUnreadable(rows)) ++allowed;
        }
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(guard.Tripped(), allowed < c.at.size());
        EXPECT_EQ(guard.Count(), static_cast<int64_t>(c.at.size()));
    }
}
