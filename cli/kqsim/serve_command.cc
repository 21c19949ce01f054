/*
 * Defines the options of `kqsim serve` and runs the simulated printer until a signal arrives or
 * the time is up. AddServeCommand binds the options to a ServeOptions that RunServe later reads.
 * RunServe checks the combinations, loads the state file, and puts one shared Printer behind
 * either a pseudo-terminal or one TCP server per address. It then announces the addresses, waits,
 * stops what it started and reports a failed save. Bad arguments are found before the state file
 * is read, and nothing listens until the state is loaded and the signal handlers are installed.
 */
#include "cli/kqsim/serve_command.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/kqsim/kqsim_app.h"
#include "platform/program.h"
#include "platform/serial_port.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/loopback_range.h"
#include "sim/printer.h"
#include "sim/printer_state.h"
#include "sim/pty_server.h"
#include "sim/tcp_server.h"

namespace kq::sim {
namespace {

// Returns 0 to 15, or -1 for any other character; ParseHex relies on the negative value to refuse
// bad text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "1D 49 43", "1d4943" or "1D:49:43": the bytes; nullopt when malformed or
// empty.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a byte until its second arrives, and is -1 between bytes. For "1D" it
  // becomes 1, then 1 * 16 + 13 = 29 is stored and it goes back to -1.
  int high = -1;
  for (char c : text) {
    // Separators are accepted between whole bytes only, and repeated ones do no harm: "1D::49" is
    // two bytes, while "1 D" is refused.
    if (c == ' ' || c == ':' || c == ',' || c == '-') {
      if (high >= 0) return std::nullopt;  // a lone digit
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // A digit still waiting means an odd number of digits. Text made only of separators leaves no
  // bytes and is refused as well.
  if (high >= 0 || bytes.empty()) return std::nullopt;
  return bytes;
}

// An option whose value is a byte sequence in hexadecimal, stored in `target`.
void AddHexOption(CLI::App* app, const std::string& name, std::vector<uint8_t>* target,
                  const std::string& description) {
  // The callback runs during the parse, after this function has returned, so it holds copies of
  // the name and the pointer; `target` itself must live until then. Malformed text throws a CLI11
  // parse error and leaves `target` unchanged.
  app->add_option_function<std::string>(
         name,
         [name, target](const std::string& text) {
           std::optional<std::vector<uint8_t>> bytes = ParseHex(text);
           if (!bytes) throw CLI::ValidationError(name, "not a byte sequence in hexadecimal: " + text);
           *target = std::move(*bytes);
         },
         description)
      ->type_name("HEX");
}

// Unlike the function of the same name in kqsim_app.cc, this one keeps the spaces at the end.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port) {
  // The last colon separates the port, so "[::1]:9100" splits into "[::1]" and "9100". The
  // brackets are then removed. Without them, "::1:9100" leaves the name "::1", whose colons cause
  // the refusal below.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string name = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  // Five digits are enough for 65535, and the limit keeps the sum below at 99999 or less, well
  // within 32 bits. A value such as 70000 is refused after the loop. The outputs are written only
  // once every check has passed, and an empty host is accepted.
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *host = name;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Every option writes straight into `*options`, so the struct must outlive the parse. The defaults
// shown in the help are the values its fields hold when capture_default_str is called here.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions* options) {
  CLI::App* serve = app.add_subcommand(
      "serve",
      std::string(
          "Serve a simulated printer on a TCP port, one client at a time, saving its state file "
          "after each change. Leaving setting mode, storing bit images or taking firmware "
          "restarts it: the connection closes and none is accepted for the restart time. Prints "
          "\"listening on HOST:PORT\" once it listens; runs until ") +
          (platform::IsWindows() ? "Ctrl+C or Ctrl+Break" : "SIGINT/SIGTERM") +
          ". With --pty it serves a pseudo-terminal pair instead, as a printer on a serial "
          "line.");
  CLI::Option* listen =
      serve->add_option("--listen", options->listen, "HOST:PORT to listen on (port 0: a free one)")
          ->type_name("HOST:PORT")
          ->capture_default_str();
  // Because of `excludes`, giving both --listen and --addresses is a parse error. The combinations
  // with --pty are checked in RunServe instead.
  serve->add_option("--addresses", options->addresses,
                    "listen on every address of this range within 127.0.0.0/8 instead "
                    "(127.0.1.0/28: 127.0.1.1..127.0.1.14), all of them the one printer")
      ->type_name("RANGE")
      ->excludes(listen);
  serve->add_option("--port", options->port,
                    "with --addresses: the port on every address (0: a free one, the same on all)")
      ->capture_default_str();
  serve->add_option("--state", options->state, "the printer's state file")->required();
  serve->add_option("--restart-ms", options->restart_ms,
                    "milliseconds the printer refuses connections after a restart")
      ->capture_default_str();
  serve->add_option("--duration-ms", options->duration_ms,
                    "stop after this many milliseconds (default: run until interrupted)");
  serve->add_flag("--pty", options->pty,
                  "serve on a new pseudo-terminal pair, as a printer on a serial line, instead "
                  "of TCP: prints \"serving on /dev/pts/N\"; a restart keeps the terminal, "
                  "the printer ignores the line for its restart time");
  serve->add_option("--baud", options->baud,
                    "with --pty: the line speed the program must set on the terminal; at any "
                    "other speed every byte crosses the line as garbage");
  serve->add_option("--pace-bps", options->pace_bps,
                    "with --pty: carry bytes both ways no faster than this many bits per second");

  // The callback for --drop-after-bytes captures this pointer by value. It points into `*options`,
  // so it is still valid when the parser calls it.
  Faults* faults = &options->faults;
  serve->add_option("--latency-ms", faults->reply_latency_ms,
                    "milliseconds of delay before each reply");
  serve->add_option_function<uint64_t>(
      "--drop-after-bytes", [faults](const uint64_t& n) { faults->drop_after_bytes = n; },
      "close each connection after it has received this many bytes");
  AddHexOption(serve, "--garbage-query", &faults->garbage_query,
               "answer this exact query with garbage bytes");
  serve->add_flag("--truncate", faults->truncate_instead_of_garbage,
                  "cut the --garbage-query reply in half instead");
  serve->add_flag("--silent", faults->silent, "accept connections but never answer");
  serve->add_flag("--never-back", faults->never_back, "after a restart, never accept again");
  serve->add_flag("--refuse", faults->refuse_connections, "refuse every connection");
  serve->add_flag("--offline", faults->offline, "report the offline status byte");
  AddHexOption(serve, "--ignore-set", &faults->ignore_set_command,
               "ignore set commands that begin with these bytes, answering as if taken");
  return serve;
}

int RunServe(const ServeOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> hosts;
  uint16_t port = 0;
  // Zero stands for "not given" in both fields, so an explicit 0 without --pty passes too.
  if (!options.pty && (options.baud != 0 || options.pace_bps != 0)) {
    err << "kqsim: --baud and --pace-bps go with --pty\n";
    return kExitUsage;
  }
  if (options.baud != 0 && !platform::IsSerialSpeed(options.baud)) {
    err << "kqsim: --baud wants one of 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
           "not "
        << options.baud << "\n";
    return kExitUsage;
  }
  if (options.pty && !options.addresses.empty()) {
    err << "kqsim: --pty serves a terminal, not --addresses\n";
    return kExitUsage;
  }
  // `hosts` stays empty here, and the loop that starts TCP servers further down then does nothing.
  if (options.pty) {
    // No network address: the terminal is made when serving starts.
  } else if (!options.addresses.empty()) {
    std::string why;
    std::optional<std::vector<std::string>> list = LoopbackAddresses(options.addresses, &why);
    if (!list) {
      err << "kqsim: --addresses: " << OneLine(why) << "\n";
      return kExitUsage;
    }
    hosts = std::move(*list);
    port = options.port;
  } else {
    std::string host;
    if (!ParseListenAddress(options.listen, &host, &port)) {
      err << "kqsim: --listen wants HOST:PORT, not \"" << options.listen << "\"\n";
      return kExitUsage;
    }
    hosts.push_back(host);
  }
  // From here on failures are no longer usage errors: a state file that does not load gives 3, and
  // a failed start gives 1.
  const std::wstring state_path = platform::Utf8ToWide(options.state);
  std::string error;
  std::optional<PrinterState> state = LoadState(state_path, &error);
  if (!state) {
    err << "kqsim: " << OneLine(error) << "\n";
    return kExitStateFile;
  }
  // Installed before anything is announced, so that a program which reads the "listening on" line
  // and interrupts at once meets the handlers.
  if (!platform::InstallTerminationHandlers()) {
    err << "kqsim: cannot install the signal handlers\n";
    return kExitDiffer;
  }

  PrinterOptions printer_options;
  printer_options.restart_ms = options.restart_ms;
  printer_options.state_path = state_path;
  // The state is moved into the printer and `state` must not be used after this. The servers share
  // ownership of the printer, and the faults are set before the first of them can accept a client.
  auto printer = std::make_shared<Printer>(std::move(*state), printer_options);
  printer->SetFaults(options.faults);

  // With --pty, the terminal; else one server per address, all on the
  // printer (which takes one connection at a time, as a printer with several
  // addresses does); the first address's port (a free one for port 0) is the
  // port of all.
  std::unique_ptr<PtyServer> pty;
  std::vector<std::unique_ptr<TcpServer>> servers;
  if (options.pty) {
    PtyServerOptions pty_options;
    pty_options.check_baud = options.baud;
    pty_options.pace_bps = options.pace_bps;
    pty = std::make_unique<PtyServer>(printer, pty_options);
    // The terminal's path is known only after a successful start, so it is printed afterwards.
    if (!pty->Start(&error)) {
      err << "kqsim: " << OneLine(error) << "\n";
      return kExitDiffer;
    }
    out << "serving on " << platform::WideToUtf8(pty->Path()) << "\n";
  }
  for (const std::string& host : hosts) {
    auto server = std::make_unique<TcpServer>(printer, host, port);
    // One address that cannot be opened ends the whole command. If the third of three fails, the
    // two already in `servers` are stopped first.
    if (!server->Start(&error)) {
      err << "kqsim: " << OneLine(error) << "\n";
      for (auto& started : servers) started->Stop();
      return kExitDiffer;
    }
    // With port 0 the first server picks a free port, and storing it here makes the later
    // addresses use the same one. With a fixed port nothing changes.
    port = server->Port();
    // Puts back the brackets that ParseListenAddress removed: host "::1" on port 9100 is shown as
    // "[::1]:9100", which --listen accepts again.
    const std::string shown_host =
        host.find(':') != std::string::npos ? "[" + host + "]" : host;
    out << "listening on " << shown_host << ":" << server->Port() << "\n";
    servers.push_back(std::move(server));
  }
  // The wait below may last for ever, so without the flush a program reading through a pipe might
  // never see the addresses.
  out << std::flush;

  // A negative duration waits for ever. One above INT32_MAX is capped, because the plain cast
  // would not keep its value: 3000000000 becomes 2147483647 ms, about 24.8 days.
  const int32_t wait_ms = options.duration_ms < 0 ? platform::kWaitForever
                          : options.duration_ms > INT32_MAX
                              ? INT32_MAX
                              : static_cast<int32_t>(options.duration_ms);
  platform::WaitForTerminationSignal(wait_ms);
  for (auto& server : servers) server->Stop();
  // The byte counts are read after Stop, so they are the totals for the run.
  if (pty != nullptr) {
    pty->Stop();
    out << "the line carried " << pty->BytesIn() << " bytes in and " << pty->BytesOut()
        << " bytes out" << std::endl;
  }

  // Asked for after the servers and the terminal have been stopped. A save that failed while
  // serving does not end the run, but it turns the exit code into 3 here.
  const std::string save_error = printer->LastSaveError();
  if (!save_error.empty()) {
    err << "kqsim: " << OneLine(save_error) << "\n";
    return kExitStateFile;
  }
  return kExitOk;
}

}  // namespace kq::sim
