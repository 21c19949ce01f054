// The user's and the machine's well-known folders.
//
// Each function gives the folder's path, or empty text (last error 2) when it
// cannot be determined. The folder need not exist. Each folder can be
// pointed elsewhere through an environment variable, set and not empty,
// which wins on every system (tests point the folders into temporary
// folders that way).
#pragma once

#include <string>

namespace kq::platform {

// The user's documents folder (overridable by $XDG_DOCUMENTS_DIR): on
// Windows the shell's Documents folder, on POSIX $HOME/Documents.
std::wstring DocumentsFolder();
// The user's roaming application data (overridable by $XDG_CONFIG_HOME): on
// Windows the shell's roaming AppData folder, on POSIX $HOME/.config.
std::wstring RoamingAppDataFolder();
// Application data shared by all users (overridable by $KQ_COMMON_DATA): on
// Windows the shell's ProgramData folder, on POSIX /var/lib.
std::wstring CommonAppDataFolder();

}  // namespace kq::platform
