#include "sync/uOrluneSync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "api/Orlune.JsonWriter.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"

namespace {

constexpr int64_t ProgressEveryRows = 10000;
constexpr int64_t RetryPauseMs = 5000;

const char* BoolText(bool AValue) {
    return AValue ? "True" : "False";
}

std::string ErrorText(const std::exception& AError) {
    return core::ExceptionClassName(AError) + ": " + AError.what();
}

// The since and bookmark values of the begin and end lines: the regional
// short date and long time, the time left out at midnight.
std::string RegionalText(core::TDateTime AValue) {
    return core::FormatRegional(AValue);
}

// The whole-unit value of a four-decimal amount, halves to even.
int64_t RoundToUnits(core::Money AValue) {
    return core::DivRoundHalfEven(AValue.Raw(), 10000);
}

// |A * B| exact to four decimals, the fifth and further rounded half to even.
core::Money AbsProduct(core::Money A, core::Money B) {
#if defined(__SIZEOF_INT128__)
    __int128 product = static_cast<__int128>(A.Raw()) * B.Raw();
    if (product < 0) product = -product;
    __int128 quotient = product / 10000;
    __int128 rest = product % 10000;
    if (rest > 5000 || (rest == 5000 && (quotient % 2) != 0)) ++quotient;
    if (quotient > std::numeric_limits<int64_t>::max()) {
        throw core::EConvertError("Amount out of range");
    }
    return core::Money::FromRaw(static_cast<int64_t>(quotient));
#else
    long double product = static_cast<long double>(A.Raw()) * B.Raw() / 10000.0L;
    if (product < 0) product = -product;
    return core::Money::FromRaw(core::RoundHalfEven(static_cast<double>(product)));
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// Row reading rules

int TOrluneRowReader::Column(std::string_view AName) const {
    // A mapping reads its columns in the same order on every row: the name
    // after the last one found is tried first.
    if (FNext < FColumns.size() && FColumns[FNext].first == AName) {
        return FColumns[FNext++].second;
    }
    for (size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].first == AName) {
            FNext = i + 1;
            return FColumns[i].second;
        }
    }
    int index = FDataset.IsOpen() ? FDataset.FieldIndex(AName) : -1;
    FColumns.emplace_back(std::string(AName), index);
    FNext = FColumns.size();
    return index;
}

namespace {

// Runs a conversion of one column; its failure names the column.
template <class F>
auto Converted(std::string_view AColumn, F AConvert) -> decltype(AConvert()) {
    try {
        return AConvert();
    } catch (const ERowValueError&) {
        throw;
    } catch (const std::exception& e) {
        throw ERowValueError("column " + std::string(AColumn) + ": " + e.what());
    }
}

}  // namespace

std::string RowText(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return {};
    return core::Trim(ARow.Dataset().AsStringView(index));
}

int64_t RowInteger(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return 0;
    return Converted(AColumn, [&] { return ARow.Dataset().AsInteger(index); });
}

bool RowFlag(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return false;
    return Converted(AColumn, [&] { return ARow.Dataset().AsInteger(index); }) != 0;
}

core::TDateTime RowDateTime(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return 0;
    return Converted(AColumn, [&] { return ARow.Dataset().AsDateTime(index); });
}

core::Money RowCurrency(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return {};
    return Converted(AColumn, [&] { return ARow.Dataset().AsMoney(index); });
}

std::string JoinIds(int64_t A, int64_t B) {
    return std::to_string(A) + "-" + std::to_string(B);
}

std::string SubscriptionStatus(bool AFlag) {
    return AFlag ? "SUBSCRIBED" : "UNSUBSCRIBED";
}

