// The log file output: the day's file name, opened for appending, written
// unbuffered, closed and reopened by the writer.
#include "logging/uLogOutput.h"

#include <cerrno>
#include <cstring>

#include "core/Errors.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uLogLine.h"
#include "logging/uProgramFolders.h"

// ---------------------------------------------------------------------------
// TLogOutput

TLogOutput::TLogOutput(std::string moduleName, bool includeTime)
    : FModuleName(std::move(moduleName)), FIncludeTime(includeTime), FStartTime(core::Now()) {}

void TLogOutput::MakeFilename() {
    const core::TDateTime now = core::Now();
    if (core::DateOf(FStartTime) != core::DateOf(now)) FStartTime = now;
    const char* pattern = FIncludeTime ? "yyyymmdd_hhnnsszzz" : "yyyymmdd";
    FFilename = core::PathJoin(
        GetLogDir(), FModuleName + "_" + core::FormatDateTime(pattern, FStartTime) + ".log");
}

void TLogOutput::OpenLog() {
    std::lock_guard l(FCS);
    DoOpenLog();
}

void TLogOutput::CloseLog() {
    std::lock_guard l(FCS);
    DoCloseLog();
}

void TLogOutput::FlushLog() {
    std::lock_guard l(FCS);
    DoCloseLog();
    DoOpenLog();
}

void TLogOutput::WriteMsg(std::string_view msg) {
    std::string line;
    line.reserve(msg.size() + 2);
    line += msg;
    line += LogLineEnd;
    WriteText(line);
}

size_t TLogOutput::WriteText(std::string_view text) {
    std::lock_guard l(FCS);
    if (!FOpen) return 0;
    const size_t written = DoWrite(text);
    if (written != text.size()) FIoError = true;
    return written;
}

bool TLogOutput::TakeIoError() {
    std::lock_guard l(FCS);
    const bool e = FIoError;
    FIoError = false;
    return e;
}

std::string TLogOutput::Filename() const {
    std::lock_guard l(FCS);
    return FFilename;
}

bool TLogOutput::IsOpen() const {
    std::lock_guard l(FCS);
    return FOpen;
}

// ---------------------------------------------------------------------------
// THandleLogOutput

THandleLogOutput::~THandleLogOutput() = default;

void THandleLogOutput::DoOpenLog() {
    if (FOpen) return;
    MakeFilename();
    // A new file is readable by its owner's group and closed to others (on
    // Windows: its owner, SYSTEM and the administrators); a file that exists
    // keeps its permissions.
    std::string error;
    platform::UniqueFile f = platform::OpenFileForWriting(
        core::NativePath(FFilename), platform::WriteAt::End, LogFileMode, error);
    if (!f) {
        throw core::EInOutError("Cannot open log file \"" + core::EscapeControls(FFilename) +
                                "\": " + error);
    }
    // Unbuffered: the writer hands over whole batches, and every byte count
    // it gets back is what reached the file.
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    ofd = std::move(f);
    FOpen = true;
}

void THandleLogOutput::DoCloseLog() {
    if (!FOpen) return;
    std::FILE* f = ofd.release();
    FOpen = false;
    if (std::fclose(f) != 0) {
        const int e = errno;
        throw core::EInOutError("Cannot close log file \"" + core::EscapeControls(FFilename) +
                                "\": " + std::strerror(e));
    }
}

size_t THandleLogOutput::DoWrite(std::string_view bytes) {
    if (!ofd || bytes.empty()) return 0;
    const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), ofd.get());
    if (n != bytes.size()) std::clearerr(ofd.get());
    return n;
}
