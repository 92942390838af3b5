// The six passes of a sync cycle, and what they share: the start of a pass,
// the walk over a main query in batches, the walk over the lines of a batch
// of invoices, and the end of a pass.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Quote.h"
#include "logging/uBxLogging.h"
#include "sync/uOrluneSync.h"
#include "sync/uOrluneSyncPass.h"

namespace {

// Progress is logged each time the pass's row total, counted over all its walks, reaches a
// multiple of this, e.g. at rows 10000 and 20000.
constexpr int64_t ProgressEveryRows = 10000;

// The begin line's details of the passes that need only the currency.
std::string CurrencyText(const rpro::TSbsDefaults& ADefaults) {
    // Passed to StartPass as the defaults text of the orders and refunds passes.
    return " currency=" + ADefaults.CurrencyAbbr;
}

// The bookmark a pass of several queries may take once everything it read
// was delivered: the latest modified_date of all of them, unless the row cap
// stopped one early; then no further than what that query safely covers.
template <class TWalkT>
core::TDateTime CombinedSafeValue(core::TDateTime AStored,
                                  std::initializer_list<const TWalkT*> AWalks) {
    // Walks that ran to their end give their latest modified_date. Any capped walk overrides them
    // with the smallest safe value among the capped walks. Example: stored 09:00, styles ended at
    // 10:05, items capped with safe value 09:30; the result is 09:30, not 10:05. A null walk,
    // whose query was not run, is skipped; with none left, the stored value stays.
    core::TDateTime latest = AStored;
    std::optional<core::TDateTime> capped;
    for (const TWalkT* walk : AWalks) {
        if (walk == nullptr) continue;
        if (walk->Stop == decltype(walk->Stop)::sCapped) {
            core::TDateTime safe = walk->Tracker.SafeValue(walk->Next);
            capped = capped ? std::min(*capped, safe) : safe;
        } else {
            latest = std::max(latest, walk->Tracker.RunningMax());
        }
    }
    // The maximum with AStored keeps the bookmark from moving back.
    return capped ? std::max(AStored, *capped) : latest;
}

}  // namespace

// What distinguishes the three passes that advance their bookmark per batch.
struct TOrluneSyncCoordinator::TPerBatchPass {
    const char* Name;
    // The setting name shown in the skip line.
    const char* Switch;
    const char* Label;
    // Passed to the pass state as its key.
    const char* Key;
    bool Enabled;
    // The bookmark variable the pass state refers to; its value is logged as newBookmark.
    core::TDateTime* Bookmark;
    const char* FailedTail;  // what follows "rowsSeen=n batches=m" in the error line
    // Opens the main query from the pass's Since.
    std::function<rpro::TOrluneDatasetPtr(core::TDateTime)> Open;
    std::function<void(const TOrluneRowReader&, TOrluneBatchAccumulator&)> Append;
    // Gives a row's id for unreadable-row log lines and set-aside records.
    TIdFn IdOf;
};

// ---------------------------------------------------------------------------
// Start and end of a pass

bool TOrluneSyncCoordinator::StartPass(TPassState& APass, bool AEnabled,
                                       const std::string& ASkipLine,
                                       const TDefaultsTextFn& ADefaultsText) {
    // Stored is fixed and Since derived from it before anything is read, and the clock is read
    // before the first query because Ceiling derives from it. A false return means the pass was
    // switched off or a read failed; a failed read sets QueryFailed.
    if (!PassSwitchedOn(APass, AEnabled, ASkipLine)) return false;
    APass.Stored = APass.Bookmark;
    // Since may lie below Stored; WalkRows counts rows at or below Stored as read again (ReRead).
    APass.Since = OrluneReadFromFor(APass.Stored);
    APass.BatchSize = BatchSize();
    if (!ReadClock(APass)) return false;
    // The sweep only moves Since earlier. If the window starts after Since, Since stays and
    // SweepFrom stays 0. With no bookmark yet (Stored 0), the sweep is not applied.
    if (FSweep && APass.Stored != 0) {
        // The daily sweep: rows changed in the window are read again, back
        // from the database clock, whatever the bookmark.
        const core::TDateTime from = APass.Clock - OrluneSweepHours * core::OneHour;
        if (from < APass.Since) {
            APass.Since = from;
            APass.SweepFrom = from;
        }
    }
    std::string details;
    if (ADefaultsText) {
        // Only passes given a defaults text read the subsidiary defaults, and a failed read stops
        // the pass.
        if (!ReadDefaults(APass, APass.Defaults)) return false;
        details = ADefaultsText(APass.Defaults);
    }
    // The details hold database values, so control characters are escaped before logging.
    Log(1,
        APass.Name + " begin. since=[ " + RegionalText(APass.Since) +
            " ] sbs=" + std::to_string(FSbsNo) + core::EscapeControls(details) +
            " batchSize=" + std::to_string(APass.BatchSize) + " dryRun=" + BoolText(OrluneDryRun),
        LT_ENTER, APass.Area);
    return true;
}

