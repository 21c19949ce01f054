// The running printer through Printer::Connect: exchanges, one connection at
// a time, restarts, persistence and the faults a printer can show. Restart
// times are real time (100-150 ms); every wait here is bounded, by a limit
// that a loaded machine cannot reach, and a restart whose inside is looked
// at is held (the hold_restart fault) rather than raced.
#include "sim/printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/wait.h"

namespace kq::sim {
namespace {

using kq::testing::Bytes;
using kq::testing::kModelQuery;
using kq::testing::kModelReply;
using kq::testing::kStatusQuery;
using kq::testing::kEnterSettingMode;
using kq::testing::kLeaveSettingMode;
using kq::testing::kSwitch01Query;
using kq::testing::kText41Query;
using kq::testing::RealTick;
using kq::testing::SetSwitch01;
using kq::testing::SetTable1;
using kq::testing::SwitchReply;
using kq::testing::WaitUntil;
using kq::testing::OtherBits;


Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool Send(Connection& c, const Bytes& bytes) { return c.Write(bytes.data(), bytes.size()); }

// Reads until `want` bytes came, the connection ended or `timeout_ms` passed.
Bytes ReadBytes(Connection& c, size_t want, int32_t timeout_ms = 2000) {
  Bytes got;
  const uint32_t start = RealTick();
  while (got.size() < want) {
    const int32_t left = timeout_ms - static_cast<int32_t>(RealTick() - start);
    if (left <= 0) break;
    uint8_t buffer[64];
    const int n = c.Read(buffer, std::min(sizeof buffer, want - got.size()), left);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// A status-byte reply or a reply ending in 00.
Bytes Query(Connection& c, const Bytes& query, size_t reply_size) {
  if (!Send(c, query)) return {};
  return ReadBytes(c, reply_size);
}

std::string Switch01(const PrinterState& s) { return s.memory_switches.at(0x01); }

class PrinterTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRestartMs = 150;

  std::unique_ptr<Printer> MakePrinter(std::wstring state_path = {}) {
    PrinterOptions options;
    options.restart_ms = kRestartMs;
    options.state_path = std::move(state_path);
    return std::make_unique<Printer>(FactoryState(), options);
  }

  // A printer that holds each reply back for `latency_ms`.
  std::unique_ptr<Printer> MakePrinterWithLatency(uint32_t latency_ms) {
    auto printer = MakePrinter();
    Faults faults;
    faults.reply_latency_ms = latency_ms;
    printer->SetFaults(faults);
    return printer;
  }

  // Enters setting mode, changes memory switch 01, leaves (which restarts).
  static void ChangeSwitchAndRestart(Connection& c, const std::string& bits) {
    ASSERT_TRUE(Send(c, kEnterSettingMode));
    ASSERT_TRUE(Send(c, SetSwitch01(bits)));
    ASSERT_TRUE(Send(c, kLeaveSettingMode));
  }

  const std::string factory_bits_ = Switch01(FactoryState());
  const std::string new_bits_ = OtherBits(factory_bits_);
};

TEST_F(PrinterTest, AnswersQueriesAndSplitCommands) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(Query(*c, kModelQuery, kModelReply.size()), kModelReply);
  EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});

  // A query split over two writes, and two queries in one write.
  ASSERT_TRUE(c->Write(kModelQuery.data(), 1));
  EXPECT_EQ(c->Read(nullptr, 0, 0), 0);
  ASSERT_TRUE(c->Write(kModelQuery.data() + 1, 2));
  EXPECT_EQ(ReadBytes(*c, kModelReply.size()), kModelReply);
  EXPECT_EQ(Query(*c, Concat({kStatusQuery, kModelQuery}), 1 + kModelReply.size()),
            Concat({{0x12}, kModelReply}));

  // Nothing more: a read times out with 0.
  uint8_t byte = 0;
  EXPECT_EQ(c->Read(&byte, 1, 20), 0);
}

