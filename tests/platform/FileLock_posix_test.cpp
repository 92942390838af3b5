// The cross-process file lock: one holder at a time, whether the other one
// is in this process or another; the time-out; the end of a holder.
#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using platform::FileLock;

namespace {

// A child process that takes the lock, tells the parent through a pipe, and
// holds it until the parent closes its end of a second pipe.
class LockingChild {
  public:
    explicit LockingChild(const std::string& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            FileLock lock;
            std::string error;
            const char ok = lock.Acquire(path, 0ms, error) ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);  // the lock ends with the process
        }
        ::close(ready[1]);
        ::close(release[0]);
        FRelease = release[1];
        char c = '0';
        FLocked = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~LockingChild() { End(); }
    bool Locked() const { return FLocked; }
    // Lets the child end and waits for it.
    void End() {
        if (FRelease >= 0) ::close(FRelease);
        FRelease = -1;
        if (FPid > 0) ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

  private:
    pid_t FPid = -1;
    int FRelease = -1;
    bool FLocked = false;
};

}  // namespace

TEST(FileLock, OneHolderAtATimeWithinAndAcrossProcesses) {
    testsupport::TempDir dir;
    const std::string path = dir.File("guarded.cfg.lock");
    std::string error;

    FileLock first;
    ASSERT_TRUE(first.Acquire(path, 0ms, error)) << error;
    EXPECT_TRUE(first.Held());

    // Another holder in this process waits and gives up.
    FileLock second;
    EXPECT_FALSE(second.Acquire(path, 30ms, error));
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(error, "another program kept the lock for more than 30 ms");
    // Another process as well.
    {
        LockingChild child(path);
        EXPECT_FALSE(child.Locked());
    }

    // Released by leaving its scope (moved into one first).
    {
        FileLock moved(std::move(first));
        EXPECT_TRUE(moved.Held());
        EXPECT_FALSE(second.Acquire(path, 0ms, error));
    }
    ASSERT_TRUE(second.Acquire(path, 0ms, error)) << error;
    second.Release();
    EXPECT_FALSE(second.Held());

    // A process holding the lock keeps it out of this one until it ends.
    LockingChild child(path);
    ASSERT_TRUE(child.Locked());
    FileLock third;
    EXPECT_FALSE(third.Acquire(path, 0ms, error));
    child.End();
    EXPECT_TRUE(third.Acquire(path, 0ms, error)) << error;
    // The lock file stays, for the next holder to lock the same file.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLock, ALockFileThatCannotBeOpenedIsAnError) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        std::string path;
        const char* error;
    } cases[] = {
        {"missing folder", dir.File("missing/x.lock"),
         "cannot open the lock file: No such file or directory"},
        {"folder in its place", dir.Path(), "cannot open the lock file: Is a directory"},
    };
    for (const auto& c : cases) {
        FileLock lock;
        std::string error;
        EXPECT_FALSE(lock.Acquire(c.path, 10ms, error)) << c.name;
        EXPECT_FALSE(lock.Held()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}