// Ends a pass with one bookmark. It drains the window, then moves the bookmark to ASafe only when
// the pass was neither cancelled nor failed. Per-batch deliveries during the walk may already have
// moved it part of the way.
void TOrluneSyncCoordinator::EndWholePass(TPassState& APass, bool ACancelled,
                                          const std::string& ACancelLine, core::TDateTime ASafe,
                                          const std::string& ACompleteHead) {
    // Every batch of the pass is answered and committed before it ends.
    APass.Window.Drain();
    // Cancellation is checked after draining, so a cancel that arrives while waiting for answers
    // also keeps ASafe from being taken.
    if (ACancelled || IsCancelled()) {
        APass.Cancelled = true;
        Log(1, ACancelLine, LT_WARNING, APass.Area);
    } else if (!APass.Failed()) {
        // The last batch is delivered: the pass covers everything it read.
        BatchDelivered(APass, ASafe);
        Log(1, ACompleteHead + "newBookmark=[ " + RegionalText(APass.Bookmark) + " ]", LT_EXIT,
            APass.Area);
    } else {
        Log(0,
            APass.Name +
                " completed with batch failures; bookmark NOT advanced past failure point.",
            LT_ERROR, APass.Area);
    }
}

// ---------------------------------------------------------------------------
// Walking a query

