#include "tests/fault/fault_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

#include "backup/backup_file.h"
#include "backup/backup_writer.h"
#include "backup/module_state.h"
#include "backup/restore_log.h"
#include "backup/result_codes.h"
#include "backup/rst_bakfile.h"
#include "backup/settings_block.h"
#include "cli/kqstgsav/cli_host.h"
#include "host/port_object.h"
#include "host/transports.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/cli/e2e_support.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/sample_printer.h"

namespace kq::fault {
namespace {

using FileFault = platform::Fault;
using platform::FaultPoint;
using kq::testing::kIdentityAQuery;
using kq::testing::kIdentityEQuery;
using kq::testing::kLeaveSettingMode;
using kq::testing::kModelQuery;
using kq::testing::kStatusQuery;

// Real restart time of every simulated printer here.
constexpr uint32_t kRestartMs = 50;
// The model name the backups are made for.
constexpr wchar_t kModel[] = L"KQ-v42";

const Bytes kInitialise = {0x1B, 0x53, 0x1D, 0x54, 0x00, 0x1B, 0x61,
                           0x00, 0x1B, 0x21, 0x00, 0x1C, 0x2E};
const Bytes k1CPrefix = {0x1C, 0x28, 0x45};
const Bytes k1DPrefix = {0x1D, 0x28, 0x45};
// Bytes the restore's own connection carries before the initialising
// bytes: its status query.
constexpr size_t kBeforeInitialise = 3;
// Bytes of kqstgsav's connections that come before the one a fault aims at:
// the model-name check (backup) or the printer check (restore), each a
// status query and a model-name query.
constexpr size_t kCheckConnectionBytes = 6;

bool StartsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::shared_ptr<sim::Printer> EmbedPrinter(const sim::PrinterState& state,
                                           const std::wstring& path) {
  std::string error;
  if (!sim::SaveState(path, state, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  sim::SetEmbeddedRestartMs(kRestartMs);
  std::shared_ptr<sim::Printer> printer = sim::EmbeddedPrinter(path, &error);
  if (printer == nullptr) ADD_FAILURE() << error;
  return printer;
}

// ---- The tap --------------------------------------------------------------------

// What a tap hook may ask of one write: the fault to arm once the first
// `split` bytes have gone (at once when `split` is 0 or not inside the
// write), and an action after the whole write.
struct WritePlan {
  size_t split = 0;
  std::function<void()> at_split;
  std::function<void()> after;
};

struct Tap {
  std::function<void(const TapWrite&, WritePlan*)> on_write;
  std::function<void(int connection)> before_connect;
  std::vector<TapWrite> writes;
  int connections = 0;
};

// The real transport of the port name, with the tap's hooks around its
// connections and writes. Reads never wait: the embedded printer has queued
// every reply to a write before that write returns (no latency fault is used
// here), so what is not there now does not come until the next write, and
// the time-out asked for has in effect passed.
class TapTransport : public host::Transport {
 public:
  TapTransport(std::unique_ptr<host::Transport> inner, Tap* tap)
      : inner_(std::move(inner)), tap_(tap) {}

  bool Connect(int32_t timeout_ms) override {
    connection_ = ++tap_->connections;
    offset_ = 0;
    if (tap_->before_connect) tap_->before_connect(connection_);
    return inner_->Connect(timeout_ms);
  }
  bool Connected() const override { return inner_->Connected(); }

  host::IoResult Write(const uint8_t* data, size_t n, int32_t timeout_ms,
                       size_t* written) override {
    *written = 0;
    TapWrite w{connection_, offset_, Bytes(data, data + n)};
    tap_->writes.push_back(w);
    WritePlan plan;
    if (tap_->on_write) tap_->on_write(w, &plan);
    host::IoResult r = host::IoResult::kOk;
    if (plan.split > 0 && plan.split < n) {
      size_t first = 0;
      r = inner_->Write(data, plan.split, timeout_ms, &first);
      *written = first;
      if (r == host::IoResult::kOk && first == plan.split) {
        if (plan.at_split) plan.at_split();
        size_t rest = 0;
        r = inner_->Write(data + plan.split, n - plan.split, timeout_ms, &rest);
        *written += rest;
      }
    } else {
      if (plan.at_split) plan.at_split();
      r = inner_->Write(data, n, timeout_ms, written);
    }
    offset_ += *written;
    if (plan.after) plan.after();
    return r;
  }

  host::IoResult Read(uint8_t* buffer, size_t capacity, int32_t /*timeout_ms*/,
                      size_t* received) override {
    return inner_->Read(buffer, capacity, 0, received);
  }
  bool Drain(int32_t timeout_ms) override { return inner_->Drain(timeout_ms); }
  void Disconnect() override { inner_->Disconnect(); }
  std::string Describe() const override { return inner_->Describe(); }

 private:
  std::unique_ptr<host::Transport> inner_;
  Tap* tap_;
  int connection_ = 0;
  size_t offset_ = 0;
};

// A port object like kqstgsav's (default time-outs) whose transports are
// tapped.
std::unique_ptr<host::PortObject> TappedPort(Tap* tap) {
  host::PortOptions options;
  options.make_transport = [tap](const host::PortName& name) -> std::unique_ptr<host::Transport> {
    return std::make_unique<TapTransport>(host::MakeTransport(name), tap);
  };
  return std::make_unique<host::PortObject>(std::move(options));
}

// The host kqstgsav builds for `port_name`, with `port` in place of its own
// port object.
std::unique_ptr<cli::CliHost> HostFor(const std::string& port_name, host::PortObject& port) {
  std::string error;
  std::unique_ptr<cli::CliHost> host = cli::CliHost::Create(port_name, &error);
  if (host == nullptr) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  host->record()->pPort = port.port();
  return host;
}

// ---- The scene's layout ---------------------------------------------------------

// A query the backup's writer sent on its connection.
struct Query {
  size_t write = 0;   // its place among all the writes of the probe
  size_t offset = 0;  // bytes before it on its connection
  Bytes bytes;
};

struct BackupLayout {
  std::vector<Query> settings;  // the setting queries, in order
  std::vector<Query> probes;    // the questions whether an optional function is there
  Query identity_a;
  Query identity_e;
};

// A clean engine backup of the scene's printer into "probe.BAK", recording
// its writes.
void ProbeBackup(Scene& scene) {
  Tap tap;
  std::unique_ptr<host::PortObject> port = TappedPort(&tap);
  std::unique_ptr<cli::CliHost> host = HostFor(scene.port, *port);
  if (host == nullptr) return;
  const std::wstring probe = scene.dir.Join(L"probe.BAK");
  const int32_t rc = backup::WriteBackup(probe, host->record(), kModel, L"", 1, 1, nullptr);
  EXPECT_EQ(rc, backup::kOk) << "the clean backup of the scene's printer";
  scene.clean_writes = std::move(tap.writes);
}

// The queries of the writer's one connection in the clean backup.
BackupLayout BackupLayoutOf(const Scene& scene) {
  BackupLayout layout;
  for (size_t i = 0; i < scene.clean_writes.size(); ++i) {
    const TapWrite& w = scene.clean_writes[i];
    EXPECT_EQ(w.connection, 1) << "the writer uses one connection";
    const Query q{i, w.offset, w.bytes};
    if (w.bytes == kIdentityAQuery) {
      layout.identity_a = q;
    } else if (w.bytes == kIdentityEQuery) {
      layout.identity_e = q;
    } else if (StartsWith(w.bytes, k1CPrefix)) {
      layout.settings.push_back(q);
    } else if (StartsWith(w.bytes, k1DPrefix)) {
      // The port object asks whether the printer has an optional function
      // with the setting's own query; the query itself follows.
      const bool probe =
          i + 1 < scene.clean_writes.size() && scene.clean_writes[i + 1].bytes == w.bytes;
      (probe ? layout.probes : layout.settings).push_back(q);
    }
  }
  EXPECT_EQ(layout.probes.size(), 2u) << "interface texts 5C and extended value 06";
  EXPECT_GT(layout.settings.size(), 40u);
  EXPECT_FALSE(layout.identity_a.bytes.empty());
  EXPECT_FALSE(layout.identity_e.bytes.empty());
  return layout;
}

// The query that `step` and `index` name.
Query QueryOf(const BackupLayout& layout, Step step, int index) {
  switch (step) {
    case Step::kIdentityA: return layout.identity_a;
    case Step::kIdentityE: return layout.identity_e;
    case Step::kSupportProbe: return layout.probes.at(static_cast<size_t>(index));
    default: return layout.settings.at(static_cast<size_t>(index));
  }
}

// Where the pieces of a restore lie in the stream of blocks that the restore
// sends on its connection: the initialising bytes, the logo block, the
// settings block.
struct RestoreLayout {
  size_t logo_size = 0;
  size_t settings_size = 0;
  size_t logo_pieces = 0;
  size_t settings_pieces = 0;
  std::vector<backup::SettingCommand> commands_1c;
  std::vector<backup::SettingCommand> commands_1d;  // enter setting mode first; not the leave
  size_t SettingsStart() const { return kInitialise.size() + logo_size; }
};

RestoreLayout LayoutOf(const Bytes& file) {
  RestoreLayout l;
  backup::HeaderBytes hb{};
  if (file.size() < hb.size()) {
    ADD_FAILURE() << "no backup file";
    return l;
  }
  std::copy_n(file.begin(), hb.size(), hb.begin());
  const backup::Header h = backup::DecodeHeader(hb);
  l.logo_size = h.logo_size;
  l.settings_size = h.settings_size;
  const auto pieces = [](size_t n) {
    return (n + backup::kSendPieceBytes - 1) / backup::kSendPieceBytes;
  };
  l.logo_pieces = pieces(l.logo_size);
  l.settings_pieces = pieces(l.settings_size);
  const size_t start = backup::kHeaderSize + l.logo_size;
  const Bytes block(file.begin() + static_cast<std::ptrdiff_t>(start),
                    file.begin() + static_cast<std::ptrdiff_t>(start + l.settings_size));
  for (const backup::SettingCommand& c : backup::DecodeSettingsBlock(block).commands) {
    const Bytes bytes(block.begin() + static_cast<std::ptrdiff_t>(c.offset),
                      block.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length));
    if (StartsWith(bytes, k1CPrefix)) {
      l.commands_1c.push_back(c);
    } else if (StartsWith(bytes, k1DPrefix) && bytes != kLeaveSettingMode) {
      l.commands_1d.push_back(c);
    }
  }
  EXPECT_EQ(l.commands_1c.size(), 5u) << "user tables 0 and 1, user values 30, 40, 41";
  EXPECT_GT(l.commands_1d.size(), 40u);
  EXPECT_TRUE(l.settings_size >= kLeaveSettingMode.size() &&
              Bytes(block.end() - static_cast<std::ptrdiff_t>(kLeaveSettingMode.size()),
                    block.end()) == kLeaveSettingMode)
      << "the settings block ends by leaving setting mode";
  return l;
}

// The offset in the stream of blocks at which a sending step is cut.
size_t CutOffset(const RestoreLayout& l, Step step, int index) {
  const auto middle = [](const backup::SettingCommand& c) { return c.offset + c.length / 2; };
  switch (step) {
    case Step::kInitialisePiece: return kInitialise.size() / 2;
    case Step::kLogoPiece: {
      const size_t start = static_cast<size_t>(index) * backup::kSendPieceBytes;
      const size_t length = std::min<size_t>(backup::kSendPieceBytes, l.logo_size - start);
      return kInitialise.size() + start + length / 2;
    }
    case Step::kSettings1C:
      return l.SettingsStart() + middle(l.commands_1c.at(static_cast<size_t>(index)));
    case Step::kSettings1D:
      return l.SettingsStart() + middle(l.commands_1d.at(static_cast<size_t>(index)));
    case Step::kLeaveSettingMode: return l.SettingsStart() + l.settings_size - 1;
    case Step::kRestart: return l.SettingsStart() + l.settings_size;
    default: ADD_FAILURE() << "not a sending step: " << StepName(step); return 0;
  }
}

// The engine's mandated waits of a restore up to the reconnection, counted
// from 1: one after each piece sent, one after the host finished the
// settings, one after closing the port.
size_t WaitAfterSettings(const RestoreLayout& l) { return 1 + l.logo_pieces + l.settings_pieces; }
size_t WaitAfterClosing(const RestoreLayout& l) { return WaitAfterSettings(l) + 2; }

// ---- Values -----------------------------------------------------------------------

bool Is1C(const std::string& setting) {
  return StartsWith(setting, "user table ") || StartsWith(setting, "user value ");
}

const char* ValuesName(Values v) {
  switch (v) {
    case Values::kOld: return "old";
    case Values::kNew: return "new";
    case Values::kPartly: return "partly new";
  }
  return "?";
}

// Whether the printer's settings of one group (1C 28 45 or 1D 28 45) are
// as `want` says, comparing each with its value before the run and in the
// backup file; every setting of the group differs between the two.
::testing::AssertionResult HoldValues(const sim::PrinterState& now, const sim::PrinterState& old,
                                      const sim::PrinterState& neu, bool group_1c, Values want) {
  const auto a = sim::SettingLines(now);
  const auto o = sim::SettingLines(old);
  const auto n = sim::SettingLines(neu);
  if (a.size() != o.size() || a.size() != n.size()) {
    return ::testing::AssertionFailure() << "the printers do not report the same settings";
  }
  size_t as_old = 0, as_new = 0;
  std::string others;
  std::string listing;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Is1C(a[i].first) != group_1c) continue;
    if (o[i].second == n[i].second) {
      return ::testing::AssertionFailure()
             << a[i].first << " is the same before and in the file: the scene cannot tell";
    }
    const bool is_new = a[i].second == n[i].second;
    const bool is_old = a[i].second == o[i].second;
    as_new += is_new;
    as_old += is_old;
    if (!is_new && !is_old) others += "\n  " + a[i].first + " = " + a[i].second;
    listing += "\n  " + a[i].first + ": " + (is_new ? "new" : is_old ? "old" : "other");
  }
  const bool ok = others.empty() && (want == Values::kOld     ? as_new == 0
                                     : want == Values::kNew   ? as_old == 0
                                                              : as_new > 0 && as_old > 0);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the " << (group_1c ? "1C 28 45" : "1D 28 45") << " values are not "
         << ValuesName(want) << " (" << as_new << " new, " << as_old << " old)"
         << (others.empty() ? "" : "; neither old nor new:" + others) << listing;
}

// A folder whose files cannot be created, moved, replaced or deleted. The
// mode bits are cleared; when that does not stop writing (tests may run as
// the super-user), `faults` refuses the same calls as a read-only folder.
void MakeReadOnly(const std::wstring& folder, platform::FaultFileSystem* faults) {
  EXPECT_TRUE(platform::SystemFileSystem().SetReadOnly(folder, true));
  const std::wstring probe = platform::JoinPath(folder, L"probe");
  if (platform::SystemFileSystem().Open(probe, platform::OpenMode::kCreateAlways) != nullptr) {
    platform::SystemFileSystem().Delete(probe);
    for (FaultPoint p : {FaultPoint::kOpenWrite, FaultPoint::kMove, FaultPoint::kReplace,
                         FaultPoint::kDelete, FaultPoint::kSetReadOnly,
                         FaultPoint::kCreateDirectory}) {
      faults->Inject(FileFault(p, platform::kErrorAccessDenied).ForPaths(folder));
    }
  }
}

// The source of every restore: a printer with seeded values, backed up with
// kqstgsav once per process for each kind of logo file.
const Bytes& SourceBackup(bool bit_image) {
  static std::map<bool, Bytes> made;
  auto it = made.find(bit_image);
  if (it != made.end()) return it->second;
  platform::TempDir dir;
  const std::wstring state = dir.Join(L"source.json");
  EXPECT_TRUE(EmbedPrinter(sim::SeededState(31), state) != nullptr);
  const std::wstring logo = dir.Join(L"logo.klg");
  EXPECT_TRUE(cli::e2e::WriteBytes(
      logo, bit_image ? cli::e2e::BitImageLogoFile(3, {{2, 2}}) : cli::e2e::GraphicsLogoFile(5)));
  const std::wstring bak = dir.Join(L"source.BAK");
  const cli::e2e::RunResult r =
      cli::e2e::Kqstgsav({"backup", "--port", "sim:" + platform::WideToUtf8(state), "--logo",
                          platform::WideToUtf8(logo), "-o", platform::WideToUtf8(bak), "-q"});
  EXPECT_EQ(r.code, 0) << r.err;
  return made[bit_image] = cli::e2e::ReadBytes(bak);
}

}  // namespace

