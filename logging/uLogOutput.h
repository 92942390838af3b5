// The medium the log writer appends to: the day's file of one module.
// Private to logging/; callers log through uBxLogging.h.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/DateTime.h"
#include "platform/FileReplace.h"

// The permissions of a new log file and of a new log folder: the owner's,
// readable by the owner's group (an administrators' group that reads the
// logs), closed to others. Files and folders that exist keep theirs.
inline constexpr unsigned LogFileMode = 0640;
inline constexpr unsigned LogFolderMode = 0750;

// The medium the writer appends lines to. Open, close, flush and write are
// serialised by the output's own lock; the file name is recomputed at every
// open, so the first open after midnight starts the new day's file.
class TLogOutput {
  public:
    TLogOutput(std::string moduleName, bool includeTime);
    virtual ~TLogOutput() = default;
    TLogOutput(const TLogOutput&) = delete;
    TLogOutput& operator=(const TLogOutput&) = delete;

    // Computes the file name and opens the file when closed; raises
    // core::EInOutError when it cannot be opened.
    void OpenLog();
    // Closes the file when open; raises core::EInOutError on failure.
    void CloseLog();
    // Close and reopen (the new day's file after midnight).
    void FlushLog();
    // Writes msg and CR LF when open. Never raises: a failure is kept and
    // reported by TakeIoError.
    void WriteMsg(std::string_view msg);
    // Writes text made of whole lines (already ended by CR LF) when open and
    // returns how many bytes reached the file. Never raises.
    size_t WriteText(std::string_view text);
    // Reads and clears the failure state left by WriteMsg / WriteText.
    bool TakeIoError();

    const std::string& ModuleName() const { return FModuleName; }
    bool IncludeTime() const { return FIncludeTime; }
    // Full path of the current file; empty before the first open.
    std::string Filename() const;
    bool IsOpen() const;

  protected:
    virtual void DoCloseLog() = 0;
    virtual void DoOpenLog() = 0;
    // Writes bytes to the open medium; returns how many were written.
    virtual size_t DoWrite(std::string_view bytes) = 0;
    // Sets FFilename from LogDir, the module name and the file's date.
    void MakeFilename();

    const std::string FModuleName;
    const bool FIncludeTime;
    core::TDateTime FStartTime;
    std::string FFilename;
    bool FOpen = false;
    bool FIoError = false;
    mutable std::mutex FCS;
};

// The file output: appends to the day's file, creating it when missing.
class THandleLogOutput : public TLogOutput {
  public:
    using TLogOutput::TLogOutput;
    ~THandleLogOutput() override;

  protected:
    void DoCloseLog() override;
    void DoOpenLog() override;
    size_t DoWrite(std::string_view bytes) override;

  private:
    platform::UniqueFile ofd;
};

// Opens the output once to learn whether the log folder can take the file,
// and keeps the answer for LogFolderProblem (uLogFolder.h). A folder that
// cannot is said on standard error, once per folder and process: the log,
// where the writer would say so, is what cannot be written.
void CheckLogFolder(TLogOutput& output, const std::string& moduleName, const std::string& logDir);
