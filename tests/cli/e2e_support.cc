/*
 * Runs the command-line programs in-process with captured output, builds logo bytes from a seed,
 * and puts simulated printers behind the port names those programs take. A test gets a printer
 * from ServeOverTcp, ServeOverPty or Embed, passes its PortName to Kqstgsav and inspects the
 * printer object directly afterwards. The two Serve functions hand out an object only once its
 * server has started, while Embed writes the state to disk first and then obtains the printer by
 * that path. The factories return null when the setup does not work, so callers have to check the
 * pointer.
 */
#include "tests/cli/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/kqsim/kqsim_app.h"
#include "cli/kqstgsav/kqstgsav_app.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::cli::e2e {
namespace {

// The result points into the strings of `args`, which must outlive it and stay unchanged; both
// runners therefore insert the program name before calling this. No null entry ends the list, so
// the count has to be passed along.
std::vector<const char*> Argv(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return argv;
}

// Lo and Hi split the low 16 bits: 2011 (0x07DB) gives DB and 07. Higher bits are dropped, so a
// four-byte length shifts the value down and calls Lo again.
uint8_t Lo(size_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(size_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// One graphics definition: m=30 fn=43 a=30 kc1 kc2 b=1 xL xH yL yH c=31 and
// the dots, framed with a two-byte (1D 28 4C) or four-byte (1D 38 4C) length.
Bytes GraphicsDefinition(bool long_form, uint8_t kc1, uint8_t kc2, uint16_t width,
                         uint16_t height, uint64_t seed) {
  Bytes body = {0x30, 0x43, 0x30, kc1, kc2, 0x01, Lo(width), Hi(width), Lo(height), Hi(height),
                0x31};
  // Each row is padded to whole bytes: 16 by 8 dots take 2 * 8 = 16 bytes, 400 by 40 take 50 * 40
  // = 2000.
  const size_t dots = (width + 7u) / 8u * height;
  for (size_t i = 0; i < dots; ++i) body.push_back(static_cast<uint8_t>((i * 37 + seed * 11) & 0xFF));
  Bytes cmd;
  if (long_form) {
    const size_t n = body.size();
    // The length counts the 11 leading bytes as well as the dots: for 400 by 40 it is 2011, sent
    // as DB 07 00 00.
    cmd = {0x1D, 0x38, 0x4C, Lo(n), Hi(n), Lo(n >> 16), Lo(n >> 24)};
  } else {
    // Only 16 bits of length fit here, so a body over 65535 bytes needs the long form.
    cmd = {0x1D, 0x28, 0x4C, Lo(body.size()), Hi(body.size())};
  }
  cmd.insert(cmd.end(), body.begin(), body.end());
  return cmd;
}

}  // namespace

RunResult Kqstgsav(std::vector<std::string> args) {
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  args.insert(args.begin(), "kqstgsav");
  const std::vector<const char*> argv = Argv(args);
  std::ostringstream out, err;
  RunResult r;
  r.code = RunKqstgsav(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  if (json) {
    // With exceptions off, text that is not JSON yields a discarded value, which is no object, so
    // the check below reports the output instead of the parse throwing.
    r.json = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(r.json.is_object()) << "not one JSON object on stdout:\n" << r.out;
  }
  return r;
}

RunResult Kqsim(std::vector<std::string> args) {
  args.insert(args.begin(), "kqsim");
  const std::vector<const char*> argv = Argv(args);
  std::ostringstream out, err;
  RunResult r;
  r.code = sim::RunKqsim(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

Bytes GraphicsLogoFile(uint64_t seed) {
  // The second key code is a digit from 0x30 to 0x39. Seeds 3 and 13 both give 0x33, so their
  // files share key codes and differ only in the dots.
  const uint8_t k = static_cast<uint8_t>(0x30 + seed % 10);
  Bytes logo;
  // The first key codes 4C, 4D and 4E keep the three definitions apart when they are stored by
  // key, and the middle one exercises the four-byte length.
  for (const Bytes& d : {GraphicsDefinition(false, 0x4C, k, 16, 8, seed),
                         GraphicsDefinition(true, 0x4D, k, 400, 40, seed + 1),
                         GraphicsDefinition(false, 0x4E, k, 40, 40, seed + 2)}) {
    logo.insert(logo.end(), d.begin(), d.end());
  }
  return logo;
}

Bytes BitImageLogoFile(uint64_t seed, const std::vector<std::pair<uint16_t, uint16_t>>& sizes) {
  // The image count is a single byte, so `sizes` may hold at most 255 entries.
  Bytes logo = {0x1C, 0x71, static_cast<uint8_t>(sizes.size())};
  for (const auto& [x, y] : sizes) {
    for (uint8_t b : {Lo(x), Hi(x), Lo(y), Hi(y)}) logo.push_back(b);
    // Widening x first keeps the product out of int arithmetic. A {2, 2} image takes 2 * 2 * 8 =
    // 32 bytes.
    const size_t n = size_t{x} * y * 8;
    for (size_t i = 0; i < n; ++i) logo.push_back(static_cast<uint8_t>((i * 13 + seed * 7) & 0xFF));
  }
  return logo;
}

// Walks the bytes definition by definition, using each stated length to find the next. Anything
// that does not fit discards the definitions already collected, and a key code that occurs twice
// keeps its last definition.
std::map<uint16_t, Bytes> GraphicsDefinitions(const Bytes& logo) {
  std::map<uint16_t, Bytes> defs;
  size_t pos = 0;
  while (pos < logo.size()) {
    const size_t left = logo.size() - pos;
    const uint8_t* p = logo.data() + pos;
    size_t header = 0, body = 0;
    if (left >= 5 && p[0] == 0x1D && p[1] == 0x28 && p[2] == 0x4C) {
      header = 5;
      body = p[3] | size_t{p[4]} << 8;
    } else if (left >= 7 && p[0] == 0x1D && p[1] == 0x38 && p[2] == 0x4C) {
      header = 7;
      body = p[3] | size_t{p[4]} << 8 | size_t{p[5]} << 16 | size_t{p[6]} << 24;
    } else {
      return {};
    }
    // Five bytes are needed because the key codes are read from m[3] and m[4]. `left - header`
    // cannot wrap, since the branches above made sure the header fits.
    if (body < 5 || body > left - header) return {};
    const uint8_t* m = p + header;
    if (m[0] != 0x30 || m[1] != 0x43) return {};
    // The value keeps the whole command including its header; key codes 4C 33 become the key
    // 0x4C33.
    defs[static_cast<uint16_t>(m[3] << 8 | m[4])] = Bytes(p, p + header + body);
    pos += header + body;
  }
  return defs;
}

sim::PrinterState OtherPrinter(uint64_t seed) {
  // The large offset keeps this state away from the small neighbouring seeds that tests use; the
  // key 0x2020 cannot collide with those of GraphicsLogoFile, which start at 0x4C30.
  sim::PrinterState s = sim::SeededState(seed + 7919);
  const Bytes old = GraphicsDefinition(false, 0x20, 0x20, 8, 8, seed);
  s.graphics[0x2020] = old;
  s.bit_images = BitImageLogoFile(seed + 3, {{1, 1}});
  return s;
}

namespace {

// Port 0 lets the system choose, so PortName asks the server for the actual port and is meant for
// use after Start. The printer is declared before the server because the server's constructor
// takes it.
class ServedPrinter : public TestPrinter {
 public:
  ServedPrinter(sim::PrinterState state, uint32_t restart_ms, const std::wstring& state_path)
      : printer_(std::make_shared<sim::Printer>(
            std::move(state), sim::PrinterOptions{restart_ms, state_path})),
        server_(printer_, "127.0.0.1", 0) {}
  bool Start() {
    std::string error;
    const bool ok = server_.Start(&error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string PortName() const override {
    return "tcp:127.0.0.1:" + std::to_string(server_.Port());
  }
  sim::Printer& printer() override { return *printer_; }
  bool IsTcp() const override { return true; }
  int Clients() const override { return server_.ClientsServed(); }

 private:
  std::shared_ptr<sim::Printer> printer_;
  sim::TcpServer server_;
};

// The baud rate in the port name follows `check_baud`, so the program opens the line at the rate
// the server is told to check. Clients are not counted, hence -1.
class PtyPrinter : public TestPrinter {
 public:
  PtyPrinter(sim::PrinterState state, uint32_t restart_ms, sim::PtyServerOptions options,
             const std::wstring& state_path)
      : printer_(std::make_shared<sim::Printer>(
            std::move(state), sim::PrinterOptions{restart_ms, state_path})),
        server_(printer_, options),
        baud_(options.check_baud != 0 ? options.check_baud : 9600) {}
  bool Start() {
    std::string error;
    const bool ok = server_.Start(&error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string PortName() const override {
    return "serial:" + Utf8(server_.Path()) + "?baud=" + std::to_string(baud_);
  }
  sim::Printer& printer() override { return *printer_; }
  bool IsTcp() const override { return false; }
  int Clients() const override { return -1; }
  platform::TerminalMode Mode() const {
    platform::TerminalMode mode;
    EXPECT_TRUE(server_.ReadTerminalMode(&mode));
    return mode;
  }

 private:
  std::shared_ptr<sim::Printer> printer_;
  sim::PtyServer server_;
  uint32_t baud_;
};

// Has no server and no Start: the port name is just the state path, which is how the program finds
// the printer.
class EmbeddedPrinter : public TestPrinter {
 public:
  EmbeddedPrinter(std::wstring path, std::shared_ptr<sim::Printer> printer)
      : path_(std::move(path)), printer_(std::move(printer)) {}
  std::string PortName() const override { return "sim:" + Utf8(path_); }
  sim::Printer& printer() override { return *printer_; }
  bool IsTcp() const override { return false; }
  int Clients() const override { return -1; }

 private:
  std::wstring path_;
  std::shared_ptr<sim::Printer> printer_;
};

}  // namespace

std::unique_ptr<TestPrinter> ServeOverTcp(sim::PrinterState state, uint32_t restart_ms,
                                          const std::wstring& state_path) {
  auto p = std::make_unique<ServedPrinter>(std::move(state), restart_ms, state_path);
  if (!p->Start()) return nullptr;
  return p;
}

std::unique_ptr<TestPrinter> ServeOverPty(sim::PrinterState state, uint32_t restart_ms,
                                          sim::PtyServerOptions options,
                                          const std::wstring& state_path) {
  // Probed first so that a system without pseudo-terminals gives null without a recorded failure,
  // unlike a server that does not start.
  if (platform::OpenPseudoTerminal() == nullptr) return nullptr;
  auto p = std::make_unique<PtyPrinter>(std::move(state), restart_ms, options, state_path);
  if (!p->Start()) return nullptr;
  return p;
}

platform::TerminalMode TerminalModeOf(TestPrinter& printer) {
  // A printer of another kind records a failure and yields default settings instead of
  // dereferencing null.
  auto* pty = dynamic_cast<PtyPrinter*>(&printer);
  EXPECT_NE(pty, nullptr) << "not a printer on a pseudo-terminal";
  return pty != nullptr ? pty->Mode() : platform::TerminalMode{};
}

std::unique_ptr<TestPrinter> Embed(sim::PrinterState state, const std::wstring& state_path) {
  std::string error;
  // The state has to be on disk first, because the printer below is obtained by path alone.
  if (!sim::SaveState(state_path, state, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  sim::SetEmbeddedRestartMs(kRestartMs);
  std::shared_ptr<sim::Printer> printer = sim::EmbeddedPrinter(state_path, &error);
  if (printer == nullptr) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return std::make_unique<EmbeddedPrinter>(state_path, std::move(printer));
}

// Only neighbours are merged, so order is kept: 1000, 1000, 500, 1000 becomes (1000, 2), (500, 1),
// (1000, 1).
std::vector<std::pair<uint32_t, size_t>> Runs(const std::vector<uint32_t>& waits) {
  std::vector<std::pair<uint32_t, size_t>> runs;
  for (uint32_t w : waits) {
    if (!runs.empty() && runs.back().first == w) {
      ++runs.back().second;
    } else {
      runs.emplace_back(w, 1);
    }
  }
  return runs;
}

// The same waits print as "[1000 x2, 500, 1000]", and no waits as "[]".
std::string FormatWaits(const std::vector<uint32_t>& waits) {
  std::string text;
  for (const auto& [w, n] : Runs(waits)) {
    if (!text.empty()) text += ", ";
    text += std::to_string(w) + (n > 1 ? " x" + std::to_string(n) : "");
  }
  return "[" + text + "]";
}

// An empty file and an unreadable one look alike here.
Bytes ReadBytes(const std::wstring& path) {
  std::string content;
  if (!platform::ReadWholeFile(path, &content)) return {};
  return Bytes(content.begin(), content.end());
}

bool WriteBytes(const std::wstring& path, const Bytes& bytes) {
  return platform::WriteFileAtomically(path, std::string(bytes.begin(), bytes.end()));
}

std::string Utf8(const std::wstring& text) { return platform::WideToUtf8(text); }

}  // namespace kq::cli::e2e
