// orlune-config: shows and edits the connector's configuration file
// "OrluneRPro9.cfg" on platforms without the separate configuration
// program. It reads and writes the file through the connector's own code.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/uConfigFile.h"
#include "config/uConfigKeys.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "core/Errors.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/CommandLine.h"
#include "platform/CoreDumps.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SecretInput.h"
#include "platform/Utf8Path.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFile = 2;

// The registry keys naming the connector's folder, in the order they are
// asked: the one the connector reads at start-up, then the one its INSTALL
// writes.
constexpr const char* kServiceKeys[] = {"SOFTWARE\\Orlune\\dlgConnectorLogic",
                                        "SOFTWARE\\BraskSoftware\\Orlune\\OrluneRPro9Connector"};
constexpr const char* kServiceDirValue = "ServiceDirectory";

struct TUsageError {
    std::string Message;
};
struct TFileError {
    std::string Message;
};

void PrintHelp(std::ostream& out) {
    out << "Usage: orlune-config [--dir DIR] [--force] COMMAND [ARGS]\n"
           "\n"
           "Shows and edits the connector's configuration file OrluneRPro9.cfg.\n"
           "\n"
           "Commands:\n"
           "  show               list the stored keys, secrets masked\n"
           "  get KEY            print the stored value of KEY in full\n"
           "  set KEY=VALUE ...  store values; an empty VALUE removes the key; KEY=- reads\n"
           "                     the value of a secret key (API key, passwords, FTP user)\n"
           "                     from standard input, unechoed on a terminal, so that it\n"
           "                     never shows on the command line\n"
           "  unset KEY ...      remove keys\n"
           "  export             print the whole file as plain text, secrets in full\n"
           "                     (a backup: keep it safe)\n"
           "  import FILE        replace the file with the key=value lines of FILE\n"
           "                     (as written by export; \"-\" reads standard input)\n"
           "\n"
           "Options:\n"
           "  --dir DIR   folder of OrluneRPro9.cfg (default: the connector's folder from\n"
           "              the registry value ServiceDirectory, else this program's folder)\n"
           "  --force     accept keys this program does not know (and, on import, lines\n"
           "              without \"=\", which the connector ignores)\n"
           "  --version   print the program name and version\n"
           "  --help      this text\n"
           "\n"
           "Every key the command does not name is kept as stored. Values of known keys\n"
           "are checked before anything is written. set, unset and import hold the lock\n"
           "file OrluneRPro9.cfg.lock while they change the file, as the connector does\n"
           "when it stores its bookmarks; a writer that cannot get it within 10 seconds\n"
           "gives up with exit code 2. After a change the tool prints the full path of\n"
           "the file it wrote (\"Wrote <path>\").\n"
           "\n"
           "Exit codes:\n"
           "  0  done\n"
           "  1  usage or validation error, or get of a key that is not set\n"
           "  2  the file cannot be read or written, or its lock was not free in time\n"
           "\n"
           "Keys:\n";
    size_t width = 0;
    for (const auto& info : ConfigKeyInfos()) width = std::max(width, info.Name.size());
    for (const auto& info : ConfigKeyInfos()) {
        std::string name = info.Name;
        name.resize(width + 2, ' ');
        out << "  " << name << info.Help << "\n";
    }
}

std::string DefaultDir() {
    for (const char* key : kServiceKeys) {
        if (const auto dir = platform::registry::ReadString(key, kServiceDirValue);
            dir && !core::Trim(*dir).empty())
            return core::NativePath(core::Trim(*dir));
    }
    return platform::ExecutableDir();
}

TConfigValues ReadExisting(const std::string& path, bool mustExist) {
    TConfigValues values;
    try {
        if (!ReadConfigFile(path, values) && mustExist)
            throw TFileError{"configuration file not found: " + path};
    } catch (const core::Exception& e) {
        throw TFileError{e.what()};
    }
    return values;
}

// Replaces the whole file under its lock.
void Write(const std::string& path, const TConfigValues& values) {
    try {
        ReplaceConfigFile(path, values);
    } catch (const core::Exception& e) {
        throw TFileError{e.what()};
    }
}

// The full path of a file named by a path that may be relative to the
// current folder, in the platform's own spelling
// ("C:\Program Files\Orlune\OrluneRPro9.cfg"). UTF-8 in and out: the path is built
// from its UTF-8 form on every platform.
std::string FullPath(const std::string& path) {
    try {
        std::filesystem::path p(std::u8string(path.begin(), path.end()));
        if (!core::IsAbsolutePath(path)) p = std::filesystem::current_path() / p;
        const std::u8string full = p.lexically_normal().u8string();
        return std::string(full.begin(), full.end());
    } catch (const std::exception&) {
        return path;
    }
}

