// Forwards to NotifyTestSupport.h for the service tests that still include
// it by this name.
#pragma once

#include "tests/notify/NotifyTestSupport.h"
