// The live request bodies, written straight as wire text, against the body
// the document path builds (each record encoded as a JSON document by its
// ...ToInput encoder, the variables serialised by the transport): byte for
// byte the same for every record of the sample database, as whole lists,
// one record at a time, and with texts that need escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SyncTestSupport.h"
#include "api/Orlune.Client.h"
#include "api/Orlune.GraphQL.h"
#include "sync/uOrluneSyncMappings.h"

using namespace synctest;

namespace {

class LiveBodyTest : public SyncFixture {};

// The request body as the document path builds it.
template <class Record, class Encode>
std::string DocumentBody(const char* ADocument, const char* AName, const std::vector<Record>& ARows,
                         Encode AEncode) {
    // Each record goes through its ...ToInput encoder into a JSON array in row order; an empty
    // ARows still yields an empty array under the variable name.
    TOrluneJsonValue list = TOrluneJsonValue::array();
    for (const auto& row : ARows) list.push_back(AEncode(row));
    TOrluneJsonValue vars = TOrluneJsonValue::object();
    vars[AName] = std::move(list);
    // The transport serialises the document together with these variables; this reference body is
    // what the wire-text body must match byte for byte.
    return TOrluneClient::BuildRequestBody(ADocument, &vars);
}

// Quotes, backslashes, control characters, "/", two- to four-byte UTF-8, a
// cut sequence and an invalid lead byte.
const std::string kTrouble =
    "/\"\\\t\n\x01\x7F Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3( \xFF";

// ARows is taken by value, so appending kTrouble to the first Id below leaves the caller's list
// untouched.
template <class Record, class Encode>
void ExpectSameBodies(const char* AWhat, const char* ADocument, const char* AName,
                      std::vector<Record> ARows, Encode AEncode) {
    SCOPED_TRACE(AWhat);
    ASSERT_FALSE(ARows.empty());
    EXPECT_EQ(OrluneUpsertBody(ARows), DocumentBody(ADocument, AName, ARows, AEncode));
    for (const Record& row : ARows) {
        const std::vector<Record> one{row};
        // ASSERT stops at the first single-record mismatch and names that record's Id, rather than
        // flooding the output with one failure per row.
        ASSERT_EQ(OrluneUpsertBody(one), DocumentBody(ADocument, AName, one, AEncode)) << row.Id;
    }
    // This must come after the per-record loop because it changes ARows. It forces quotes,
    // backslashes, control bytes, multi-byte, cut and invalid UTF-8 through both encoders in the
    // first record.
    ARows.front().Id += kTrouble;
    EXPECT_EQ(OrluneUpsertBody(ARows), DocumentBody(ADocument, AName, ARows, AEncode));
    // An empty list must also give identical bodies, which checks the framing around an empty
    // array.
    const std::vector<Record> none;
    EXPECT_EQ(OrluneUpsertBody(none), DocumentBody(ADocument, AName, none, AEncode));
}

// Every row of a query, mapped.
template <class Record, class Map>
std::vector<Record> ReadAll(rpro::TOrluneDatasetPtr AQuery, Map AMap) {
    std::vector<Record> rows;
    // A null or unopened query fails here. A null one returns no rows, which then trips
    // ASSERT_FALSE(ARows.empty()) in ExpectSameBodies.
    EXPECT_TRUE(AQuery && AQuery->IsOpen());
    if (!AQuery) return rows;
    TOrluneRowReader row(*AQuery);
    // The reader is bound to the query once, and AMap reads whichever row the cursor is on at each
    // step.
    for (; !AQuery->Eof(); AQuery->Next()) rows.push_back(AMap(row));
    return rows;
}

}  // namespace