// Says which file a command changed: the tool may have found it through the
// registry, far from the current folder.
void ReportWritten(const std::string& path) {
    std::cout << "Wrote " << core::EscapeControls(FullPath(path)) << "\n";
}

std::string CanonicalName(const std::string& key) {
    const TConfigKeyInfo* info = FindConfigKey(key);
    return info ? info->Name : key;
}

void CheckKey(const std::string& key, bool force) {
    if (const auto problem = ValidateConfigKeyName(key)) throw TUsageError{*problem};
    if (!force && !FindConfigKey(key))
        throw TUsageError{"unknown key \"" + core::EscapeControls(key) +
                          "\" (use --force to accept it)"};
}

// Checks every line of an imported or edited list.
void CheckLines(const TConfigValues& values, bool force) {
    for (size_t i = 0; i < values.Count(); ++i) {
        const std::string& line = values.Lines()[i];
        if (line.find('=') == std::string::npos) {
            // The connector never reads such a line; a backup that holds one
            // (an export keeps every line) is restored as it is with --force.
            if (force) continue;
            throw TUsageError{"line " + std::to_string(i + 1) +
                              " holds no key=value (use --force to keep it)"};
        }
        const std::string key = values.NameAt(i);
        CheckKey(key, force);
        if (const auto problem = ValidateConfigValue(key, values.ValueAt(i)))
            throw TUsageError{*problem};
    }
}

int Show(const std::string& path) {
    std::cout << core::ReplaceAll(MaskedConfigText(ReadExisting(path, true)), "\r\n", "\n");
    return kExitOk;
}

int Export(const std::string& path) {
    std::cout << core::ReplaceAll(ReadExisting(path, true).Text(), "\r\n", "\n");
    return kExitOk;
}

int Get(const std::string& path, const std::vector<std::string>& args) {
    if (args.size() != 1) throw TUsageError{"get takes one KEY"};
    const TConfigValues values = ReadExisting(path, true);
    if (!values.HasName(args[0])) {
        std::cerr << "orlune-config: " << args[0] << " is not set\n";
        return kExitUsage;
    }
    std::cout << values.Value(args[0]) << "\n";
    return kExitOk;
}

// Stores the keys through the connector's own merge, under the file's lock:
// every other line of the file stays as stored.
void SaveKeys(const std::string& dir,
              const std::vector<std::pair<std::string, std::string>>& keys) {
    SetExeDir(dir);
    try {
        SaveConfigValues(keys);
    } catch (const core::Exception& e) {
        throw TFileError{e.what()};
    }
}

// True for the keys whose value "-" is read from standard input: the
// secrets and the FTP user name.
bool ReadsValueFromInput(const std::string& key) {
    const TConfigKeyInfo* info = FindConfigKey(key);
    return info && (info->Secret || info->Name == "braskftpusername");
}

// Refuses values that would send the API key unencrypted: the file as it
// would be after the change.
void CheckEndpoint(const TConfigValues& values) {
    if (const auto refusal = OrluneEndpointRefusal(values)) throw TUsageError{*refusal};
}

int Set(const std::string& dir, const std::vector<std::string>& args, bool force) {
    if (args.empty()) throw TUsageError{"set needs at least one KEY=VALUE"};
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& arg : args) {
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            throw TUsageError{"\"" + core::EscapeControls(arg) + "\" is not KEY=VALUE"};
        const std::string key = arg.substr(0, eq);
        std::string value = arg.substr(eq + 1);
        CheckKey(key, force);
        if (value == "-" && ReadsValueFromInput(key)) {
            const auto line = platform::ReadSecretLine(CanonicalName(key) + ": ");
            if (!line) throw TUsageError{"no value for " + key + " on standard input"};
            value = *line;
        }
        if (const auto problem = ValidateConfigValue(key, value)) throw TUsageError{*problem};
        keys.emplace_back(CanonicalName(key), value);
    }
    // A change of the endpoint or of its permission is checked on the file
    // as it would be after it; other keys are stored whatever the endpoint.
    bool endpointChanged = false;
    for (const auto& entry : keys)
        endpointChanged = endpointChanged || entry.first == "orlune_endpoint" ||
                          entry.first == "orlune_allow_insecure_http";
    if (endpointChanged) {
        TConfigValues after = ReadExisting(ConfigFilePathIn(dir), false);
        for (const auto& [key, value] : keys) after.SetValue(key, value);
        CheckEndpoint(after);
    }
    SaveKeys(dir, keys);
    ReportWritten(ConfigFilePathIn(dir));
    return kExitOk;
}

