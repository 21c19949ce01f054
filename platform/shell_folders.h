// The user's and the machine's well-known folders.
//
// Each function gives the folder's path, or empty text (last error 2) when it
// cannot be determined. The folder need not exist.
#pragma once

#include <string>

namespace kq::platform {

// The user's documents: $XDG_DOCUMENTS_DIR, else $HOME/Documents here.
std::wstring DocumentsFolder();
// The user's roaming application data: $XDG_CONFIG_HOME, else $HOME/.config.
std::wstring RoamingAppDataFolder();
// Application data shared by all users: $KQ_COMMON_DATA, else /var/lib.
std::wstring CommonAppDataFolder();

}  // namespace kq::platform
