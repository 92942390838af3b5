// The live loggers, ended when the program ends. Private to logging/.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class TBxLogger;

// The registry of live loggers; a logger adds itself when created and
// removes itself when ended or destroyed. Loggers still listed when the
// program ends are ended then, last first.
class TLoggerList {
  public:
    void Add(TBxLogger* logger);
    void Remove(TBxLogger* logger);
    bool Contains(const TBxLogger* logger) const;
    size_t Count() const;
    std::vector<TBxLogger*> Snapshot() const;

  private:
    mutable std::mutex FLock;
    std::vector<TBxLogger*> FItems;
};
TLoggerList& LoggerList();
