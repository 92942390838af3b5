// The Oracle functions the query texts call, for the embedded backend's
// SQLite connections: to_char with one argument, nvl, to_timestamp_tz, and
// the aggregates orlune_keep_first_desc / orlune_keep_first_asc that the SQL
// rewriter makes of "max(x) keep ( dense_rank first order by y )". The
// embedded backend registers them on every connection it opens.
#pragma once

struct sqlite3;

namespace rpro {

// Registers the functions on ADb. Throws EDatabaseError when one cannot be
// registered.
void RegisterOracleFunctions(sqlite3* ADb);

}  // namespace rpro