TOrluneSyncCoordinator::TWalk TOrluneSyncCoordinator::WalkRows(
    rpro::TOrluneDataset& AQuery, TPassState& APass, std::string_view ALabel, const TIdFn& AIdOf,
    const TRowFn& AOnRow, const TFullFn& AOnFull) {
    // Reads rows until the end, no answer, cancellation or the row cap, feeding each modified_date
    // to the tracker. AOnRow returns true when a batch is full; AOnFull then gets the walk with
    // Next peeked, so the batch's safe point can be taken.
    const core::TDateTime stored = APass.Stored;
    TWalk walk{TStop::sEnd, 0, std::nullopt, TOrluneBookmarkTracker(stored)};
    TOrluneRowReader row(AQuery);
    // Rows at or below the stored bookmark (read again for the look-back)
    // do not count toward the row cap: a look-back window longer than the
    // cap would otherwise hold the pass in place for ever.
    int64_t counted = 0;
    // Peeks the modified_date of the row the query now points at; nullopt at the end means the
    // latest group is complete. An unreadable peek returns RunningMax, which makes SafeValue fall
    // back to the group below, so the bookmark stays under the bad row.
    auto nextModified = [&]() -> std::optional<core::TDateTime> {
        if (AQuery.Eof()) return std::nullopt;
        try {
            return RowDateTime(row, "modified_date");
        } catch (const ERowValueError&) {
            // That row fails when it is read; here it only must not be passed.
            return walk.Tracker.RunningMax();
        }
    };
    while (!AQuery.Eof()) {
        // No answer stops the walk without marking the pass cancelled, so the caller may still
        // deliver what it holds.
        if (NoAnswer()) {
            walk.Stop = TStop::sNoAnswer;
            return walk;
        }
        if (IsCancelled()) {
            walk.Stop = TStop::sCancelled;
            APass.Cancelled = true;
            return walk;
        }
        // The cap is read again on every row; 0 means no cap.
        int cap = OrluneMaxRows();
        if (cap != 0 && counted >= cap) {
            std::optional<core::TDateTime> next = nextModified();
            // The cap never stops a pass inside the first group of rows with
            // equal modified_date that it reads: its bookmark could not move,
            // and every later cycle would read the same rows again.
            const core::TDateTime group = walk.Tracker.RunningMax();
            // Example: stored 09:00, every row read so far at 10:00, next row also 10:00.
            // SafeValue gives 09:00, the stored value, so the walk goes on past the cap until a
            // newer row or the end. It then stops with safe value 10:00.
            const bool insideFirstGroup =
                next && *next <= group && group > stored && walk.Tracker.SafeValue(next) == stored;
            if (!insideFirstGroup) {
                walk.Stop = TStop::sCapped;
                walk.Next = next;
                APass.Capped = true;
                return walk;
            }
        }
        // Every row counts here, for this walk and for the pass, including rows later found
        // unreadable.
        ++walk.RowsSeen;
        ++APass.RowsTotal;
        bool full = false;
        try {
            // A row whose modified_date cannot be read reaches neither the tracker nor the
            // counters below.
            const core::TDateTime modified = RowDateTime(row, "modified_date");
            if (modified > stored)
                ++counted;
            else
                ++APass.ReRead;
            // Rows stamped after the database clock read at pass start are counted here.
            if (modified > APass.Clock) ++APass.FutureRows;
            walk.Tracker.RowRead(modified);
            full = AOnRow(row);
        } catch (const ERowValueError& e) {
            RowUnreadable(APass, ALabel, AIdOf(row), e);
        }
        // The query moves on before AOnFull, so Next peeks the row after the batch's last one and
        // shows whether the batch ended inside a group.
        AQuery.Next();
        if (full) {
            walk.Next = nextModified();
            AOnFull(walk);
        }
        if (APass.RowsTotal % ProgressEveryRows == 0) Progress(APass);
    }
    // At the end no row is pending, so the tracker's full running maximum is safe.
    walk.Next = std::nullopt;
    return walk;
}
TOrluneSyncCoordinator::TWalk TOrluneSyncCoordinator::WalkInBatches(
    rpro::TOrluneDataset& AQuery, TPassState& APass, TOrluneBatchAccumulator& AAcc,
    const std::string& ALabel, const TIdFn& AIdOf, const TAppendFn& AAppend, int32_t& ABatches,
    const TAfterFn& AAfter) {
    int32_t inBatch = 0;
    auto deliver = [&](const TWalk& AWalk) {
        // Taken before the batch leaves: its safe point travels with it.
        const core::TDateTime target = BatchTarget(APass, AWalk);
        ++ABatches;
        bool ok = FlushForPass(APass, AAcc, ABatches, ALabel);
        // AAfter runs even when the flush failed, since AAfter(ok) is evaluated before ok. A false
        // result from it also keeps the bookmark from this batch.
        if (AAfter) ok = AAfter(ok) && ok;
        inBatch = 0;
        // Once the batch and every one before it are committed (batches on
        // their way at once may be answered in any order).
        if (ok) AfterFlushed(APass, [this, &APass, target] { BatchDelivered(APass, target); });
    };
    TWalk walk = WalkRows(
        AQuery, APass, ALabel, AIdOf,
        [&](const TOrluneRowReader& ARow) {
            AAppend(ARow);
            // With BatchSize 500, the 500th appended row makes the batch full; a row whose append
            // throws is not counted.
            return ++inBatch >= APass.BatchSize;
        },
        deliver);
    // A partial last batch is delivered after an end, cap or no-answer stop, with the final walk
    // as its safe point, unless cancellation came first.
    if (walk.Stop != TStop::sCancelled && inBatch > 0) {
        if (IsCancelled()) {
            APass.Cancelled = true;
        } else {
            deliver(walk);
        }
    }
    return walk;
}

// Walks the lines of the invoices in AIdList, one piece of the list at a time as SplitIdList cuts
// it. Every BatchSize appended lines are flushed under consecutive numbers from ANextBatchNo, and
// the accumulator is emptied at the end.
void TOrluneSyncCoordinator::WalkLines(TPassState& APass, TOrluneBatchAccumulator& AAcc,
                                       const std::string& AIdList, const TLineWalk& ALines,
                                       int32_t& ANextBatchNo, bool& ACancelled) {
    int32_t inBatch = 0;
    for (const std::string& ids : rpro::SplitIdList(AIdList)) {
        if (ACancelled || NoAnswer()) break;
        rpro::TOrluneDatasetPtr lines =
            OpenQuery(APass, ALines.What, [&] { return ALines.Open(ids); });
        // A piece whose query does not open is skipped; OpenQuery has already set QueryFailed, so
        // the pass fails.
        if (!lines) continue;
        TOrluneRowReader row(*lines);
        while (!lines->Eof() && !NoAnswer()) {
            if (IsCancelled()) {
                ACancelled = true;
                break;
            }
            try {
                ALines.Append(row);
                ++inBatch;
            } catch (const ERowValueError& e) {
                RowUnreadable(APass, ALines.Label,
                              RowText(row, "invc_sid") + "-" + RowText(row, "item_pos"), e);
            }
            lines->Next();
            if (inBatch >= APass.BatchSize) {
                // The flush result is not checked here, and ANextBatchNo moves on with each full
                // batch.
                FlushForPass(APass, AAcc, ANextBatchNo++, ALines.Label);
                inBatch = 0;
            }
        }
    }
    if (inBatch > 0) {
        // With DeliverLastWhenCancelled false (order lines), a cancellation keeps the partial last
        // batch back; the return lines set it true and send it.
        if (!ALines.DeliverLastWhenCancelled && (ACancelled || IsCancelled())) {
            ACancelled = true;
        } else {
            // The last flush uses ANextBatchNo without moving it on.
            FlushForPass(APass, AAcc, ANextBatchNo, ALines.Label);
        }
    }
    // Lines kept back by a cancellation are not carried into anything else.
    AAcc.Reset();
}

