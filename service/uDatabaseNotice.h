// The support notice of a database session that could not be made. The
// connector logic's database check and run and -runonce take the shared
// session through these, so that support hears of every failed one; -check
// only logs what the notice would log.
#pragma once

#include "rpro/uOrluneSession.h"

// Tells support that the session could not be made: the maintenance notice
// (INFO, level 1) when the database is down, otherwise the failure itself
// (EXCEPTION), both under the session's area "GetSession". For an unknown
// host the connection string tried, its password masked, is logged after the
// notice.
void SendDatabaseNotice(const rpro::EDatabaseUnusable& AError);

// Logs the connection string tried for an unknown host, its password
// masked (level 9); nothing for other failures. SendDatabaseNotice does this
// after its notice; -check, which tells support nothing, does it alone.
void LogUnknownHostConnection(const rpro::EDatabaseUnusable& AError);

// rpro::GetSession that sends the notice above when the session cannot be
// made, then raises the EDatabaseUnusable on.
void GetSessionWithNotice();

// rpro::TSessionGuard that sends the notice above when the session cannot be
// made, then raises the EDatabaseUnusable on.
class TNoticedSessionGuard : public rpro::TSessionGuard {
  public:
    TNoticedSessionGuard();
};