TEST_F(PrinterTest, OneConnectionAtATime) {
  auto printer = MakePrinter();
  auto first = printer->Connect(0);
  ASSERT_NE(first, nullptr);

  // While the first stays open, a second times out after its time-out.
  const uint32_t start = RealTick();
  EXPECT_EQ(printer->Connect(100), nullptr);
  EXPECT_GE(RealTick() - start, 100u);
  EXPECT_EQ(printer->Connect(0), nullptr);

  // A waiting Connect gets in once the first closes.
  std::unique_ptr<Connection> second;
  auto waiter = platform::Thread::Create([&] {
    second = printer->Connect(3000);
    return 0u;
  });
  ASSERT_NE(waiter, nullptr);
  waiter->Resume();
  EXPECT_EQ(waiter->Wait(50), platform::WaitResult::kTimedOut);
  first->Close();
  EXPECT_FALSE(first->IsOpen());
  uint8_t byte;
  EXPECT_EQ(first->Read(&byte, 1, 0), -1);
  EXPECT_FALSE(Send(*first, kStatusQuery));
  ASSERT_EQ(waiter->Wait(2000), platform::WaitResult::kSignalled);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Query(*second, kStatusQuery, 1), Bytes{0x12});

  // Destroying a connection frees the printer too.
  second.reset();
  EXPECT_NE(printer->Connect(0), nullptr);
}

TEST_F(PrinterTest, ConcurrentClientsNeverOverlap) {
  auto printer = MakePrinter();
  std::atomic<int> open{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> exchanges{0};
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(platform::Thread::Create([&] {
      for (int i = 0; i < 5; ++i) {
        auto c = printer->Connect(5000);
        if (c == nullptr) continue;
        if (open.fetch_add(1) != 0) ++overlaps;
        if (Query(*c, kStatusQuery, 1) == Bytes{0x12}) ++exchanges;
        open.fetch_sub(1);
      }
      return 0u;
    }));
    ASSERT_NE(threads.back(), nullptr);
    threads.back()->Resume();
  }
  for (auto& t : threads) ASSERT_EQ(t->Wait(20000), platform::WaitResult::kSignalled);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(exchanges, 20);
}

TEST_F(PrinterTest, RestartClosesAndRefusesForTheRestartTime) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  // The first restart is held while the refusals are looked at, so that
  // they fall within it however slowly this runs.
  Faults hold;
  hold.hold_restart = true;
  printer->SetFaults(hold);
  // The status reply before the restart still reaches the host; the bytes
  // after the restarting command in the same write are discarded.
  ASSERT_TRUE(Send(*c, kEnterSettingMode));
  ASSERT_TRUE(Send(*c, SetSwitch01(new_bits_)));
  ASSERT_TRUE(Send(*c, Concat({kStatusQuery, kLeaveSettingMode, SetTable1("XYZ")})));
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(ReadBytes(*c, 2), Bytes{0x12});
  uint8_t byte;
  EXPECT_EQ(c->Read(&byte, 1, 1000), -1);
  EXPECT_FALSE(Send(*c, kStatusQuery));

  EXPECT_TRUE(printer->Restarting());
  EXPECT_EQ(printer->Restarts(), 1);
  // Refused at once: far within the time-out it was given.
  const uint32_t asked = RealTick();
  EXPECT_EQ(printer->Connect(10000), nullptr);
  EXPECT_LT(RealTick() - asked, 5000u) << "refused at once, not waited for";

  printer->SetFaults(Faults{});
  std::unique_ptr<Connection> back;
  ASSERT_TRUE(WaitUntil([&] { return (back = printer->Connect(0)) != nullptr; }));
  EXPECT_FALSE(printer->Restarting());
  EXPECT_EQ(Query(*back, kSwitch01Query, 11), SwitchReply(new_bits_));
  EXPECT_EQ(Switch01(printer->State()), new_bits_);
  EXPECT_FALSE(printer->State().user_table1 == std::optional<std::string>("XYZ"));

  // A restart left to itself refuses for the restart time: a printer back
  // sooner would be caught by this bound from below, which no slow run can
  // break.
  const uint32_t before = RealTick();
  ASSERT_TRUE(Send(*back, Concat({kEnterSettingMode, kLeaveSettingMode})));
  EXPECT_EQ(printer->Restarts(), 2);
  std::unique_ptr<Connection> again;
  ASSERT_TRUE(WaitUntil([&] { return (again = printer->Connect(0)) != nullptr; }));
  EXPECT_GE(RealTick() - before, kRestartMs);
}

TEST_F(PrinterTest, LeavingSettingModeOutsideItDoesNotRestart) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Send(*c, kLeaveSettingMode));
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(printer->Restarts(), 0);
  EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});
}

