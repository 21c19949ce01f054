#include "platform/shared_state.h"

namespace kq::platform {

SharedState& OwnSharedState() {
  // Constant-initialised: valid before any static constructor runs.
  static constinit SharedState state;
  return state;
}

SharedState& GetSharedState() {
  static SharedState* const state = [] {
    SharedState* published = FindPublishedSharedState();
    return published != nullptr ? published : &OwnSharedState();
  }();
  return *state;
}

}  // namespace kq::platform
