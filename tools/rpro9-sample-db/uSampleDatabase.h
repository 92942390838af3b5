// A deterministic sample Retail Pro 9 database in SQLite: every table and
// column the query set reads, with keys and indexes like a real installation.
// Used by the rpro9-sample-db tool, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rpro {

// Ids of the generated rows: customer n has cust_sid SampleCustomerSidBase + n,
// style n SampleStyleSidBase + n, item n SampleItemSidBase + n, sales invoice n
// SampleInvoiceSidBase + n, return n SampleReturnSidBase + n (n from 1).
inline constexpr int64_t SampleCustomerSidBase = 7000000000000000000LL;
inline constexpr int64_t SampleStyleSidBase = 8000000000000000000LL;
inline constexpr int64_t SampleItemSidBase = 8100000000000000000LL;
inline constexpr int64_t SampleInvoiceSidBase = 9000000000000000000LL;
inline constexpr int64_t SampleReturnSidBase = 9100000000000000000LL;

struct TSampleDbOptions {
    int Customers = 40;
    int Styles = 12;
    int Items = 40;  // at least one per style
    int Invoices = 30;
    int Returns = 5;
    uint32_t Seed = 1;
    // When not empty, the same data is also written there as an Oracle script
    // (CREATE TABLE and INSERT statements).
    std::string OracleSqlFile;
};

// What the generator wrote, so that tests can name rows without reading
// the file first.
struct TSampleDbSummary {
    int64_t Customers = 0;
    int64_t Addresses = 0;
    int64_t Styles = 0;
    int64_t Items = 0;
    int64_t Invoices = 0;
    int64_t InvoiceLines = 0;
    int64_t Returns = 0;
    int32_t LocalSbsNo = 0;
    int32_t LocalStoreNo = 0;
};

// Creates (replacing any existing file) the sample database. Throws
// std::runtime_error on failure.
TSampleDbSummary CreateSampleDatabase(const std::string& AFile, const TSampleDbOptions& AOptions);

// Gives the listed customers and invoices (their lines' invoice included) a
// new modified_date, AAt as "yyyy-mm-dd hh:nn:ss", so that an incremental
// sync picks them up. Throws std::runtime_error for a missing file or id.
void TouchSampleRows(const std::string& AFile, const std::vector<int64_t>& ACustomerSids,
                     const std::vector<int64_t>& AInvoiceSids, const std::string& AAt);

}  // namespace rpro