TEST_F(LiveBodyTest, EveryRecordOfTheSampleDatabaseIsSentAsTheDocumentPathWroteIt) {
    MakeDatabase();
    rpro::TOrluneConnection& db = *conn_;
    rpro::TSbsDefaults defaults;
    // The subsidiary defaults supply the currency for the item, order and refund mappings, and the
    // season and price level for the item query.
    ASSERT_TRUE(rpro::GetSubsidiaryDefaults(db, 1, defaults));
    const std::string currency = defaults.CurrencyAbbr;

    ExpectSameBodies("locations", OrluneDocuments::UpsertLocations, "locations",
                     ReadAll<TOrluneLocation>(rpro::OpenQueryOnOrluneStores(db, 1, 0), MapStoreRow),
                     LocationToInput);
    ExpectSameBodies(
        "users", OrluneDocuments::UpsertUsers, "users",
        ReadAll<TOrluneStaff>(rpro::OpenQueryOnOrluneEmployees(db, 1, 0), MapEmployeeRow),
        UserToInput);
    ExpectSameBodies(
        "customers", OrluneDocuments::UpsertCustomers, "customers",
        ReadAll<TOrluneCustomer>(rpro::OpenQueryOnOrluneCustomers(db, 1, 0), MapCustomerRow),
        CustomerToInput);
    ExpectSameBodies("products", OrluneDocuments::UpsertProducts, "products",
                     ReadAll<TOrluneProduct>(rpro::OpenQueryOnOrluneStyles(db, 1, 0), MapStyleRow),
                     ProductToInput);
    // The variants document takes its list under the variable name "v", not "variants".
    ExpectSameBodies(
        "variants", OrluneDocuments::UpsertVariants, "v",
        ReadAll<TOrluneVariant>(
            rpro::OpenQueryOnOrluneItems(db, 1, defaults.SeasonId, defaults.PriceLvl, 0),
            [&](const TOrluneRowReader& ARow) { return MapItemRow(ARow, currency); }),
        VariantToInput);

    // The orders are kept so that their ids can select the order items. For orders "a", "b" the
    // loop below builds "a,b".
    const std::vector<TOrlunePurchase> orders = ReadAll<TOrlunePurchase>(
        rpro::OpenQueryOnOrluneOrders(db, 1, 0),
        [&](const TOrluneRowReader& ARow) { return MapInvoiceRow(ARow, currency); });
    ExpectSameBodies("orders", OrluneDocuments::UpsertOrders, "orders", orders, OrderToInput);
    std::string ids;
    for (const TOrlunePurchase& order : orders) {
        if (!ids.empty()) ids += ',';
        ids += order.Id;
    }
    ExpectSameBodies("order items", OrluneDocuments::UpsertOrderItems, "orderItems",
                     ReadAll<TOrluneLineItem>(rpro::OpenQueryOnOrluneOrderItems(db, ids),
                                              [&](const TOrluneRowReader& ARow) {
                                                  return MapInvoiceLineRow(ARow, currency);
                                              }),
                     OrderItemToInput);

    // For negative refund lines, ProcessedAt and CreatedAt are set from created_date and UpdatedAt
    // from modified_date after mapping. The return-item rows below keep what MapRefundLineRow
    // gives them.
    std::vector<TOrluneRefund> refunds = ReadAll<TOrluneRefund>(
        rpro::OpenQueryOnOrluneNegativeRefundLines(db, 1, 0), [&](const TOrluneRowReader& ARow) {
            TOrluneRefund refund = MapRefundLineRow(ARow, currency);
            refund.ProcessedAt = RowDateTime(ARow, "created_date");
            refund.CreatedAt = refund.ProcessedAt;
            refund.UpdatedAt = RowDateTime(ARow, "modified_date");
            return refund;
        });
    std::string returnIds;
    // Invoices of type 2 supply the ids whose return items are read below, joined with commas the
    // same way.
    for (const std::string& id :
         QueryIds(db_, "select invc_sid from invoice where invc_type = 2")) {
        if (!returnIds.empty()) returnIds += ',';
        returnIds += id;
    }
    const std::vector<TOrluneRefund> returned = ReadAll<TOrluneRefund>(
        rpro::OpenQueryOnOrluneReturnItems(db, returnIds),
        [&](const TOrluneRowReader& ARow) { return MapRefundLineRow(ARow, currency); });
    // Both kinds of refund rows go into one list, so a single body covers them together.
    refunds.insert(refunds.end(), returned.begin(), returned.end());
    ExpectSameBodies("refunds", OrluneDocuments::UpsertRefunds, "refunds", refunds, RefundToInput);
}
