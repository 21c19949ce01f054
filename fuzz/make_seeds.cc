// Writes the fuzz targets' seed inputs with the project's own code: the
// replies the simulated printer gives to the setting table's queries, the
// settings blocks the collection makes from them, command streams for the
// simulator (queries, a restore, a firmware update, bit images) and logo
// files. With --blocks it writes the settings blocks of backup files instead.
//
//   make_seeds CORPUS_DIR
//   make_seeds --blocks CORPUS_DIR FILE.BAK ...
//
// Each seed goes to CORPUS_DIR/<target>/seed-<name>; fuzz/make_corpus.sh runs
// this and adds the backup files and language files.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/setting_table.h"
#include "host/data_store.h"
#include "hostapi/host_record.h"
#include "hostapi/port_entries.h"
#include "logo/bitmap.h"
#include "logo/logo_file.h"
#include "platform/file.h"
#include "platform/text.h"
#include "sim/firmware.h"
#include "sim/printer_state.h"
#include "sim/protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_corpus;
bool g_failed = false;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::wstring path =
      kq::platform::Utf8ToWide(g_corpus + "/" + target + "/seed-" + name);
  if (!kq::platform::WriteFileAtomically(path, std::string(bytes.begin(), bytes.end()))) {
    std::fprintf(stderr, "make_seeds: cannot write %s/%s/seed-%s\n", g_corpus.c_str(),
                 target.c_str(), name.c_str());
    g_failed = true;
  }
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A port object in front of a simulated printer's command machine: Send
// feeds it, Receive hands out its replies. Every reply to a query (the
// cancel byte is no query) is also noted in `replies`.
class SimPort {
 public:
  explicit SimPort(kq::sim::PrinterState* state) : protocol_(state, nullptr) {
    std::memset(&object_, 0, sizeof object_);
    object_.owner = this;
    object_.port.ops = &kOps;
    object_.port.nReady = 1;
    binding_ = std::make_unique<kq::hostapi::PortEntryBinding>(&object_.port, &entries_);
    supports_ = state->supports_0e5c;
  }
  kq::hostapi::PrinterPort* port() { return &object_.port; }
  std::vector<Bytes> replies;

 private:
  struct Object {
    kq::hostapi::PrinterPort port;
    SimPort* owner;
  };
  static SimPort& Self(kq::hostapi::PrinterPort* p) { return *reinterpret_cast<Object*>(p)->owner; }
  static int32_t KQ_HOST_METHOD Receive(kq::hostapi::PrinterPort* p, uint8_t* buffer,
                                     int32_t capacity, int32_t* received, int32_t) {
    SimPort& self = Self(p);
    const size_t n = std::min<size_t>(self.pending_.size(), capacity < 0 ? 0 : capacity);
    std::memcpy(buffer, self.pending_.data(), n);
    self.pending_.erase(self.pending_.begin(), self.pending_.begin() + static_cast<long>(n));
    *received = static_cast<int32_t>(n);
    return 0;
  }
  static int32_t KQ_HOST_METHOD Send(kq::hostapi::PrinterPort* p, const uint8_t* buffer,
                                  int32_t length, int32_t* sent, int32_t) {
    SimPort& self = Self(p);
    Bytes out;
    self.protocol_.Feed(buffer, static_cast<size_t>(length), &out);
    if (!(length == 1 && buffer[0] == 0x18)) {
      self.replies.push_back(out);
      self.pending_ = out;
    } else {
      self.pending_.clear();
    }
    *sent = length;
    return 0;
  }
  // The one library entry the setting table reaches.
  struct Entries final : kq::hostapi::PortEntries {
    explicit Entries(SimPort* owner) : owner(owner) {}
    int32_t QueryFunctionSupport(int32_t, uint8_t, uint8_t, int32_t* supported) override {
      *supported = owner->supports_ ? 1 : 0;
      return 0;
    }
    SimPort* owner;
  };
  static constexpr kq::hostapi::PrinterPortOps kOps = {
      nullptr, &SimPort::Receive, &SimPort::Send, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr};

  Object object_;
  Entries entries_{this};
  std::unique_ptr<kq::hostapi::PortEntryBinding> binding_;
  kq::sim::Protocol protocol_;
  Bytes pending_;
  bool supports_ = true;
};

// The reply of the printer in `state` to `query`.
Bytes Ask(const kq::sim::PrinterState& state, const Bytes& query) {
  kq::sim::PrinterState copy = state;
  kq::sim::Protocol protocol(&copy, nullptr);
  Bytes out;
  protocol.Feed(query.data(), query.size(), &out);
  return out;
}

// Collects the settings block of the printer in `state` with the host
// fields of `flags` (see setting_table_fuzzer.cc); the block, and in
// `*seed` the setting table target's input for the same collection.
Bytes Collect(const kq::sim::PrinterState& state, uint8_t flags, Bytes* seed) {
  kq::sim::PrinterState copy = state;
  SimPort port(&copy);
  auto host = std::make_unique<kq::hostapi::HostRecord>();
  std::memset(host.get(), 0, sizeof *host);
  host->pPort = port.port();
  host->nOptionalFunctions = flags & 0x01;
  host->nFlag2f74 = (flags >> 1) & 1;
  host->nFlag2f7c = (flags >> 2) & 1;
  host->nFlag2f98 = (flags >> 3) & 1;
  host->nFlag2fa0 = (flags >> 4) & 1;
  host->nFlag2fa4 = (flags >> 5) & 1;
  kq::host::MemoryDataStore store;
  if ((flags & 0x40) != 0) {
    Bytes item(128, 0);
    item[32] = 1;
    store.Put(0x10012, item);
  }
  host->pDataStore = store.store();
  Bytes block;
  if (kq::backup::CollectSettings(*host, &block) != 0) {
    std::fprintf(stderr, "make_seeds: collecting the settings failed\n");
    g_failed = true;
  }
  *seed = {flags};
  for (const Bytes& reply : port.replies) {
    seed->push_back(static_cast<uint8_t>(std::min<size_t>(reply.size(), 255)));
    seed->insert(seed->end(), reply.begin(), reply.begin() + std::min<size_t>(reply.size(), 255));
  }
  return block;
}