void TOrluneSyncCoordinator::RowFailed(TPassState& APass, std::string_view ALabel,
                                       const std::string& AId, const std::exception& AError) {
    // RowFailures makes Failed() true, so EndWholePass takes no final bookmark.
    APass.RowFailures = true;
    Log(0,
        APass.Name + ": " + std::string(ALabel) + " row " + AId +
            " cannot be read: " + core::EscapeControls(ErrorText(AError)) +
            " -- the row is skipped and the bookmark held below it.",
        LT_ERROR, APass.Area);
}

void TOrluneSyncCoordinator::RowUnreadable(TPassState& APass, std::string_view ALabel,
                                           const std::string& AId, const ERowValueError& AError) {
    // Tripped is read before the guard sees this row, so the error line is written once, at the
    // row that trips it. Later unreadable rows go straight to RowFailed.
    const bool tripped = APass.Unreadable.Tripped();
    if (!APass.Unreadable.RowUnreadable(APass.RowsTotal)) {
        if (!tripped) {
            Log(0,
                APass.Name + ": more than " + std::to_string(UnreadableRowsAllowed) +
                    " rows, and more than 1 % of the rows read, cannot be converted; taken for "
                    "a database problem: the pass fails and sets no more rows aside.",
                LT_ERROR, APass.Area);
        }
        RowFailed(APass, ALabel, AId, AError);
        return;
    }
    TSetAsideRecord record;
    record.Resource = ResourceOfLabel(ALabel);
    record.Id = AId;
    record.Reason = ErrorText(AError);
    // An error without a column name is recorded under "?".
    record.Column = AError.Column().empty() ? std::string("?") : AError.Column();
    record.Value = AError.Value();
    // A set-aside row does not make the pass fail, so the bookmark may move past it.
    SetAside(record);
    ++APass.SetAside;
}

bool TOrluneSyncCoordinator::ReadClock(TPassState& APass) {
    try {
        // Any exception is logged and sets QueryFailed, and StartPass then stops the pass.
        APass.Clock = rpro::ReadDatabaseClock(Session());
        return true;
    } catch (const std::exception& e) {
        Log(0,
            APass.Name + ": the database clock could not be read: " +
                core::EscapeControls(ErrorText(e)) + " -- bookmark NOT advanced.",
            LT_ERROR, APass.Area);
        APass.QueryFailed = true;
        return false;
    }
}

bool TOrluneSyncCoordinator::ReadDefaults(TPassState& APass, rpro::TSbsDefaults& ADefaults) {
    std::string error;
    // GetSubsidiaryDefaults reports failure through its result and the error text it fills.
    if (rpro::GetSubsidiaryDefaults(Session(), FSbsNo, ADefaults, &error)) return true;
    Log(0,
        APass.Name + ": the subsidiary defaults could not be read: " + error +
            " -- bookmark NOT advanced.",
        LT_ERROR, APass.Area);
    APass.QueryFailed = true;
    return false;
}

// Three failures are handled alike: AOpen throwing, returning null, or returning a query that is
// not open. Each is logged, sets QueryFailed and yields null.
rpro::TOrluneDatasetPtr TOrluneSyncCoordinator::OpenQuery(
    TPassState& APass, std::string_view AWhat,
    const std::function<rpro::TOrluneDatasetPtr()>& AOpen) {
    std::string error;
    rpro::TOrluneDatasetPtr query;
    try {
        query = AOpen();
        if (!query) {
            error = "no query returned";
        } else if (!query->IsOpen()) {
            // An empty OpenError falls back to a fixed text.
            error = query->OpenError().empty() ? "the query did not open" : query->OpenError();
            query.reset();
        }
    } catch (const std::exception& e) {
        error = ErrorText(e);
        query.reset();
    }
    if (!query) {
        Log(0,
            APass.Name + ": the " + std::string(AWhat) + " could not be opened: " +
                core::EscapeControls(error) + " -- bookmark NOT advanced.",
            LT_ERROR, APass.Area);
        APass.QueryFailed = true;
    }
    return query;
}
// ---------------------------------------------------------------------------
// Locations, users, customers: the bookmark advances after every delivered
// batch, up to the first failure of the pass.

