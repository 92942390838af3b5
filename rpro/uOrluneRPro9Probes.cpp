/*
 * Runs three environment probes on the calling thread, each opening its own TOrluneDataset
 * directly. GetRProVersion and GetSbsAndStoreNo go through RunProbe, which logs BEGIN and END
 * around opening the query and handing the open dataset to a reader lambda, and logs and then
 * rethrows any failure. Those readers take values from the current, first row only.
 * DoesLocalUPCExist opens its own catalogue query and turns every failure into EDatabaseNotReady.
 */
#include "rpro/uOrluneRPro9Probes.h"

#include <functional>
#include <string_view>

#include "core/Quote.h"
#include "logging/uBxLogging.h"

namespace rpro {

namespace {

// Checks in order: an unknown column throws EDatabaseError, and no current row or a null value
// throws EConvertError. Otherwise it returns the text of the current row's value.
std::string ProbeText(const TOrluneDataset& q, std::string_view column) {
    const int index = q.FieldIndex(column);
    if (index < 0) throw EDatabaseError("Field '" + std::string(column) + "' not found");
    if (q.Eof()) throw core::EConvertError("No row to read '" + std::string(column) + "' from");
    if (q.IsNull(index)) {
        throw core::EConvertError("Field '" + std::string(column) + "' is null, not a text");
    }
    return q.AsString(index);
}

// Logs "BEGIN" under AArea, opens ASql on the calling thread, hands the
// result to ARead and logs "END"; a failure of any step is logged under AArea
// and thrown.
void RunProbe(const char* AArea, TOrluneConnection& ASession, const char* ASql,
              const std::function<void(const TOrluneDataset&)>& ARead) {
    Log(9, "BEGIN", LT_ENTER, AArea);
    try {
        // Declared inside the try so that a failing open is also logged under AArea. The dataset
        // is destroyed at the end of the try, before END is logged.
        TOrluneDataset q(&ASession, ASql);
        q.Open();
        ARead(q);
    } catch (const std::exception& e) {
        LogException(e, AArea);
        throw;
    }
    Log(9, "END", LT_EXIT, AArea);
}

}  // namespace

void GetRProVersion(TOrluneConnection& ASession, std::string& ASchema, std::string& ABuild) {
    RunProbe("GetRProVersion", ASession,
             "select v.component_type, v.version from version v where v.component_id in ( 0, 1 ) "
             "order by v.component_id",
             [&](const TOrluneDataset& q) {
                 // Both values come from the first row, which the order by makes component 0's
                 // when that row exists.
                 ASchema = ProbeText(q, "component_type");
                 ABuild = ProbeText(q, "version");
                 Log(2, "Schema version = " + core::EscapeControls(ASchema), LT_INFO, "");
                 Log(2, "Build version  = " + core::EscapeControls(ABuild), LT_INFO, "");
             });
}

void GetSbsAndStoreNo(TOrluneConnection& ASession, int32_t& ASbsNo, int32_t& AStoreNo) {
    RunProbe("GetSbsAndStoreNo", ASession,
             "select sbs_no as sbsno, store_no as storeno from controller where is_local=1",
             [&](const TOrluneDataset& q) {
                 // Checked before reading, so an empty result gives a clear EConvertError rather
                 // than a read with no row.
                 if (q.Eof()) throw core::EConvertError("No local controller row");
                 ASbsNo = static_cast<int32_t>(q.AsInteger("sbsno"));
                 AStoreNo = static_cast<int32_t>(q.AsInteger("storeno"));
             });
}

bool DoesLocalUPCExist(TOrluneConnection& ASession) {
    constexpr const char* area = "DoesLocalUPCExist";
    Log(9, "BEGIN", LT_ENTER, area);
    bool result = false;
    try {
        TOrluneDataset q(
            &ASession,
            "select col.column_name from sys.all_tab_columns col inner join sys.all_tables t on "
            "col.owner=t.owner and col.table_name=t.table_name where col.owner = 'CMS' and "
            "col.table_name = 'INVN_SBS' and col.column_name = 'LOCAL_UPC' order by "
            "col.column_name");
        q.Open();
        // True as soon as the catalogue lists the column at all.
        result = !q.Eof();
    } catch (...) {
        // Replaces any failure, including its message, and logs nothing here; END is logged only
        // on success.
        throw EDatabaseNotReady("The database is not responding correctly");
    }
    Log(9, "END", LT_EXIT, area);
    return result;
}

}  // namespace rpro
