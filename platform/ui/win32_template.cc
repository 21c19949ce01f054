// The in-memory dialog template of CreateFromTemplate.
//
// Layout (all WORD-aligned; each control starts on a DWORD boundary):
//   DWORD style, DWORD extended style, WORD control count,
//   short x, y, cx, cy, WORD 0 (no menu), WORD 0 (the dialog class),
//   title (NUL-terminated), WORD point size, font face (NUL-terminated);
// then per control:
//   DWORD style, DWORD extended style, short x, y, cx, cy, WORD id,
//   class name (NUL-terminated), text (NUL-terminated), WORD 0 (no
//   creation data).
#include <algorithm>

#include "platform/ui/win32_window.h"

namespace kq::platform::ui::win32_internal {
namespace {

constexpr WORD kPointSize = 8;
constexpr wchar_t kFontFace[] = L"MS Shell Dlg";

void PutDword(std::vector<WORD>* out, DWORD value) {
  out->push_back(LOWORD(value));
  out->push_back(HIWORD(value));
}

// A coordinate of the template: a signed 16-bit value.
void PutShort(std::vector<WORD>* out, int32_t value) {
  out->push_back(static_cast<WORD>(static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767))));
}

void PutText(std::vector<WORD>* out, std::wstring_view text) {
  for (wchar_t c : text) out->push_back(static_cast<WORD>(c));
  out->push_back(0);
}

void AlignToDword(std::vector<WORD>* out) {
  if (out->size() % 2 != 0) out->push_back(0);
}

}  // namespace

std::vector<WORD> BuildDialogTemplate(const DialogTemplate& tmpl, DWORD style) {
  std::vector<WORD> out;
  PutDword(&out, style | DS_SETFONT);
  PutDword(&out, 0);
  out.push_back(static_cast<WORD>(std::min<size_t>(tmpl.controls.size(), 0xFFFF)));
  PutShort(&out, 0);
  PutShort(&out, 0);
  PutShort(&out, tmpl.cx);
  PutShort(&out, tmpl.cy);
  out.push_back(0);
  out.push_back(0);
  PutText(&out, tmpl.title);
  out.push_back(kPointSize);
  PutText(&out, kFontFace);
  size_t count = 0;
  for (const ControlTemplate& control : tmpl.controls) {
    if (++count > 0xFFFF) break;
    AlignToDword(&out);
    PutDword(&out, control.style | WS_CHILD | WS_VISIBLE);
    PutDword(&out, 0);
    PutShort(&out, control.x);
    PutShort(&out, control.y);
    PutShort(&out, control.cx);
    PutShort(&out, control.cy);
    out.push_back(static_cast<WORD>(control.id));
    PutText(&out, control.class_name);
    PutText(&out, control.text);
    out.push_back(0);
  }
  return out;
}

}  // namespace kq::platform::ui::win32_internal
