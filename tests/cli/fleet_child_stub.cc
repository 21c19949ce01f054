// A stand-in for kqstgsav in the fleet tests, the same on every system:
// whatever its arguments, it writes the value of variable KQ_STUB_OUT to
// standard output and that of KQ_STUB_ERR to standard error, and ends with
// the exit code in KQ_STUB_EXIT (0 when unset). The fleet's children inherit
// the variables from the test.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/environment.h"
#include "platform/program.h"
#include "platform/text.h"

namespace {

std::string Variable(const wchar_t* name) {
  std::wstring value;
  return kq::platform::GetEnvironmentVariable(name, &value) ? kq::platform::WideToUtf8(value)
                                                           : std::string();
}

void Write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main() {
  kq::platform::UseBinaryStandardStreams();
  Write(stdout, Variable(L"KQ_STUB_OUT"));
  Write(stderr, Variable(L"KQ_STUB_ERR"));
  return std::atoi(Variable(L"KQ_STUB_EXIT").c_str());
}
