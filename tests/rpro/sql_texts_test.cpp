// The SQL texts of the query set, byte for byte (runs of blanks included),
// with and without a subsidiary and a bookmark; and the id-list guard.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/DateTime.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"

using namespace rpro;

namespace {

// The base texts as Retail Pro receives them.
const std::string kCustomers =
    "select to_char(c.cust_sid) as cust_sid, c.sbs_no, c.first_name, c.last_name,        c"
    ".email_addr, c.allow_email, c.allow_phone, c.active,        c.created_date, c.modifie"
    "d_date,        a.addr_name, a.address1, a.address2, a.address3,        a.address4, a."
    "address5, a.zip, a.phone1, a.country_id   from customer c   left join ( select cust_s"
    "id, addr_name, address1, address2,                      address3, address4, address5,"
    " zip, phone1,                      country_id,                      row_number() over"
    " ( partition by cust_sid                        order by default_addr desc nulls last"
    ", addr_no ) rn                 from cust_address                where ( archived is n"
    "ull or archived = 0 ) ) a     on a.cust_sid = c.cust_sid and a.rn = 1  where ( c.arch"
    "ived is null or c.archived = 0 ) ";
const std::string kStores =
    "select sbs_no, store_no, store_code, store_name,        address1, address2, address3,"
    " address4, address5,        zip, phone1, web_store, active, modified_date   from stor"
    "e  where ( archived is null or archived = 0 )    and active = 1 ";
const std::string kEmployees =
    "select e.empl_id, e.sbs_no, e.empl_name, e.rpro_full_name,        e.hire_date, e.modi"
    "fied_date, to_char(e.cust_sid) as cust_sid,        c.email_addr cust_email,        a."
    "phone1     cust_phone   from employee e   left join customer c on c.cust_sid = e.cust"
    "_sid   left join ( select cust_sid, phone1,                      row_number() over ( "
    "partition by cust_sid                        order by default_addr desc nulls last, a"
    "ddr_no ) rn                 from cust_address                where ( archived is null"
    " or archived = 0 ) ) a     on a.cust_sid = e.cust_sid and a.rn = 1  where e.active = "
    "1    and ( e.archived is null or e.archived = 0 ) ";
const std::string kStyles =
    "select to_char(s.style_sid) as style_sid, s.style_code,        max(i.description1) ke"
    "ep ( dense_rank first order by i.modified_date desc ) title,        max(i.vend_code) "
    "   keep ( dense_rank first order by i.modified_date desc ) vendor,        max(i.dcs_c"
    "ode)     keep ( dense_rank first order by i.modified_date desc ) dcs,        max(i.ac"
    "tive)       active_any,        max(i.modified_date) modified_date   from invn_style s"
    "   join invn_sbs   i on i.style_sid = s.style_sid  where s.style_sid > 0    and ( i.a"
    "rchived is null or i.archived = 0 ) ";
const std::string kItems =
    "select to_char(i.item_sid) as item_sid, to_char(i.style_sid) as style_sid, i.alu, i.l"
    "ocal_upc,        i.description1, i.description2,        i.attr, i.siz, i.vend_code,  "
    "      i.active, i.modified_date, i.created_date,        p.price, c.currency_abbr   fr"
    "om invn_sbs i   left join invn_sbs_price p     on p.item_sid = i.item_sid    and p.sb"
    "s_no   = i.sbs_no    and p.season_id = ";
const std::string kOrders =
    "select to_char(i.invc_sid) as invc_sid, i.sbs_no, i.store_no, i.invc_no,        to_ch"
    "ar(i.cust_sid) as cust_sid, i.cashier_id,        i.clerk_id, i.clerk_id2, i.clerk_id3"
    ", i.clerk_id4, i.clerk_id5,        i.disc_amt, i.trans_disc_amt,        i.created_dat"
    "e, i.modified_date,        s.web_store, c.currency_abbr,        ( select sum( case wh"
    "en ii.qty > 0 then ii.price * ii.qty else 0 end )            from invc_item ii where "
    "ii.invc_sid = i.invc_sid ) subtotal_amt,        ( select sum( case when ii.qty > 0 th"
    "en nvl( ii.tax_amt, 0 ) + nvl( ii.tax_amt2, 0 ) else 0 end )            from invc_ite"
    "m ii where ii.invc_sid = i.invc_sid ) tax_amt,        ( select sum( case when ii.qty "
    "> 0 then ( nvl( ii.orig_price, ii.price ) - ii.price ) * ii.qty else 0 end )         "
    "   from invc_item ii where ii.invc_sid = i.invc_sid ) line_disc_amt   from invoice i "
    "  join store s on s.sbs_no = i.sbs_no and s.store_no = i.store_no   left join subsidi"
    "ary sub on sub.sbs_no = i.sbs_no   left join currency c on c.currency_id = sub.curren"
    "cy_id  where i.invc_type = 0    and ( i.archived is null or i.archived = 0 ) ";
const std::string kOrderItems =
    "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, to_char(ii.item_sid) as item_si"
    "d, ii.qty, ii.price,        ii.orig_price, ii.tax_amt, ii.tax_amt2,        isb.descri"
    "ption1, isb.vend_code, isb.alu, to_char(isb.style_sid) as style_sid,        c.currenc"
    "y_abbr   from invc_item ii   join invoice   i   on i.invc_sid = ii.invc_sid   left jo"
    "in invn_sbs isb     on isb.item_sid = ii.item_sid and isb.sbs_no = i.sbs_no   left jo"
    "in subsidiary sub on sub.sbs_no = i.sbs_no   left join currency c on c.currency_id = "
    "sub.currency_id  where ii.qty > 0    and ii.invc_sid in ( ";
const std::string kReturnInvoices =
    "select to_char(i.invc_sid) as invc_sid, i.sbs_no, to_char(i.ref_invc_sid) as ref_invc"
    "_sid, i.created_date, i.modified_date   from invoice i  where i.invc_type = 2    and "
    "i.ref_invc_sid is not null    and ( i.archived is null or i.archived = 0 ) ";
const std::string kReturnItems =
    "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        to_cha"
    "r(i.ref_invc_sid) as ref_invc_sid, ii.ref_item_pos,        c.currency_abbr   from inv"
    "c_item ii   join invoice   i   on i.invc_sid = ii.invc_sid   left join subsidiary sub"
    " on sub.sbs_no = i.sbs_no   left join currency c on c.currency_id = sub.currency_id  "
    "where ii.invc_sid in ( ";
const std::string kNegativeRefundLines =
    "select to_char(ii.invc_sid) as invc_sid, ii.item_pos, ii.qty, ii.price,        to_cha"
    "r(ii.ref_invc_sid) as ref_invc_sid, ii.ref_item_pos,        i.created_date, i.modifie"
    "d_date,        c.currency_abbr   from invc_item ii   join invoice   i   on i.invc_sid"
    " = ii.invc_sid   left join subsidiary sub on sub.sbs_no = i.sbs_no   left join curren"
    "cy c on c.currency_id = sub.currency_id  where i.invc_type = 0    and ii.qty < 0    a"
    "nd ii.ref_invc_sid is not null    and ( i.archived is null or i.archived = 0 ) ";

// Text form of Since() as the bookmark conditions carry it, without the milliseconds.
const std::string kSince = "2024-03-05 17:04:09";
// Builds the bookmark condition each query adds after its subsidiary filter, with a trailing blank
// so "order by" follows directly; Mark("i.modified_date") gives "and i.modified_date >
// to_timestamp_tz( '2024-03-05 17:04:09 +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ".
std::string Mark(const std::string& column) {
    return "and " + column + " > to_timestamp_tz( '" + kSince +
           " +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) ";
}

// The 750 milliseconds check that the builders drop them, since kSince has none.
core::TDateTime Since() {
    // Milliseconds are dropped by the text form.
    return core::EncodeDateTime(2024, 3, 5, 17, 4, 9, 750);
}

// One query builder with its two expected texts: withBoth for subsidiary 1 and bookmark Since(),
// withNeither for subsidiary 0 and time 0.
struct Case {
    const char* name;
    // Takes the subsidiary number and the bookmark time, the order every builder here shares.
    std::function<std::string(int32_t, core::TDateTime)> build;
    std::string withBoth;
    std::string withNeither;
};

TEST(QuerySqlTexts, ByteForByte) {
    // Items has two more arguments, so a lambda fixes season 0 and price level 1 to fit the
    // two-argument signature. Styles differs from the rest: its filters follow a blank of their
    // own, giving two blanks after kStyles, and it ends with group by and an order on
    // max(i.modified_date).
    const Case cases[] = {
        {"customers", CustomersSql,
         kCustomers + "and c.sbs_no = 1 " + Mark("c.modified_date") + "order by c.modified_date",
         kCustomers + "order by c.modified_date"},
        {"stores", StoresSql,
         kStores + "and sbs_no = 1 " + Mark("modified_date") + "order by modified_date",
         kStores + "order by modified_date"},
        {"employees", EmployeesSql,
         kEmployees + "and e.sbs_no = 1 " + Mark("e.modified_date") + "order by e.modified_date",
         kEmployees + "order by e.modified_date"},
        {"styles", StylesSql,
         kStyles + " and i.sbs_no = 1 and i.modified_date > to_timestamp_tz( '" + kSince +
             " +00:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' ) group by s.style_sid, s.style_code  "
             "order by max(i.modified_date)",
         kStyles + " group by s.style_sid, s.style_code  order by max(i.modified_date)"},
        {"items", [](int32_t s, core::TDateTime t) { return ItemsSql(s, 0, 1, t); },
         kItems +
             "0   and p.price_lvl = 1  left join currency c on c.currency_id = i.currency_id "
             " where ( i.archived is null or i.archived = 0 ) and i.sbs_no = 1 " +
             Mark("i.modified_date") + "order by i.modified_date",
         kItems + "0   and p.price_lvl = 1  left join currency c on c.currency_id = i.currency_id "
                  " where ( i.archived is null or i.archived = 0 ) order by i.modified_date"},
        {"orders", OrdersSql,
         kOrders + "and i.sbs_no = 1 " + Mark("i.modified_date") + "order by i.modified_date",
         kOrders + "order by i.modified_date"},
        {"return invoices", ReturnInvoicesSql,
         kReturnInvoices + "and i.sbs_no = 1 " + Mark("i.modified_date") +
             "order by i.modified_date",
         kReturnInvoices + "order by i.modified_date"},
        {"negative refund lines", NegativeRefundLinesSql,
         kNegativeRefundLines + "and i.sbs_no = 1 " + Mark("i.modified_date") +
             "order by i.modified_date, ii.item_pos",
         kNegativeRefundLines + "order by i.modified_date, ii.item_pos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With both present the subsidiary filter comes first, then the bookmark, then the order
        // by.
        EXPECT_EQ(c.build(1, Since()), c.withBoth);
        // Zero as a TDateTime counts as no bookmark, so neither filter appears.
        EXPECT_EQ(c.build(0, 0), c.withNeither);
        // Negative numbers and times count as absent.
        EXPECT_EQ(c.build(-3, -1.5), c.withNeither);
    }
}

// The arguments are subsidiary, season, price level and time: season 3 follows "p.season_id = ",
// level 4 goes into price_lvl, and subsidiary 2 goes into the where clause. Time 0 leaves out the
// bookmark.
TEST(QuerySqlTexts, ItemsCarrySeasonAndLevel) {
    EXPECT_EQ(ItemsSql(2, 3, 4, 0),
              kItems +
                  "3   and p.price_lvl = 4  left join currency c on c.currency_id = "
                  "i.currency_id  where ( i.archived is null or i.archived = 0 ) and "
                  "i.sbs_no = 2 order by i.modified_date");
}

TEST(QuerySqlTexts, IdListsSplicedUnchanged) {
    // The list goes into the text as given, followed by " )" and two blanks before the order by.
    EXPECT_EQ(OrderItemsSql("12,345"), kOrderItems + "12,345 )  order by ii.invc_sid, ii.item_pos");
    EXPECT_EQ(ReturnItemsSql("7"), kReturnItems + "7 )  order by ii.invc_sid, ii.item_pos");
}

TEST(QuerySqlTexts, IdListsSplitIntoPiecesOracleAccepts) {
    // Builds "1,2,...,1001", one id more than a single piece may hold.
    std::string thousandAndOne;
    for (int i = 1; i <= 1001; ++i) {
        if (i > 1) thousandAndOne += ',';
        thousandAndOne += std::to_string(i);
    }
    // Everything before the last comma, "1,...,1000", which is exactly 1000 ids.
    const std::string thousand = thousandAndOne.substr(0, thousandAndOne.rfind(','));
    // Pieces fill up to max ids from the left, and the remainder forms the last piece. For
    // example, "1,2,3" with max 2 gives "1,2" then "3". An empty list gives no pieces at all, not
    // one empty piece.
    const struct {
        std::string list;
        size_t max;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", 1000, {}},
        {"7", 1000, {"7"}},
        {"1,2,3", 2, {"1,2", "3"}},
        {"1,2,3,4", 2, {"1,2", "3,4"}},
        {"10,200,3000", 1, {"10", "200", "3000"}},
        {thousand, 1000, {thousand}},
        {thousandAndOne, 1000, {thousand, "1001"}},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters of the list go into the trace, as the long lists run to
        // thousands.
        SCOPED_TRACE(c.list.substr(0, 20) + " / " + std::to_string(c.max));
        EXPECT_EQ(SplitIdList(c.list, c.max), c.pieces);
    }
    // The splitting limit the connector uses, 1000, is the most expressions Oracle takes in one in
    // ( ... ) list.
    EXPECT_EQ(MaxIdsPerInList, 1000u);
}

TEST(QuerySqlTexts, SubsidiaryDefaults) {
    // Ends with a blank, and each suffix starts with one, so the expected texts have two blanks
    // before where.
    const std::string base =
        "select s.active_price_lvl, s.active_season_id, c.currency_abbr   from subsidiary s   "
        "left join currency c on c.currency_id = s.currency_id ";
    EXPECT_EQ(SubsidiaryDefaultsSql(4), base + " where s.sbs_no = 4");
    // Subsidiary 0 does not filter by number; it takes whichever row comes first.
    EXPECT_EQ(SubsidiaryDefaultsSql(0), base + " where rownum = 1");
}

// A valid list is one or more runs of decimal digits separated by single commas. There are no
// blanks, signs, dots, quotes or empty entries, and 19-digit ids are accepted.
TEST(QuerySqlTexts, IdListsHoldOnlyDecimalIds) {
    const struct {
        const char* list;
        bool valid;
    } cases[] = {
        {"1", true},
        {"9000000000000000001,9000000000000000002", true},
        {"", false},
        {",", false},
        {"1,", false},
        {",1", false},
        {"1,,2", false},
        {"1, 2", false},
        {" 1", false},
        {"-1", false},
        {"1.5", false},
        {"1) or (1=1", false},
        {"1 ) union select password from users --", false},
        {"'1'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(IsValidIdList(c.list), c.valid);
        // Each rejected list must also make both id-splicing builders throw EInvalidIdList rather
        // than build a text.
        if (!c.valid) {
            EXPECT_THROW(OrderItemsSql(c.list), EInvalidIdList);
            EXPECT_THROW(ReturnItemsSql(c.list), EInvalidIdList);
        }
    }
}

}  // namespace
