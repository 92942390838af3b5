// The rewriter that turns the Oracle query texts into SQLite's terms just
// before the embedded backend prepares them; the text the connector logs is
// always the Oracle one. Called by the embedded backend, and by the tests and
// benchmarks of the rewrite.
#pragma once

#include <string>
#include <string_view>

namespace rpro {

// The Oracle constructs SQLite cannot parse or runs slowly, rewritten into
// SQLite's terms:
// "max(x) keep ( dense_rank first order by y desc|asc )" becomes a call of
// the aggregate orlune_keep_first_desc|asc(x, y) (uOrluneSqliteFunctions),
// "where rownum = 1" becomes "limit 1"; a left join on the first row per key
// of a numbered subquery ("row_number() over ( partition by ... )" and
// "rn = 1") becomes a join on the row id that one ordered lookup per outer
// row finds.
std::string RewriteOracleSqlForSqlite(std::string_view sql);

}  // namespace rpro