void TOrluneSyncCoordinator::RunPerBatchPass(const TPerBatchPass& ADef) {
    // The pass state's destructor writes the report line on each return below.
    TPassState pass(*this, ADef.Name, ADef.Key, *ADef.Bookmark);
    if (!StartPass(pass, ADef.Enabled, pass.Name + " skipped: " + ADef.Switch + " is FALSE.")) {
        return;
    }
    rpro::TOrluneDatasetPtr query = OpenQuery(pass, "query", [&] { return ADef.Open(pass.Since); });
    if (!query) return;

    TOrluneBatchAccumulator acc;
    int32_t batches = 0;
    TWalk walk = WalkInBatches(
        *query, pass, acc, ADef.Label, ADef.IdOf,
        [&](const TOrluneRowReader& ARow) { ADef.Append(ARow, acc); }, batches);
    // Every batch of the pass is answered and committed before it ends.
    pass.Window.Drain();

    const std::string counts =
        "rowsSeen=" + std::to_string(walk.RowsSeen) + " batches=" + std::to_string(batches);
    // Per-batch passes take no final bookmark; it moves only through BatchDelivered after each
    // committed batch. After a failure or cancel it stays at the target of the last delivered
    // batch.
    if (pass.Cancelled) {
        Log(1, pass.Name + " cancelled mid-cycle. " + counts, LT_WARNING, pass.Area);
    } else if (!pass.Failed()) {
        Log(1,
            pass.Name + " complete. " + counts + " newBookmark=[ " + RegionalText(pass.Bookmark) +
                " ]",
            LT_EXIT, pass.Area);
    } else {
        // FailedTail completes the line: "." for locations and users, the bookmark note for
        // customers.
        Log(0, pass.Name + " completed with batch failures. " + counts + ADef.FailedTail, LT_ERROR,
            pass.Area);
    }
}

void TOrluneSyncCoordinator::SyncLocations() {
    RunPerBatchPass({"SyncLocations", "OrluneSyncLocations", "locations",
                     "orlune_last_sync_locations", OrluneSyncLocations, &OrluneLastSyncLocations,
                     ".",
                     [this](core::TDateTime ASince) {
                         return rpro::OpenQueryOnOrluneStores(Session(), FSbsNo, ASince);
                     },
                     [](const TOrluneRowReader& ARow, TOrluneBatchAccumulator& AAcc) {
                         AAcc.AddLocation(MapStoreRow(ARow));
                     },
                     [](const TOrluneRowReader& ARow) {
                         // Ids for unreadable-row records are read as text and joined by a dash.
                         return RowText(ARow, "sbs_no") + "-" + RowText(ARow, "store_no");
                     }});
}

void TOrluneSyncCoordinator::SyncUsers() {
    RunPerBatchPass({"SyncUsers", "OrluneSyncUsers", "users", "orlune_last_sync_users",
                     OrluneSyncUsers, &OrluneLastSyncUsers, ".",
                     [this](core::TDateTime ASince) {
                         return rpro::OpenQueryOnOrluneEmployees(Session(), FSbsNo, ASince);
                     },
                     [](const TOrluneRowReader& ARow, TOrluneBatchAccumulator& AAcc) {
                         AAcc.AddUser(MapEmployeeRow(ARow));
                     },
                     [](const TOrluneRowReader& ARow) {
                         return RowText(ARow, "sbs_no") + "-" + RowText(ARow, "empl_id");
                     }});
}

void TOrluneSyncCoordinator::SyncCustomers() {
    RunPerBatchPass({"SyncCustomers", "OrluneSyncCustomers", "customers",
                     "orlune_last_sync_customers", OrluneSyncCustomers, &OrluneLastSyncCustomers,
                     " bookmark NOT advanced past failure point.",
                     [this](core::TDateTime ASince) {
                         return rpro::OpenQueryOnOrluneCustomers(Session(), FSbsNo, ASince);
                     },
                     [](const TOrluneRowReader& ARow, TOrluneBatchAccumulator& AAcc) {
                         AAcc.AddCustomer(MapCustomerRow(ARow));
                     },
                     [](const TOrluneRowReader& ARow) { return RowText(ARow, "cust_sid"); }});
}

