/*
 * Builds the query texts and opens them. Most texts are a fixed base ending in a where clause, to
 * which SbsClause and SinceClause add an optional subsidiary filter and a modified-date lower
 * bound before the order by. The line queries instead take a list of invoice ids, which
 * IsValidIdList checks before it is spliced into the text. Each OpenQueryOn... function and
 * ReadDatabaseClock hand their builder to RunQueryFunction, while GetSubsidiaryDefaults opens its
 * query directly on the calling thread and falls back to fixed defaults.
 */
#include "rpro/uOrluneRPro9Queries.h"

#include <memory>

#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "rpro/uOrluneQueryRunner.h"

namespace rpro {

namespace {

// ---------------------------------------------------------------------------
// Query texts. Each base text is one line; its runs of blanks are sent and
// logged as they are.

constexpr std::string_view CustomersBase =
    "select to_char(c.cust_sid) as cust_sid, c.sbs_no, c.first_name, c.last_name,        "
    "c.email_addr, c.allow_email, c.allow_phone, c.active,        c.created_date, "
    "c.modified_date,        a.addr_name, a.address1, a.address2, a.address3,        "
    "a.address4, a.address5, a.zip, a.phone1, a.country_id   from customer "
    "c   left join ( select cust_sid, addr_name, address1, address2,                      "
    "address3, address4, address5, zip, phone1,                      country_id,             "
    "         row_number() over ( partition by cust_sid                        "
    "order by default_addr desc nulls last, addr_no ) rn                 from "
    "cust_address                where ( archived is null or archived = 0 ) "
    ") a     on a.cust_sid = c.cust_sid and a.rn = 1  where ( c.archived is "
    "null or c.archived = 0 ) ";
// Keeps only unarchived stores with active = 1; the trailing blank lets the appended "and ..."
// clauses join on.
constexpr std::string_view StoresBase =
    "select sbs_no, store_no, store_code, store_name,        address1, address2, "
    "address3, address4, address5,        zip, phone1, web_store, active, modified_date   "
    "from store  where ( archived is null or archived = 0 )    and active = "
    "1 ";
// Like the customer text, it takes one address per customer: row_number orders each customer's
// unarchived addresses by default_addr descending (nulls last) and then addr_no, and the join
// keeps rn = 1.
constexpr std::string_view EmployeesBase =
    "select e.empl_id, e.sbs_no, e.empl_name, e.rpro_full_name,        e.hire_date, "
    "e.modified_date, to_char(e.cust_sid) as cust_sid,        c.email_addr "
    "cust_email,        a.phone1     cust_phone   from employee e   left join "
    "customer c on c.cust_sid = e.cust_sid   left join ( select cust_sid, phone1,            "
    "          row_number() over ( partition by cust_sid                        "
    "order by default_addr desc nulls last, addr_no ) rn                 from "
    "cust_address                where ( archived is null or archived = 0 ) "
    ") a     on a.cust_sid = e.cust_sid and a.rn = 1  where e.active = 1    "
    "and ( e.archived is null or e.archived = 0 ) ";
// The group by in StylesSql turns this into one row per style. Each keep ( dense_rank first ... )
// picks the value from the item row with the latest modified_date, and only styles with style_sid
// above 0 are included.
constexpr std::string_view StylesBase =
    "select to_char(s.style_sid) as style_sid, s.style_code,        max(i.description1) "
    "keep ( dense_rank first order by i.modified_date desc ) title,        "
    "max(i.vend_code)    keep ( dense_rank first order by i.modified_date desc "
    ") vendor,        max(i.dcs_code)     keep ( dense_rank first order by "
    "i.modified_date desc ) dcs,        max(i.active)       active_any,        "
    "max(i.modified_date) modified_date   from invn_style s   join invn_sbs   "
    "i on i.style_sid = s.style_sid  where s.style_sid > 0    and ( i.archived "
    "is null or i.archived = 0 ) ";
// Ends in the middle of the price join; ItemsSql completes it. Because season and price level sit
// in the join condition, an item without a matching price row is still returned, with a null
// price.
constexpr std::string_view ItemsBase =
    "select to_char(i.item_sid) as item_sid, to_char(i.style_sid) as style_sid, "
    "i.alu, i.local_upc,        i.description1, i.description2,        i.attr, "
    "i.siz, i.vend_code,        i.active, i.modified_date, i.created_date,        "
    "p.price, c.currency_abbr   from invn_sbs i   left join invn_sbs_price "
    "p     on p.item_sid = i.item_sid    and p.sbs_no   = i.sbs_no    and p.season_id "
    "= ";
// Subtotal, tax and line discount are correlated sums over the lines with qty above 0. nvl counts
// a null tax as 0 and a null orig_price as price (no discount), and an invoice with no such line
// gets null sums.
constexpr std::string_view OrdersBase =
    "select to_char(i.invc_sid) as invc_sid, i.sbs_no, i.store_no, i.invc_no,        "
    "to_char(i.cust_sid) as cust_sid, i.cashier_id,        i.clerk_id, i.clerk_id2, "
    "i.clerk_id3, i.clerk_id4, i.clerk_id5,        i.disc_amt, i.trans_disc_amt,        "
    "i.created_date, i.modified_date,        s.web_store, c.currency_abbr,        "
    "( select sum( case when ii.qty > 0 then ii.price * ii.qty else 0 end )            "
    "from invc_item ii where ii.invc_sid = i.invc_sid ) subtotal_amt,        "
    "( select sum( case when ii.qty > 0 then nvl( ii.tax_amt, 0 ) + nvl( ii.tax_amt2, "
    "0 ) else 0 end )            from invc_item ii where ii.invc_sid = i.invc_sid "
    ") tax_amt,        ( select sum( case when ii.qty > 0 then ( nvl( ii.orig_price, "
    "ii.price ) - ii.price ) * ii.qty else 0 end )            from invc_item "
    "ii where ii.invc_sid = i.invc_sid ) line_disc_amt   from invoice i   join "
    "store s on s.sbs_no = i.sbs_no and s.store_no = i.store_no   left join "
    "subsidiary sub on sub.sbs_no = i.sbs_no   left join currency c on c.currency_id "
    "= sub.currency_id  where i.invc_type = 0    and ( i.archived is null or "
    "i.archived = 0 ) ";
// Ends with "in ( ", so IdListSql appends the checked id list, the closing parenthesis and the
// order by.
constexpr std::string_view OrderItemsBase =
    "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, to_char(ii.item_sid) "
    "as item_sid, ii.qty, ii.price,        ii.orig_price, ii.tax_amt, ii.tax_amt2,        "
    "isb.description1, isb.vend_code, isb.alu, to_char(isb.style_sid) as style_sid,        "
    "c.currency_abbr   from invc_item ii   join invoice   i   on i.invc_sid "
    "= ii.invc_sid   left join invn_sbs isb     on isb.item_sid = ii.item_sid "
    "and isb.sbs_no = i.sbs_no   left join subsidiary sub on sub.sbs_no = i.sbs_no   "
    "left join currency c on c.currency_id = sub.currency_id  where ii.qty "
    "> 0    and ii.invc_sid in ( ";
// Selects return invoices, those with invc_type 2 that reference another invoice.
constexpr std::string_view ReturnInvoicesBase =
    "select to_char(i.invc_sid) as invc_sid, i.sbs_no, to_char(i.ref_invc_sid) "
    "as ref_invc_sid, i.created_date, i.modified_date   from invoice i  where "
    "i.invc_type = 2    and i.ref_invc_sid is not null    and ( i.archived "
    "is null or i.archived = 0 ) ";
// Unlike the order lines, it applies no quantity filter, so every line of the listed invoices is
// returned.
constexpr std::string_view ReturnItemsBase =
    "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        "
    "to_char(i.ref_invc_sid) as ref_invc_sid, ii.ref_item_pos,        c.currency_abbr   "
    "from invc_item ii   join invoice   i   on i.invc_sid = ii.invc_sid   left "
    "join subsidiary sub on sub.sbs_no = i.sbs_no   left join currency c on "
    "c.currency_id = sub.currency_id  where ii.invc_sid in ( ";
// Selects negative-quantity lines of invc_type 0 invoices that reference another invoice's line.
constexpr std::string_view NegativeRefundLinesBase =
    "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        "
    "to_char(ii.ref_invc_sid) as ref_invc_sid, ii.ref_item_pos,        i.created_date, "
    "i.modified_date,        c.currency_abbr   from invc_item ii   join invoice   "
    "i   on i.invc_sid = ii.invc_sid   left join subsidiary sub on sub.sbs_no "
    "= i.sbs_no   left join currency c on c.currency_id = sub.currency_id  "
    "where i.invc_type = 0    and ii.qty < 0    and ii.ref_invc_sid is not "
    "null    and ( i.archived is null or i.archived = 0 ) ";

// Has no where clause; SubsidiaryDefaultsSql adds the one it needs.
constexpr std::string_view SubsidiaryDefaultsBase =
    "select s.active_price_lvl, s.active_season_id, c.currency_abbr   from subsidiary s   left "
    "join currency c on c.currency_id = s.currency_id ";

// Closes the timestamp literal that a since prefix opens, marking it with offset +00:00 and giving
// the matching format mask.
constexpr std::string_view BookmarkMask = " +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' )";

// "<prefix><n> " when the subsidiary number is above 0.
std::string SbsClause(std::string_view prefix, int32_t sbsNo, bool trailingBlank = true) {
    // A subsidiary number of 0 or below adds no filter, so all subsidiaries are read; ("and
    // c.sbs_no = ", 3) gives "and c.sbs_no = 3 ".
    if (sbsNo <= 0) return {};
    std::string out(prefix);
    out += std::to_string(sbsNo);
    if (trailingBlank) out += ' ';
    return out;
}

// "<prefix>yyyy-mm-dd hh:nn:ss +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) "
// when since is above 0.
std::string SinceClause(std::string_view prefix, core::TDateTime since, bool trailingBlank = true) {
    // A since value of 0 or below adds no bound, so the query reads everything regardless of
    // modified date.
    if (!(since > 0)) return {};
    std::string out(prefix);
    out += core::FormatSqlDateTime(since);
    out += BookmarkMask;
    if (trailingBlank) out += ' ';
    return out;
}

// Appends base, subsidiary clause, since clause and order in that fixed order. Each clause's
// trailing blank separates it from the next, so with sbsNo 0 and since 0 only base and order
// remain.
std::string Standard(std::string_view base, std::string_view sbsPrefix, std::string_view since,
                     std::string_view order, int32_t sbsNo, core::TDateTime sinceValue) {
    std::string sql(base);
    sql += SbsClause(sbsPrefix, sbsNo);
    sql += SinceClause(since, sinceValue);
    sql += order;
    return sql;
}

// The list is checked before it reaches the text; the error shows at most its first 200
// characters, with control characters escaped. "12,34" yields "... in ( 12,34 )  order by
// ii.invc_sid, ii.item_pos".
std::string IdListSql(std::string_view base, std::string_view idList) {
    if (!IsValidIdList(idList)) {
        std::string shown(idList.substr(0, 200));
        throw EInvalidIdList("Invalid invoice id list \"" + core::EscapeControls(shown) +
                             "\": expected decimal ids separated by \",\"");
    }
    std::string sql(base);
    sql += idList;
    sql += " ) ";
    sql += " order by ii.invc_sid, ii.item_pos";
    return sql;
}

}  // namespace

// ---------------------------------------------------------------------------
// SQL texts

std::vector<std::string> SplitIdList(std::string_view AIdList, size_t AMaxIds) {
    // Splits at every AMaxIds-th comma, with 0 treated as 1, and does not check the ids. For
    // "1,2,3,4,5" and 2 it gives "1,2", "3,4" and "5"; an empty list gives no pieces.
    std::vector<std::string> pieces;
    if (AMaxIds == 0) AMaxIds = 1;
    size_t start = 0;
    while (start < AIdList.size()) {
        // The piece ends at the comma after its last id, or at the list's end.
        size_t end = AIdList.size();
        size_t pos = start;
        for (size_t ids = 1;; ++ids) {
            const size_t comma = AIdList.find(',', pos);
            if (comma == std::string_view::npos) break;
            if (ids == AMaxIds) {
                end = comma;
                break;
            }
            pos = comma + 1;
        }
        pieces.emplace_back(AIdList.substr(start, end - start));
        // Skips the comma that ended the piece; when the piece reached the end of the list, start
        // passes the size and the loop stops.
        start = end + 1;
    }
    return pieces;
}

// Accepts only groups of decimal digits separated by single commas, with no blanks or signs:
// "12,34" passes, while "", "12,", ",12", "12,,34" and " 12" fail.
bool IsValidIdList(std::string_view AIdList) {
    if (AIdList.empty()) return false;
    bool digitSeen = false;
    for (char c : AIdList) {
        if (c >= '0' && c <= '9') {
            digitSeen = true;
        } else if (c == ',' && digitSeen) {
            digitSeen = false;
        } else {
            return false;
        }
    }
    return digitSeen;
}

std::string CustomersSql(int32_t ASbsNo, core::TDateTime ASince) {
    return Standard(CustomersBase, "and c.sbs_no = ", "and c.modified_date > to_timestamp_tz( '",
                    "order by c.modified_date", ASbsNo, ASince);
}

std::string StoresSql(int32_t ASbsNo, core::TDateTime ASince) {
    return Standard(StoresBase, "and sbs_no = ", "and modified_date > to_timestamp_tz( '",
                    "order by modified_date", ASbsNo, ASince);
}

std::string EmployeesSql(int32_t ASbsNo, core::TDateTime ASince) {
    return Standard(EmployeesBase, "and e.sbs_no = ", "and e.modified_date > to_timestamp_tz( '",
                    "order by e.modified_date", ASbsNo, ASince);
}

// The clauses here have a leading blank and no trailing one, and the group by must follow them.
// The order uses max(i.modified_date) because rows are grouped per style.
std::string StylesSql(int32_t ASbsNo, core::TDateTime ASince) {
    std::string sql(StylesBase);
    sql += SbsClause(" and i.sbs_no = ", ASbsNo, false);
    sql += SinceClause(" and i.modified_date > to_timestamp_tz( '", ASince, false);
    sql += " group by s.style_sid, s.style_code ";
    sql += " order by max(i.modified_date)";
    return sql;
}

// Season and price level go into the price join as plain numbers, e.g. season 0 and level 1 give
// "p.season_id = 0   and p.price_lvl = 1". The currency comes from the item's own currency_id.
std::string ItemsSql(int32_t ASbsNo, int32_t ASeasonId, int32_t APriceLvl, core::TDateTime ASince) {
    std::string sql(ItemsBase);
    sql += std::to_string(ASeasonId);
    sql += "   and p.price_lvl = ";
    sql += std::to_string(APriceLvl);
    sql += "  left join currency c on c.currency_id = i.currency_id ";
    sql += " where ( i.archived is null or i.archived = 0 ) ";
    sql += SbsClause("and i.sbs_no = ", ASbsNo);
    sql += SinceClause("and i.modified_date > to_timestamp_tz( '", ASince);
    sql += "order by i.modified_date";
    return sql;
}

std::string OrdersSql(int32_t ASbsNo, core::TDateTime ASince) {
    return Standard(OrdersBase, "and i.sbs_no = ", "and i.modified_date > to_timestamp_tz( '",
                    "order by i.modified_date", ASbsNo, ASince);
}

// An invalid list throws EInvalidIdList from inside the builder, so RunQueryFunction logs it under
// the query's name and rethrows before any statement runs.
std::string OrderItemsSql(std::string_view AIdList) {
    return IdListSql(OrderItemsBase, AIdList);
}

std::string ReturnInvoicesSql(int32_t ASbsNo, core::TDateTime ASince) {
    return Standard(ReturnInvoicesBase,
                    "and i.sbs_no = ", "and i.modified_date > to_timestamp_tz( '",
                    "order by i.modified_date", ASbsNo, ASince);
}

std::string ReturnItemsSql(std::string_view AIdList) {
    return IdListSql(ReturnItemsBase, AIdList);
}

std::string NegativeRefundLinesSql(int32_t ASbsNo, core::TDateTime ASince) {
    return Standard(NegativeRefundLinesBase,
                    "and i.sbs_no = ", "and i.modified_date > to_timestamp_tz( '",
                    "order by i.modified_date, ii.item_pos", ASbsNo, ASince);
}

// Without a subsidiary number, rownum = 1 takes whichever subsidiary row the database returns
// first, since the text has no order by.
std::string SubsidiaryDefaultsSql(int32_t ASbsNo) {
    std::string sql(SubsidiaryDefaultsBase);
    if (ASbsNo > 0) {
        sql += " where s.sbs_no = " + std::to_string(ASbsNo);
    } else {
        sql += " where rownum = 1";
    }
    return sql;
}

// ---------------------------------------------------------------------------
// Query functions

TOrluneDatasetPtr OpenQueryOnOrluneCustomers(TOrluneConnection& ASession, int32_t ASbsNo,
                                             core::TDateTime ASince) {
    // The lambda captures by reference; this is sound because RunQueryFunction calls it before
    // returning.
    return RunQueryFunction("OpenQueryOnOrluneCustomers", ASession,
                            [&] { return CustomersSql(ASbsNo, ASince); });
}

TOrluneDatasetPtr OpenQueryOnOrluneStores(TOrluneConnection& ASession, int32_t ASbsNo,
                                          core::TDateTime ASince) {
    return RunQueryFunction("OpenQueryOnOrluneStores", ASession,
                            [&] { return StoresSql(ASbsNo, ASince); });
}

TOrluneDatasetPtr OpenQueryOnOrluneEmployees(TOrluneConnection& ASession, int32_t ASbsNo,
                                             core::TDateTime ASince) {
    return RunQueryFunction("OpenQueryOnOrluneEmployees", ASession,
                            [&] { return EmployeesSql(ASbsNo, ASince); });
}

TOrluneDatasetPtr OpenQueryOnOrluneStyles(TOrluneConnection& ASession, int32_t ASbsNo,
                                          core::TDateTime ASince) {
    return RunQueryFunction("OpenQueryOnOrluneStyles", ASession,
                            [&] { return StylesSql(ASbsNo, ASince); });
}

TOrluneDatasetPtr OpenQueryOnOrluneItems(TOrluneConnection& ASession, int32_t ASbsNo,
                                         int32_t ASeasonId, int32_t APriceLvl,
                                         core::TDateTime ASince) {
    return RunQueryFunction("OpenQueryOnOrluneItems", ASession,
                            [&] { return ItemsSql(ASbsNo, ASeasonId, APriceLvl, ASince); });
}

TOrluneDatasetPtr OpenQueryOnOrluneOrders(TOrluneConnection& ASession, int32_t ASbsNo,
                                          core::TDateTime ASince) {
    return RunQueryFunction("OpenQueryOnOrluneOrders", ASession,
                            [&] { return OrdersSql(ASbsNo, ASince); });
}

// AIdList only has to stay valid for the duration of this call, because the text is built inside
// it.
TOrluneDatasetPtr OpenQueryOnOrluneOrderItems(TOrluneConnection& ASession,
                                              std::string_view AIdList) {
    return RunQueryFunction("OpenQueryOnOrluneOrderItems", ASession,
                            [&] { return OrderItemsSql(AIdList); });
}

TOrluneDatasetPtr OpenQueryOnOrluneReturnInvoices(TOrluneConnection& ASession, int32_t ASbsNo,
                                                  core::TDateTime ASince) {
    return RunQueryFunction("OpenQueryOnOrluneReturnInvoices", ASession,
                            [&] { return ReturnInvoicesSql(ASbsNo, ASince); });
}

TOrluneDatasetPtr OpenQueryOnOrluneReturnItems(TOrluneConnection& ASession,
                                               std::string_view AIdList) {
    return RunQueryFunction("OpenQueryOnOrluneReturnItems", ASession,
                            [&] { return ReturnItemsSql(AIdList); });
}

TOrluneDatasetPtr OpenQueryOnOrluneNegativeRefundLines(TOrluneConnection& ASession, int32_t ASbsNo,
                                                       core::TDateTime ASince) {
    return RunQueryFunction("OpenQueryOnOrluneNegativeRefundLines", ASession,
                            [&] { return NegativeRefundLinesSql(ASbsNo, ASince); });
}

// Fills in price level 1, season 0 and "USD" first, then overwrites each value whose column is
// non-null in the first row. On failure it logs, returns false and puts the exception class name
// and escaped message into AError when given, keeping whatever values were already set.
bool GetSubsidiaryDefaults(TOrluneConnection& ASession, int32_t ASbsNo, TSbsDefaults& ADefaults,
                           std::string* AError) {
    constexpr const char* area = "GetSubsidiaryDefaults";
    Log(9, "BEGIN sbs=" + std::to_string(ASbsNo), LT_ENTER, area);
    ADefaults.PriceLvl = 1;
    ADefaults.SeasonId = 0;
    ADefaults.CurrencyAbbr = "USD";
    std::unique_ptr<TOrluneDataset> q;
    bool ok = true;
    try {
        q = std::make_unique<TOrluneDataset>();
        q->Connection = &ASession;
        q->SQL = SubsidiaryDefaultsSql(ASbsNo);
        q->Open();
        if (!q->Eof()) {
            const int lvl = q->FieldIndex("active_price_lvl");
            const int season = q->FieldIndex("active_season_id");
            const int currency = q->FieldIndex("currency_abbr");
            if (!q->IsNull(lvl)) ADefaults.PriceLvl = static_cast<int32_t>(q->AsInteger(lvl));
            if (!q->IsNull(season)) ADefaults.SeasonId = static_cast<int32_t>(q->AsInteger(season));
            if (!q->IsNull(currency)) ADefaults.CurrencyAbbr = core::Trim(q->AsString(currency));
        }
    } catch (const std::exception& e) {
        LogException(e, area);
        ok = false;
        if (AError != nullptr)
            *AError = core::ExceptionClassName(e) + ": " + core::EscapeControls(e.what());
    }
    // Releases the dataset before the END line, on both the success and the failure path.
    q.reset();
    Log(9,
        "END pricelvl=" + std::to_string(ADefaults.PriceLvl) +
            " season=" + std::to_string(ADefaults.SeasonId) +
            " currency=" + core::EscapeControls(ADefaults.CurrencyAbbr),
        LT_EXIT, area);
    return ok;
}

// RunQueryFunction returns an unopened dataset, rather than throwing, when the database refuses
// the open. This function therefore turns that case into EDatabaseError, using the database's
// message or a fixed text when there is none.
core::TDateTime ReadDatabaseClock(TOrluneConnection& ASession) {
    TOrluneDatasetPtr q = RunQueryFunction("ReadDatabaseClock", ASession,
                                           [] { return std::string(DatabaseClockSql); });
    if (!q->IsOpen()) {
        throw EDatabaseError(q->OpenError().empty() ? "The database clock could not be read"
                                                    : q->OpenError());
    }
    // Requires a row, at least one column and a non-null first value before reading it as a
    // date-time.
    if (q->Eof() || q->FieldCount() < 1 || q->IsNull(0)) {
        throw EDatabaseError("The database clock query returned no time");
    }
    return q->AsDateTime(0);
}

}  // namespace rpro
