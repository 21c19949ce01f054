/*
 * Fills the model name into a message by plain text replacement, without a formatting function.
 */
#include "view/message_text.h"

namespace kq::view {

std::wstring FillModelName(std::wstring_view text, std::wstring_view model) {
  std::wstring out;
  out.reserve(text.size() + 2 * model.size());
  int filled = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // The search goes on behind the placeholder in the input, so a "%s" inside the model is not
    // replaced.
    const size_t at = filled < 2 ? text.find(L"%s", pos) : std::wstring_view::npos;
    if (at == std::wstring_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, at - pos));
    out.append(model);
    pos = at + 2;
    ++filled;
  }
  return out;
}

}  // namespace kq::view