int32_t RoundQuantity(core::Money AQty) {
    int64_t units = RoundToUnits(AQty);
    if (units < 1) return 1;
    if (units > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(units);
}

// ---------------------------------------------------------------------------
// Row mappings

namespace {

TOrluneAddress AddressOfRow(const TOrluneRowReader& ARow) {
    TOrluneAddress address;
    address.Line1 = RowText(ARow, "address1");
    address.Line2 = RowText(ARow, "address2");
    address.City = RowText(ARow, "address3");
    address.Region = RowText(ARow, "address4");
    address.PostalCode = RowText(ARow, "zip");
    address.Country = RowText(ARow, "address5");
    return address;
}

std::string CurrencyOfRow(const TOrluneRowReader& ARow, std::string_view ADefault) {
    std::string currency = RowText(ARow, "currency_abbr");
    if (currency.empty()) currency = ADefault;
    return currency;
}

}  // namespace

TOrluneLocation MapStoreRow(const TOrluneRowReader& ARow) {
    TOrluneLocation location;
    location.Id = JoinIds(RowInteger(ARow, "sbs_no"), RowInteger(ARow, "store_no"));
    location.Name = RowText(ARow, "store_name");
    if (location.Name.empty()) location.Name = RowText(ARow, "store_code");
    if (location.Name.empty()) location.Name = location.Id;
    location.LocationType = RowFlag(ARow, "web_store") ? eltWeb : eltPos;
    location.Address = AddressOfRow(ARow);
    location.UpdatedAt = RowDateTime(ARow, "modified_date");
    location.CreatedAt = location.UpdatedAt;
    location.DeletedAt = RowFlag(ARow, "active") ? 0 : location.UpdatedAt;
    return location;
}

void SplitFullName(std::string_view AFullName, std::string& AFirst, std::string& ALast) {
    std::string name = core::Trim(AFullName);
    size_t blank = name.find(' ');
    if (blank == std::string::npos) {
        AFirst.clear();
        ALast = name;
        return;
    }
    AFirst = core::Trim(std::string_view(name).substr(0, blank));
    ALast = core::Trim(std::string_view(name).substr(blank + 1));
}

TOrluneStaff MapEmployeeRow(const TOrluneRowReader& ARow) {
    TOrluneStaff staff;
    staff.Id = JoinIds(RowInteger(ARow, "sbs_no"), RowInteger(ARow, "empl_id"));
    std::string fullName = RowText(ARow, "rpro_full_name");
    if (fullName.empty()) fullName = RowText(ARow, "empl_name");
    SplitFullName(fullName, staff.FirstName, staff.LastName);
    if (staff.LastName.empty()) staff.LastName = staff.Id;
    staff.Email = RowText(ARow, "cust_email");
    staff.Phone = NormalizePhone(RowText(ARow, "cust_phone"), "+1");
    staff.CreatedAt = RowDateTime(ARow, "hire_date");
    staff.UpdatedAt = RowDateTime(ARow, "modified_date");
    staff.DeletedAt = 0;
    return staff;
}

TOrluneCustomer MapCustomerRow(const TOrluneRowReader& ARow) {
    TOrluneCustomer customer;
    customer.Id = RowText(ARow, "cust_sid");
    customer.FirstName = RowText(ARow, "first_name");
    customer.LastName = RowText(ARow, "last_name");
    std::string email = RowText(ARow, "email_addr");
    if (!email.empty()) customer.Emails.push_back(std::move(email));
    std::string phone = RowText(ARow, "phone1");
    if (!phone.empty()) customer.Phones.push_back(std::move(phone));
    customer.EmailMarketingStatus = SubscriptionStatus(RowFlag(ARow, "allow_email"));
    customer.SmsMarketingStatus = SubscriptionStatus(RowFlag(ARow, "allow_phone"));
    customer.CreatedAt = RowDateTime(ARow, "created_date");
    customer.UpdatedAt = RowDateTime(ARow, "modified_date");
    customer.DeletedAt = RowFlag(ARow, "active") ? 0 : customer.UpdatedAt;
    TOrluneAddress address = AddressOfRow(ARow);
    if (!address.Line1.empty() || !address.City.empty() || !address.PostalCode.empty()) {
        customer.Addresses.push_back(std::move(address));
    }
    return customer;
}

TOrluneProduct MapStyleRow(const TOrluneRowReader& ARow) {
    TOrluneProduct product;
    product.Id = RowText(ARow, "style_sid");
    product.Title = RowText(ARow, "title");
    if (product.Title.empty()) product.Title = RowText(ARow, "style_code");
    if (product.Title.empty()) product.Title = "Style " + product.Id;
    product.Vendor = RowText(ARow, "vendor");
    std::string dcs = RowText(ARow, "dcs");
    if (!dcs.empty()) product.Description = "DCS: " + dcs;
    product.Available = RowFlag(ARow, "active_any");
    product.UpdatedAt = RowDateTime(ARow, "modified_date");
    product.CreatedAt = product.UpdatedAt;
    return product;
}

TOrluneVariant MapItemRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    TOrluneVariant variant;
    variant.Id = RowText(ARow, "item_sid");
    std::string styleSid = RowText(ARow, "style_sid");
    // Ordinal comparison: not empty, not "0", not starting below "0" ("-1").
    variant.ProductId = styleSid.compare("0") > 0 ? styleSid : variant.Id;
    variant.Title = RowText(ARow, "description1");
    if (variant.Title.empty()) variant.Title = RowText(ARow, "alu");
    if (variant.Title.empty()) variant.Title = variant.Id;
    variant.Sku = RowText(ARow, "alu");
    variant.Barcode = RowText(ARow, "local_upc");
    variant.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    variant.CurrentPrice = RowCurrency(ARow, "price");
    int slot = 0;
    std::string attr = RowText(ARow, "attr");
    if (!attr.empty()) variant.Options[slot++] = {"Attribute", std::move(attr)};
    std::string size = RowText(ARow, "siz");
    if (!size.empty()) variant.Options[slot++] = {"Size", std::move(size)};
    variant.UpdatedAt = RowDateTime(ARow, "modified_date");
    variant.CreatedAt = RowDateTime(ARow, "created_date");
    if (variant.CreatedAt == 0) variant.CreatedAt = variant.UpdatedAt;
    return variant;
}

TOrlunePurchase MapInvoiceRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    static constexpr const char* ClerkColumns[] = {"clerk_id", "clerk_id2", "clerk_id3",
                                                   "clerk_id4", "clerk_id5"};
    TOrlunePurchase purchase;
    purchase.Id = RowText(ARow, "invc_sid");
    purchase.OrderNumber = std::to_string(RowInteger(ARow, "invc_no"));
    int64_t sbsNo = RowInteger(ARow, "sbs_no");
    purchase.LocationId = JoinIds(sbsNo, RowInteger(ARow, "store_no"));
    purchase.CustomerId = RowText(ARow, "cust_sid");
    purchase.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    int64_t cashier = RowInteger(ARow, "cashier_id");
    if (cashier > 0) purchase.ProcessedByUserId = JoinIds(sbsNo, cashier);
    for (const char* column : ClerkColumns) {
        int64_t clerk = RowInteger(ARow, column);
        if (clerk > 0 && clerk != cashier)
            purchase.AssistedByUserIds.push_back(JoinIds(sbsNo, clerk));
    }
    purchase.Channel = RowFlag(ARow, "web_store") ? echWeb : echPos;
    purchase.Subtotal = RowCurrency(ARow, "subtotal_amt");
    purchase.Discount = RowCurrency(ARow, "disc_amt") + RowCurrency(ARow, "trans_disc_amt") +
                        RowCurrency(ARow, "line_disc_amt");
    purchase.Tax = RowCurrency(ARow, "tax_amt");
    purchase.Shipping = core::Money();
    purchase.Total = purchase.Subtotal - purchase.Discount + purchase.Tax;
    purchase.ProcessedAt = RowDateTime(ARow, "created_date");
    purchase.CreatedAt = purchase.ProcessedAt;
    purchase.UpdatedAt = RowDateTime(ARow, "modified_date");
    return purchase;
}