TEST_F(PrinterTest, ReaderOnAnotherThreadSeesTheRestart) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  int result = 0;
  auto reader = platform::Thread::Create([&] {
    uint8_t byte;
    result = c->Read(&byte, 1, platform::kWaitForever);
    return 0u;
  });
  ASSERT_NE(reader, nullptr);
  reader->Resume();
  EXPECT_EQ(reader->Wait(30), platform::WaitResult::kTimedOut);
  ChangeSwitchAndRestart(*c, new_bits_);
  ASSERT_EQ(reader->Wait(2000), platform::WaitResult::kSignalled);
  EXPECT_EQ(result, -1);
}

TEST_F(PrinterTest, SettingModeChangesAreLostWhenTheConnectionCloses) {
  auto printer = MakePrinter();
  {
    auto c = printer->Connect(0);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Send(*c, kEnterSettingMode));
    ASSERT_TRUE(Send(*c, SetSwitch01(new_bits_)));
    // In setting mode the query reports the changed value.
    EXPECT_EQ(Query(*c, kSwitch01Query, 11), SwitchReply(new_bits_));
    c->Close();
  }
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Query(*c, kSwitch01Query, 11), SwitchReply(factory_bits_));
  EXPECT_EQ(Switch01(printer->State()), factory_bits_);
  EXPECT_EQ(printer->Restarts(), 0);
  // The new connection starts outside setting mode: its set is ignored.
  ASSERT_TRUE(Send(*c, SetSwitch01(new_bits_)));
  EXPECT_EQ(Query(*c, kSwitch01Query, 11), SwitchReply(factory_bits_));
}

TEST_F(PrinterTest, CancelDropsRepliesNotYetRead) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Send(*c, kText41Query));
  ASSERT_TRUE(Send(*c, {0x18}));
  uint8_t byte;
  EXPECT_EQ(c->Read(&byte, 1, 50), 0);
  EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});
}

TEST_F(PrinterTest, StateFileIsWrittenOnChangesAndRestarts) {
  platform::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::wstring path = dir.Join(L"printer.json");
  auto printer = MakePrinter(path);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);

  // A change outside setting mode is stored at once.
  ASSERT_TRUE(Send(*c, SetTable1("ABC")));
  std::string error;
  auto saved = LoadState(path, &error);
  ASSERT_TRUE(saved) << error;
  EXPECT_EQ(saved->user_table1, std::optional<std::string>("ABC"));

  // Setting-mode changes reach the file only with the restart.
  ASSERT_TRUE(Send(*c, kEnterSettingMode));
  ASSERT_TRUE(Send(*c, SetSwitch01(new_bits_)));
  EXPECT_EQ(Switch01(*LoadState(path, &error)), factory_bits_);
  ASSERT_TRUE(Send(*c, kLeaveSettingMode));
  saved = LoadState(path, &error);
  ASSERT_TRUE(saved) << error;
  EXPECT_EQ(Switch01(*saved), new_bits_);
  EXPECT_EQ(*saved, printer->State());
  EXPECT_EQ(printer->LastSaveError(), "");
}

TEST_F(PrinterTest, UnwritableStateFileIsReportedAndTheRestartStillHappens) {
  platform::TempDir dir;
  auto printer = MakePrinter(dir.Join(L"missing-folder/printer.json"));
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ChangeSwitchAndRestart(*c, new_bits_);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(Switch01(printer->State()), new_bits_);
  EXPECT_NE(printer->LastSaveError(), "");
}

TEST_F(PrinterTest, CountersSpanConnections) {
  auto printer = MakePrinter();
  {
    auto c = printer->Connect(0);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Send(*c, {'a', 'b', 'c'}));
  }
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Send(*c, {'d', 'e'}));
  EXPECT_EQ(printer->Counters().print_bytes, 5u);
}

TEST_F(PrinterTest, DestroyingThePrinterEndsItsConnection) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Send(*c, kStatusQuery));
  printer.reset();
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(ReadBytes(*c, 1), Bytes{0x12});
  uint8_t byte;
  EXPECT_EQ(c->Read(&byte, 1, 1000), -1);
  EXPECT_FALSE(Send(*c, kStatusQuery));
  c->Close();
}

// --- faults ------------------------------------------------------------

TEST_F(PrinterTest, LatencyDelaysEachReply) {
  auto printer = MakePrinterWithLatency(60);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  const uint32_t start = RealTick();
  ASSERT_TRUE(Send(*c, Concat({kStatusQuery, kStatusQuery})));
  uint8_t buffer[4];
  EXPECT_EQ(c->Read(buffer, sizeof buffer, 20), 0);
  EXPECT_EQ(c->Read(buffer, sizeof buffer, 2000), 1);
  EXPECT_GE(RealTick() - start, 60u);
  EXPECT_EQ(c->Read(buffer, sizeof buffer, 2000), 1);
  EXPECT_GE(RealTick() - start, 120u);
}

