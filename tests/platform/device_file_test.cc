#include "platform/device_file.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/thread.h"
#include "tests/fixtures/wait.h"

namespace kq::platform {
namespace {

// For calls that only Close should end: a wait long against the test's own
// and finite, so that a fault fails the test instead of hanging it.
using kq::testing::ElapsedSince;
using kq::testing::kLongWait;

// A pipe standing in for a printer (a FIFO on POSIX, a named pipe on
// Windows): the printer's side makes it, the module's side opens it; what
// one writes, the other reads.
class PipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = PipeDevicePath(dir_.path(), L"lp0");
    printer_ = CreatePipeDevice(path_);
    ASSERT_TRUE(printer_) << GetLastError();
    host_ = OpenDeviceFile(path_);
    ASSERT_TRUE(host_) << GetLastError();
  }

  static std::string ReadAll(DeviceFile& device, size_t n) {
    std::string got;
    char buffer[4096];
    for (int calls = 0; got.size() < n && calls < 10000; ++calls) {
      size_t received = 0;
      if (device.Read(buffer, std::min(sizeof buffer, n - got.size()), 1000, &received) !=
          IoResult::kOk) {
        break;
      }
      got.append(buffer, received);
    }
    return got;
  }

  TempDir dir_;
  std::wstring path_;
  std::unique_ptr<DeviceFile> host_;
  std::unique_ptr<DeviceFile> printer_;
};

TEST_F(PipeDevice, ExchangesBytes) {
  size_t written = 0;
  ASSERT_EQ(host_->Write("\x1d\x49\x43", 3, 1000, &written), IoResult::kOk);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(ReadAll(*printer_, 3), "\x1d\x49\x43");
  ASSERT_EQ(printer_->Write("_KQ-v42\0", 8, 1000, &written), IoResult::kOk);
  EXPECT_EQ(ReadAll(*host_, 8), std::string("_KQ-v42\0", 8));
}

TEST_F(PipeDevice, ReadTimesOutWithinBounds) {
  char buffer[8];
  for (const int32_t timeout : {0, 150}) {
    SCOPED_TRACE(timeout);
    size_t received = 99;
    SetLastError(0);
    const uint32_t start = SystemClock().TickCount();
    EXPECT_EQ(host_->Read(buffer, sizeof buffer, timeout, &received), IoResult::kTimeout);
    const uint32_t elapsed = ElapsedSince(start);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(GetLastError(), kErrorTimeout);
    EXPECT_GE(elapsed + 1, static_cast<uint32_t>(timeout));
    EXPECT_LT(elapsed, static_cast<uint32_t>(timeout) + 1000);
  }
}

TEST_F(PipeDevice, WriteToAFullDeviceTimesOutWithThePartialCount) {
  const std::string data(4 * 1024 * 1024, 'x');
  size_t written = 0;
  const uint32_t start = SystemClock().TickCount();
  EXPECT_EQ(host_->Write(data.data(), data.size(), 150, &written), IoResult::kTimeout);
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_GE(ElapsedSince(start) + 1, 150u);
  EXPECT_LT(ElapsedSince(start), 1500u);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
  // What was taken is readable on the other side, in order.
  EXPECT_EQ(ReadAll(*printer_, written), data.substr(0, written));
}

TEST_F(PipeDevice, CloseFromAnotherThreadWakesABlockedRead) {
  auto reader = std::async(std::launch::async, [&] {
    char byte = 0;
    size_t received = 0;
    const IoResult result = host_->Read(&byte, 1, kLongWait, &received);
    return std::make_pair(result, GetLastError());
  });
  Event(/*manual_reset=*/true).Wait(50);  // lets the reader reach its wait
  host_->Close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const auto [result, error] = reader.get();
  EXPECT_EQ(result, IoResult::kClosed);
  EXPECT_EQ(error, kErrorInvalidHandle);
}

TEST_F(PipeDevice, CloseFromAnotherThreadWakesABlockedWrite) {
  const std::string data(4 * 1024 * 1024, 'x');
  auto writer = std::async(std::launch::async, [&] {
    size_t written = 0;
    const IoResult result = host_->Write(data.data(), data.size(), kLongWait, &written);
    return std::make_pair(result, written);
  });
  Event(/*manual_reset=*/true).Wait(50);
  host_->Close();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const auto [result, written] = writer.get();
  EXPECT_EQ(result, IoResult::kClosed);
  EXPECT_LT(written, data.size());
}