// ---------------------------------------------------------------------------
// Passes with one bookmark for the whole pass

void TOrluneSyncCoordinator::SyncStylesAndVariants() {
    // Styles and items share the products bookmark.
    TPassState pass(*this, "SyncStylesAndVariants", "orlune_last_sync_products",
                    OrluneLastSyncProducts);
    // The pass runs when either switch is on; the season and price level read here feed the items
    // query.
    if (!StartPass(pass, OrluneSyncProducts || OrluneSyncVariants,
                   "SyncStylesAndVariants skipped: both OrluneSyncProducts and "
                   "OrluneSyncVariants are FALSE.",
                   [](const rpro::TSbsDefaults& ADefaults) {
                       return " season=" + std::to_string(ADefaults.SeasonId) +
                              " priceLvl=" + std::to_string(ADefaults.PriceLvl) +
                              " currency=" + ADefaults.CurrencyAbbr;
                   })) {
        return;
    }

    TOrluneBatchAccumulator acc;
    std::optional<TWalk> styles;
    std::optional<TWalk> items;

    // One sub-pass: its own row count, batch numbers and row cap.
    auto subPass = [&](const char* AWhat, const std::string& ALabel, const char* ADoneText,
                       const std::function<rpro::TOrluneDatasetPtr()>& AOpen,
                       const TAppendFn& AAppend, const char* AIdColumn,
                       std::optional<TWalk>& AWalk) {
        // When the query does not open, AWalk stays empty and CombinedSafeValue skips it;
        // QueryFailed fails the pass anyway.
        rpro::TOrluneDatasetPtr query = OpenQuery(pass, AWhat, AOpen);
        if (!query) return;
        int32_t batches = 0;
        AWalk = WalkInBatches(
            *query, pass, acc, ALabel,
            [&](const TOrluneRowReader& ARow) { return RowText(ARow, AIdColumn); }, AAppend,
            batches);
        Log(5,
            std::string(ADoneText) + "rowsSeen=" + std::to_string(AWalk->RowsSeen) +
                " batches=" + std::to_string(batches),
            LT_INFO, pass.Area);
    };

    // The items are read after the styles from the same bookmark: until
    // then, the styles' batches leave the bookmark where it was.
    if (OrluneSyncProducts && OrluneSyncVariants) pass.StreamLimit = pass.Stored;
    // The styles are skipped once cancelled; the items also after no answer.
    if (OrluneSyncProducts && !IsCancelled()) {
        subPass(
            "styles query", "styles", "Styles pass: ",
            [&] { return rpro::OpenQueryOnOrluneStyles(Session(), FSbsNo, pass.Since); },
            [&](const TOrluneRowReader& ARow) { acc.AddProduct(MapStyleRow(ARow)); }, "style_sid",
            styles);
    }
    if (OrluneSyncVariants && !IsCancelled() && !NoAnswer()) {
        // Without a styles walk (products off or query not opened), the items run with no stream
        // limit.
        pass.StreamLimit = styles ? StreamLimitAfter(*styles) : TPassState::NoStreamLimit;
        subPass(
            "items query", "variants", "Variants pass: ",
            [&] {
                return rpro::OpenQueryOnOrluneItems(Session(), FSbsNo, pass.Defaults.SeasonId,
                                                    pass.Defaults.PriceLvl, pass.Since);
            },
            [&](const TOrluneRowReader& ARow) {
                acc.AddVariant(MapItemRow(ARow, pass.Defaults.CurrencyAbbr));
            },
            "item_sid", items);
    }

    // Example: both walks ended, styles at 10:05 and items at 09:50; the bookmark goes to 10:05.
    EndWholePass(pass, pass.Cancelled, "SyncStylesAndVariants cancelled mid-cycle.",
                 CombinedSafeValue<TWalk>(pass.Stored,
                                          {styles ? &*styles : nullptr, items ? &*items : nullptr}),
                 "SyncStylesAndVariants complete. ");
}