TEST_F(PrinterTest, DropAfterBytesClosesWithoutRestart) {
  auto printer = MakePrinter();
  Faults faults;
  faults.drop_after_bytes = kEnterSettingMode.size() + kSwitch01Query.size() + 3;
  printer->SetFaults(faults);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Send(*c, kEnterSettingMode));
  ASSERT_TRUE(Send(*c, kSwitch01Query));
  // Only 3 bytes of this command come through.
  EXPECT_FALSE(Send(*c, SetSwitch01(new_bits_)));
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(ReadBytes(*c, 11), SwitchReply(factory_bits_));
  uint8_t byte;
  EXPECT_EQ(c->Read(&byte, 1, 1000), -1);
  EXPECT_EQ(printer->Restarts(), 0);
  EXPECT_FALSE(printer->Restarting());

  // The limit counts per connection; the next one works again.
  auto next = printer->Connect(0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Query(*next, kStatusQuery, 1), Bytes{0x12});
}

TEST_F(PrinterTest, SilentPrinterAcceptsButNeverAnswers) {
  auto printer = MakePrinter();
  Faults faults;
  faults.silent = true;
  printer->SetFaults(faults);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(Send(*c, kStatusQuery));
  uint8_t byte;
  const uint32_t start = RealTick();
  EXPECT_EQ(c->Read(&byte, 1, 80), 0);
  EXPECT_GE(RealTick() - start, 80u);
  EXPECT_TRUE(c->IsOpen());
}

TEST_F(PrinterTest, RefusingPrinterRefusesAtOnce) {
  auto printer = MakePrinter();
  Faults faults;
  faults.refuse_connections = true;
  printer->SetFaults(faults);
  const uint32_t start = RealTick();
  EXPECT_EQ(printer->Connect(5000), nullptr);
  EXPECT_LT(RealTick() - start, 1000u);
  printer->SetFaults(Faults{});
  EXPECT_NE(printer->Connect(0), nullptr);
}

TEST_F(PrinterTest, NeverBackAfterARestart) {
  auto printer = MakePrinter();
  Faults faults;
  faults.never_back = true;
  printer->SetFaults(faults);
  {
    // Before any restart it works as usual.
    auto c = printer->Connect(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});
    ChangeSwitchAndRestart(*c, new_bits_);
  }
  platform::Event never(true);
  never.Wait(2 * kRestartMs);
  EXPECT_TRUE(printer->Restarting());
  EXPECT_EQ(printer->Connect(50), nullptr);
}

TEST_F(PrinterTest, FaultsChangeAtTheNextCommand) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});
  Faults faults;
  faults.offline = true;
  printer->SetFaults(faults);
  EXPECT_EQ(printer->GetFaults().offline, true);
  EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x1A});
  faults.offline = false;
  faults.garbage_query = kModelQuery;
  printer->SetFaults(faults);
  const Bytes garbage = Query(*c, kModelQuery, kModelReply.size());
  EXPECT_EQ(garbage.size(), kModelReply.size());
  EXPECT_NE(garbage, kModelReply);
}

// --- the printer thread ---------------------------------------------------

TEST_F(PrinterTest, ReplyArrivesWhileTheWriterIsBlockedElsewhere) {
  auto printer = MakePrinterWithLatency(80);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);

  // The writer sends a query and then blocks on something of its own; the
  // printer still answers, after the latency.
  platform::Event sent(true);
  platform::Event release(true);
  std::atomic<bool> taken{false};
  uint32_t before = 0;
  auto writer = platform::Thread::Create([&] {
    before = RealTick();
    taken = Send(*c, kStatusQuery);
    sent.Set();
    release.Wait(10000);
    return 0u;
  });
  ASSERT_NE(writer, nullptr);
  writer->Resume();
  ASSERT_EQ(sent.Wait(2000), platform::WaitResult::kSignalled);
  EXPECT_TRUE(taken);
  uint8_t byte = 0;
  EXPECT_EQ(c->Read(&byte, 1, 2000), 1);
  EXPECT_EQ(byte, 0x12);
  EXPECT_GE(RealTick() - before, 80u);
  EXPECT_EQ(writer->Wait(0), platform::WaitResult::kTimedOut) << "the writer is still blocked";
  release.Set();
  ASSERT_EQ(writer->Wait(2000), platform::WaitResult::kSignalled);
}

