// Encoding and serialising one bulk customer request of 50 typical customers,
// as a full batch is sent by the customer pass.
#include <benchmark/benchmark.h>

#include "api/Orlune.Client.h"
#include "api/Orlune.GraphQL.h"

namespace {

// Builds 50 customers whose fields vary with the row index, so the batch mixes ASCII and non-ASCII
// first names, and rows with and without a DeletedAt.
std::vector<TOrluneCustomer> TypicalCustomers() {
    std::vector<TOrluneCustomer> rows;
    for (int i = 0; i < 50; ++i) {
        TOrluneCustomer c;
        // The ids exceed the 32-bit range, so the base needs a long long. For example, i = 2 gives
        // 5000000000 + 15838 = 5000015838.
        c.Id = std::to_string(5000000000LL + i * 7919);
        // Rows 0, 5, …, 45 (10 of the 50) carry non-ASCII bytes in the first name.
        c.FirstName = i % 5 == 0 ? "Ren\xC3\xA9" : "Margaret";
        c.LastName = "Okonkwo-Smith";
        c.Emails = {"margaret.okonkwo" + std::to_string(i) + "@example.com"};
        c.Phones = {"+1555" + std::to_string(1000000 + i)};
        c.Addresses = {{"1234 West Elm Street", "Apt " + std::to_string(i), "Springfield", "IL",
                        "62701", "US"}};
        c.EmailMarketingStatus = "SUBSCRIBED";
        c.SmsMarketingStatus = "NOT_SUBSCRIBED";
        // The day 1 + i % 28 stays between 1 and 28, so it is valid in any month.
        c.CreatedAt = core::EncodeDateTime(2021, 6, 1 + i % 28, 9, 30, 0, 0);
        c.UpdatedAt = core::EncodeDateTime(2024, 3, 5, 17, 4, i % 60, 250);
        // Only rows 0, 10, 20, 30 and 40 get a DeletedAt; the others keep 0.
        c.DeletedAt = i % 10 == 0 ? core::EncodeDateTime(2024, 3, 6, 8, 0, 0, 0) : 0;
        rows.push_back(std::move(c));
    }
    return rows;
}

void BM_EncodeAndSerialiseCustomerBatch(benchmark::State& state) {
    const auto rows = TypicalCustomers();
    size_t bytes = 0;
    // Each iteration rebuilds the JSON input from the rows, so the time covers both encoding and
    // serialising.
    for (auto _ : state) {
        TOrluneJsonValue list = TOrluneJsonValue::array();
        for (const auto& c : rows) list.push_back(CustomerToInput(c));
        TOrluneJsonValue vars = TOrluneJsonValue::object();
        vars["customers"] = std::move(list);
        const std::string body =
            TOrluneClient::BuildRequestBody(OrluneDocuments::UpsertCustomers, &vars);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    // The rows never change, so every iteration builds a body of the same size, and the counter
    // reports that size once.
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeAndSerialiseCustomerBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
