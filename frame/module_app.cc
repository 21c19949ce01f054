// The module's one application object, constructed when the module is
// loaded (its constructor runs InitInstance, which creates the controller)
// and destroyed when it is unloaded.
#include "frame/form_view_ctrl.h"

namespace kq::frame {
namespace {

CKQUSTGSAV_RSTApp the_app;

}  // namespace

CKQUSTGSAV_RSTApp& TheApp() { return the_app; }

}  // namespace kq::frame