TOrluneLineItem MapInvoiceLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    TOrluneLineItem line;
    line.OrderId = RowText(ARow, "invc_sid");
    line.Id = line.OrderId + "-" + std::to_string(RowInteger(ARow, "item_pos"));
    line.ProductId = RowText(ARow, "style_sid");
    line.VariantId = RowText(ARow, "item_sid");
    line.Sku = RowText(ARow, "alu");
    line.Title = RowText(ARow, "description1");
    line.Vendor = RowText(ARow, "vend_code");
    line.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    line.Quantity = RoundQuantity(RowCurrency(ARow, "qty"));
    line.Price = RowCurrency(ARow, "price");
    return line;
}

TOrluneRefund MapRefundLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency) {
    TOrluneRefund refund;
    refund.Id =
        RowText(ARow, "invc_sid") + "-" + std::to_string(RowInteger(ARow, "item_pos")) + "-R";
    refund.OriginalOrderId = RowText(ARow, "ref_invc_sid");
    int64_t refPos = RowInteger(ARow, "ref_item_pos");
    if (refPos > 0)
        refund.OriginalOrderItemId = refund.OriginalOrderId + "-" + std::to_string(refPos);
    refund.Currency = CurrencyOfRow(ARow, ADefaultCurrency);
    core::Money qty = RowCurrency(ARow, "qty");
    refund.Quantity = RoundQuantity(qty < core::Money() ? -qty : qty);
    refund.SubtotalAmount =
        Converted("qty * price", [&] { return AbsProduct(qty, RowCurrency(ARow, "price")); });
    refund.TotalTaxAmount = core::Money();
    return refund;
}

// ---------------------------------------------------------------------------
// Cycle report

int64_t TOrluneCycleReport::RowsSeen() const {
    int64_t rows = 0;
    for (const auto& pass : Passes) rows += pass.RowsSeen;
    return rows;
}

int32_t TOrluneCycleReport::BatchesDelivered() const {
    int32_t count = 0;
    for (const auto& [label, stats] : Batches) count += stats.Delivered;
    return count;
}

int32_t TOrluneCycleReport::BatchesFailed() const {
    int32_t count = 0;
    for (const auto& [label, stats] : Batches) count += stats.Failed;
    return count;
}

bool TOrluneCycleReport::Failed() const {
    if (Aborted || Raised || NoAnswer || BatchesFailed() > 0) return true;
    return std::any_of(Passes.begin(), Passes.end(),
                       [](const TOrlunePassReport& APass) { return APass.Failed(); });
}

std::vector<std::string> TOrluneCycleReport::MovedBookmarks() const {
    std::vector<std::string> keys;
    for (const auto& pass : Passes) {
        if (pass.BookmarkMoved()) keys.push_back(pass.BookmarkKey);
    }
    return keys;
}

