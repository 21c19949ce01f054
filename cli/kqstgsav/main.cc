#include <iostream>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/kqstgsav/kqstgsav_app.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/manual_clock.h"
#include "platform/program.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  kq::platform::UseConsoleStandardStreams();
  // KQ_CLOCK=paced makes the mandated waits virtual (each sleeps a hundredth
  // of its time; paced:N the N-th part, N 1..1000), for end-to-end runs
  // against simulated printers with short restarts; the files written keep
  // the real date.
  std::unique_ptr<kq::platform::PacedClock> paced;
  std::wstring clock;
  uint32_t divisor = 0;
  if (kq::platform::GetEnvironmentVariable(L"KQ_CLOCK", &clock)) {
    if (clock == L"paced") {
      divisor = 100;
    } else if (clock.rfind(L"paced:", 0) == 0 && clock.size() > 6 && clock.size() <= 10 &&
               clock.find_first_not_of(L"0123456789", 6) == std::wstring::npos) {
      divisor = static_cast<uint32_t>(std::stoul(clock.substr(6)));
      if (divisor > 1000) divisor = 0;
    }
  }
  if (divisor > 0) {
    paced = std::make_unique<kq::platform::PacedClock>(divisor);
    kq::platform::LocalTime now = kq::platform::SystemClock().Now();
    paced->SetLocalTime(now);
    kq::platform::SetClock(paced.get());
  }
  const kq::platform::Arguments args(argc, argv);
  const int code = kq::cli::RunKqstgsav(args.count(), args.values(), std::cout, std::cerr);
  kq::platform::SetClock(nullptr);
  return code;
}
