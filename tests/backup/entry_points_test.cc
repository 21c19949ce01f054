// The restore entry points, called the way a restore application calls
// them: loaded by name from the built module.
//
// This program exports its own symbols, so the loaded module shares its
// clock, file system and module-wide state: the manual clock installed here
// runs the restore's waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/module_state.h"
#include "backup/restore_entry.h"
#include "backup/restore_log.h"
#include "backup/result_codes.h"
#include "host/kqcccapi/kqcccapi.h"
#include "platform/fault_file_system.h"
#include "platform/library.h"
#include "platform/manual_clock.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/backup/engine_test_support.h"
#include "tests/fixtures/backup_builder.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kq::testing::BackupBuilder;
using kq::testing::Bytes;
using kq::testing::ScopedLibraryPath;
using kq::testing::ScriptedPort;

class EntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // Covers just the load of the module, and the previous value returns at the closing brace.
      // The firmware tests then set a library path of their own.
      ScopedLibraryPath path(KQ_ENGINE_LIBRARY_DIR);
      module_ = platform::Library::Load(L"KQUSTGSAV_RST.dll");
    }
    ASSERT_TRUE(module_) << "libKQUSTGSAV_RST.so not found in " << KQ_ENGINE_LIBRARY_DIR;
    // Both pointers lead into the loaded module and are usable only while module_ holds it.
    bak_restore_ = module_->Function<BakRestoreFn>("STGSAV_RSTDLL_BakRestore");
    mot_restore_ = module_->Function<MotRestoreFn>("STGSAV_RSTDLL_MotRestore");
    ASSERT_NE(bak_restore_, nullptr);
    ASSERT_NE(mot_restore_, nullptr);
    kq::testing::ScriptSamplePrinter(printer_);
    platform::CopyToField(record_.szPortName, hostapi::kTextChars, L"usb:lp0");
    Module() = ModuleState{};
  }
  void TearDown() override { Module() = ModuleState{}; }

  std::string Store(const Bytes& file) {
    const std::wstring path = dir_.Join(L"r\u00e9store.BAK");
    EXPECT_TRUE(kq::testing::WriteBytes(path, file));
    // The entry takes its path in the ANSI code page.
    return platform::WideToAnsi(path);
  }

  int32_t BakRestore(const char* name, const std::string& path, int32_t* checksum) {
    return bak_restore_(name, path.c_str(), checksum, printer_.port(), &record_);
  }

  platform::ManualClock clock_;
  platform::ScopedClock use_clock_{&clock_};
  platform::TempDir dir_;
  platform::TempDir common_;
  // Declared after common_, so it is destroyed first and the environment variable is put back
  // before the folder object goes.
  kq::testing::ScopedCommonData common_data_{common_.path()};
  std::unique_ptr<platform::Library> module_;
  BakRestoreFn* bak_restore_ = nullptr;
  MotRestoreFn* mot_restore_ = nullptr;
  ScriptedPort printer_;
  hostapi::PortRecord record_{};
};

TEST_F(EntryPointsTest, BakRestoreRestoresAndLogs) {
  const std::wstring log = kq::testing::MakeLogFolder(common_.path());
  const Bytes file = kq::testing::SampleBackupFile();
  const Header header = DecodeHeader(*reinterpret_cast<const HeaderBytes*>(file.data()));
  int32_t checksum = 0;
  ASSERT_EQ(BakRestore("restore app", Store(file), &checksum), kOk);
  EXPECT_EQ(static_cast<uint32_t>(checksum), header.checksum);

  const Bytes data(file.begin() + kHeaderSize, file.end());
  // One send for the initialization, one for the logo and one for the settings, in the order of
  // the log lines. The data area is split at logo_size: bytes before it must form the second send,
  // the rest the third.
  ASSERT_EQ(printer_.sent.size(), 3u);
  EXPECT_EQ(printer_.sent[1], Bytes(data.begin(), data.begin() + header.logo_size));
  EXPECT_EQ(printer_.sent[2], Bytes(data.begin() + header.logo_size, data.end()));
  EXPECT_THAT(kq::testing::LogMessages(log),
              ElementsAre("Try to Initialize the printer.", "Try to Initialize the printer : Success",
                          "Try to Restore Logo to the printer.",
                          "Try to Restore Logo to the printer : Success",
                          "Try to Restore Settings to the printer.",
                          "Try to Restore Settings to the printer : Success",
                          "Waiting for Reboot the printer.",
                          "Waiting for Reboot the printer : Success"));
  // Eight logged lines, two short blocks, the settings block (under 1024
  // bytes), the pauses around closing and the restart wait's first pause.
  EXPECT_EQ(clock_.Waits(), std::vector<uint32_t>(8 + 3 + 2 + 1, 1000));
  EXPECT_FALSE(printer_.is_open);
}

