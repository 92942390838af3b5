// Keeps the connector's memory out of core dumps: the process holds the API
// key and the database password, which a dump would write to disk for anyone
// who can read the dump.
#pragma once

namespace platform {

// Makes the process non-dumpable: no core dump is written when it crashes,
// and other processes of the same user cannot read its memory. Linux: the
// dumpable flag off and a core size limit of 0. Windows: nothing (crash
// dumps there are the system's error reporting, set up by the
// administrator). Returns false when the system refused.
bool DisableCoreDumps();

}  // namespace platform