const TOrlunePassReport* TOrluneCycleReport::Pass(std::string_view AName) const {
    for (const auto& pass : Passes) {
        if (pass.Name == AName) return &pass;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Pass bookkeeping

// The state one pass keeps for its duration; writes the pass's line of the
// cycle report when the pass ends, on every path.
struct TOrluneSyncCoordinator::TPassState {
    TPassState(TOrluneSyncCoordinator& AOwner, std::string AName, std::string AKey,
               core::TDateTime& ABookmark)
        : Owner(AOwner),
          Name(std::move(AName)),
          Area("OrluneSync." + Name),
          Bookmark(ABookmark),
          FlushesAtStart(AOwner.FFlushes) {
        TOrlunePassReport report;
        report.Name = Name;
        report.BookmarkKey = std::move(AKey);
        report.BookmarkBefore = ABookmark;
        report.BookmarkAfter = ABookmark;
        Owner.FReport.Passes.push_back(std::move(report));
        Index = Owner.FReport.Passes.size() - 1;
    }
    ~TPassState() {
        if (FutureRows > 0) {
            try {
                Log(0,
                    Name + ": " + std::to_string(FutureRows) +
                        " row(s) carry a modified_date after the database clock [ " +
                        RegionalText(Clock) +
                        " ]; the bookmark stays below them, so they are sent again every cycle.",
                    LT_WARNING, Area);
            } catch (...) {
            }
        }
        TOrlunePassReport& report = Owner.FReport.Passes[Index];
        report.RowsSeen = RowsTotal;
        report.BookmarkAfter = Bookmark;
        report.BatchFailures = BatchFailures;
        report.QueryFailed = QueryFailed;
        report.RowFailures = RowFailures;
        report.FutureRows = FutureRows;
        report.Cancelled = Cancelled;
        report.Capped = Capped;
    }
    TPassState(const TPassState&) = delete;
    TPassState& operator=(const TPassState&) = delete;

    TOrlunePassReport& Report() { return Owner.FReport.Passes[Index]; }
    bool Failed() const { return BatchFailures || QueryFailed || RowFailures; }
    // The bookmark this pass may take at most: the database clock read
    // before its first query, minus one second.
    core::TDateTime Ceiling() const { return Clock - 1.0 / core::SecsPerDay; }

    TOrluneSyncCoordinator& Owner;
    std::string Name;
    std::string Area;
    core::TDateTime& Bookmark;
    int32_t FlushesAtStart;
    size_t Index = 0;
    int64_t RowsTotal = 0;
    bool BatchFailures = false;
    bool QueryFailed = false;
    bool RowFailures = false;
    bool Cancelled = false;
    bool Capped = false;
    core::TDateTime Clock = 0;
    int64_t FutureRows = 0;
};

// What distinguishes the three passes that advance their bookmark per batch.
struct TOrluneSyncCoordinator::TPerBatchPass {
    const char* Name;
    const char* Switch;
    const char* Label;
    const char* Key;
    bool Enabled;
    core::TDateTime* Bookmark;
    const char* FailedTail;  // what follows "rowsSeen=n batches=m" in the error line
    std::function<rpro::TOrluneDatasetPtr(core::TDateTime)> Open;
    std::function<void(const TOrluneRowReader&, TOrluneBatchAccumulator&)> Append;
    TIdFn IdOf;
};

// ---------------------------------------------------------------------------
// Creation

bool SleepUnlessCancelled(int64_t AMilliseconds, const TOrluneSyncCancelQuery& ACancel) {
    constexpr int64_t kStepMs = 100;
    for (int64_t rest = AMilliseconds;;) {
        if (ACancel && ACancel()) return false;
        if (rest <= 0) return true;
        const int64_t step = ACancel ? std::min(rest, kStepMs) : rest;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        rest -= step;
    }
}

TOrluneSyncCancelQuery AfterGrace(TOrluneSyncCancelQuery ACancel, int64_t AGraceMs) {
    if (!ACancel) return {};
    auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [ACancel = std::move(ACancel), AGraceMs, since] {
        if (!ACancel()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (!*since) *since = now;
        return now - **since >= std::chrono::milliseconds(AGraceMs);
    };
}

TOrluneClientOptions OrluneClientOptionsFromConfig() {
    TOrluneClientOptions options;
    if (OrluneHttpTimeout > 0) options.TotalTimeoutSec = OrluneHttpTimeout;
    options.CaFile = OrluneCaFile;
    return options;
}

TOrluneSyncCoordinator::TOrluneSyncCoordinator(rpro::TOrluneConnection* ASession, int32_t ASbsNo,
                                               std::string AStoreNos,
                                               TOrluneSyncCancelQuery ACancel)
    : FSession(ASession),
      FCancel(std::move(ACancel)),
      FSbsNo(ASbsNo),
      FStoreNos(std::move(AStoreNos)),
      FPause([this](int64_t AMilliseconds) { SleepUnlessCancelled(AMilliseconds, FCancel); }) {
    if (!core::Trim(OrluneApiKey).empty() && !core::Trim(OrluneEndpoint).empty()) {
        TOrluneClientOptions options = OrluneClientOptionsFromConfig();
        // The stop check ends a request under way and the client's waits.
        options.Cancel = [this] { return FStopCheck && FStopCheck(); };
        FClient = std::make_shared<TOrluneClient>(OrluneApiKey, OrluneEndpoint, std::move(options));
        FGraphQL = std::make_unique<TOrluneGraphQL>(FClient);
    } else {
        Log(0, "Orlune API key or endpoint is not configured; sync calls will no-op.", LT_WARNING,
            "OrluneSync.Create");
    }
}

TOrluneSyncCoordinator::~TOrluneSyncCoordinator() {
    FGraphQL.reset();
    FClient.reset();
}

bool TOrluneSyncCoordinator::IsCancelled() const {
    return FCancel && FCancel();
}

int32_t TOrluneSyncCoordinator::BatchSize() const {
    return OrluneBatchSize < 1 ? 50 : OrluneBatchSize;
}

rpro::TOrluneConnection& TOrluneSyncCoordinator::Session() const {
    if (FSession == nullptr) throw core::Exception("No database session for the sync passes.");
    return *FSession;
}

bool TOrluneSyncCoordinator::PassSwitchedOn(TPassState& APass, bool AEnabled,
                                            const std::string& ASkipLine) {
    if (!AEnabled) {
        APass.Report().Skipped = true;
        Log(5, ASkipLine, LT_INFO, APass.Area);
        return false;
    }
    APass.Report().Ran = true;
    return true;
}

void TOrluneSyncCoordinator::EndWholePass(TPassState& APass, bool ACancelled,
                                          const std::string& ACancelLine, core::TDateTime ASafe,
                                          const std::string& ACompleteHead) {
    if (ACancelled || IsCancelled()) {
        APass.Cancelled = true;
        Log(1, ACancelLine, LT_WARNING, APass.Area);
    } else if (!APass.Failed()) {
        if (!OrluneDryRun) {
            APass.Bookmark = std::max(APass.Bookmark, std::min(ASafe, APass.Ceiling()));
        }
        Log(1, ACompleteHead + "newBookmark=[ " + RegionalText(APass.Bookmark) + " ]", LT_EXIT,
            APass.Area);
    } else {
        Log(0, APass.Name + " completed with batch failures; bookmark NOT advanced.", LT_ERROR,
            APass.Area);
    }
}

// ---------------------------------------------------------------------------
// The cycle

void TOrluneSyncCoordinator::RunCycle() {
    static const char* Area = "OrluneSync.RunCycle";
    FReport.Started = true;
    FReport.DryRun = OrluneDryRun;
    Log(1,
        "Orlune sync cycle starting ( sbs=" + std::to_string(FSbsNo) + ", stores=[ " + FStoreNos +
            " ] dryRun=" + BoolText(OrluneDryRun) + " )",
        LT_ENTER, Area);
    try {
        if (!FGraphQL && !OrluneDryRun) {
            Log(0,
                "Orlune sync cycle aborted: GraphQL client is not initialised and dry-run is off.",
                LT_ERROR, Area);
            FReport.Aborted = true;
        } else {
            if (OrluneDryRun) {
                Log(1,
                    "Dry-run mode active -- batches will be written to [ " + OrluneDryRunFolder() +
                        " ] instead of being POSTed.",
                    LT_INFO, Area);
            }
            // Without a session no pass can read anything: the cycle raises.
            Session();
            SyncLocations();
            using TPassFn = void (TOrluneSyncCoordinator::*)();
            static constexpr TPassFn Rest[] = {
                &TOrluneSyncCoordinator::SyncUsers, &TOrluneSyncCoordinator::SyncCustomers,
                &TOrluneSyncCoordinator::SyncStylesAndVariants,
                &TOrluneSyncCoordinator::SyncOrdersAndItems, &TOrluneSyncCoordinator::SyncRefunds};
            static constexpr const char* RestNames[] = {"SyncUsers", "SyncCustomers",
                                                        "SyncStylesAndVariants",
                                                        "SyncOrdersAndItems", "SyncRefunds"};
            for (size_t i = 0; i < std::size(Rest); ++i) {
                if (IsCancelled()) {
                    FReport.Cancelled = true;
                    break;
                }
                if (NoAnswer()) {
                    // Every further batch would wait out its time-outs for nothing.
                    Log(0,
                        std::string(RestNames[i]) +
                            " skipped: the Orlune endpoint did not answer; bookmark NOT advanced.",
                        LT_WARNING, std::string("OrluneSync.") + RestNames[i]);
                    continue;
                }
                const TPassFn pass = Rest[i];
                (this->*pass)();
            }
        }
    } catch (const std::exception& e) {
        FReport.Raised = true;
        FReport.Error = ErrorText(e);
        throw;
    }
    for (const auto& pass : FReport.Passes) {
        if (pass.Cancelled) FReport.Cancelled = true;
    }
    Log(1, "Orlune sync cycle complete.", LT_EXIT, Area);
}

// ---------------------------------------------------------------------------
// Walking a query

TOrluneSyncCoordinator::TWalk TOrluneSyncCoordinator::WalkRows(
    rpro::TOrluneDataset& AQuery, TPassState& APass, core::TDateTime AStored,
    std::string_view ALabel, const TIdFn& AIdOf, const TRowFn& AOnRow, const TFullFn& AOnFull) {
    TWalk walk{TStop::sEnd, 0, std::nullopt, TOrluneBookmarkTracker(AStored)};
    TOrluneRowReader row(AQuery);
    // Rows at or below the stored bookmark (read again for the look-back)
    // do not count toward the row cap: a look-back window longer than the
    // cap would otherwise hold the pass in place for ever.
    int64_t counted = 0;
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
        if (NoAnswer()) {
            walk.Stop = TStop::sNoAnswer;
            return walk;
        }
        if (IsCancelled()) {
            walk.Stop = TStop::sCancelled;
            APass.Cancelled = true;
            return walk;
        }
        int cap = OrluneMaxRows();
        if (cap != 0 && counted >= cap) {
            std::optional<core::TDateTime> next = nextModified();
            // The cap never stops a pass inside the first group of rows with
            // equal modified_date that it reads: its bookmark could not move,
            // and every later cycle would read the same rows again.
            const core::TDateTime group = walk.Tracker.RunningMax();
            const bool insideFirstGroup = next && *next <= group && group > AStored &&
                                          walk.Tracker.SafeValue(next) == AStored;
            if (!insideFirstGroup) {
                walk.Stop = TStop::sCapped;
                walk.Next = next;
                APass.Capped = true;
                return walk;
            }
        }
        ++walk.RowsSeen;
        ++APass.RowsTotal;
        bool full = false;
        try {
            const core::TDateTime modified = RowDateTime(row, "modified_date");
            if (modified > AStored) ++counted;
            if (modified > APass.Clock) ++APass.FutureRows;
            walk.Tracker.RowRead(modified);
            full = AOnRow(row);
        } catch (const ERowValueError& e) {
            RowFailed(APass, ALabel, AIdOf(row), e);
        }
        AQuery.Next();
        if (full) {
            walk.Next = nextModified();
            AOnFull(walk);
        }
        if (APass.RowsTotal % ProgressEveryRows == 0) Progress(APass);
    }
    walk.Next = std::nullopt;
    return walk;
}

void TOrluneSyncCoordinator::RowFailed(TPassState& APass, std::string_view ALabel,
                                       const std::string& AId, const std::exception& AError) {
    APass.RowFailures = true;
    Log(0,
        APass.Name + ": " + std::string(ALabel) + " row " + AId + " cannot be read: " +
            ErrorText(AError) + " -- the row is skipped and the bookmark held below it.",
        LT_ERROR, APass.Area);
}

bool TOrluneSyncCoordinator::ReadClock(TPassState& APass) {
    try {
        APass.Clock = rpro::ReadDatabaseClock(Session());
        return true;
    } catch (const std::exception& e) {
        Log(0,
            APass.Name + ": the database clock could not be read: " + ErrorText(e) +
                " -- bookmark NOT advanced.",
            LT_ERROR, APass.Area);
        APass.QueryFailed = true;
        return false;
    }
}

bool TOrluneSyncCoordinator::ReadDefaults(TPassState& APass, rpro::TSbsDefaults& ADefaults) {
    std::string error;
    if (rpro::GetSubsidiaryDefaults(Session(), FSbsNo, ADefaults, &error)) return true;
    Log(0,
        APass.Name + ": the subsidiary defaults could not be read: " + error +
            " -- bookmark NOT advanced.",
        LT_ERROR, APass.Area);
    APass.QueryFailed = true;
    return false;
}

void TOrluneSyncCoordinator::Progress(TPassState& APass) {
    Log(1,
        APass.Name + " progress: rowsSeen=" + std::to_string(APass.RowsTotal) +
            " batches=" + std::to_string(FFlushes - APass.FlushesAtStart),
        LT_INFO, APass.Area);
}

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
            error = query->OpenError().empty() ? "the query did not open" : query->OpenError();
            query.reset();
        }
    } catch (const std::exception& e) {
        error = ErrorText(e);
        query.reset();
    }
    if (!query) {
        Log(0,
            APass.Name + ": the " + std::string(AWhat) + " could not be opened: " + error +
                " -- bookmark NOT advanced.",
            LT_ERROR, APass.Area);
        APass.QueryFailed = true;
    }
    return query;
}

