// Why a printer failed, told the same way by every command that talks to
// one: each cause from a simulated printer or port, with its phrase in the
// message and its word in the JSON `cause`.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/cli_host.h"
#include "platform/error.h"
#include "platform/fault_file_system.h"
#include "platform/resolver.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/system_words.h"

namespace kq::cli::e2e {
namespace {

// A printer that never answers costs this long, in real time, per query.
constexpr int32_t kReplyWaitMs = 200;

// PortFor treats these in two ways. Silent, offline, dropped and garbage are faults of a simulated
// printer served over TCP; the others are port names with no printer behind them.
enum class Port {
  kClosedPort, kSilent, kOffline, kUnknownHost, kMissingDevice, kMissingState, kDeniedDevice,
  kDropped, kGarbage,
};

struct CauseCase {
  const char* name;
  Port port;
  const char* cause;  // the JSON word
  const char* text;   // the phrase in the message
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class PrinterCauses : public ::testing::TestWithParam<CauseCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    host::PortOptions options;
    // The Silent case expects "0.2 s" in its message, which is this wait of 200 ms. Change the
    // constant and that text together.
    options.first_byte_ms = kReplyWaitMs;
    SetDefaultPortOptions(options);
    backup_ = Utf8(dir_.Join(L"sample.BAK"));
    // Restore, check and diff read this file. It is a valid backup, so that their failure can only
    // come from the port.
    ASSERT_TRUE(WriteBytes(dir_.Join(L"sample.BAK"), testing::SampleBackupFile()));
  }
  // The options are a default shared beyond this fixture, so they are put back; otherwise later
  // tests would run with the short wait.
  void TearDown() override { SetDefaultPortOptions({}); }

  // The port name of a printer or port showing the case's fault.
  std::string PortFor(Port port) {
    sim::Faults faults;
    switch (port) {
      // Port 0 lets the system pick a free port. Its number is read while the listener is open,
      // and after Close nobody listens there, so a connection is refused.
      case Port::kClosedPort: {
        std::unique_ptr<platform::TcpListener> listener = platform::TcpListen("127.0.0.1", 0);
        const uint16_t number = listener->Port();
        listener->Close();
        return "tcp:127.0.0.1:" + std::to_string(number);
      }
      // The .invalid domain is reserved and never resolves, and names_ has no entry for it either.
      case Port::kUnknownHost: return "tcp:no-such-printer.invalid";
      case Port::kMissingDevice: return "file:" + Utf8(dir_.Join(L"no-such-lp0"));
      case Port::kMissingState: return "sim:" + Utf8(dir_.Join(L"no-such-state.json"));
      case Port::kDeniedDevice: {
        // A device file without write permission, which no one may open
        // for printing (whoever runs the test).
        const std::wstring device = dir_.Join(L"lp0");
        // The file is written first and made read-only second, since the write would fail the
        // other way round.
        EXPECT_TRUE(WriteBytes(device, {}));
        EXPECT_TRUE(platform::Files().SetReadOnly(device, true));
        return "file:" + Utf8(device);
      }
      case Port::kSilent: faults.silent = true; break;
      case Port::kOffline: faults.offline = true; break;
      // The connection breaks once a byte has passed, so this is a lost connection and not a
      // refused one.
      case Port::kDropped: faults.drop_after_bytes = 1; break;
      case Port::kGarbage: faults.garbage_query = {0x10, 0x04, 0x01}; break;
    }
    // Only the cases that left the switch with break arrive here. The faults are set before the
    // port name is returned, so no command can meet the printer without them. A member holds the
    // printer because it has to keep serving after this function returns.
    printer_ = ServeOverTcp(sim::SeededState(5), kRestartMs);
    printer_->printer().SetFaults(faults);
    return printer_->PortName();
  }