void TOrluneSyncCoordinator::SyncOrdersAndItems() {
    TPassState pass(*this, "SyncOrdersAndItems", "orlune_last_sync_orders", OrluneLastSyncOrders);
    if (!StartPass(pass, OrluneSyncOrders, "SyncOrdersAndItems skipped: OrluneSyncOrders is FALSE.",
                   CurrencyText)) {
        return;
    }
    // The currency is copied once and captured by the mapping lambdas.
    const std::string currency = pass.Defaults.CurrencyAbbr;

    rpro::TOrluneDatasetPtr orders = OpenQuery(pass, "orders query", [&] {
        return rpro::OpenQueryOnOrluneOrders(Session(), FSbsNo, pass.Since);
    });
    if (!orders) return;

    TOrluneBatchAccumulator acc;
    int32_t orderBatches = 0;
    std::string idList;
    bool linesCancelled = false;
    // Last field false: the partial last batch of order lines is kept back on cancellation.
    const TLineWalk lineWalk{
        "order-items query", "orderitems",
        [&](const std::string& AIds) { return rpro::OpenQueryOnOrluneOrderItems(Session(), AIds); },
        [&](const TOrluneRowReader& ARow) { acc.AddOrderItem(MapInvoiceLineRow(ARow, currency)); },
        false};

    // One invoice batch, then the lines of exactly those invoices, in
    // batches numbered from 1 for each invoice batch.
    TWalk walk = WalkInBatches(
        *orders, pass, acc, "orders",
        [](const TOrluneRowReader& ARow) { return RowText(ARow, "invc_sid"); },
        [&](const TOrluneRowReader& ARow) {
            // Only rows that mapped without throwing reach the id list, so the lines of an
            // unreadable invoice are not read.
            TOrlunePurchase purchase = MapInvoiceRow(ARow, currency);
            if (!idList.empty()) idList += ',';
            idList += purchase.Id;
            acc.AddPurchase(std::move(purchase));
        },
        orderBatches,
        [&](bool) {
            // Runs after the invoice batch's flush, whatever its result, and numbers the lines
            // from 1 again for each invoice batch.
            int32_t lineBatch = 1;
            WalkLines(pass, acc, idList, lineWalk, lineBatch, linesCancelled);
            idList.clear();
            // Lines kept back by a cancellation keep the bookmark before
            // their invoices; failed ones fail the pass.
            return !linesCancelled;
        });

    const std::string rows = "rowsSeen=" + std::to_string(walk.RowsSeen);
    // The single walk gives its safe value when capped, else its latest modified_date.
    EndWholePass(
        pass, walk.Stop == TStop::sCancelled || linesCancelled,
        "SyncOrdersAndItems cancelled mid-cycle. " + rows,
        CombinedSafeValue<TWalk>(pass.Stored, {&walk}),
        "SyncOrdersAndItems complete. " + rows + " batches=" + std::to_string(orderBatches) + " ");
}