// ---- Names ------------------------------------------------------------------------

const char* StepName(Step step) {
  switch (step) {
    case Step::kPortOpening: return "port opening";
    case Step::kModelNameQuery: return "model-name query";
    case Step::kLogoFileRead: return "logo file read";
    case Step::kSettingQuery: return "setting query";
    case Step::kSupportProbe: return "optional-function query";
    case Step::kIdentityA: return "identity query A";
    case Step::kIdentityE: return "identity query E";
    case Step::kTempCreate: return "temporary file creation";
    case Step::kHeaderWrite: return "header write";
    case Step::kDataWrite: return "data write";
    case Step::kTempSync: return "temporary file sync";
    case Step::kReadOnlyCheck: return "read-only check";
    case Step::kRename: return "rename over the target";
    case Step::kVerifyConnection: return "verification connection";
    case Step::kBackupFileRead: return "backup file read";
    case Step::kInitialisePiece: return "initialising piece";
    case Step::kLogoPiece: return "logo piece";
    case Step::kSettings1C: return "1C 28 45 command";
    case Step::kSettings1D: return "1D 28 45 command";
    case Step::kLeaveSettingMode: return "leave setting mode";
    case Step::kRestart: return "restart";
    case Step::kLogoRestart: return "restart after bit images";
    case Step::kReconnection: return "reconnection";
    case Step::kRestartWait: return "restart wait";
    case Step::kConfirmation: return "confirmation";
  }
  return "?";
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kDropped: return "connection dropped";
    case Fault::kSilence: return "silence";
    case Fault::kGarbage: return "garbage reply";
    case Fault::kTruncated: return "truncated reply";
    case Fault::kRefused: return "refused connection";
    case Fault::kNeverBack: return "never back";
    case Fault::kOffline: return "offline";
    case Fault::kIgnoredSet: return "ignored set command";
    case Fault::kDiskFull: return "disk full";
    case Fault::kReadOnlyFolder: return "read-only folder";
    case Fault::kIoError: return "device error";
  }
  return "?";
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name << " (" << (c.operation == Operation::kBackup ? "backup" : "restore") << ", "
      << StepName(c.step);
  if (c.index == kEvery) {
    *os << " [each]";
  } else if (c.index == kLast) {
    *os << " [last]";
  } else if (c.index != 0) {
    *os << " [" << c.index << "]";
  }
  *os << ", " << FaultName(c.fault) << ")";
}

