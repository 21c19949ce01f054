// Texts of the screen's message boxes that take a value.
#pragma once

#include <string>
#include <string_view>

namespace kq::view {

// The exit notice: `text` (a translation from the language file) with the
// first two "%s" replaced by `model`. Nothing else in the text is
// interpreted: a further "%s", a "%n", "%d" or "%%" stays as written, so a
// translation can never make the formatting read arguments that are not
// there.
std::wstring FillModelName(std::wstring_view text, std::wstring_view model);

}  // namespace kq::view