TEST_F(PrinterTest, WriteReturnsOnceTheBytesAreWorkedOn) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  // Many slices' worth of print data, then a query: when Write returns all
  // of it is counted and the reply is readable at once.
  const Bytes print(300000, 'p');
  ASSERT_TRUE(Send(*c, Concat({print, kStatusQuery})));
  EXPECT_EQ(printer->Counters().print_bytes, print.size());
  uint8_t byte = 0;
  EXPECT_EQ(c->Read(&byte, 1, 0), 1);
  EXPECT_EQ(byte, 0x12);
}

TEST_F(PrinterTest, OtherCallsGetInWhileALongWriteIsWorkedOn) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  // While one long write is being worked on, Counters gets in and sees the
  // printer part-way through it, rather than waiting for its end.
  const Bytes print(8 * 1024 * 1024, 'p');
  std::atomic<bool> written{false};
  auto writer = platform::Thread::Create([&] {
    written = Send(*c, print);
    return 0u;
  });
  ASSERT_NE(writer, nullptr);
  writer->Resume();
  bool part_way = false;
  while (writer->Wait(0) == platform::WaitResult::kTimedOut) {
    const uint64_t counted = printer->Counters().print_bytes;
    if (counted > 0 && counted < print.size()) part_way = true;
  }
  EXPECT_TRUE(written);
  EXPECT_TRUE(part_way);
  EXPECT_EQ(printer->Counters().print_bytes, print.size());
}

TEST_F(PrinterTest, DestroyingThePrinterCutsALongWriteShort) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  const Bytes print(32 * 1024 * 1024, 'p');
  std::atomic<int> written{-1};
  auto writer = platform::Thread::Create([&] {
    written = Send(*c, print) ? 1 : 0;
    return 0u;
  });
  ASSERT_NE(writer, nullptr);
  writer->Resume();
  while (printer->Counters().print_bytes == 0) {
  }
  const uint32_t before = RealTick();
  printer.reset();
  EXPECT_LT(RealTick() - before, 500u);
  ASSERT_EQ(writer->Wait(2000), platform::WaitResult::kSignalled);
  EXPECT_EQ(written, 0) << "the write was cut short, not worked on to its end";
  EXPECT_FALSE(c->IsOpen());
}

TEST_F(PrinterTest, WritesFromSeveralThreadsAreEachTakenWhole) {
  auto printer = MakePrinter();
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  // Each writer sends whole queries in writes larger than the printer works
  // on at once; no query is cut by another writer's bytes, so every reply
  // comes whole.
  constexpr int kWriters = 4;
  constexpr int kWrites = 20;
  constexpr int kQueriesPerWrite = 2000;
  Bytes block;
  for (int i = 0; i < kQueriesPerWrite; ++i) block.insert(block.end(), kModelQuery.begin(), kModelQuery.end());
  std::atomic<int> failed{0};
  std::vector<std::unique_ptr<platform::Thread>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(platform::Thread::Create([&] {
      for (int i = 0; i < kWrites; ++i) {
        if (!Send(*c, block)) ++failed;
      }
      return 0u;
    }));
    ASSERT_NE(writers.back(), nullptr);
    writers.back()->Resume();
  }
  const size_t replies = static_cast<size_t>(kWriters) * kWrites * kQueriesPerWrite;
  const Bytes got = ReadBytes(*c, replies * kModelReply.size(), 20000);
  for (auto& w : writers) ASSERT_EQ(w->Wait(20000), platform::WaitResult::kSignalled);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(got.size(), replies * kModelReply.size());
  for (size_t i = 0; i < replies; ++i) {
    ASSERT_TRUE(std::equal(kModelReply.begin(), kModelReply.end(), got.begin() + i * kModelReply.size()))
        << "reply " << i;
  }
  EXPECT_EQ(printer->Counters().malformed_commands + printer->Counters().unknown_commands +
                printer->Counters().print_bytes,
            0u);
}