// ---- StepClock, HookedFileSystem ----------------------------------------------------

void StepClock::At(size_t n, std::function<void(uint32_t)> action) {
  std::lock_guard<std::mutex> lock(mu_);
  count_ = 0;
  at_ = n;
  action_ = std::move(action);
}

void StepClock::Sleep(uint32_t ms) {
  std::function<void(uint32_t)> action;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (++count_ == at_) action = std::move(action_);
  }
  if (action) action(ms);
  PacedClock::Sleep(ms);
}

size_t StepClock::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

void HookedFileSystem::AfterReplace(std::wstring target, std::function<void()> action) {
  target_ = std::move(target);
  action_ = std::move(action);
}

bool HookedFileSystem::Replace(const std::wstring& from, const std::wstring& to) {
  const bool ok = FaultFileSystem::Replace(from, to);
  if (ok && to == target_ && action_) std::exchange(action_, nullptr)();
  return ok;
}

// ---- The fixture -------------------------------------------------------------------

void FaultMatrix::SetUp() {
  scoped_clock_.emplace(&clock_);
  // The restore log's pauses would move the engine's waits that the clock
  // counts; the log is not part of these promises.
  saved_log_switch_ = backup::Module().log_switch;
  backup::Module().log_switch = backup::kLogOff;
}

