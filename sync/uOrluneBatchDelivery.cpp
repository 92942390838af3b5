// Batch delivery: a full batch of a pass goes to the cloud through the bulk
// upserts (one retry after a pause), or in dry-run mode into one JSON file
// per list; either way it is counted in the cycle report and the metrics.
// Records the cloud refuses on their own are isolated and set aside in
// rejected/, and so are rows of the passes that cannot be converted.
#include <cstdio>
#include <exception>
#include <string_view>

#include "api/Orlune.JsonWriter.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"
#include "sync/uDeliveryWindow.h"
#include "sync/uOrluneSync.h"
#include "sync/uOrluneSyncPass.h"
#include "sync/uRecordIsolation.h"
#include "sync/uRejectedRecords.h"

namespace {

constexpr int64_t RetryPauseMs = 5000;

// Batches in a row whose both attempts the cloud answered with a failure
// before the cycle sends nothing more.
constexpr int32_t FailingBatchesAllowed = 3;

// The cloud answered, with a failure that says nothing of the records sent:
// a 5xx status, or 429 after the client's waits.
bool FailedWithAnswer(const std::exception& AError) {
    if (dynamic_cast<const EOrluneRateLimitError*>(&AError) != nullptr) return true;
    if (dynamic_cast<const EOrluneNoAnswerError*>(&AError) != nullptr) return false;
    if (dynamic_cast<const EOrluneTransportError*>(&AError) == nullptr) return false;
    const std::string_view text = AError.what();
    constexpr std::string_view head = "Orlune HTTP 5";
    return text.starts_with(head) && text.size() > head.size() + 2;
}

}  // namespace

TOrluneSyncCoordinator::TBatchCounts TOrluneSyncCoordinator::CountBatch(
    const TOrluneBatchAccumulator& AAcc) {
    TBatchCounts counts;
    counts.Records = AAcc.TotalCount();
    counts.PerResource = TOrluneMetrics::CountsOf(AAcc);
    return counts;
}

bool TOrluneSyncCoordinator::FlushBatch(TOrluneBatchAccumulator& AAcc, int32_t ABatchNo,
                                        const std::string& ALabel) {
    if (NoAnswer()) {
        // The endpoint is gone for this cycle: the batch is kept back unsent.
        AAcc.Reset();
        return false;
    }
    ++FFlushes;
    const TBatchCounts counts = CountBatch(AAcc);
    FLastSetAside = 0;
    if (!OrluneDryRun) {
        const TBatchSent sent = SendBatch(AAcc, ABatchNo, ALabel);
        // A failed batch is dropped, never carried into the next one.
        AAcc.Reset();
        return CommitBatch(sent, counts, ABatchNo, ALabel);
    }
    Log(5,
        ALabel + " batch " + std::to_string(ABatchNo) +
            ": dry-run mode -- writing to disk instead of POST.",
        LT_INFO, "OrluneSync.FlushBatch");
    const bool ok = FlushBatchToFiles(AAcc, ABatchNo, ALabel);
    TOrluneBatchStats& stats = FReport.Batches[ALabel];
    if (ok) {
        ++stats.Delivered;
        stats.RecordsDelivered += counts.Records;
    } else {
        ++stats.Failed;
        stats.RecordsFailed += counts.Records;
    }
    if (FMetrics && !ok) FMetrics->BatchFailed(counts.PerResource);
    return ok;
}

bool TOrluneSyncCoordinator::CommitBatch(const TBatchSent& ASent, const TBatchCounts& ACounts,
                                         int32_t ABatchNo, const std::string& ALabel) {
    static const char* Area = "OrluneSync.FlushBatchLive";
    const std::string batch = ALabel + " batch " + std::to_string(ABatchNo);
    if (ASent.NoAnswer) FReport.NoAnswer = true;
    if (ASent.KeyRefused) FReport.KeyRefused = true;
    if (ASent.Ok) {
        FFailingBatches = 0;
    } else if (ASent.FailedWithAnswer) {
        if (++FFailingBatches >= FailingBatchesAllowed && !FReport.CloudFailing) {
            FReport.CloudFailing = true;
            FSendingStopped = true;
            Log(0,
                "The Orlune API failed both attempts of " + std::to_string(FFailingBatches) +
                    " batches in a row (the last " + batch +
                    "); nothing more is sent in this cycle.",
                LT_ERROR, Area);
        }
    } else if (ASent.RetryFailed) {
        FFailingBatches = 0;
    }
    TBatchCounts delivered = ACounts;
    FLastSetAside = 0;
    if (ASent.Ok) {
        LastSuccessfulUpload = core::Now();
        FReport.LastDelivery = LastSuccessfulUpload;
        // The bookmark moves past them like past any delivered record; they
        // were not delivered.
        for (const TSetAsideRecord& record : ASent.Refused) {
            SetAside(record);
            if (const auto index = TOrluneMetrics::ResourceIndex(record.Resource)) {
                --delivered.PerResource[*index];
                --delivered.Records;
            }
        }
        FLastSetAside = static_cast<int64_t>(ASent.Refused.size());
    }
    TOrluneBatchStats& stats = FReport.Batches[ALabel];
    if (ASent.Ok) {
        ++stats.Delivered;
        stats.RecordsDelivered += delivered.Records;
    } else {
        ++stats.Failed;
        stats.RecordsFailed += delivered.Records;
    }
    if (FMetrics) {
        if (!ASent.Ok)
            FMetrics->BatchFailed(delivered.PerResource);
        else
            FMetrics->BatchDelivered(delivered.PerResource, LastSuccessfulUpload);
    }
    return ASent.Ok;
}

