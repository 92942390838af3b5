// What stands in the way of the configuration file and the program folder,
// in words an operator can act on: "-check" and "-runonce" print it, the
// service logs it once while it waits for its configuration.
#pragma once

#include <string>

// Why the configuration could not be loaded: the file is missing (with the
// orlune-config command that writes it), cannot be read (the system's
// reason; permission denied said as such), is a folder, or is empty.
std::string ConfigurationProblem();

// Whether a file can be created in AFolder: creates a file of its own there
// and removes it. Empty when it can; otherwise the folder and the system's
// reason, and for permission denied what the connector's user needs.
std::string FolderWriteProblem(const std::string& AFolder);