TEST_F(PrinterTest, AWriteQueuedBehindTheRestartIsNotTaken) {
  // Two threads write on one connection at once, one of them the restart:
  // whichever the printer takes first, the other write's bytes are taken
  // exactly when its Write says so.
  PrinterOptions options;
  options.restart_ms = 0;
  Printer printer(FactoryState(), options);
  int taken_before = 0;
  int refused_after = 0;
  for (int i = 0; i < 40; ++i) {
    auto c = printer.Connect(2000);
    ASSERT_NE(c, nullptr) << i;
    ASSERT_TRUE(Send(*c, SetTable1("---")));
    ASSERT_TRUE(Send(*c, kEnterSettingMode));
    const std::string chars = {static_cast<char>('A' + i % 26), 'Q', static_cast<char>('0' + i % 10)};
    std::atomic<bool> restart_taken{false};
    std::atomic<bool> set_taken{false};
    auto restarter = platform::Thread::Create([&] {
      restart_taken = Send(*c, kLeaveSettingMode);
      return 0u;
    });
    auto setter = platform::Thread::Create([&] {
      set_taken = Send(*c, SetTable1(chars));
      return 0u;
    });
    ASSERT_NE(restarter, nullptr);
    ASSERT_NE(setter, nullptr);
    restarter->Resume();
    setter->Resume();
    ASSERT_EQ(restarter->Wait(2000), platform::WaitResult::kSignalled);
    ASSERT_EQ(setter->Wait(2000), platform::WaitResult::kSignalled);
    EXPECT_TRUE(restart_taken);
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(printer.Restarts(), i + 1);
    const bool stored = printer.State().user_table1 == std::optional<std::string>(chars);
    EXPECT_EQ(set_taken.load(), stored) << i;
    (set_taken ? taken_before : refused_after)++;
  }
  EXPECT_EQ(taken_before + refused_after, 40);
}

TEST_F(PrinterTest, DestroyingThePrinterEndsABusyConnectionPromptly) {
  auto printer = MakePrinterWithLatency(5);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);

  // A writer keeps the printer busy with large writes whose replies are
  // held back; a reader waits without limit.
  Bytes block(64 * 1024, 'p');
  for (int i = 0; i < 16; ++i) block.insert(block.end(), kStatusQuery.begin(), kStatusQuery.end());
  std::atomic<int> writes{0};
  std::atomic<bool> last_write_taken{true};
  auto writer = platform::Thread::Create([&] {
    while (Send(*c, block)) ++writes;
    last_write_taken = false;
    return 0u;
  });
  std::atomic<int> reader_end{0};
  auto reader = platform::Thread::Create([&] {
    uint8_t buffer[64];
    int n;
    while ((n = c->Read(buffer, sizeof buffer, platform::kWaitForever)) > 0) {
    }
    reader_end = n;
    return 0u;
  });
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  writer->Resume();
  reader->Resume();
  ASSERT_TRUE(WaitUntil([&] { return writes >= 2; }, 10000));

  const uint32_t before = RealTick();
  printer.reset();
  EXPECT_LT(RealTick() - before, 1000u);
  ASSERT_EQ(writer->Wait(2000), platform::WaitResult::kSignalled);
  ASSERT_EQ(reader->Wait(2000), platform::WaitResult::kSignalled);
  EXPECT_FALSE(last_write_taken);
  EXPECT_EQ(reader_end, -1);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_FALSE(Send(*c, kStatusQuery));
}

TEST_F(PrinterTest, DestroyingThePrinterDropsRepliesHeldBack) {
  auto printer = MakePrinterWithLatency(5000);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Send(*c, kStatusQuery));
  printer.reset();
  // A switched-off printer sends nothing more: the end comes at once.
  const uint32_t before = RealTick();
  uint8_t byte;
  EXPECT_EQ(c->Read(&byte, 1, 3000), -1);
  EXPECT_LT(RealTick() - before, 1000u);
}

TEST_F(PrinterTest, HeldBackRepliesStillComeAfterTheRestart) {
  auto printer = MakePrinterWithLatency(60);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  const uint32_t before = RealTick();
  ASSERT_TRUE(Send(*c, Concat({kStatusQuery, kEnterSettingMode, kLeaveSettingMode, kStatusQuery})));
  EXPECT_FALSE(c->IsOpen());
  EXPECT_TRUE(printer->Restarting());
  // The reply queued before the restart comes after its latency, then the end.
  EXPECT_EQ(ReadBytes(*c, 2), Bytes{0x12});
  EXPECT_GE(RealTick() - before, 60u);
  uint8_t byte;
  EXPECT_EQ(c->Read(&byte, 1, 1000), -1);
}