void FaultMatrix::TearDown() {
  backup::Module().log_switch = saved_log_switch_;
  scoped_files_.reset();
  scoped_clock_.reset();
}

size_t FaultMatrix::Count(const FaultCase& c) {
  std::unique_ptr<Scene> scene = MakeScene(c, 0);
  if (c.step == Step::kSettingQuery) return BackupLayoutOf(*scene).settings.size();
  if (c.step == Step::kSupportProbe) return BackupLayoutOf(*scene).probes.size();
  const RestoreLayout l = LayoutOf(scene->file);
  switch (c.step) {
    case Step::kLogoPiece: return l.logo_pieces;
    case Step::kSettings1C: return l.commands_1c.size();
    case Step::kSettings1D: return l.commands_1d.size();
    default: ADD_FAILURE() << StepName(c.step) << " has no several"; return 0;
  }
}

std::unique_ptr<Scene> FaultMatrix::MakeScene(const FaultCase& c, int variant) {
  auto scene = std::make_unique<Scene>();
  EXPECT_FALSE(scene->dir.path().empty());
  scene->out = scene->dir.Join(L"out");
  EXPECT_TRUE(platform::Files().CreateDirectory(scene->out));
  scene->target = platform::JoinPath(scene->out, L"printer.BAK");
  scene->state_path = scene->dir.Join(L"printer-" + std::to_wstring(variant) + L".json");
  scene->port = "sim:" + platform::WideToUtf8(scene->state_path);
  if (c.operation == Operation::kBackup) {
    scene->old_state = sim::SeededState(21);
    scene->previous = testing::SampleBackupFile();
    EXPECT_TRUE(cli::e2e::WriteBytes(scene->target, scene->previous));
    scene->logo = scene->dir.Join(L"logo.klg");
    EXPECT_TRUE(cli::e2e::WriteBytes(scene->logo, cli::e2e::GraphicsLogoFile(7)));
  } else {
    // Every setting of the factory printer differs from the seeded source's.
    scene->old_state = sim::FactoryState();
    scene->new_state = sim::SeededState(31);
    scene->file = SourceBackup(c.step == Step::kLogoRestart);
    EXPECT_TRUE(cli::e2e::WriteBytes(scene->target, scene->file));
  }
  scene->printer = EmbedPrinter(scene->old_state, scene->state_path);
  if (scene->printer != nullptr && c.operation == Operation::kBackup) ProbeBackup(*scene);
  return scene;
}