bool TOrluneSyncCoordinator::FlushForPass(TPassState& APass, TOrluneBatchAccumulator& AAcc,
                                          int32_t ABatchNo, const std::string& ALabel) {
    bool ok = FlushBatch(AAcc, ABatchNo, ALabel);
    if (!ok) APass.BatchFailures = true;
    return ok;
}

// ---------------------------------------------------------------------------
// Locations, users, customers: the bookmark advances after every delivered
// batch, up to the first failure of the pass.

void TOrluneSyncCoordinator::RunPerBatchPass(const TPerBatchPass& ADef) {
    core::TDateTime& bookmark = *ADef.Bookmark;
    TPassState pass(*this, ADef.Name, ADef.Key, bookmark);
    if (!PassSwitchedOn(pass, ADef.Enabled,
                        pass.Name + " skipped: " + ADef.Switch + " is FALSE.")) {
        return;
    }
    const core::TDateTime stored = bookmark;
    const core::TDateTime since = OrluneReadFromFor(stored);
    const int32_t size = BatchSize();
    if (!ReadClock(pass)) return;
    Log(1,
        pass.Name + " begin. since=[ " + RegionalText(since) + " ] sbs=" + std::to_string(FSbsNo) +
            " batchSize=" + std::to_string(size) + " dryRun=" + BoolText(OrluneDryRun),
        LT_ENTER, pass.Area);

    rpro::TOrluneDatasetPtr query = OpenQuery(pass, "query", [&] { return ADef.Open(since); });
    if (!query) return;

    TOrluneBatchAccumulator acc;
    const std::string label = ADef.Label;
    int32_t batches = 0;
    int32_t inBatch = 0;
    auto deliver = [&](const TWalk& AWalk) {
        ++batches;
        bool ok = FlushForPass(pass, acc, batches, label);
        // Only while no batch or row of this pass has failed: a later batch
        // must not carry the bookmark past the rows of a dropped one.
        if (ok && !pass.Failed() && !OrluneDryRun) {
            bookmark =
                std::max(bookmark, std::min(AWalk.Tracker.SafeValue(AWalk.Next), pass.Ceiling()));
        }
        inBatch = 0;
    };
    TWalk walk = WalkRows(
        *query, pass, stored, label, ADef.IdOf,
        [&](const TOrluneRowReader& ARow) {
            ADef.Append(ARow, acc);
            return ++inBatch >= size;
        },
        deliver);
    bool cancelled = walk.Stop == TStop::sCancelled;
    if (!cancelled && inBatch > 0) {
        if (IsCancelled()) {
            cancelled = true;
            pass.Cancelled = true;
        } else {
            deliver(walk);
        }
    }

    const std::string counts =
        "rowsSeen=" + std::to_string(walk.RowsSeen) + " batches=" + std::to_string(batches);
    if (cancelled) {
        Log(1, pass.Name + " cancelled mid-cycle. " + counts, LT_WARNING, pass.Area);
    } else if (!pass.Failed()) {
        Log(1,
            pass.Name + " complete. " + counts + " newBookmark=[ " + RegionalText(bookmark) + " ]",
            LT_EXIT, pass.Area);
    } else {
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

namespace {

// The bookmark a pass of several queries may take once everything it read
// was delivered: the latest modified_date of all of them, unless the row cap
// stopped one early; then no further than what that query safely covers.
template <class TWalkT>
core::TDateTime CombinedSafeValue(core::TDateTime AStored,
                                  std::initializer_list<const TWalkT*> AWalks) {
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
    return capped ? std::max(AStored, *capped) : latest;
}

}  // namespace

void TOrluneSyncCoordinator::SyncStylesAndVariants() {
    core::TDateTime& bookmark = OrluneLastSyncProducts;
    TPassState pass(*this, "SyncStylesAndVariants", "orlune_last_sync_products", bookmark);
    if (!PassSwitchedOn(pass, OrluneSyncProducts || OrluneSyncVariants,
                        "SyncStylesAndVariants skipped: both OrluneSyncProducts and "
                        "OrluneSyncVariants are FALSE.")) {
        return;
    }
    const core::TDateTime stored = bookmark;
    const core::TDateTime since = OrluneReadFromFor(stored);
    const int32_t size = BatchSize();
    if (!ReadClock(pass)) return;
    rpro::TSbsDefaults defaults;
    if (!ReadDefaults(pass, defaults)) return;
    Log(1,
        "SyncStylesAndVariants begin. since=[ " + RegionalText(since) +
            " ] sbs=" + std::to_string(FSbsNo) + " season=" + std::to_string(defaults.SeasonId) +
            " priceLvl=" + std::to_string(defaults.PriceLvl) +
            " currency=" + defaults.CurrencyAbbr + " batchSize=" + std::to_string(size) +
            " dryRun=" + BoolText(OrluneDryRun),
        LT_ENTER, pass.Area);

    TOrluneBatchAccumulator acc;
    std::optional<TWalk> styles;
    std::optional<TWalk> items;

    // One sub-pass: its own row count, batch numbers and row cap.
    auto subPass = [&](const char* AWhat, const std::string& ALabel, const char* ADoneText,
                       const std::function<rpro::TOrluneDatasetPtr()>& AOpen,
                       const std::function<void(const TOrluneRowReader&)>& AAppend,
                       const char* AIdColumn, std::optional<TWalk>& AWalk) {
        rpro::TOrluneDatasetPtr query = OpenQuery(pass, AWhat, AOpen);
        if (!query) return;
        int32_t batches = 0;
        int32_t inBatch = 0;
        auto deliver = [&](const TWalk&) {
            ++batches;
            FlushForPass(pass, acc, batches, ALabel);
            inBatch = 0;
        };
        AWalk = WalkRows(
            *query, pass, stored, ALabel,
            [&](const TOrluneRowReader& ARow) { return RowText(ARow, AIdColumn); },
            [&](const TOrluneRowReader& ARow) {
                AAppend(ARow);
                return ++inBatch >= size;
            },
            deliver);
        if (inBatch > 0 && !IsCancelled()) deliver(*AWalk);
        Log(5,
            std::string(ADoneText) + "rowsSeen=" + std::to_string(AWalk->RowsSeen) +
                " batches=" + std::to_string(batches),
            LT_INFO, pass.Area);
    };

    if (OrluneSyncProducts && !IsCancelled()) {
        subPass(
            "styles query", "styles", "Styles pass: ",
            [&] { return rpro::OpenQueryOnOrluneStyles(Session(), FSbsNo, since); },
            [&](const TOrluneRowReader& ARow) { acc.AddProduct(MapStyleRow(ARow)); }, "style_sid",
            styles);
    }
    if (OrluneSyncVariants && !IsCancelled() && !NoAnswer()) {
        subPass(
            "items query", "variants", "Variants pass: ",
            [&] {
                return rpro::OpenQueryOnOrluneItems(Session(), FSbsNo, defaults.SeasonId,
                                                    defaults.PriceLvl, since);
            },
            [&](const TOrluneRowReader& ARow) {
                acc.AddVariant(MapItemRow(ARow, defaults.CurrencyAbbr));
            },
            "item_sid", items);
    }

    EndWholePass(
        pass, pass.Cancelled, "SyncStylesAndVariants cancelled mid-cycle.",
        CombinedSafeValue<TWalk>(stored, {styles ? &*styles : nullptr, items ? &*items : nullptr}),
        "SyncStylesAndVariants complete. ");
}

void TOrluneSyncCoordinator::SyncOrdersAndItems() {
    core::TDateTime& bookmark = OrluneLastSyncOrders;
    TPassState pass(*this, "SyncOrdersAndItems", "orlune_last_sync_orders", bookmark);
    if (!PassSwitchedOn(pass, OrluneSyncOrders,
                        "SyncOrdersAndItems skipped: OrluneSyncOrders is FALSE.")) {
        return;
    }
    const core::TDateTime stored = bookmark;
    const core::TDateTime since = OrluneReadFromFor(stored);
    const int32_t size = BatchSize();
    if (!ReadClock(pass)) return;
    rpro::TSbsDefaults defaults;
    if (!ReadDefaults(pass, defaults)) return;
    const std::string currency = defaults.CurrencyAbbr;
    Log(1,
        "SyncOrdersAndItems begin. since=[ " + RegionalText(since) +
            " ] sbs=" + std::to_string(FSbsNo) + " currency=" + currency +
            " batchSize=" + std::to_string(size) + " dryRun=" + BoolText(OrluneDryRun),
        LT_ENTER, pass.Area);

    rpro::TOrluneDatasetPtr orders = OpenQuery(pass, "orders query", [&] {
        return rpro::OpenQueryOnOrluneOrders(Session(), FSbsNo, since);
    });
    if (!orders) return;

    TOrluneBatchAccumulator acc;
    int32_t orderBatches = 0;
    int32_t inBatch = 0;
    std::string idList;
    bool linesCancelled = false;

    // One invoice batch, then the lines of exactly those invoices.
    auto flushInvoices = [&](const TWalk&) {
        ++orderBatches;
        FlushForPass(pass, acc, orderBatches, "orders");
        if (NoAnswer()) {
            inBatch = 0;
            idList.clear();
            return;
        }
        // The lines of at most MaxIdsPerInList invoices per query.
        int32_t lineBatch = 0;
        int32_t inLines = 0;
        for (const std::string& ids : rpro::SplitIdList(idList)) {
            if (linesCancelled || NoAnswer()) break;
            rpro::TOrluneDatasetPtr lines = OpenQuery(pass, "order-items query", [&] {
                return rpro::OpenQueryOnOrluneOrderItems(Session(), ids);
            });
            if (!lines) continue;
            TOrluneRowReader row(*lines);
            while (!lines->Eof() && !NoAnswer()) {
                if (IsCancelled()) {
                    linesCancelled = true;
                    break;
                }
                try {
                    acc.AddOrderItem(MapInvoiceLineRow(row, currency));
                    ++inLines;
                } catch (const ERowValueError& e) {
                    RowFailed(pass, "orderitems",
                              RowText(row, "invc_sid") + "-" + RowText(row, "item_pos"), e);
                }
                lines->Next();
                if (inLines >= size) {
                    FlushForPass(pass, acc, ++lineBatch, "orderitems");
                    inLines = 0;
                }
            }
        }
        if (inLines > 0) {
            if (linesCancelled || IsCancelled()) {
                linesCancelled = true;
            } else {
                FlushForPass(pass, acc, ++lineBatch, "orderitems");
            }
        }
        // Lines kept back by a cancellation are not carried into anything else.
        acc.Reset();
        inBatch = 0;
        idList.clear();
    };

    TWalk walk = WalkRows(
        *orders, pass, stored, "orders",
        [](const TOrluneRowReader& ARow) { return RowText(ARow, "invc_sid"); },
        [&](const TOrluneRowReader& ARow) {
            TOrlunePurchase purchase = MapInvoiceRow(ARow, currency);
            if (!idList.empty()) idList += ',';
            idList += purchase.Id;
            acc.AddPurchase(std::move(purchase));
            return ++inBatch >= size;
        },
        flushInvoices);
    if (inBatch > 0 && !IsCancelled()) flushInvoices(walk);

    const std::string rows = "rowsSeen=" + std::to_string(walk.RowsSeen);
    EndWholePass(
        pass, walk.Stop == TStop::sCancelled || linesCancelled,
        "SyncOrdersAndItems cancelled mid-cycle. " + rows,
        CombinedSafeValue<TWalk>(stored, {&walk}),
        "SyncOrdersAndItems complete. " + rows + " batches=" + std::to_string(orderBatches) + " ");
}

void TOrluneSyncCoordinator::SyncRefunds() {
    core::TDateTime& bookmark = OrluneLastSyncRefunds;
    TPassState pass(*this, "SyncRefunds", "orlune_last_sync_refunds", bookmark);
    if (!PassSwitchedOn(pass, OrluneSyncRefunds,
                        "SyncRefunds skipped: OrluneSyncRefunds is FALSE.")) {
        return;
    }
    const core::TDateTime stored = bookmark;
    const core::TDateTime since = OrluneReadFromFor(stored);
    const int32_t size = BatchSize();
    if (!ReadClock(pass)) return;
    rpro::TSbsDefaults defaults;
    if (!ReadDefaults(pass, defaults)) return;
    const std::string currency = defaults.CurrencyAbbr;
    Log(1,
        "SyncRefunds begin. since=[ " + RegionalText(since) + " ] sbs=" + std::to_string(FSbsNo) +
            " currency=" + currency + " batchSize=" + std::to_string(size) +
            " dryRun=" + BoolText(OrluneDryRun),
        LT_ENTER, pass.Area);

    TOrluneBatchAccumulator acc;
    std::optional<TWalk> negative;
    std::optional<TWalk> returns;
    bool linesCancelled = false;

    // Negative-quantity lines of sales invoices.
    {
        rpro::TOrluneDatasetPtr query = OpenQuery(pass, "negative-lines query", [&] {
            return rpro::OpenQueryOnOrluneNegativeRefundLines(Session(), FSbsNo, since);
        });
        if (query) {
            int32_t batches = 0;
            int32_t inBatch = 0;
            auto deliver = [&](const TWalk&) {
                FlushForPass(pass, acc, ++batches, "refunds_p1");
                inBatch = 0;
            };
            negative = WalkRows(
                *query, pass, stored, "refunds_p1",
                [](const TOrluneRowReader& ARow) {
                    return RowText(ARow, "invc_sid") + "-" + RowText(ARow, "item_pos");
                },
                [&](const TOrluneRowReader& ARow) {
                    TOrluneRefund refund = MapRefundLineRow(ARow, currency);
                    refund.ProcessedAt = RowDateTime(ARow, "created_date");
                    refund.CreatedAt = refund.ProcessedAt;
                    refund.UpdatedAt = RowDateTime(ARow, "modified_date");
                    acc.AddRefund(std::move(refund));
                    return ++inBatch >= size;
                },
                deliver);
            if (inBatch > 0 && !IsCancelled()) deliver(*negative);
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
        rpro::TOrluneDatasetPtr query = OpenQuery(pass, "return-invoices query", [&] {
            return rpro::OpenQueryOnOrluneReturnInvoices(Session(), FSbsNo, since);
        });
        if (query) {
            struct TInvoiceTimes {
                core::TDateTime Created = 0;
                core::TDateTime Modified = 0;
            };
            std::unordered_map<std::string, TInvoiceTimes> times;
            std::string idList;
            int32_t batches = 0;
            int32_t inChunk = 0;
            auto chunkStep = [&](const TWalk&) {
                ++batches;
                if (NoAnswer()) {
                    inChunk = 0;
                    idList.clear();
                    times.clear();
                    return;
                }
                // The lines of at most MaxIdsPerInList return invoices per query.
                for (const std::string& ids : rpro::SplitIdList(idList)) {
                    if (linesCancelled || NoAnswer()) break;
                    rpro::TOrluneDatasetPtr lines = OpenQuery(pass, "return-items query", [&] {
                        return rpro::OpenQueryOnOrluneReturnItems(Session(), ids);
                    });
                    if (!lines) continue;
                    TOrluneRowReader row(*lines);
                    while (!lines->Eof() && !NoAnswer()) {
                        if (IsCancelled()) {
                            linesCancelled = true;
                            break;
                        }
                        try {
                            TOrluneRefund refund = MapRefundLineRow(row, currency);
                            auto found = times.find(RowText(row, "invc_sid"));
                            if (found != times.end()) {
                                refund.ProcessedAt = found->second.Created;
                                refund.CreatedAt = found->second.Created;
                                refund.UpdatedAt = found->second.Modified;
                            }
                            acc.AddRefund(std::move(refund));
                        } catch (const ERowValueError& e) {
                            RowFailed(pass, "refunds_p2",
                                      RowText(row, "invc_sid") + "-" + RowText(row, "item_pos"), e);
                        }
                        lines->Next();
                        if (acc.RefundCount() >= size) {
                            FlushForPass(pass, acc, batches, "refunds_p2");
                            ++batches;
                        }
                    }
                }
                if (acc.RefundCount() > 0) FlushForPass(pass, acc, batches, "refunds_p2");
                acc.Reset();
                inChunk = 0;
                idList.clear();
                times.clear();
            };
            returns = WalkRows(
                *query, pass, stored, "refunds_p2",
                [](const TOrluneRowReader& ARow) { return RowText(ARow, "invc_sid"); },
                [&](const TOrluneRowReader& ARow) {
                    std::string sid = RowText(ARow, "invc_sid");
                    const TInvoiceTimes invoiceTimes{RowDateTime(ARow, "created_date"),
                                                     RowDateTime(ARow, "modified_date")};
                    times[sid] = invoiceTimes;
                    if (!idList.empty()) idList += ',';
                    idList += sid;
                    return ++inChunk >= size;
                },
                chunkStep);
            if (!idList.empty() && !IsCancelled()) chunkStep(*returns);
            Log(5,
                "Refund pattern 2 ( return-invoice ): returnInvoices=" +
                    std::to_string(returns->RowsSeen) + " batches=" + std::to_string(batches),
                LT_INFO, pass.Area);
        }
    }

    EndWholePass(pass, pass.Cancelled || linesCancelled, "SyncRefunds cancelled mid-cycle.",
                 CombinedSafeValue<TWalk>(
                     stored, {negative ? &*negative : nullptr, returns ? &*returns : nullptr}),
                 "SyncRefunds complete. ");
}

// ---------------------------------------------------------------------------
// Flushing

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

namespace {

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
