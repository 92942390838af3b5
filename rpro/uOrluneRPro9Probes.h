// The environment probes: the Retail Pro version, the local controller's
// subsidiary and store, and whether the LOCAL_UPC column exists. The
// connector logic's database check and -check run them, on the calling
// thread (no worker).
#pragma once

#include <cstdint>
#include <string>

#include "core/Errors.h"
#include "rpro/uOrluneDataAccess.h"

namespace rpro {

// The database does not answer the LOCAL_UPC probe.
ORLUNE_DECLARE_EXCEPTION(EDatabaseNotReady, TRProExceptionBase);

// Schema text (component_type) and build text (version) of the version row
// with the lowest component_id among 0 and 1. Throws (after logging) when
// there is no such row or a value is null.
void GetRProVersion(TOrluneConnection& ASession, std::string& ASchema, std::string& ABuild);
// Subsidiary and store number of the local controller. Throws (after
// logging) when there is no local controller row or a value is null.
void GetSbsAndStoreNo(TOrluneConnection& ASession, int32_t& ASbsNo, int32_t& AStoreNo);
// True when CMS.INVN_SBS has the LOCAL_UPC column. Any failure becomes
// EDatabaseNotReady("The database is not responding correctly").
bool DoesLocalUPCExist(TOrluneConnection& ASession);

}  // namespace rpro