void FaultMatrix::RunCase(const FaultCase& c) {
  if (c.index != kEvery) {
    const int index = c.index == kLast ? static_cast<int>(Count(c)) - 1 : c.index;
    std::unique_ptr<Scene> scene = MakeScene(c, 0);
    if (scene->printer == nullptr) return;
    RunAt(c, index, *scene);
    return;
  }
  const size_t n = Count(c);
  EXPECT_GT(n, 0u);
  for (size_t i = 0; i < n && !::testing::Test::HasFatalFailure(); ++i) {
    std::unique_ptr<Scene> scene = MakeScene(c, static_cast<int>(i) + 1);
    if (scene->printer == nullptr) return;
    std::string what = std::string(StepName(c.step)) + " " + std::to_string(i);
    if (c.step == Step::kSettingQuery) what += ": " + Hex(BackupLayoutOf(*scene).settings.at(i).bytes);
    if (c.step == Step::kSupportProbe) what += ": " + Hex(BackupLayoutOf(*scene).probes.at(i).bytes);
    SCOPED_TRACE(what);
    RunAt(c, static_cast<int>(i), *scene);
  }
}

void FaultMatrix::RunAt(const FaultCase& c, int index, Scene& scene) {
  files_.Clear();
  files_.AfterReplace(L"", nullptr);
  clock_.At(0, nullptr);
  injected_ = false;
  const RunOutcome outcome = Run(c, index, scene);
  scoped_files_.reset();
  EXPECT_TRUE(injected_) << "the fault did not strike at the " << StepName(c.step);
  scene.printer->SetFaults({});
  Check(c, scene, outcome);
}

RunOutcome FaultMatrix::Run(const FaultCase& c, int index, Scene& scene) {
  switch (c.via) {
    case Via::kCli: return RunCli(c, index, scene);
    case Via::kEngine: return RunEngine(c, index, scene);
  }
  ADD_FAILURE() << "no driver";
  return {};
}

// ---- Driving kqstgsav ---------------------------------------------------------------

