// Environment variables, in wide text.
#pragma once

#include <string>

namespace kq::platform {

// The value of variable `name`; false (last error 203, "not found") when it
// is not set. An empty value counts as set.
bool GetEnvironmentVariable(const std::wstring& name, std::wstring* value);
// Sets variable `name` for the whole process; a null `value` removes it.
// Not safe while other threads read the environment.
bool SetEnvironmentVariable(const std::wstring& name, const std::wstring* value);

}  // namespace kq::platform