int Unset(const std::string& dir, const std::vector<std::string>& args, bool force) {
    if (args.empty()) throw TUsageError{"unset needs at least one KEY"};
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& key : args) {
        CheckKey(key, force);
        keys.emplace_back(key, std::string());
    }
    bool written = false;
    try {
        // Read, checked and replaced under one hold of the lock; a missing or
        // empty file has nothing to remove and is not created.
        UpdateConfigFile(ConfigFilePathIn(dir), [&keys, &written](TConfigValues& values) {
            if (values.Empty()) return false;
            for (const auto& [key, value] : keys) values.SetValue(key, value);
            written = true;
            return true;
        });
    } catch (const core::Exception& e) {
        throw TFileError{e.what()};
    }
    if (written) ReportWritten(ConfigFilePathIn(dir));
    return kExitOk;
}

// The whole stream, refused when it is larger than any text a configuration
// file can hold (each of its bytes is at most three in UTF-8), so that a
// wrong file is not read whole into memory.
std::string ReadBounded(std::istream& in, const std::string& name) {
    const size_t limit = 3 * MaxConfigFileBytes;
    std::string text;
    char buf[16384];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > limit)
            throw TUsageError{name + " is larger than a configuration file can be (" +
                              std::to_string(MaxConfigFileBytes) + " bytes)"};
    }
    if (in.bad()) throw TFileError{"cannot read " + name};
    return text;
}

int Import(const std::string& path, const std::vector<std::string>& args, bool force) {
    if (args.size() != 1) throw TUsageError{"import takes one FILE"};
    std::string text;
    if (args[0] == "-") {
        text = ReadBounded(std::cin, "standard input");
    } else {
        std::ifstream in(platform::PathFromUtf8(args[0]), std::ios::binary);
        if (!in) throw TFileError{"cannot read " + args[0]};
        text = ReadBounded(in, args[0]);
    }
    // Blank lines carry nothing; every other line must be key=value.
    TConfigValues values;
    const TConfigValues given = TConfigValues::FromText(text);
    for (const auto& line : given.Lines())
        if (!core::Trim(line).empty()) values.Add(line);
    CheckLines(values, force);
    CheckEndpoint(values);
    Write(path, values);
    ReportWritten(path);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 arguments on every system: a folder or file name may hold any
    // character.
    platform::Utf8CommandLine commandLine(argc, argv);
    argc = commandLine.Argc();
    argv = commandLine.Argv();
    // The tool reads and prints secrets: no core dump of them.
    platform::DisableCoreDumps();
    std::string dir;
    bool force = false;
    std::string command;
    std::vector<std::string> args;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                PrintHelp(std::cout);
                return kExitOk;
            } else if (a == "--version") {
                std::cout << "orlune-config " << OrluneEmbeddedFileVersion() << "\n";
                return kExitOk;
            } else if (a == "--force") {
                force = true;
            } else if (a == "--dir" || a.rfind("--dir=", 0) == 0) {
                if (a == "--dir" && i + 1 >= argc) throw TUsageError{"--dir needs a folder"};
                dir = a == "--dir" ? argv[++i] : a.substr(6);
                // An empty folder (an unset variable in a script) must not
                // quietly select the installed connector's file instead.
                if (core::Trim(dir).empty()) throw TUsageError{"--dir needs a folder"};
            } else if (command.empty() && a.rfind("--", 0) == 0) {
                throw TUsageError{"unknown option " + a};
            } else if (command.empty()) {
                command = a;
            } else {
                args.push_back(a);
            }
        }
        if (command.empty()) throw TUsageError{"no command given (see --help)"};
        if (dir.empty()) dir = DefaultDir();
        const std::string path = ConfigFilePathIn(dir);
        if (command == "show" && args.empty()) return Show(path);
        if (command == "export" && args.empty()) return Export(path);
        if (command == "get") return Get(path, args);
        if (command == "set") return Set(dir, args, force);
        if (command == "unset") return Unset(dir, args, force);
        if (command == "import") return Import(path, args, force);
        if (command == "show" || command == "export")
            throw TUsageError{command + " takes no arguments"};
        throw TUsageError{"unknown command \"" + command + "\" (see --help)"};
    } catch (const TUsageError& e) {
        std::cerr << "orlune-config: " << e.Message << "\n";
        return kExitUsage;
    } catch (const TFileError& e) {
        std::cerr << "orlune-config: " << e.Message << "\n";
        return kExitFile;
    } catch (const std::exception& e) {
        std::cerr << "orlune-config: " << e.what() << "\n";
        return kExitFile;
    }
}