namespace {

// One record's input object as it was sent, as JSON text.
template <class T>
std::string InputText(const T& ARecord) {
    std::string text;
    TOrluneJsonWriter writer(text, TOrluneJsonWriter::TStyle::jsFile);
    WriteInputs(writer, std::vector<T>{ARecord});
    // "[{...}]": the object without the list around it.
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

}  // namespace

void TOrluneSyncCoordinator::SendLists(const TOrluneBatchAccumulator& AAcc,
                                       const std::string& APrefix, bool AStatusLines,
                                       std::vector<TSetAsideRecord>& ARefused) {
    static const char* Area = "OrluneSync.FlushBatchLive";
    TOrluneGraphQL& graphQL = *FGraphQL;
    auto send = [&](const char* AOp, const char* AResource, const auto& AList, auto&& AUpsert) {
        if (AList.empty()) return;
        using TList = std::decay_t<decltype(AList)>;
        const TSendPiece piece = [&](size_t AFrom, size_t ACount) {
            std::string status;
            if (AFrom == 0 && ACount == AList.size()) {
                status = AUpsert(AList);
            } else {
                const TList part(AList.begin() + static_cast<std::ptrdiff_t>(AFrom),
                                 AList.begin() + static_cast<std::ptrdiff_t>(AFrom + ACount));
                status = AUpsert(part);
            }
            if (AStatusLines) {
                Log(5,
                    APrefix + ": " + AOp + " status=[ " + core::QuoteBodyEscaped(status) +
                        " ] count=" + std::to_string(ACount),
                    LT_INFO, Area);
            }
        };
        const TIsolationNote note = [&](bool ASplit, const std::string& ALine) {
            if (ASplit)
                Log(5, APrefix + ": " + AOp + ": " + ALine, LT_INFO, Area);
            else
                Log(0, APrefix + ": " + ALine, LT_WARNING, Area);
        };
        auto refuse = [&](size_t AIndex, const std::string& AReason) {
            TSetAsideRecord record;
            record.Resource = AResource;
            record.Id = AList[AIndex].Id;
            record.Reason = AReason;
            record.Record = InputText(AList[AIndex]);
            ARefused.push_back(std::move(record));
        };
        auto isolate = [&] {
            std::lock_guard<std::mutex> g(FOpsLock);
            return FRefusingOps.count(AOp) == 0;
        };
        try {
            const TListDelivery delivery =
                DeliverList(AList.size(), SendLimit(), piece, note, isolate());
            if (delivery.Accepted > 0) {
                std::lock_guard<std::mutex> g(FOpsLock);
                FAcceptingOps.insert(AOp);
            }
            for (const TRefusedRecord& refused : delivery.Refused)
                refuse(refused.Index, refused.Reason);
        } catch (const EOrluneRefusedError& e) {
            std::unique_lock<std::mutex> g(FOpsLock);
            if (AList.size() == 1 && FAcceptingOps.count(AOp) == 0 &&
                FRefusingOps.count(AOp) == 0) {
                // Whether the cloud accepted records of its kind earlier in
                // the run: the batches before this one may still be on
                // their way.
                g.unlock();
                TDeliveryWindow::WaitForEarlierSendings();
                g.lock();
            }
            if (AList.size() == 1 && FAcceptingOps.count(AOp) != 0 &&
                FRefusingOps.count(AOp) == 0) {
                g.unlock();
                // A lone record refused after the cloud accepted records of
                // its kind in this run: the record is at fault.
                refuse(0, e.what());
                return;
            }
            // No record of several was accepted: the cloud refuses lists of
            // this kind, whatever they hold.
            if (AList.size() > 1) FRefusingOps.insert(AOp);
            throw;
        }
    };
    send("UpsertCustomers", "customers", AAcc.Customers(),
         [&](const auto& AList) { return graphQL.UpsertCustomers(AList); });
    send("UpsertProducts", "products", AAcc.Products(),
         [&](const auto& AList) { return graphQL.UpsertProducts(AList); });
    send("UpsertVariants", "variants", AAcc.Variants(),
         [&](const auto& AList) { return graphQL.UpsertVariants(AList); });
    send("UpsertLocations", "locations", AAcc.Locations(),
         [&](const auto& AList) { return graphQL.UpsertLocations(AList); });
    send("UpsertUsers", "users", AAcc.Users(),
         [&](const auto& AList) { return graphQL.UpsertUsers(AList); });
    send("UpsertOrders", "orders", AAcc.Purchases(),
         [&](const auto& AList) { return graphQL.UpsertOrders(AList); });
    send("UpsertOrderItems", "orderitems", AAcc.OrderItems(),
         [&](const auto& AList) { return graphQL.UpsertOrderItems(AList); });
    send("UpsertRefunds", "refunds", AAcc.Refunds(),
         [&](const auto& AList) { return graphQL.UpsertRefunds(AList); });
}

TOrluneSyncCoordinator::TBatchSent TOrluneSyncCoordinator::SendBatch(
    const TOrluneBatchAccumulator& AAcc, int32_t ABatchNo, const std::string& ALabel) {
    static const char* Area = "OrluneSync.FlushBatchLive";
    const std::string batch = ALabel + " batch " + std::to_string(ABatchNo);
    TBatchSent sent;
    if (!FGraphQL) {
        Log(0,
            ALabel + ": cannot flush batch " + std::to_string(ABatchNo) +
                " -- GraphQL client is not initialised.",
            LT_ERROR, Area);
        return sent;
    }
    // The records the cloud refused on their own in the attempt that
    // delivered the batch.
    try {
        SendLists(AAcc, batch, true, sent.Refused);
        sent.Ok = true;
    } catch (const std::exception& first) {
        const bool firstNoAnswer = dynamic_cast<const EOrluneNoAnswerError*>(&first) != nullptr;
        const bool firstAuth = dynamic_cast<const EOrluneAuthError*>(&first) != nullptr;
        const bool firstAnswered = FailedWithAnswer(first);
        Log(0,
            batch + " first attempt failed: " + core::EscapeControls(ErrorText(first)) +
                " -- retrying after 5s.",
            LT_WARNING, Area);
        {
            std::lock_guard<std::mutex> g(FPauseLock);
            if (FPause && !IsCancelled()) FPause(RetryPauseMs);
        }
        if (IsCancelled()) {
            // The batch is not delivered: the bookmark stays before it.
            Log(0, batch + " not retried: the run is cancelled.", LT_WARNING, Area);
        } else {
            sent.Refused.clear();
            try {
                SendLists(AAcc, batch, false, sent.Refused);
                sent.Ok = true;
                Log(5, batch + " retry succeeded.", LT_INFO, Area);
            } catch (const std::exception& second) {
                Log(0, batch + " retry failed: " + core::EscapeControls(ErrorText(second)),
                    LT_ERROR, Area);
                sent.RetryFailed = true;
                if (firstNoAnswer &&
                    dynamic_cast<const EOrluneNoAnswerError*>(&second) != nullptr) {
                    sent.NoAnswer = true;
                    FSendingStopped = true;
                    Log(0,
                        "The Orlune endpoint did not answer either attempt of " + batch +
                            "; nothing more is sent in this cycle.",
                        LT_ERROR, Area);
                }
                sent.FailedWithAnswer = firstAnswered && FailedWithAnswer(second);
                if (firstAuth && dynamic_cast<const EOrluneAuthError*>(&second) != nullptr) {
                    sent.KeyRefused = true;
                    FSendingStopped = true;
                    Log(0,
                        "The Orlune API refused the API key in both attempts of " + batch +
                            "; nothing more is sent in this cycle. Check \"orlune_api_key\" "
                            "(orlune-config set orlune_api_key=KEY).",
                        LT_ERROR, Area);
                }
            }
        }
    }
    if (!sent.Ok) sent.Refused.clear();
    return sent;
}

void TOrluneSyncCoordinator::SetAside(const TSetAsideRecord& ARecord) {
    static const char* Area = "OrluneSync.SetAside";
    Log(0,
        "Record set aside: " + ARecord.Resource + " " + core::EscapeControls(ARecord.Id) + ": " +
            core::QuoteBodyEscaped(ARecord.Reason),
        LT_WARNING, Area);
    ++FReport.SetAside[ARecord.Resource];
    // A dry run leaves no record behind but its files.
    if (OrluneDryRun) return;
    if (FMetrics) FMetrics->RecordsSetAside(ARecord.Resource);
    std::string error;
    if (!FRejected.Append(ARecord, core::NowUtc(), error)) {
        Log(0,
            "Record " + ARecord.Resource + " " + core::EscapeControls(ARecord.Id) +
                " could not be written to the records set aside: " + error,
            LT_ERROR, Area);
    }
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
                " dry-run write failed: " + core::EscapeControls(ErrorText(e)),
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
            " record(s) to [ " + core::EscapeControls(path) + " ]",
        LT_INFO, "OrluneSync.WriteJsonToFile");
}
