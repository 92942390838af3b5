// The time-outs of the tests' loopback HTTP clients: a minute for each
// connect, read and write instead of the library's 5 s, because the programs
// and stand-ins they ask can be slow on a loaded machine.
#pragma once

#include <httplib.h>

namespace testsupport {

inline void AllowLongWaits(httplib::Client& AClient) {
    AClient.set_connection_timeout(60);
    AClient.set_read_timeout(60);
    AClient.set_write_timeout(60);
}

}  // namespace testsupport
