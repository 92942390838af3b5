// The configuration file's and the program folder's problems in words.
#include "service/uConfigurationCheck.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "config/uConfigFile.h"
#include "config/uOrluneConfig.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/FileReplace.h"
#include "platform/Utf8Path.h"

namespace {

// True when the reason contains the system's message for EACCES or EPERM, or contains "access is
// denied" in any letter case.
bool IsPermissionText(std::string_view AReason) {
    return AReason.find(std::strerror(EACCES)) != std::string_view::npos ||
           AReason.find(std::strerror(EPERM)) != std::string_view::npos ||
           core::UpperCase(std::string(AReason)).find("ACCESS IS DENIED") != std::string::npos;
}

// The command line an operator can run to write the configuration, naming the program folder with
// its control characters escaped.
std::string WriteCommand() {
    return "orlune-config --dir " + core::EscapeControls(GetExeDir()) +
           " set KEY=VALUE ..., see orlune-config --help";
}

}  // namespace

// The checks run in order: a folder in the file's place, then a file that exists and is read, and
// otherwise the missing-or-empty text.
std::string ConfigurationProblem() {
    const std::string path = ConfigFilePath();
    const std::string shown = core::EscapeControls(path);
    const platform::FileFacts file = platform::StatFile(path);
    if (file.IsDirectory) {
        return "the configuration file " + shown +
               " is a folder; remove or rename it and create the file with orlune-config (" +
               WriteCommand() + ")";
    }
    if (file.Exists) {
        try {
            // Bytes that were read mean the file itself is readable, so the fault lay in applying
            // it. An empty file falls through to the text below.
            if (!ReadConfigFileBytes(path).empty()) {
                return "the configuration file " + shown +
                       " was read but could not be applied; see the log";
            }
        } catch (const std::exception& e) {
            const std::string reason = e.what();
            // A permission failure gets its own advice; any other read failure only passes on the
            // exception's text.
            if (IsPermissionText(reason)) {
                return "the configuration file " + shown +
                       " cannot be read: permission denied; give the user the connector runs as "
                       "read and write access to it (" +
                       core::EscapeControls(reason) + ")";
            }
            return "the configuration file " + shown + " cannot be read (" +
                   core::EscapeControls(reason) + ")";
        }
    }
    // A missing or empty file: the long-standing text.
    return "the configuration file " + shown +
           " is missing, empty or unreadable; create it with orlune-config (" + WriteCommand() +
           ")";
}

// Returns empty when the folder takes a file; otherwise the text ends up in front of the operator.
std::string FolderWriteProblem(const std::string& AFolder) {
    std::string path;
    std::string error;
    platform::CreateResult created = platform::CreateResult::Exists;
    // A name of its own: a file of that name left by someone else is never
    // removed, another name is tried.
    for (int attempt = 0; attempt < 8 && created == platform::CreateResult::Exists; ++attempt) {
        // The steady clock's tick count and the attempt number keep each try's name apart, for
        // example ".orlune-write-check-<ticks>-0.tmp", then "-1".
        path = core::PathJoin(
            AFolder,
            ".orlune-write-check-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                std::to_string(attempt) + ".tmp");
        // Exists means the name was taken, so the loop tries again; any other result ends it.
        created = platform::CreateNewFile(path, "write check\n", error, 0600);
    }
    if (created == platform::CreateResult::Exists) return {};
    if (created != platform::CreateResult::Created) {
        std::string text = "the program folder " + AFolder + " cannot be written (" + error +
                           "): the configuration, the logs and rejected/ are kept there";
        // The advice about write access is added only when the reason reads as permission denied.
        if (IsPermissionText(error)) {
            text +=
                "; permission denied: give the user the connector runs as write access to the "
                "folder";
        }
        return text;
    }
    std::error_code ec;
    // This is the overload that does not throw: a failure shows up only in ec.
    std::filesystem::remove(platform::PathFromUtf8(path), ec);
    // The folder could be written to, but the probe file is still there, so its path is reported.
    if (ec) {
        return "the program folder " + AFolder +
               " takes new files, but one could not be removed (" + ec.message() + "): " + path;
    }
    return {};
}