// The checksum output is optional, and an empty application name is accepted; a null name is not,
// as the conversion test shows.
TEST_F(EntryPointsTest, BakRestoreWithoutChecksumOutput) {
  EXPECT_EQ(BakRestore("", Store(kq::testing::SampleBackupFile()), nullptr), kOk);
}

TEST_F(EntryPointsTest, BakRestoreRefusesAFileForAnotherPrinter) {
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes changed = kq::testing::SampleBackupFile();
  changed.back() ^= 0x01;
  Bytes stays_in_setting_mode = kq::testing::SmallSettingsBlock();
  stays_in_setting_mode.resize(stays_in_setting_mode.size() - 9);  // without its last command
  const Case cases[] = {
      {"settings that would leave the printer in setting mode",
       BackupBuilder().Settings(stays_in_setting_mode).Build()},
      {"another model", BackupBuilder().Model("KQ-v99").Settings({0x1B, 0x40}).Build()},
      {"changed data", changed},
      {"no blocks", BackupBuilder().Build()},
      {"not a backup file", Bytes(10, 0x41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printer_.sent.clear();
    int32_t checksum = 12345;
    EXPECT_EQ(BakRestore("app", Store(c.file), &checksum), kErrNotUsable);
    EXPECT_EQ(checksum, 12345);
    EXPECT_THAT(printer_.sent, IsEmpty());
  }
}

TEST_F(EntryPointsTest, BakRestoreGoesOnWhenThePrinterCannotBeChecked) {
  // The check cannot reach the printer (4): the restore still runs, and
  // fails only where the printer does not come back.
  printer_.fail_model_name = true;
  int32_t checksum = 7;
  EXPECT_EQ(BakRestore("app", Store(kq::testing::SampleBackupFile()), &checksum), kErrQuery);
  // Initialization, logo and settings have all gone out although the call fails: kErrQuery here
  // does not mean that the printer is unchanged. The checksum output still keeps its 7.
  EXPECT_EQ(printer_.sent.size(), 3u);
  EXPECT_EQ(checksum, 7);
}

TEST_F(EntryPointsTest, BakRestoreTextsThatCannotBeConverted) {
  const std::string path = Store(kq::testing::SampleBackupFile());
  const std::string too_long(260, 'a');
  const std::string longest(259, 'a');
#if !defined(_WIN32)
  // Not UTF-8, the ANSI code page here. (Windows' single-byte ANSI code page
  // gives every byte a character: there only missing and too long texts fail.)
  EXPECT_EQ(BakRestore("\xFF\xFE", path, nullptr), kErrConvert);
  EXPECT_EQ(bak_restore_("app", "/tmp/\xC3(.BAK", nullptr, printer_.port(), &record_), kErrConvert);
#endif
  EXPECT_EQ(bak_restore_(nullptr, path.c_str(), nullptr, printer_.port(), &record_), kErrConvert);
  EXPECT_EQ(bak_restore_("app", nullptr, nullptr, printer_.port(), &record_), kErrConvert);
  EXPECT_EQ(BakRestore(too_long.c_str(), path, nullptr), kErrConvert);
  EXPECT_THAT(printer_.sent, IsEmpty());
  EXPECT_EQ(BakRestore(longest.c_str(), path, nullptr), kOk);
}

// The cases below throw in this program's objects (file system, port) or in
// another library, and expect the module's entry to catch it. That needs one
// C++ runtime for all modules, as shared libraries have here. A Windows DLL
// links its own runtime, and an exception cannot pass from one module's
// frames into another's (the process ends): a Windows host's objects report
// failures by their results, which the other tests cover.
#if !defined(_WIN32)
// A file system whose Open throws once armed, as one that fails in a way the
// module does not expect.
class ThrowingFileSystem : public platform::FaultFileSystem {
 public:
  std::unique_ptr<platform::File> Open(const std::wstring& path, platform::OpenMode mode) override {
    if (armed) throw std::runtime_error("file system failed");
    return FaultFileSystem::Open(path, mode);
  }
  bool armed = false;
};

// Whatever the engine below throws, the restore entry returns the out-of-
// memory code, leaves the checksum output alone and the port closed.
TEST_F(EntryPointsTest, BakRestoreTurnsAnythingThrownBelowIntoOutOfMemory) {
  // Stored before the throwing file system is installed, so creating the backup is not what fails.
  const std::string path = Store(kq::testing::SampleBackupFile());
  // The cases throw different kinds of object on purpose. The int 42 does not derive from
  // std::exception, so the entry can turn it into a code only with a handler that catches
  // everything.
  struct Case {
    const char* name;
    bool file_system_throws;
    const char* port_operation;  // the port operation that throws, or null
    void (*raise)();
  } cases[] = {
      {"the file system", true, nullptr, nullptr},
      {"the port's Send", false, "Send", [] { throw std::bad_alloc(); }},
      {"the port's model name", false, "ReadModelName", [] { throw 42; }},
      {"the port's Open", false, "Open", [] { throw std::logic_error("port failed"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingFileSystem fs;
    platform::ScopedFileSystem use(&fs);
    fs.armed = c.file_system_throws;
    // The hook refers to c, which ends with the loop round, so it is removed again further down
    // before the next case begins.
    printer_.on_call = [&c](const std::string& op) {
      if (c.port_operation != nullptr && op == c.port_operation) c.raise();
    };
    int32_t checksum = 12345;
    EXPECT_EQ(BakRestore("app", path, &checksum), kErrNoMemory);
    EXPECT_EQ(checksum, 12345);
    printer_.on_call = nullptr;
    EXPECT_FALSE(printer_.is_open);
  }
}

// Whatever the firmware library or the port object below it throws, the
// firmware entry returns the failed-update code.
TEST_F(EntryPointsTest, MotRestoreTurnsAnythingThrownBelowIntoAFailedUpdate) {
  const auto port = reinterpret_cast<intptr_t>(printer_.port());
  const auto firmware = reinterpret_cast<intptr_t>("/tmp/f.MOT");
  {
    // A firmware library whose entry throws.
    ScopedLibraryPath path(KQ_THROWING_ENTRY_LIBRARY_DIR);
    EXPECT_EQ(mot_restore_(port, firmware, 0, 0), -3);
  }
  // The stand-in library, and a port object whose update throws.
  ScopedLibraryPath path(KQ_FIRMWARE_LIBRARY_DIR);
  printer_.ProvideUpdateFirmware();
  printer_.on_call = [](const std::string& op) {
    if (op == "UpdateFirmware") throw std::runtime_error("update failed");
  };
  EXPECT_EQ(mot_restore_(port, firmware, 0, 0), -3);
  EXPECT_THAT(printer_.firmware_paths, IsEmpty());
}

#endif  // !defined(_WIN32)

TEST_F(EntryPointsTest, MotRestoreHandsTheFileToTheFirmwareLibrary) {
  ScopedLibraryPath path(KQ_FIRMWARE_LIBRARY_DIR);
  printer_.ProvideUpdateFirmware();
  const std::string ansi = platform::WideToAnsi(L"/tmp/firmware \u00fc.MOT");
  const char* firmware = ansi.c_str();
  const auto port = reinterpret_cast<intptr_t>(printer_.port());
  EXPECT_EQ(mot_restore_(port, reinterpret_cast<intptr_t>(firmware), 0, 0), 0);
  EXPECT_THAT(printer_.firmware_paths, ElementsAre(u"/tmp/firmware \u00fc.MOT"));

  printer_.update_firmware_result = 5;
  EXPECT_EQ(mot_restore_(port, reinterpret_cast<intptr_t>(firmware), 0, 0), -3);
  printer_.update_firmware_result = 0;
  printer_.port()->nReady = 0;
  EXPECT_EQ(mot_restore_(port, reinterpret_cast<intptr_t>(firmware), 0, 0), -3);
  EXPECT_EQ(mot_restore_(0, reinterpret_cast<intptr_t>(firmware), 0, 0), -3);
  EXPECT_EQ(mot_restore_(port, 0, 0, 0), -3);
  EXPECT_EQ(printer_.firmware_paths.size(), 2u);
}

// The failures are told apart by how far the call gets: -1 when the library cannot be loaded, -2
// when it loads but lacks the entry, -3 when the update itself does not succeed.
TEST_F(EntryPointsTest, MotRestoreWithoutTheLibrary) {
  platform::TempDir empty;
  ScopedLibraryPath path(empty.path());
  EXPECT_EQ(mot_restore_(reinterpret_cast<intptr_t>(printer_.port()),
                         reinterpret_cast<intptr_t>("/tmp/f.MOT"), 0, 0),
            -1);
}

TEST_F(EntryPointsTest, MotRestoreWithoutTheFirmwareEntry) {
  ScopedLibraryPath path(KQ_NO_ENTRY_LIBRARY_DIR);
  printer_.ProvideUpdateFirmware();
  EXPECT_EQ(mot_restore_(reinterpret_cast<intptr_t>(printer_.port()),
                         reinterpret_cast<intptr_t>("/tmp/f.MOT"), 0, 0),
            -2);
  EXPECT_THAT(printer_.firmware_paths, IsEmpty());
}

// The stand-in firmware library on its own.
TEST(FirmwareLibraryTest, FirmwareUpdateChecksItsArguments) {
  ScopedLibraryPath path(KQ_FIRMWARE_LIBRARY_DIR);
  std::unique_ptr<platform::Library> library = platform::Library::Load(L"kqcccapi.dll");
  ASSERT_TRUE(library);
  auto* update = library->Function<int32_t(intptr_t, void*)>("FirmwareUpdate");
  ASSERT_NE(update, nullptr);

  ScriptedPort printer;
  printer.ProvideUpdateFirmware();
  kqcccapi::Target target;
  std::memset(&target, 0, sizeof target);
  target.nKind = kqcccapi::kTargetPort;
  target.value = reinterpret_cast<intptr_t>(printer.port());
  const auto file = reinterpret_cast<intptr_t>("fw.MOT");

  EXPECT_EQ(update(file, &target), kqcccapi::kOk);
  EXPECT_EQ(update(0, &target), kqcccapi::kBadArgument);
  EXPECT_EQ(update(file, nullptr), kqcccapi::kBadArgument);
  target.nKind = 3;
  EXPECT_EQ(update(file, &target), kqcccapi::kBadArgument);
  target.nKind = kqcccapi::kTargetPort;
#if defined(_WIN32)
  // The single-byte ANSI code page gives every byte a character.
  EXPECT_EQ(update(reinterpret_cast<intptr_t>("\xFF.MOT"), &target), kqcccapi::kOk);
  const std::u16string second = u"\u00ff.MOT";
#else
  EXPECT_EQ(update(reinterpret_cast<intptr_t>("\xFF.MOT"), &target), kqcccapi::kBadPath);
  const std::u16string second = u"fw.MOT";
#endif
  printer.update_firmware_result = -1;
  EXPECT_EQ(update(file, &target), kqcccapi::kUpdateFailed);
  printer.port()->nReady = 0;
  EXPECT_EQ(update(file, &target), kqcccapi::kPortNotReady);
#if defined(_WIN32)
  EXPECT_THAT(printer.firmware_paths, ElementsAre(u"fw.MOT", second, u"fw.MOT"));
#else
  EXPECT_THAT(printer.firmware_paths, ElementsAre(u"fw.MOT", second));
#endif

  ScriptedPort without_entry;
  target.value = reinterpret_cast<intptr_t>(without_entry.port());
  EXPECT_EQ(update(file, &target), kqcccapi::kPortNotReady);

#if !defined(_WIN32)
  // A port object whose update throws: the library's own failure code.
  // (Only where modules share one C++ runtime; see above.)
  ScriptedPort throwing;
  throwing.ProvideUpdateFirmware();
  throwing.on_call = [](const std::string&) { throw std::runtime_error("update failed"); };
  target.value = reinterpret_cast<intptr_t>(throwing.port());
  EXPECT_EQ(update(file, &target), kqcccapi::kInternalError);
#endif
  EXPECT_TRUE(library->Release());
}

}  // namespace
}  // namespace kq::backup
