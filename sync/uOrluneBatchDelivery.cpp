// Batch delivery: a full batch of a pass goes to the cloud through the bulk
// upserts (one retry after a pause), or in dry-run mode into one JSON file
// per list; either way it is counted in the cycle report and the metrics.
#include <cstdio>
#include <exception>

#include "api/Orlune.JsonWriter.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"
#include "sync/uOrluneSync.h"
#include "sync/uOrluneSyncPass.h"

namespace {

constexpr int64_t RetryPauseMs = 5000;

// Sends every non-empty list of the batch in the fixed order; with
// AStatusLines, logs each operation's status.
void SendLists(TOrluneGraphQL& AGraphQL, const TOrluneBatchAccumulator& AAcc,
               const std::string& APrefix, bool AStatusLines) {
    auto send = [&](const char* AOp, size_t ACount, auto&& ACall) {
        if (ACount == 0) return;
        std::string status = ACall();
        if (AStatusLines) {
            Log(5,
                APrefix + ": " + AOp + " status=[ " + core::QuoteBody(status) +
                    " ] count=" + std::to_string(ACount),
                LT_INFO, "OrluneSync.FlushBatchLive");
        }
    };
    send("UpsertCustomers", AAcc.Customers().size(),
         [&] { return AGraphQL.UpsertCustomers(AAcc.Customers()); });
    send("UpsertProducts", AAcc.Products().size(),
         [&] { return AGraphQL.UpsertProducts(AAcc.Products()); });
    send("UpsertVariants", AAcc.Variants().size(),
         [&] { return AGraphQL.UpsertVariants(AAcc.Variants()); });
    send("UpsertLocations", AAcc.Locations().size(),
         [&] { return AGraphQL.UpsertLocations(AAcc.Locations()); });
    send("UpsertUsers", AAcc.Users().size(), [&] { return AGraphQL.UpsertUsers(AAcc.Users()); });
    send("UpsertOrders", AAcc.Purchases().size(),
         [&] { return AGraphQL.UpsertOrders(AAcc.Purchases()); });
    send("UpsertOrderItems", AAcc.OrderItems().size(),
         [&] { return AGraphQL.UpsertOrderItems(AAcc.OrderItems()); });
    send("UpsertRefunds", AAcc.Refunds().size(),
         [&] { return AGraphQL.UpsertRefunds(AAcc.Refunds()); });
}

}  // namespace

bool TOrluneSyncCoordinator::FlushBatch(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                                        const std::string& ALabel) {
    if (NoAnswer()) {
        // The endpoint is gone for this cycle: the batch is kept back unsent.
        AAcc.Reset();
        return false;
    }
    ++FFlushes;
    const int64_t records = AAcc.TotalCount();
    const TOrluneMetrics::TCounts counts = TOrluneMetrics::CountsOf(AAcc);
    bool ok;
    if (!OrluneDryRun) {
        ok = FlushBatchLive(AAcc, ABatchNo, ALabel);
    } else {
        Log(5,
            ALabel + " batch " + std::to_string(ABatchNo) +
                ": dry-run mode -- writing to disk instead of POST.",
            LT_INFO, "OrluneSync.FlushBatch");
        ok = FlushBatchToFiles(AAcc, ABatchNo, ALabel);
    }
    TOrluneBatchStats& stats = FReport.Batches[ALabel];
    if (ok) {
        ++stats.Delivered;
        stats.RecordsDelivered += records;
    } else {
        ++stats.Failed;
        stats.RecordsFailed += records;
    }
    if (FMetrics) {
        if (!ok)
            FMetrics->BatchFailed(counts);
        else if (!OrluneDryRun)
            FMetrics->BatchDelivered(counts, LastSuccessfulUpload);
    }
    return ok;
}

