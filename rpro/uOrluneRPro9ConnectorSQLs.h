// The Retail Pro 9 session, query set and environment probes in one include,
// for the connector logic and the sync passes: the session (uOrluneSession),
// the SQL texts and their OpenQueryOn... functions (uOrluneRPro9Queries) and
// the probes (uOrluneRPro9Probes).
#pragma once

#include "rpro/uOrluneRPro9Probes.h"
#include "rpro/uOrluneRPro9Queries.h"
#include "rpro/uOrluneSession.h"