TEST_F(PrinterTest, CloseWhileRepliesAreHeldBackEndsAtOnce) {
  auto printer = MakePrinterWithLatency(5000);
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Send(*c, kStatusQuery));
  int result = 0;
  auto reader = platform::Thread::Create([&] {
    uint8_t byte;
    result = c->Read(&byte, 1, 4000);
    return 0u;
  });
  ASSERT_NE(reader, nullptr);
  reader->Resume();
  EXPECT_EQ(reader->Wait(30), platform::WaitResult::kTimedOut);
  c->Close();
  ASSERT_EQ(reader->Wait(1000), platform::WaitResult::kSignalled);
  EXPECT_EQ(result, -1);
  EXPECT_NE(printer->Connect(0), nullptr);
}

TEST_F(PrinterTest, ManyConnectCyclesFromSeveralThreads) {
  // Connections made, used and ended every way there is, from several
  // threads at once: closed, destroyed with replies unread, closed in
  // setting mode, ended by a restart, dropped.
  PrinterOptions options;
  options.restart_ms = 0;
  Printer printer(FactoryState(), options);
  constexpr int kThreads = 4;
  constexpr int kCycles = 60;
  std::atomic<int> restarts{0};
  std::atomic<int> errors{0};
  std::vector<std::unique_ptr<platform::Thread>> threads;
  const std::string bits = new_bits_;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(platform::Thread::Create([&, t] {
      for (int i = 0; i < kCycles; ++i) {
        auto c = printer.Connect(10000);
        if (c == nullptr) {
          ++errors;
          continue;
        }
        if (Query(*c, kStatusQuery, 1) != Bytes{0x12}) ++errors;
        switch ((t + i) % 4) {
          case 0:  // unread replies, then destroyed
            if (!Send(*c, Concat({kModelQuery, kModelQuery}))) ++errors;
            break;
          case 1:  // setting-mode changes discarded by the close
            if (!Send(*c, Concat({kEnterSettingMode, SetSwitch01(bits)}))) ++errors;
            c->Close();
            break;
          case 2:  // a restart that keeps the switch as it is
            if (!Send(*c, Concat({kEnterSettingMode, kLeaveSettingMode, kModelQuery}))) ++errors;
            ++restarts;
            if (c->IsOpen()) ++errors;
            break;
          default:  // a reply, then the close
            if (!Send(*c, kModelQuery)) ++errors;
            c->Close();
            break;
        }
      }
      return 0u;
    }));
    ASSERT_NE(threads.back(), nullptr);
    threads.back()->Resume();
  }
  for (auto& t : threads) ASSERT_EQ(t->Wait(60000), platform::WaitResult::kSignalled);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(printer.Restarts(), restarts.load());
  EXPECT_EQ(Switch01(printer.State()), factory_bits_);
  EXPECT_EQ(printer.Counters().print_bytes, 0u);
  // And the printer still works.
  auto c = printer.Connect(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Query(*c, kStatusQuery, 1), Bytes{0x12});
}

TEST(PrinterLifetimeTest, ManyPrintersComeAndGo) {
  // Each printer has a thread of its own; making and destroying many, some
  // with a connection still open, leaves nothing behind.
  for (int i = 0; i < 100; ++i) {
    PrinterOptions options;
    options.restart_ms = 0;
    auto printer = std::make_unique<Printer>(FactoryState(), options);
    auto c = printer->Connect(0);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Write(kStatusQuery.data(), kStatusQuery.size()));
    if (i % 2 == 0) c.reset();
    printer.reset();
    if (c != nullptr) {
      EXPECT_FALSE(c->IsOpen());
    }
  }
}

// --- embedded printers ---------------------------------------------------

