#pragma once
// Names that come from outside (a device's UDID or serial, a record's
// name) and become one file name inside a folder of ours. A device says
// what it is called; a hostile one says "../../.ssh" or "/etc": such a name
// must never leave the folder it is put in, hide, or be cut short.
#include <string>
#include <string_view>

namespace tolvane::fileNames {

// Whether the name may name a file as it stands: letters, digits, '-' and
// '_', 1 to 128 of them. Every store that names files after devices
// refuses or encodes the names that fail it.
bool isSafe(std::string_view name);

// The name as one file name inside a folder: the name itself when isSafe,
// so that ordinary UDIDs and serials keep their folders. Any other name has
// every byte outside those letters as "%XX" (upper-case hexadecimal), so it
// holds a "%" and never equals a safe name, nor another encoded one; the
// empty name is "%". An encoding beyond 200 bytes keeps its first 160 and
// ends with "%" and the SHA-1 of the whole name, within any system's limit
// of a name's length.
std::string encoded(std::string_view name);

}  // namespace tolvane::fileNames