  platform::TempDir dir_;
  PacedTime time_;
  std::string backup_;
  std::unique_ptr<TestPrinter> printer_;
  // Names are the test's: an unknown host is one this resolver does not
  // know, and no query leaves the machine.
  platform::MapResolver names_;
  // Declared after names_, to which it points, so it is destroyed first and the resolver is
  // uninstalled while it still exists.
  platform::ScopedResolver installed_names_{&names_};
};

TEST_P(PrinterCauses, EveryCommandSaysTheCause) {
  const CauseCase& c = GetParam();
  const std::string port = PortFor(c.port);
  // This is the start of the message only; more text may follow the phrase. The check below
  // therefore compares a prefix.
  const std::string expected =
      "cannot reach the printer on '" + port + "': " + std::string(c.text);
  const std::string target = Utf8(dir_.Join(L"new.BAK"));
  // All four commands use the same port one after the other, so the fault has to show itself on
  // each new connection and not just on the first.
  const std::vector<std::vector<std::string>> commands = {
      {"backup", "--port", port, "-o", target, "--json"},
      {"restore", "--port", port, backup_, "--json"},
      {"check", "--port", port, backup_, "--json"},
      {"diff", backup_, "--port", port, "--json"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.front());
    const RunResult r = Kqstgsav(args);
    EXPECT_EQ(r.code, kExitUnreachable) << r.err;
    // The exit code is given twice, by the process and in the JSON, and the two must agree.
    EXPECT_EQ(r.json["exit_code"], kExitUnreachable);
    EXPECT_EQ(r.json["cause"], c.cause) << r.out;
    const std::string message = r.json["message"].get<std::string>();
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << "the same line on stderr: " << r.err;
  }
  EXPECT_FALSE(platform::Files().Exists(dir_.Join(L"new.BAK"))) << "no backup written";
  if (c.port == Port::kUnknownHost) {
    // At least one lookup for each of the four commands. A command may look the name up more than
    // once, hence no exact count.
    EXPECT_GE(names_.lookups(), commands.size()) << "each command asked the test's resolver";
  }
  // Null for the ports that have no simulated printer. Where there is one, the failed restore must
  // not have restarted it.
  if (printer_ != nullptr) {
    EXPECT_EQ(printer_->printer().Restarts(), 0);
  }
}

// A missing device file and a missing state file share the word no_device and the same phrase,
// although their port names start with file: and sim:.
INSTANTIATE_TEST_SUITE_P(
    Ports, PrinterCauses,
    ::testing::Values(
        CauseCase{"ClosedPort", Port::kClosedPort, "refused", "connection refused"},
        CauseCase{"Silent", Port::kSilent, "timeout", "no answer within 0.2 s"},
        CauseCase{"Offline", Port::kOffline, "offline", "the printer reports itself offline"},
        CauseCase{"UnknownHost", Port::kUnknownHost, "host_not_found", "host name not found"},
        CauseCase{"MissingDevice", Port::kMissingDevice, "no_device",
                  "no such device or state file"},
        CauseCase{"MissingState", Port::kMissingState, "no_device",
                  "no such device or state file"},
        CauseCase{"DeniedDevice", Port::kDeniedDevice, "permission",
                  "permission denied on the device"},
        CauseCase{"Dropped", Port::kDropped, "lost", "the connection was lost"},
        CauseCase{"Garbage", Port::kGarbage, "bad_reply",
                  "the reply to the status query was not understood"}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// ---- A backup checks its files before the printer ------------------------------

enum class Unfit { kNoFolder, kTargetIsFolder, kFolderTakesNoFile, kEmptyName, kNoLogo,
                   kJpegLogo, kPngLogo, kSpacedPngLogo, kEmptyLogo, kDeviceName, kStreamName, kDotAtEnd };

// Each case breaks one thing, the target or the logo, and leaves the rest usable, so the reported
// cause can only be that one.
struct UnfitCase {
  const char* name;
  Unfit unfit;
  int exit_code;
  const char* cause;
  std::string reason;  // what the message says after the path
};

void PrintTo(const UnfitCase& c, std::ostream* os) { *os << c.name; }

class BackupFileChecks : public ::testing::TestWithParam<UnfitCase> {
 protected:
  platform::TempDir dir_;
  PacedTime time_;
};

// The printer is served and works, so a backup that did connect would be counted by Clients(). The
// zero at the end thus proves that the files were checked first.
TEST_P(BackupFileChecks, NeverConnectToThePrinter) {
  const UnfitCase& c = GetParam();
  ASSERT_FALSE(dir_.path().empty());
  std::unique_ptr<TestPrinter> printer = ServeOverTcp(sim::SeededState(8), kRestartMs);
  // This folder holds exactly one file, the earlier backup. Logo files go into dir_ beside it, so
  // the listing at the end shows any leftover of the backup itself.
  const std::wstring out = dir_.Join(L"out");
  ASSERT_TRUE(platform::Files().CreateDirectory(out));
  const std::wstring existing = platform::JoinPath(out, L"printer.BAK");
  const Bytes previous = testing::SampleBackupFile();
  ASSERT_TRUE(WriteBytes(existing, previous));
  // Installed only after the earlier backup has been written. Without an injected fault the cases
  // work on the real files. files is declared before use_files so that it outlives its
  // installation.
  platform::FaultFileSystem files;
  platform::ScopedFileSystem use_files(&files);

  // An existing, replaceable backup is the default target. The logo cases keep it, so only their
  // logo can be at fault.
  std::string target = Utf8(existing);
  std::string named = target;  // the path the message names
  std::vector<std::string> logo;
  // Writes a logo file, adds the option for it and makes its path the one the message must name.
  // The default name has no extension, so the kind of picture has to be told from the bytes.
  auto logo_file = [&](const Bytes& bytes, const wchar_t* name = L"picture") {
    const std::wstring path = dir_.Join(name);
    EXPECT_TRUE(WriteBytes(path, bytes));
    logo = {"--logo", Utf8(path)};
    named = Utf8(path);
  };
  switch (c.unfit) {
    case Unfit::kNoFolder:
      // The folder "gone" is never created.
      target = Utf8(platform::JoinPath(dir_.Join(L"gone"), L"printer.BAK"));
      named = target;
      break;
    case Unfit::kTargetIsFolder: target = named = Utf8(out); break;
    case Unfit::kFolderTakesNoFile:
      // As a read-only folder refuses new files, whoever runs the test.
      files.Inject(platform::Fault(platform::FaultPoint::kOpenWrite, platform::kErrorAccessDenied)
                       .ForPaths(out));
      break;
    // With an empty name there is no path to look for, so the check for the quoted path is skipped
    // below.
    case Unfit::kEmptyName: target = named = ""; break;
    // This case and the next two run only in the Windows suite at the end; elsewhere these are
    // ordinary file names.
    case Unfit::kDeviceName: target = named = Utf8(platform::JoinPath(out, L"con.BAK")); break;
    case Unfit::kStreamName: target = named = Utf8(existing) + ":settings"; break;
    case Unfit::kDotAtEnd: target = named = Utf8(existing) + "."; break;
    case Unfit::kNoLogo:
      logo = {"--logo", Utf8(dir_.Join(L"no-such.klg"))};
      named = logo.back();
      break;
    // The opening bytes of a JPEG file with its JFIF marker. There is no picture behind them, as
    // the start is enough to recognise it.
    case Unfit::kJpegLogo: logo_file({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}); break;
    case Unfit::kPngLogo:
      // The eight bytes of the PNG signature, then the start of the first chunk: a length of 13
      // and the type IHDR.
      logo_file({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
      break;
    case Unfit::kSpacedPngLogo:
      logo_file({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
                L"my picture.png");
      break;
    case Unfit::kEmptyLogo: logo_file({}); break;
  }
  std::vector<std::string> args = {"backup", "--port", printer->PortName(), "-o", target, "--json"};
  // logo stays empty in the cases about the target, so those run without --logo.
  args.insert(args.end(), logo.begin(), logo.end());
  const RunResult r = Kqstgsav(args);
  EXPECT_EQ(r.code, c.exit_code) << r.err;
  EXPECT_EQ(r.json["cause"], c.cause) << r.out;
  // The step shows how far the backup came: it stopped while checking files, before any step that
  // needs the printer.
  EXPECT_EQ(r.json["step"], "checking the files");
  const std::string message = r.json["message"].get<std::string>();
  if (!named.empty()) {
    EXPECT_NE(message.find("'" + named + "'"), std::string::npos) << message;
  }
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  EXPECT_NE(message.find("the printer was not touched"), std::string::npos) << message;
  EXPECT_EQ(printer->Clients(), 0) << "nothing was read from the printer";
  // Even where the target is the earlier backup itself, a refused run must leave its bytes
  // unchanged.
  EXPECT_EQ(ReadBytes(existing), previous) << "the existing backup file is as it was";
  EXPECT_EQ(platform::ListFolder(out), std::vector<std::wstring>{L"printer.BAK"})
      << "no probe or temporary file is left";
}

// The exit codes fall into three groups: a path that cannot be read or written is a file error, an
// empty -o is a usage error, and a logo that can be read but is no logo file is not usable. The
// reason for SpacedPngLogo starts inside the quoted path, so that the closing quote after the name
// is checked as well.
INSTANTIATE_TEST_SUITE_P(
    Files, BackupFileChecks,
    ::testing::Values(
        UnfitCase{"NoFolder", Unfit::kNoFolder, kExitFileError, "file",
                  testing::NoSuchFolderWords()},
        UnfitCase{"TargetIsFolder", Unfit::kTargetIsFolder, kExitFileError, "file",
                  "Is a directory"},
        UnfitCase{"FolderTakesNoFile", Unfit::kFolderTakesNoFile, kExitFileError, "file",
                  testing::AccessDeniedWords()},
        UnfitCase{"EmptyName", Unfit::kEmptyName, kExitUsage, "usage", "-o names no file"},
        UnfitCase{"NoLogo", Unfit::kNoLogo, kExitFileError, "file", testing::NoSuchFileWords()},
        UnfitCase{"JpegLogo", Unfit::kJpegLogo, kExitNotUsable, "bad_file",
                  "is a JPEG picture, not a logo file; make a logo file from it with 'kqstgsav "
                  "logo make "},
        UnfitCase{"PngLogo", Unfit::kPngLogo, kExitNotUsable, "bad_file",
                  "is a PNG picture, not a logo file"},
        // The hint's command line quotes a path with a space, for a shell or cmd.
        UnfitCase{"SpacedPngLogo", Unfit::kSpacedPngLogo, kExitNotUsable, "bad_file",
                  "my picture.png\" -o logo.klg' and pass"},
        UnfitCase{"EmptyLogo", Unfit::kEmptyLogo, kExitNotUsable, "bad_file", "is empty"}),
    [](const ::testing::TestParamInfo<UnfitCase>& info) { return std::string(info.param.name); });

#ifdef _WIN32
// Names that Windows takes for a device, a stream of the existing file, or
// that file itself (a dot at the end is dropped): none may reach the printer
// or touch the existing file.
INSTANTIATE_TEST_SUITE_P(
    WindowsNames, BackupFileChecks,
    ::testing::Values(
        UnfitCase{"DeviceName", Unfit::kDeviceName, kExitUsage, "usage", "is the device CON"},
        UnfitCase{"StreamName", Unfit::kStreamName, kExitUsage, "usage", "holds a ':'"},
        UnfitCase{"DotAtEnd", Unfit::kDotAtEnd, kExitUsage, "usage", "ends in a dot"}),
    [](const ::testing::TestParamInfo<UnfitCase>& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace kq::cli::e2e
