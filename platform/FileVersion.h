// The four-part version (major.minor.release.build) the build embeds in every
// executable, and the reader that finds it in a file on disk. The service's
// start-up logs the versions of its programs with it; the connector logic
// takes AppVersion and the short version label from it.
//
// On Linux the build places the text "ORLUNE-FILEVERSION=" followed by the
// version (and "ORLUNE-PRODUCTVERSION=" followed by the product version) in a
// section of each executable; on Windows it gives the executable a version
// resource, read with the version API. The CMake function
// orlune_embed_file_version(<target>) of platform/CMakeLists.txt does either.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

// The file version embedded in the running program itself (what
// "--version" prints). Defined by orlune_embed_file_version(<target>) for
// each program it is applied to.
const char* OrluneEmbeddedFileVersion();

namespace platform {

// The file version embedded in the file at path, as four dot-separated
// decimal numbers; "" when the file does not exist or carries none. Throws
// core::EInOutError when the file exists but cannot be read.
std::string ReadFileVersion(const std::string& path);
// The same for the product version; "" when absent.
std::string ReadProductVersion(const std::string& path);

// The first marker + version found in a block of bytes ("" when none). The
// version must be four runs of decimal digits separated by "." (each at most
// five digits) and end the text (followed by a NUL byte or the block's end).
std::string FindEmbeddedVersion(const std::string& bytes, const std::string& marker);
// The same, with the offset where that version ends (npos when none), for a
// reader that scans a file block by block.
std::pair<size_t, std::string> FindVersionMarker(const std::string& bytes,
                                                 const std::string& marker);

// The markers.
std::string FileVersionMarker();
std::string ProductVersionMarker();

}  // namespace platform
