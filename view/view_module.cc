// Part of the shared library KQUSTGSAV_RST: makes the controller create the
// Backup/Restore view. The factory is set while the library is loaded,
// before any entry point runs; the controller reads it only when it is
// initialised.
#include "frame/form_view_ctrl.h"
#include "view/stgsav_rst_view.h"

namespace kq::view {
namespace {

frame::CCommonFormView* MakeBackupRestoreView() { return new CSTGSAV_RSTView(); }

const bool kRegistered = (frame::SetViewFactory(&MakeBackupRestoreView), true);

}  // namespace
}  // namespace kq::view