RunOutcome FaultMatrix::RunCli(const FaultCase& c, int index, Scene& scene) {
  sim::Printer& printer = *scene.printer;
  sim::Faults faults;
  std::vector<std::string> args;
  const std::string target = platform::WideToUtf8(scene.target);
  if (c.operation == Operation::kBackup) {
    args = {"backup", "--port", scene.port, "-o", target, "--json"};
  } else {
    args = {"restore", "--port", scene.port, target, "--json"};
  }
  // A fault that strikes from the start, on the printer.
  const auto from_start = [&](const sim::Faults& f) {
    faults = f;
    injected_ = true;
  };
  // A fault of the file system, on the backup's folder.
  const auto file_fault = [&](FileFault fault) {
    files_.Inject(fault.ForPaths(scene.out));
    scoped_files_.emplace(&files_);
  };
  sim::Faults f;
  switch (c.step) {
    case Step::kPortOpening:
      switch (c.fault) {
        case Fault::kRefused: f.refuse_connections = true; break;
        case Fault::kOffline: f.offline = true; break;
        case Fault::kGarbage: f.garbage_query = kStatusQuery; break;
        case Fault::kDropped: f.drop_after_bytes = 1; break;
        default: ADD_FAILURE() << "not for kqstgsav"; break;
      }
      from_start(f);
      break;
    case Step::kModelNameQuery:
      f.garbage_query = kModelQuery;
      f.truncate_instead_of_garbage = c.fault == Fault::kTruncated;
      from_start(f);
      break;
    case Step::kLogoFileRead:
      args.push_back("--logo");
      args.push_back(platform::WideToUtf8(scene.logo));
      files_.Inject(FileFault(FaultPoint::kRead, platform::kErrorGenFailure).ForPaths(scene.logo));
      scoped_files_.emplace(&files_);
      break;
    case Step::kSettingQuery:
    case Step::kSupportProbe:
    case Step::kIdentityA:
    case Step::kIdentityE: {
      const Query q = QueryOf(BackupLayoutOf(scene), c.step, index);
      if (c.fault == Fault::kDropped) {
        // The printer takes all but the last byte of the query, then closes;
        // the model-name check before it carries fewer bytes.
        f.drop_after_bytes = q.offset + q.bytes.size() - 1;
        EXPECT_GT(*f.drop_after_bytes, kCheckConnectionBytes);
      } else {
        f.garbage_query = q.bytes;
        f.truncate_instead_of_garbage = c.fault == Fault::kTruncated;
      }
      from_start(f);
      break;
    }
    case Step::kTempCreate:
      if (c.fault == Fault::kReadOnlyFolder) {
        MakeReadOnly(scene.out, &files_);
        scoped_files_.emplace(&files_);
      } else {
        file_fault(FileFault(FaultPoint::kOpenWrite, platform::kErrorDiskFull));
      }
      break;
    case Step::kHeaderWrite:
      file_fault(FileFault(FaultPoint::kWrite, platform::kErrorDiskFull).AfterBytes(0));
      break;
    case Step::kDataWrite:
      file_fault(FileFault(FaultPoint::kWrite, platform::kErrorDiskFull).AfterBytes(backup::kHeaderSize + 100));
      break;
    case Step::kTempSync:
      file_fault(FileFault(FaultPoint::kSync, platform::kErrorGenFailure));
      break;
    case Step::kReadOnlyCheck:
      file_fault(FileFault(FaultPoint::kGetReadOnly, platform::kErrorGenFailure));
      break;
    case Step::kRename:
      file_fault(FileFault(FaultPoint::kReplace, c.fault == Fault::kReadOnlyFolder
                                                 ? platform::kErrorAccessDenied
                                                 : platform::kErrorGenFailure));
      break;
    case Step::kVerifyConnection:
      args.push_back("--verify");
      files_.AfterReplace(scene.target, [&] {
        sim::Faults refuse;
        refuse.refuse_connections = true;
        printer.SetFaults(refuse);
        injected_ = true;
      });
      scoped_files_.emplace(&files_);
      break;
    case Step::kBackupFileRead:
      file_fault(FileFault(FaultPoint::kOpenRead, platform::kErrorGenFailure));
      break;
    case Step::kInitialisePiece:
    case Step::kLogoPiece:
    case Step::kSettings1C:
    case Step::kSettings1D:
    case Step::kLeaveSettingMode:
    case Step::kRestart: {
      const RestoreLayout l = LayoutOf(scene.file);
      if (c.fault == Fault::kIgnoredSet) {
        const backup::SettingCommand& cmd = l.commands_1d.at(static_cast<size_t>(index));
        const size_t at = backup::kHeaderSize + l.logo_size + cmd.offset;
        // Prefix, length, function and code: the command, whatever value it sets.
        f.ignore_set_command.assign(scene.file.begin() + static_cast<std::ptrdiff_t>(at),
                                    scene.file.begin() + static_cast<std::ptrdiff_t>(at + 7));
        from_start(f);
        break;
      }
      if (c.fault == Fault::kNeverBack) {
        f.never_back = true;
        from_start(f);
        break;
      }
      // The printer closes the restore's connection once the stream of
      // blocks reaches the cut; earlier connections carry fewer bytes.
      f.drop_after_bytes = kBeforeInitialise + CutOffset(l, c.step, index);
      EXPECT_GT(*f.drop_after_bytes, kCheckConnectionBytes);
      from_start(f);
      if (c.step == Step::kRestart) {
        // The leave command went whole: from the wait after it, the printer
        // keeps its connections again.
        clock_.At(WaitAfterSettings(l), [&printer](uint32_t) { printer.SetFaults({}); });
      }
      break;
    }
    case Step::kLogoRestart:
      f.never_back = true;
      from_start(f);
      break;
    case Step::kReconnection:
    case Step::kRestartWait:
    case Step::kConfirmation: {
      const RestoreLayout l = LayoutOf(scene.file);
      switch (c.fault) {
        case Fault::kRefused: f.refuse_connections = true; break;
        case Fault::kOffline: f.offline = true; break;
        case Fault::kGarbage:
        case Fault::kTruncated:
          f.garbage_query = c.step == Step::kReconnection ? kStatusQuery : kModelQuery;
          f.truncate_instead_of_garbage = c.fault == Fault::kTruncated;
          break;
        case Fault::kDropped:
          // Reconnection: each connection closes in its status query.
          // Confirmation: the reconnection's status and model-name queries
          // (6 bytes) pass, kqstgsav's own check after them does not.
          f.drop_after_bytes = c.step == Step::kReconnection ? 1 : 10;
          break;
        default: ADD_FAILURE() << "not for kqstgsav"; break;
      }
      // From the wait after the port was closed for the settings restart.
      clock_.At(WaitAfterClosing(l), [this, &printer, f](uint32_t ms) {
        EXPECT_EQ(ms, backup::kStepMs) << "the wait after closing the port";
        printer.SetFaults(f);
        injected_ = true;
      });
      break;
    }
  }
  printer.SetFaults(faults);
  if (scoped_files_ && c.step != Step::kVerifyConnection) injected_ = true;

  const cli::e2e::RunResult r = cli::e2e::Kqstgsav(args);
  // A fault of the file system has struck when one of its calls failed (a
  // folder made read-only by its mode bits fails without the fault layer).
  const bool read_only_folder = c.step == Step::kTempCreate && c.fault == Fault::kReadOnlyFolder;
  if (scoped_files_ && c.step != Step::kVerifyConnection && !read_only_folder) {
    bool struck = false;
    for (FaultPoint p : {FaultPoint::kOpenWrite, FaultPoint::kOpenRead, FaultPoint::kRead,
                         FaultPoint::kWrite, FaultPoint::kSync, FaultPoint::kGetReadOnly,
                         FaultPoint::kReplace}) {
      struck = struck || files_.Failures(p) > 0;
    }
    injected_ = struck;
  }
  RunOutcome o;
  o.exit_code = r.code;
  o.out = r.out;
  o.err = r.err;
  if (r.json.is_object()) {
    o.result = r.json.value("result", -99999);
    o.step = r.json.value("step", "");
    o.message = r.json.value("message", "");
    const auto cause = r.json.find("cause");
    o.cause = cause != r.json.end() && cause->is_string() ? cause->get<std::string>() : "";
  } else {
    o.result = -99999;
  }
  return o;
}

