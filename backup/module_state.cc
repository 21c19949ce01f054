/*
 * One function-local static serves every caller, constructed on first use.
 */
#include "backup/module_state.h"

namespace kq::backup {

ModuleState& Module() {
  static ModuleState state;
  return state;
}

}  // namespace kq::backup