bool TOrluneSyncCoordinator::FlushBatchLive(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                                            const std::string& ALabel) {
    static const char* Area = "OrluneSync.FlushBatchLive";
    const std::string batch = ALabel + " batch " + std::to_string(ABatchNo);
    if (!FGraphQL) {
        Log(0,
            ALabel + ": cannot flush batch " + std::to_string(ABatchNo) +
                " -- GraphQL client is not initialised.",
            LT_ERROR, Area);
        return false;
    }
    bool ok = false;
    try {
        SendLists(*FGraphQL, AAcc, batch, true);
        ok = true;
    } catch (const std::exception& first) {
        const bool firstNoAnswer = dynamic_cast<const EOrluneNoAnswerError*>(&first) != nullptr;
        Log(0, batch + " first attempt failed: " + ErrorText(first) + " -- retrying after 5s.",
            LT_WARNING, Area);
        if (FPause && !IsCancelled()) FPause(RetryPauseMs);
        if (IsCancelled()) {
            // The batch is not delivered: the bookmark stays before it.
            Log(0, batch + " not retried: the run is cancelled.", LT_WARNING, Area);
        } else {
            try {
                SendLists(*FGraphQL, AAcc, batch, false);
                ok = true;
                Log(5, batch + " retry succeeded.", LT_INFO, Area);
            } catch (const std::exception& second) {
                Log(0, batch + " retry failed: " + ErrorText(second), LT_ERROR, Area);
                if (firstNoAnswer &&
                    dynamic_cast<const EOrluneNoAnswerError*>(&second) != nullptr) {
                    FReport.NoAnswer = true;
                    Log(0,
                        "The Orlune endpoint did not answer either attempt of " + batch +
                            "; nothing more is sent in this cycle.",
                        LT_ERROR, Area);
                }
            }
        }
    }
    if (ok) {
        LastSuccessfulUpload = core::Now();
        FReport.LastDelivery = LastSuccessfulUpload;
    }
    // A failed batch is dropped, never carried into the next one.
    AAcc.Reset();
    return ok;
}

bool TOrluneSyncCoordinator::FlushBatchToFiles(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                                               const std::string& ALabel) {
    bool ok = true;
    try {
        // Each list is written straight as text into one buffer, reused for
        // the lists of the batch.
        std::string text;
        auto write = [&](const char* ASuffix, const auto& AList) {
            if (AList.empty()) return;
            text.clear();
            TOrluneJsonWriter writer(text, TOrluneJsonWriter::TStyle::jsFile);
            WriteInputs(writer, AList);
            WriteJsonToFile(ALabel + ASuffix, ABatchNo, text, AList.size());
        };
        write("_customers", AAcc.Customers());
        write("_products", AAcc.Products());
        write("_variants", AAcc.Variants());
        write("_locations", AAcc.Locations());
        write("_users", AAcc.Users());
        write("_orders", AAcc.Purchases());
        write("_orderitems", AAcc.OrderItems());
        write("_refunds", AAcc.Refunds());
    } catch (const std::exception& e) {
        Log(0,
            ALabel + " batch " + std::to_string(ABatchNo) +
                " dry-run write failed: " + ErrorText(e),
            LT_ERROR, "OrluneSync.FlushBatchToFiles");
        ok = false;
    }
    AAcc.Reset();
    return ok;
}

void TOrluneSyncCoordinator::WriteJsonToFile(const std::string& AName, int32_t ABatchNo,
                                             const std::string& AText, size_t ACount) {
    char number[16];
    std::snprintf(number, sizeof number, "%.4d", ABatchNo);
    const std::string stem =
        OrluneDryRunFolder() + core::FormatFileStamp(core::Now()) + "_" + AName + "_b" + number;
    // A name that exists already is never replaced: a counter goes before
    // ".json" until a free name is found, and the file is created exclusively,
    // readable by its owner only (it holds customers' personal data).
    std::string path = stem + ".json";
    std::string error;
    platform::CreateResult created = platform::CreateNewFile(path, AText, error, 0600);
    for (int counter = 2; created == platform::CreateResult::Exists; ++counter) {
        path = stem + "_" + std::to_string(counter) + ".json";
        created = platform::CreateNewFile(path, AText, error, 0600);
    }
    if (created == platform::CreateResult::CreateFailed) {
        throw core::EInOutError("Cannot create file \"" + path + "\". " + error);
    }
    if (created == platform::CreateResult::WriteFailed) {
        throw core::EInOutError("Cannot write file \"" + path + "\". " + error);
    }
    Log(5,
        AName + " batch " + std::to_string(ABatchNo) + ": wrote " + std::to_string(ACount) +
            " record(s) to [ " + path + " ]",
        LT_INFO, "OrluneSync.WriteJsonToFile");
}