TEST(EmbeddedPrinterTest, OnePrinterPerStateFile) {
  platform::TempDir dir;
  const std::wstring a = dir.Join(L"a.json");
  const std::wstring b = dir.Join(L"b.json");
  ASSERT_TRUE(SaveState(a, FactoryState(), nullptr));
  ASSERT_TRUE(SaveState(b, SeededState(7), nullptr));
  SetEmbeddedRestartMs(100);

  std::string error;
  auto first = EmbeddedPrinter(a, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(EmbeddedPrinter(a, &error), first);
  auto other = EmbeddedPrinter(b, &error);
  ASSERT_NE(other, nullptr) << error;
  EXPECT_NE(other, first);
  EXPECT_EQ(other->State(), SeededState(7));

  // It persists to its file and restarts for the embedded restart time.
  auto c = first->Connect(0);
  ASSERT_NE(c, nullptr);
  const std::string bits = OtherBits(Switch01(FactoryState()));
  const uint32_t before = RealTick();
  ASSERT_TRUE(Send(*c, Concat({kEnterSettingMode, SetSwitch01(bits), kLeaveSettingMode})));
  EXPECT_EQ(Switch01(*LoadState(a, &error)), bits);
  EXPECT_EQ(first->Connect(0), nullptr);
  // Back after the embedded restart time, well before the default one.
  ASSERT_TRUE(WaitUntil([&] { return !first->Restarting(); }, kDefaultRestartMs / 2));
  EXPECT_GE(RealTick() - before, 100u);
  c.reset();
  SetEmbeddedRestartMs(std::nullopt);
}

TEST(EmbeddedPrinterTest, RestartTimeFromTheEnvironmentUnlessSetInProcess) {
  struct Case {
    const wchar_t* text;
    std::optional<uint32_t> ms;
  };
  const Case cases[] = {
      {L"200", 200},      {L" 50 ", 50},    {L"0", 0},          {L"86400000", 86400000},
      {L"86400001", {}},  {L"", {}},        {L"-5", {}},        {L"12ms", {}},
      {L"1e3", {}},       {L"999999999", {}}, {L"0x10", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRestartMs(c.text), c.ms) << platform::WideToUtf8(c.text);
  }

  const std::wstring name = kEmbeddedRestartVariable;
  auto set_variable = [&](const wchar_t* value) {
    std::wstring text = value != nullptr ? value : L"";
    ASSERT_TRUE(platform::SetEnvironmentVariable(name, value != nullptr ? &text : nullptr));
  };
  SetEmbeddedRestartMs(std::nullopt);
  set_variable(nullptr);
  EXPECT_EQ(EmbeddedRestartMs(), kDefaultRestartMs);
  set_variable(L"not a number");
  EXPECT_EQ(EmbeddedRestartMs(), kDefaultRestartMs);
  set_variable(L"120");
  EXPECT_EQ(EmbeddedRestartMs(), 120u);
  SetEmbeddedRestartMs(80);
  EXPECT_EQ(EmbeddedRestartMs(), 80u);
  SetEmbeddedRestartMs(std::nullopt);
  EXPECT_EQ(EmbeddedRestartMs(), 120u);

  // A printer created now refuses connections for that long after a restart.
  platform::TempDir dir;
  const std::wstring path = dir.Join(L"env.json");
  ASSERT_TRUE(SaveState(path, FactoryState(), nullptr));
  std::string error;
  auto printer = EmbeddedPrinter(path, &error);
  set_variable(nullptr);
  ASSERT_NE(printer, nullptr) << error;
  auto c = printer->Connect(0);
  ASSERT_NE(c, nullptr);
  const uint32_t before = RealTick();
  ASSERT_TRUE(Send(*c, Concat({kEnterSettingMode, SetSwitch01(OtherBits(Switch01(FactoryState()))),
                               kLeaveSettingMode})));
  EXPECT_EQ(printer->Connect(0), nullptr);
  // Back after the restart time the variable gave, well before the default.
  ASSERT_TRUE(WaitUntil([&] { return !printer->Restarting(); }, kDefaultRestartMs / 2));
  EXPECT_GE(RealTick() - before, 120u);
  EXPECT_NE(printer->Connect(0), nullptr);
}

TEST(EmbeddedPrinterTest, UnreadableStateFileGivesAnError) {
  platform::TempDir dir;
  std::string error;
  EXPECT_EQ(EmbeddedPrinter(dir.Join(L"absent.json"), &error), nullptr);
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find('\n'), std::string::npos);

  // A file that is not a state; once it is valid, the next call loads it
  // (a failed load is not remembered).
  const std::wstring broken = dir.Join(L"broken.json");
  ASSERT_TRUE(platform::WriteFileAtomically(broken, "{\"not\": \"a state\""));
  EXPECT_EQ(EmbeddedPrinter(broken, &error), nullptr);
  EXPECT_NE(error, "");
  ASSERT_TRUE(SaveState(broken, FactoryState(), nullptr));
  EXPECT_NE(EmbeddedPrinter(broken, &error), nullptr);
}

}  // namespace
}  // namespace kq::sim