void TOrluneSyncCoordinator::SyncRefunds() {
    // Two walks share the refunds bookmark: negative invoice lines (refunds_p1), then return
    // invoices with their lines (refunds_p2).
    TPassState pass(*this, "SyncRefunds", "orlune_last_sync_refunds", OrluneLastSyncRefunds);
    if (!StartPass(pass, OrluneSyncRefunds, "SyncRefunds skipped: OrluneSyncRefunds is FALSE.",
                   CurrencyText)) {
        return;
    }
    const std::string currency = pass.Defaults.CurrencyAbbr;

    TOrluneBatchAccumulator acc;
    std::optional<TWalk> negative;
    std::optional<TWalk> returns;
    bool linesCancelled = false;

    // Negative-quantity lines of sales invoices; the return invoices are
    // read after them from the same bookmark, so until then the bookmark
    // stays where it was.
    pass.StreamLimit = pass.Stored;
    {
        rpro::TOrluneDatasetPtr query = OpenQuery(pass, "negative-lines query", [&] {
            return rpro::OpenQueryOnOrluneNegativeRefundLines(Session(), FSbsNo, pass.Since);
        });
        if (query) {
            int32_t batches = 0;
            negative = WalkInBatches(
                *query, pass, acc, "refunds_p1",
                [](const TOrluneRowReader& ARow) {
                    return RowText(ARow, "invc_sid") + "-" + RowText(ARow, "item_pos");
                },
                [&](const TOrluneRowReader& ARow) {
                    TOrluneRefund refund = MapRefundLineRow(ARow, currency);
                    // Negative lines take the created and modified dates of their own row.
                    refund.ProcessedAt = RowDateTime(ARow, "created_date");
                    refund.CreatedAt = refund.ProcessedAt;
                    refund.UpdatedAt = RowDateTime(ARow, "modified_date");
                    acc.AddRefund(std::move(refund));
                },
                batches);
            Log(5,
                "Refund pattern 1 ( negative-line ): rowsSeen=" +
                    std::to_string(negative->RowsSeen) + " batches=" + std::to_string(batches),
                LT_INFO, pass.Area);
        }
        // Refunds of an unfinished batch stay unsent.
        acc.Reset();
    }

    // Return invoices and their lines.
    if (!NoAnswer()) {
        // The bookmark is the older of the two queries' progress.
        pass.StreamLimit = negative ? StreamLimitAfter(*negative) : pass.Stored;
        rpro::TOrluneDatasetPtr query = OpenQuery(pass, "return-invoices query", [&] {
            return rpro::OpenQueryOnOrluneReturnInvoices(Session(), FSbsNo, pass.Since);
        });
        if (query) {
            struct TInvoiceTimes {
                core::TDateTime Created = 0;
                core::TDateTime Modified = 0;
            };
            // Created and modified dates of the current chunk's return invoices, by invoice sid.
            // The lines take their times from here, and chunkStep clears it.
            std::unordered_map<std::string, TInvoiceTimes> times;
            std::string idList;
            // The number of the next batch of return lines; it also moves on
            // at every chunk of return invoices.
            int32_t batches = 0;
            int32_t inChunk = 0;
            // Last field true: the partial last batch of return lines is sent even on
            // cancellation, though the bookmark then stays put.
            const TLineWalk lineWalk{"return-items query", "refunds_p2",
                                     [&](const std::string& AIds) {
                                         return rpro::OpenQueryOnOrluneReturnItems(Session(), AIds);
                                     },
                                     [&](const TOrluneRowReader& ARow) {
                                         TOrluneRefund refund = MapRefundLineRow(ARow, currency);
                                         // A line whose invoice is not among the chunk's times
                                         // keeps the times MapRefundLineRow left.
                                         auto found = times.find(RowText(ARow, "invc_sid"));
                                         if (found != times.end()) {
                                             refund.ProcessedAt = found->second.Created;
                                             refund.CreatedAt = found->second.Created;
                                             refund.UpdatedAt = found->second.Modified;
                                         }
                                         acc.AddRefund(std::move(refund));
                                     },
                                     true};
            // Called for every full chunk and for the remainder. The safe point is taken before
            // the lines are walked, and the bookmark moves there only once they are committed and
            // no cancellation came.
            auto chunkStep = [&](const TWalk& AWalk) {
                const core::TDateTime target = BatchTarget(pass, AWalk);
                // Example with BatchSize 2: the first chunk moves the number to 1, and its 5 lines
                // flush as 1 and 2 and then 3, leaving the number at 3, so the next chunk moves to
                // 4. With exactly 4 lines nothing is left over, and number 3 goes unused.
                ++batches;
                WalkLines(pass, acc, idList, lineWalk, batches, linesCancelled);
                inChunk = 0;
                idList.clear();
                times.clear();
                // Every line of the chunk's return invoices was delivered
                // (a failed batch fails the pass, which BatchDelivered heeds).
                if (!linesCancelled)
                    AfterFlushed(pass, [this, &pass, target] { BatchDelivered(pass, target); });
            };
            // The return invoices themselves are not sent. WalkRows only collects their sids and
            // times, and a full chunk triggers the line walk.
            returns = WalkRows(
                *query, pass, "refunds_p2",
                [](const TOrluneRowReader& ARow) { return RowText(ARow, "invc_sid"); },
                [&](const TOrluneRowReader& ARow) {
                    // If a date of the invoice cannot be read, the sid is not listed and that
                    // invoice's lines are not read.
                    std::string sid = RowText(ARow, "invc_sid");
                    const TInvoiceTimes invoiceTimes{RowDateTime(ARow, "created_date"),
                                                     RowDateTime(ARow, "modified_date")};
                    times[sid] = invoiceTimes;
                    if (!idList.empty()) idList += ',';
                    idList += sid;
                    return ++inChunk >= pass.BatchSize;
                },
                chunkStep);
            // The remaining chunk is walked after an end, cap or no-answer stop unless cancelled,
            // with the final walk as its safe point.
            if (!idList.empty() && !IsCancelled()) chunkStep(*returns);
            Log(5,
                "Refund pattern 2 ( return-invoice ): returnInvoices=" +
                    std::to_string(returns->RowsSeen) + " batches=" + std::to_string(batches),
                LT_INFO, pass.Area);
        }
    }

    // Cancellation in either walk or in the lines keeps the combined safe value from being taken.
    EndWholePass(pass, pass.Cancelled || linesCancelled, "SyncRefunds cancelled mid-cycle.",
                 CombinedSafeValue<TWalk>(
                     pass.Stored, {negative ? &*negative : nullptr, returns ? &*returns : nullptr}),
                 "SyncRefunds complete. ");
}