// ---- Driving the engine ---------------------------------------------------------------

RunOutcome FaultMatrix::RunEngine(const FaultCase& c, int index, Scene& scene) {
  sim::Printer& printer = *scene.printer;
  Tap tap;
  // What the fault sets on the printer when it strikes.
  sim::Faults f;
  switch (c.fault) {
    case Fault::kSilence: f.silent = true; break;
    case Fault::kRefused: f.refuse_connections = true; break;
    case Fault::kOffline: f.offline = true; break;
    default: break;
  }
  const auto strike = [this, &printer](const sim::Faults& faults) {
    printer.SetFaults(faults);
    injected_ = true;
  };

  std::optional<BackupLayout> backup_layout;
  std::optional<RestoreLayout> restore_layout;
  if (c.operation == Operation::kBackup) backup_layout = BackupLayoutOf(scene);
  if (c.operation == Operation::kRestore) restore_layout = LayoutOf(scene.file);

  // State of the restore's stream of blocks as the tap sees it.
  bool sending = false;
  bool settings_sent = false;
  bool dropped_once = false;
  size_t stream = 0;

  switch (c.step) {
    case Step::kPortOpening:
      tap.before_connect = [&](int connection) {
        if (connection == 1) strike(f);
      };
      break;
    case Step::kSettingQuery:
    case Step::kSupportProbe:
    case Step::kIdentityA:
    case Step::kIdentityE: {
      const Query q = QueryOf(*backup_layout, c.step, index);
      tap.on_write = [&, q](const TapWrite& w, WritePlan* plan) {
        if (tap.writes.size() - 1 != q.write) return;
        EXPECT_EQ(Hex(w.bytes), Hex(q.bytes)) << "the run follows the clean one";
        sim::Faults g = f;
        if (c.fault == Fault::kGarbage || c.fault == Fault::kTruncated) {
          g.garbage_query = q.bytes;
          g.truncate_instead_of_garbage = c.fault == Fault::kTruncated;
          // The one reply is spoilt; the printer is sound again after it.
          plan->after = [&printer] { printer.SetFaults({}); };
        } else if (c.fault == Fault::kDropped) {
          g.drop_after_bytes = w.offset + w.bytes.size() - 1;
        }
        plan->at_split = [strike, g] { strike(g); };
      };
      break;
    }
    case Step::kInitialisePiece:
    case Step::kLogoPiece:
    case Step::kSettings1C:
    case Step::kSettings1D:
    case Step::kLeaveSettingMode: {
      const size_t cut = CutOffset(*restore_layout, c.step, index);
      tap.on_write = [&, cut](const TapWrite& w, WritePlan* plan) {
        if (!sending && StartsWith(w.bytes, kInitialise)) sending = true;
        if (!sending) return;
        const size_t start = stream;
        stream += w.bytes.size();
        if (cut < start || cut >= stream || injected_) return;
        sim::Faults g = f;
        if (c.fault == Fault::kDropped) g.drop_after_bytes = w.offset + (cut - start);
        plan->split = cut - start;
        plan->at_split = [strike, g] { strike(g); };
      };
      break;
    }
    case Step::kReconnection:
    case Step::kRestartWait: {
      const size_t end = restore_layout->SettingsStart() + restore_layout->settings_size;
      tap.on_write = [&, end](const TapWrite& w, WritePlan* plan) {
        if (!sending && StartsWith(w.bytes, kInitialise)) sending = true;
        if (sending && !settings_sent) {
          stream += w.bytes.size();
          settings_sent = stream >= end;
          return;
        }
        if (!settings_sent || c.step != Step::kRestartWait || injected_) return;
        if (w.bytes != kModelQuery) return;
        sim::Faults g = f;
        if (c.fault == Fault::kGarbage || c.fault == Fault::kTruncated) {
          g.garbage_query = kModelQuery;
          g.truncate_instead_of_garbage = c.fault == Fault::kTruncated;
        }
        if (c.fault == Fault::kDropped || c.fault == Fault::kRefused) {
          // Dropped: the query's first byte arrives, then the connection
          // closes. Refused: the connection closes before the query, and no
          // new one is taken.
          g.drop_after_bytes = w.offset + (c.fault == Fault::kDropped ? 1 : 0);
        }
        plan->at_split = [strike, g] { strike(g); };
      };
      tap.before_connect = [&](int) {
        if (c.step == Step::kReconnection && settings_sent && !injected_) strike(f);
        if (c.step == Step::kRestartWait && c.fault == Fault::kDropped && injected_ &&
            !dropped_once) {
          // The port connects again by itself; the printer takes it.
          dropped_once = true;
          printer.SetFaults({});
        }
      };
      break;
    }
    default:
      ADD_FAILURE() << StepName(c.step) << " is not driven through the engine";
      return {};
  }

  std::unique_ptr<host::PortObject> port = TappedPort(&tap);
  std::unique_ptr<cli::CliHost> host = HostFor(scene.port, *port);
  if (host == nullptr) return {};
  RunOutcome o;
  if (c.operation == Operation::kBackup) {
    o.result = backup::WriteBackup(scene.target, host->record(), kModel, L"", 1, 1, nullptr);
    return o;
  }
  // As kqstgsav restore: the file against the printer, then the restore.
  std::wstring checksum;
  const int32_t check =
      backup::CheckBackupFile(port->port(), host->port_record(), nullptr, scene.target, &checksum);
  if (check == 4) {
    o.result = backup::kErrPortOpen;
    return o;
  }
  if (check != 0) {
    o.result = backup::kErrNotUsable;
    return o;
  }
  backup::RestoreContext context;
  context.nUnattended = 1;
  context.pszBakPath = scene.target.c_str();
  context.pPort = port->port();
  context.pPortRecord = host->port_record();
  {
    backup::CRstBakfile restore(context);
    o.result = restore.Restore();
  }
  return o;
}

