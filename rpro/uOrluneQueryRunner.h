// Opens a query on its connection's worker thread while the calling thread
// keeps dispatching its posted messages and timers. The query set
// (uOrluneRPro9Queries) opens every OpenQueryOn... query and the clock
// query through it.
#pragma once

#include <functional>
#include <string>

#include "rpro/uOrluneDataAccess.h"

namespace rpro {

// Logs "BEGIN" under AName, builds the SQL text with ABuildSql and logs it
// ("SQL: " + text, level 9), opens it on ASession's worker while the calling
// thread dispatches its posted messages and due timers (never control
// requests), logs "END" and returns the dataset, which the caller owns.
//
// The dataset is open and on its first row, or, when the database refused the
// open, NOT open: OpenError() holds the database's message, which is also
// logged under "TOpenThread.Execute". A failure of ABuildSql, or of handing
// the open to the worker, is logged under AName and thrown; no dataset is
// returned then.
TOrluneDatasetPtr RunQueryFunction(const char* AName, TOrluneConnection& ASession,
                                   const std::function<std::string()>& ABuildSql);

}  // namespace rpro
