// The registry of live loggers, under one lock.
#include "logging/uLoggerList.h"

#include <algorithm>

// A logger already listed is not added again, so each appears at most once and Remove's erase
// takes out exactly that one entry.
void TLoggerList::Add(TBxLogger* logger) {
    std::lock_guard l(FLock);
    if (std::find(FItems.begin(), FItems.end(), logger) == FItems.end()) FItems.push_back(logger);
}

void TLoggerList::Remove(TBxLogger* logger) {
    std::lock_guard l(FLock);
    FItems.erase(std::remove(FItems.begin(), FItems.end(), logger), FItems.end());
}

bool TLoggerList::Contains(const TBxLogger* logger) const {
    std::lock_guard l(FLock);
    return std::find(FItems.begin(), FItems.end(), logger) != FItems.end();
}

size_t TLoggerList::Count() const {
    std::lock_guard l(FLock);
    return FItems.size();
}

// Returns a copy made under the lock, so the caller can walk it while loggers add or remove
// themselves.
std::vector<TBxLogger*> TLoggerList::Snapshot() const {
    std::lock_guard l(FLock);
    return FItems;
}