// ---- The promise -----------------------------------------------------------------------

void FaultMatrix::Check(const FaultCase& c, const Scene& scene, const RunOutcome& o) {
  // The table itself: before the commit point nothing succeeds and the
  // printer's stored values stay old.
  if (!c.committed) {
    EXPECT_NE(c.result, 0) << "a case before the commit point promises a failure";
    EXPECT_EQ(c.values_1d, Values::kOld) << "a case before the commit point keeps the values";
  }

  EXPECT_EQ(o.result, c.result) << "result code";
  if (c.via == Via::kCli) {
    EXPECT_EQ(o.exit_code.value_or(kNoExitCode), c.exit_code) << o.out << o.err;
    EXPECT_EQ(o.step, c.cli_step);
    EXPECT_TRUE(StartsWith(o.message, c.message)) << o.message;
    EXPECT_EQ(o.cause, c.cause != nullptr ? c.cause : "") << o.message;
    if (c.result != 0) {
      EXPECT_EQ(o.err, "kqstgsav: " + o.message + "\n") << "the failure is told on stderr";
      EXPECT_FALSE(StartsWith(o.message, "wrote ") || StartsWith(o.message, "restored "))
          << "no success is reported: " << o.message;
    }
  }

  const std::vector<std::wstring> listing = platform::ListFolder(scene.out);
  EXPECT_EQ(listing, std::vector<std::wstring>{L"printer.BAK"})
      << "nothing but the backup file is left in its folder";
  const sim::PrinterState now = scene.printer->State();

  if (c.operation == Operation::kBackup) {
    const Bytes file = cli::e2e::ReadBytes(scene.target);
    if (c.committed) {
      EXPECT_NE(file, scene.previous) << "the new backup file is in place";
      backup::LoadedBackup loaded;
      EXPECT_EQ(backup::ReadBlocks(scene.target, &loaded), backup::kOk);
      backup::LoadedBackup clean;
      ASSERT_EQ(backup::ReadBlocks(scene.dir.Join(L"probe.BAK"), &clean), backup::kOk);
      EXPECT_EQ(loaded.settings, clean.settings) << "the new file holds every setting";
    } else {
      EXPECT_EQ(file, scene.previous) << "the previous backup file is byte for byte intact";
    }
    EXPECT_EQ(now, scene.old_state) << "a backup changes nothing on the printer";
    return;
  }

  EXPECT_EQ(cli::e2e::ReadBytes(scene.target), scene.file) << "the backup file is unchanged";
  EXPECT_TRUE(HoldValues(now, scene.old_state, scene.new_state, true, c.values_1c));
  EXPECT_TRUE(HoldValues(now, scene.old_state, scene.new_state, false, c.values_1d));
}

}  // namespace kq::fault