TEST_F(PipeDevice, CallsAfterCloseGiveClosed) {
  host_->Close();
  host_->Close();
  char byte = 0;
  size_t count = 99;
  EXPECT_EQ(host_->Write("x", 1, 100, &count), IoResult::kClosed);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(host_->Read(&byte, 1, 100, &count), IoResult::kClosed);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

// A device stays for the next program that opens it: the module closes its
// end (say, to reconnect) while the printer waits for bytes, opens it again,
// and the printer gets what it writes now.
TEST_F(PipeDevice, ThePrintersEndServesTheNextOpenerToo) {
  auto reader = std::async(std::launch::async, [&] { return ReadAll(*printer_, 2); });
  Event(/*manual_reset=*/true).Wait(30);  // lets the printer reach its read
  host_.reset();
  auto again = OpenDeviceFile(path_);
  ASSERT_TRUE(again) << GetLastError();
  size_t written = 0;
  ASSERT_EQ(again->Write("ok", 2, 1000, &written), IoResult::kOk);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(reader.get(), "ok");
  ASSERT_EQ(printer_->Write("\x12", 1, 1000, &written), IoResult::kOk);
  EXPECT_EQ(ReadAll(*again, 1), "\x12");
}

TEST_F(PipeDevice, ANameCanBeMadeOnlyOnce) {
  SetLastError(0);
  EXPECT_FALSE(CreatePipeDevice(path_));
#ifdef _WIN32
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
#else
  EXPECT_EQ(GetLastError(), kErrorFileExists);
#endif
}

#ifdef _WIN32
// A named pipe takes one module's end at a time; a second program that opens
// the printer is told the device is held.
TEST_F(PipeDevice, ASecondOpenOfAHeldPipeIsDenied) {
  SetLastError(0);
  EXPECT_FALSE(OpenDeviceFile(path_));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

// The printer's side goes away: the module's side fails instead of waiting
// for answers that cannot come.
TEST_F(PipeDevice, APrinterThatWentAwayIsAFailure) {
  printer_.reset();
  char byte = 0;
  size_t count = 99;
  EXPECT_EQ(host_->Read(&byte, 1, 1000, &count), IoResult::kError);
  EXPECT_EQ(count, 0u);
  EXPECT_NE(GetLastError(), kErrorTimeout);
  EXPECT_EQ(host_->Write("x", 1, 1000, &count), IoResult::kError);
}
#endif

// A regular file reads from where the last write ended; at its end a read
// waits for the time-out, as for a device with no answer.
TEST(RegularFileDevice, ReadsItsContentThenTimesOutAtTheEnd) {
  TempDir dir;
  const std::wstring path = dir.Join(L"capture.prn");
  ASSERT_TRUE(WriteFileAtomically(path, "abc"));
  auto device = OpenDeviceFile(path);
  ASSERT_TRUE(device) << GetLastError();
  char buffer[16];
  size_t received = 0;
  ASSERT_EQ(device->Read(buffer, sizeof buffer, 1000, &received), IoResult::kOk);
  EXPECT_EQ(std::string(buffer, received), "abc");
  const uint32_t start = SystemClock().TickCount();
  EXPECT_EQ(device->Read(buffer, sizeof buffer, 100, &received), IoResult::kTimeout);
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_GE(ElapsedSince(start) + 1, 100u);
  EXPECT_LT(ElapsedSince(start), 1000u);

  size_t written = 0;
  ASSERT_EQ(device->Write("\x10\x04\x01", 3, 1000, &written), IoResult::kOk);
  device.reset();
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, &bytes));
  EXPECT_EQ(bytes, "abc\x10\x04\x01");
}

TEST(RegularFileDevice, CloseWakesAReadWaitingAtTheEnd) {
  TempDir dir;
  const std::wstring path = dir.Join(L"empty.prn");
  ASSERT_TRUE(WriteFileAtomically(path, ""));
  auto device = OpenDeviceFile(path);
  ASSERT_TRUE(device);
  auto reader = std::async(std::launch::async, [&] {
    char byte = 0;
    size_t received = 0;
    return device->Read(&byte, 1, kLongWait, &received);
  });
  Event(/*manual_reset=*/true).Wait(30);
  device->Close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get(), IoResult::kClosed);
}

TEST(OpenDeviceFile, FailuresGiveWindowsNumbers) {
  TempDir dir;
  ASSERT_TRUE(Files().CreateDirectory(dir.Join(L"folder")));
  struct Case {
    std::wstring path;
    uint32_t error;
  };
#ifdef _WIN32
  const uint32_t missing_folder = kErrorPathNotFound;
#else
  const uint32_t missing_folder = kErrorFileNotFound;
#endif
  const Case cases[] = {
      {dir.Join(L"missing"), kErrorFileNotFound},
      {JoinPath(dir.Join(L"no-folder"), L"lp0"), missing_folder},
      {L"", kErrorFileNotFound},
      {dir.Join(L"folder"), kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    SetLastError(0);
    EXPECT_FALSE(OpenDeviceFile(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// As in the file layer, whoever runs (root included).
TEST(OpenDeviceFile, ReadOnlyFileIsDenied) {
  TempDir dir;
  const std::wstring path = dir.Join(L"locked");
  ASSERT_TRUE(WriteFileAtomically(path, "x"));
  ASSERT_TRUE(Files().SetReadOnly(path, true));
  SetLastError(0);
  EXPECT_FALSE(OpenDeviceFile(path));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(ListDeviceNames, NamesTheEntriesWithThePrefixInOrder) {
  TempDir dir;
  for (const wchar_t* name : {L"ttyUSB1", L"ttyS0", L"ttyUSB0", L"lp0", L"ttyUSB10"}) {
    ASSERT_TRUE(WriteFileAtomically(dir.Join(name), ""));
  }
  ASSERT_TRUE(Files().CreateDirectory(dir.Join(L"ttyUSBdir")));
  EXPECT_EQ(ListDeviceNames(dir.path(), L"ttyUSB"),
            (std::vector<std::wstring>{L"ttyUSB0", L"ttyUSB1", L"ttyUSB10", L"ttyUSBdir"}));
  EXPECT_EQ(ListDeviceNames(dir.path(), L"lp"), std::vector<std::wstring>{L"lp0"});
  EXPECT_TRUE(ListDeviceNames(dir.path(), L"ttyACM").empty());
  EXPECT_EQ(ListDeviceNames(dir.path(), L"").size(), 6u);
  EXPECT_TRUE(ListDeviceNames(dir.Join(L"missing"), L"tty").empty());
}

}  // namespace
}  // namespace kq::platform