kq::logo::Bitmap Pattern(uint32_t width, uint32_t height) {
  kq::logo::Bitmap dots(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) dots.Set(x, y, (x * 3 + y) % 5 < 2);
  }
  return dots;
}

Bytes Must(std::optional<Bytes> bytes) {
  if (!bytes) {
    std::fprintf(stderr, "make_seeds: a logo could not be written\n");
    g_failed = true;
    return {};
  }
  return *bytes;
}

void WriteSeeds() {
  const kq::sim::PrinterState factory = kq::sim::FactoryState();
  const kq::sim::PrinterState seeded = kq::sim::SeededState(42);
  kq::sim::PrinterState plain = kq::sim::SeededState(7);
  plain.supports_0e5c = false;
  plain.supports_6206 = false;

  // The setting table: each row's reply, and whole collections.
  const auto rows = kq::backup::SettingRows();
  Bytes all_queries;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Bytes query = kq::backup::QueryCommand(rows[i]);
    if (query.empty()) continue;
    all_queries.insert(all_queries.end(), query.begin(), query.end());
    char name[32];
    std::snprintf(name, sizeof name, "row%02zu", i);
    Write("setting_table", std::string(name) + "-seeded", Cat({{static_cast<uint8_t>(i)}, Ask(seeded, query)}));
    Write("setting_table", std::string(name) + "-factory", Cat({{static_cast<uint8_t>(i)}, Ask(factory, query)}));
  }
  Bytes seed;
  const Bytes seeded_block = Collect(seeded, 0xFF, &seed);
  Write("setting_table", "collect-all", seed);
  Write("settings_block", "collect-all", seeded_block);
  Write("settings_block", "collect-factory", Collect(factory, 0xFF, &seed));
  Write("setting_table", "collect-factory", seed);
  Write("settings_block", "collect-none", Collect(plain, 0x80, &seed));
  Write("setting_table", "collect-none", seed);

  // The simulator: queries, identity and status; a restore; a firmware
  // update; bit images; print bytes and a cancel between queries.
  const Bytes identity = {0x1D, 0x49, 0x41, 0x1D, 0x49, 0x44, 0x1D, 0x49, 0x45,
                          0x1D, 0x49, 0x43, 0x10, 0x04, 0x01};
  Write("sim_protocol", "queries", Cat({{0x01, 0x00}, all_queries, identity}));
  std::string error;
  const Bytes graphics = Must(kq::logo::EncodeGraphics(Pattern(24, 10), 'L', '1', &error));
  const Bytes delete_all(kq::backup::kDeleteGraphics.begin(), kq::backup::kDeleteGraphics.end());
  Write("sim_protocol", "restore", Cat({{0x00, 0x05}, delete_all, graphics, seeded_block}));
  const Bytes bit_image = Must(kq::logo::EncodeBitImage(Pattern(16, 16), &error));
  Write("sim_protocol", "bit-image", Cat({{0x02, 0x03}, bit_image}));
  kq::sim::FirmwareImage image{"KQ-v42", "2.10", {0x01, 0x02, 0x03, 0x04}};
  const Bytes firmware = kq::sim::EncodeFirmware(image);
  const uint32_t n = static_cast<uint32_t>(firmware.size());
  Write("sim_protocol", "firmware",
        Cat({{0x00, 0x06, 0x1D, 0x28, 0x46, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
              static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)},
             firmware}));
  Write("sim_protocol", "print-and-cancel",
        Cat({{0x41, 0x07}, {'H', 'i', '\n', 0x1B, 0x61, 0x01, 0x1D, 0x54, 0x00, 0x1B, 0x53},
             kq::backup::QueryCommand(rows[0]), {0x18}, kq::backup::QueryCommand(rows[6])}));

  // Logo files: a graphics definition, bit images, and a logo block.
  Write("logo_file", "graphics", graphics);
  Write("logo_file", "bit-image", bit_image);
  Write("logo_file", "block", Cat({delete_all, graphics}));
}

// The settings blocks of backup files.
void WriteBlocks(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    kq::backup::LoadedBackup loaded;
    if (kq::backup::ReadBlocks(kq::platform::Utf8ToWide(paths[i]), &loaded) != 0) {
      std::fprintf(stderr, "make_seeds: cannot read %s\n", paths[i]);
      g_failed = true;
      continue;
    }
    if (loaded.settings.empty()) continue;
    std::string name = paths[i];
    name = name.substr(name.find_last_of('/') + 1);
    if (name.rfind("seed-", 0) == 0) name = name.substr(5);
    Write("settings_block", name, loaded.settings);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    g_corpus = argv[1];
    WriteSeeds();
  } else if (argc >= 3 && std::strcmp(argv[1], "--blocks") == 0) {
    g_corpus = argv[2];
    WriteBlocks(argc - 3, argv + 3);
  } else {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR | make_seeds --blocks CORPUS_DIR FILE.BAK...\n");
    return 2;
  }
  return g_failed ? 1 : 0;
}
