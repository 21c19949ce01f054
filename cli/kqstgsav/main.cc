#include <iostream>
#include <memory>
#include <string>

#include "cli/kqstgsav/app.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/manual_clock.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  kq::platform::UseBinaryStandardStreams();
  // KQ_CLOCK=paced makes the mandated waits virtual (each sleeps a hundredth
  // of its time), for end-to-end runs against simulated printers with short
  // restarts; the files written keep the real date.
  std::unique_ptr<kq::platform::PacedClock> paced;
  std::wstring clock;
  if (kq::platform::GetEnvironmentVariable(L"KQ_CLOCK", &clock) && clock == L"paced") {
    paced = std::make_unique<kq::platform::PacedClock>();
    kq::platform::LocalTime now = kq::platform::SystemClock().Now();
    paced->SetLocalTime(now);
    kq::platform::SetClock(paced.get());
  }
  const kq::platform::Arguments args(argc, argv);
  const int code = kq::cli::RunKqstgsav(args.count(), args.values(), std::cout, std::cerr);
  kq::platform::SetClock(nullptr);
  return code;
}
