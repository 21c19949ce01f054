// On POSIX systems the dynamic linker binds a library's platform symbols to
// the program's own copy when the program exports them, so every module
// already shares one state.
#include "platform/shared_state.h"

namespace kq::platform {

SharedState* FindPublishedSharedState() { return nullptr; }

}  // namespace kq::platform
