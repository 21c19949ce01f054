// The printer's command machine. Bytes are collected until a whole command
// is there; every command is then answered or applied at once. Commands
// with four-byte lengths are bounded: one that claims more than the printer
// would keep is dropped (its bytes are skipped as they come, never held).
#include "sim/protocol.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sim/firmware.h"

namespace kq::sim {
namespace {

// Largest graphics definition (1D 38 4C) the printer keeps.
constexpr uint64_t kMaxGraphicsCommand = 4u << 20;
// Largest firmware file it takes.
constexpr uint64_t kMaxFirmwareFile = 8u << 20;
// Largest bit image command (1C 71 n ...) it keeps.
constexpr uint64_t kMaxBitImages = 4u << 20;

// Input is buffered at most this much at a time.
constexpr size_t kFeedPiece = 64u << 10;

constexpr uint8_t kCancel = 0x18;
constexpr uint8_t kStatusReady = 0x12;
constexpr uint8_t kStatusOffline = 0x1A;

using Bytes = std::vector<uint8_t>;

void AppendText(Bytes* out, const std::string& text) { out->insert(out->end(), text.begin(), text.end()); }
void AppendDecimal(Bytes* out, unsigned v) { AppendText(out, std::to_string(v)); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool AllPrintable(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return IsPrintable(b); });
}

// The value of `nn` in a map of the state; a state built by hand may lack
// it (states from files are complete), which must not stop the printer.
template <typename Map>
typename Map::mapped_type Get(const Map& map, uint8_t nn, typename Map::mapped_type missing) {
  auto it = map.find(nn);
  return it == map.end() ? missing : it->second;
}

bool Contains(const auto& codes, uint8_t nn) {
  return std::find(codes.begin(), codes.end(), nn) != codes.end();
}

}  // namespace

struct Protocol::Impl {
  PrinterState* stored;
  const Faults* faults;
  // The values that queries report and set commands change in setting mode.
  std::optional<PrinterState> working;
  ProtocolCounters counters;

  // Bytes received and not yet taken by a command.
  Bytes buffer;
  // Bytes of a dropped oversized command still to come.
  uint64_t skip = 0;

  // A bit image command being received.
  struct BitImages {
    bool active = false;
    unsigned images_left = 0;
    uint8_t header[4] = {};
    unsigned header_have = 0;
    uint64_t data_left = 0;
    bool overflow = false;
    Bytes bytes;  // the command so far (while it fits)
  } bits;

  // Per Feed.
  Events events;
  Bytes* out = nullptr;
  size_t out_start = 0;

  Impl(PrinterState* s, const Faults* f) : stored(s), faults(f) {}

  const PrinterState& View() const { return working ? *working : *stored; }

  void Reset() {
    working.reset();
    buffer.clear();
    skip = 0;
    bits = BitImages{};
  }

  // --- faults -------------------------------------------------------------

  bool IgnoresSet(const uint8_t* cmd, size_t n) const {
    if (faults == nullptr || faults->ignore_set_command.empty()) return false;
    const Bytes& prefix = faults->ignore_set_command;
    return prefix.size() <= n && std::equal(prefix.begin(), prefix.end(), cmd);
  }

  void Reply(const uint8_t* query, size_t query_n, const Bytes& reply) {
    if (faults != nullptr && !faults->garbage_query.empty() &&
        faults->garbage_query.size() == query_n &&
        std::equal(faults->garbage_query.begin(), faults->garbage_query.end(), query)) {
      if (faults->truncate_instead_of_garbage) {
        out->insert(out->end(), reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2));
      } else {
        // As long as the real reply, without any header or terminator.
        out->insert(out->end(), reply.size(), uint8_t{0x3F});
      }
      return;
    }
    out->insert(out->end(), reply.begin(), reply.end());
  }

  // --- changes ------------------------------------------------------------

  // A change that acts at once on the stored state (and on the working copy
  // in setting mode, which leaving setting mode would otherwise undo).
  template <typename F>
  void ChangeStored(const uint8_t* cmd, size_t n, F change) {
    if (IgnoresSet(cmd, n)) return;
    change(*stored);
    if (working) change(*working);
    events.state_changed = true;
  }

  // A setting-mode set command with valid values.
  template <typename F>
  void ChangeWorking(const uint8_t* cmd, size_t n, F change) {
    if (!working) {
      ++counters.ignored_sets;
      return;
    }
    if (IgnoresSet(cmd, n)) return;
    change(*working);
  }

  // The printer restarts once the current command is done: Feed then drops
  // the rest of its bytes and resets the machine.
  void Restart() { events.restart = true; }

  // --- commands -----------------------------------------------------------

  // 1C 28 45 pL pH fn ...: user tables and user values.
  void Function1C(const uint8_t* cmd, size_t n) {
    const uint8_t* p = cmd + 5;
    const size_t len = n - 5;
    if (len == 0) {
      ++counters.malformed_commands;
      return;
    }
    const uint8_t fn = p[0];
    const bool two = len >= 2 && p[1] == 0x02;
    switch (fn) {
      case 0x3D: {
        if (len != 3 || !two) {
          ++counters.malformed_commands;
          return;
        }
        const PrinterState& s = View();
        Bytes r = {0x37, 0x48};
        if (p[2] == 0x30) {
          if (!s.user_table0) {
            r.insert(r.end(), {0x32, 0x30});
          } else {
            r.insert(r.end(), {0x30, 0x1F, 0x1F});
            AppendText(&r, s.user_table0->chars);
            AppendDecimal(&r, s.user_table0->number);
          }
        } else if (p[2] == 0x31) {
          if (!s.user_table1) {
            r.insert(r.end(), {0x32, 0x31});
          } else {
            r.insert(r.end(), {0x31, 0x1F, 0x1F});
            AppendText(&r, *s.user_table1);
          }
        } else if (p[2] == 0x32) {
          r.insert(r.end(), {0x32, 0x1F, 0x1F});
          for (uint8_t nn : kUserValueCodes) r.push_back(Get(s.user_values, nn, 0x30));
        } else {
          ++counters.unknown_commands;
          return;
        }
        r.push_back(0x00);
        Reply(cmd, n, r);
        return;
      }
      case 0x3E:  // 3E 02 a b c number
        if (len != 6 || !two || !AllPrintable(p + 2, 3)) {
          ++counters.ignored_sets;
          return;
        }
        ChangeStored(cmd, n, [&](PrinterState& s) {
          s.user_table0 = PrinterState::UserTable0{std::string(p + 2, p + 5), p[5]};
        });
        return;
      case 0x3F:  // 3F 02 a b c
        if (len != 5 || !two || !AllPrintable(p + 2, 3)) {
          ++counters.ignored_sets;
          return;
        }
        ChangeStored(cmd, n, [&](PrinterState& s) { s.user_table1 = std::string(p + 2, p + 5); });
        return;
      case 0x40:  // 40 02 nn v
        if (len != 4 || !two || !Contains(kUserValueCodes, p[2]) || !IsPrintable(p[3])) {
          ++counters.ignored_sets;
          return;
        }
        ChangeStored(cmd, n, [&](PrinterState& s) { s.user_values[p[2]] = p[3]; });
        return;
      case 0x3C:  // 3C 02 {30|31} 43 4C 52
        if (len != 6 || !two || (p[2] != 0x30 && p[2] != 0x31) || p[3] != 0x43 || p[4] != 0x4C ||
            p[5] != 0x52) {
          ++counters.ignored_sets;
          return;
        }
        ChangeStored(cmd, n, [&](PrinterState& s) {
          if (p[2] == 0x30) {
            s.user_table0.reset();
          } else {
            s.user_table1.reset();
          }
        });
        return;
      default:
        ++counters.unknown_commands;
        return;
    }
  }

  // A set command of 1D 28 45 whose shape or values are wrong.
  void BadSet() { ++counters.ignored_sets; }

  void Function1D(const uint8_t* cmd, size_t n) {
    const uint8_t* p = cmd + 5;
    const size_t len = n - 5;
    if (len == 0) {
      ++counters.malformed_commands;
      return;
    }
    const uint8_t fn = p[0];
    const uint8_t nn = len >= 2 ? p[1] : 0;
    const PrinterState& s = View();
    switch (fn) {
      case 0x01:  // 01 49 4E: enter setting mode
        if (len != 3 || p[1] != 0x49 || p[2] != 0x4E) {
          ++counters.malformed_commands;
          return;
        }
        if (!working) working = *stored;
        return;
      case 0x02:  // 02 4F 55 54: leave setting mode, keep the values, restart
        if (len != 4 || p[1] != 0x4F || p[2] != 0x55 || p[3] != 0x54) {
          ++counters.malformed_commands;
          return;
        }
        if (!working) return;
        if (!IgnoresSet(cmd, n)) {
          *stored = std::move(*working);
          events.state_changed = true;
        }
        Restart();
        return;
      case 0x03:  // 03 nn + eight "0"/"1"
        if (len != 10 || !Contains(kMemorySwitchCodes, nn) ||
            !std::all_of(p + 2, p + 10, [](uint8_t b) { return b == 0x30 || b == 0x31; })) {
          return BadSet();
        }
        return ChangeWorking(cmd, n, [&](PrinterState& w) {
          w.memory_switches[nn] = std::string(p + 2, p + 10);
        });
      case 0x04: {
        if (len != 2) {
          ++counters.malformed_commands;
          return;
        }
        if (!Contains(kMemorySwitchCodes, nn)) {
          ++counters.unknown_commands;
          return;
        }
        Bytes r = {0x37, 0x21};
        AppendText(&r, Get(s.memory_switches, nn, "00000000"));
        r.push_back(0x00);
        return Reply(cmd, n, r);
      }
      case 0x05: {  // 05 nn lo hi
        if (len != 4 || !Contains(kCustomisedValueCodes, nn)) return BadSet();
        const uint16_t v = static_cast<uint16_t>(p[2] | p[3] << 8);
        if (v > MaxCustomisedValue(nn)) return BadSet();
        return ChangeWorking(cmd, n, [&](PrinterState& w) { w.customised_values[nn] = v; });
      }
      case 0x06: {
        if (len != 2) {
          ++counters.malformed_commands;
          return;
        }
        if (!Contains(kCustomisedValueCodes, nn)) {
          ++counters.unknown_commands;
          return;
        }
        Bytes r = {0x37, 0x27};
        AppendDecimal(&r, nn);
        r.push_back(0x1F);
        AppendDecimal(&r, Get(s.customised_values, nn, 0));
        r.push_back(0x00);
        return Reply(cmd, n, r);
      }
      case 0x0D:
        return SetInterface(cmd, n, p, len);
      case 0x0E:
        return QueryInterface(cmd, n, p, len);
      case 0x0F:  // 0F 01 digit
        if (len != 3 || nn != 0x01 || p[2] < 0x30 || p[2] > 0x39) return BadSet();
        return ChangeWorking(cmd, n, [&](PrinterState& w) { w.digit_setting = p[2]; });
      case 0x10: {
        if (len != 2) {
          ++counters.malformed_commands;
          return;
        }
        if (nn != 0x01) {
          ++counters.unknown_commands;
          return;
        }
        return Reply(cmd, n, {0x37, 0x52, 0x01, 0x1F, s.digit_setting, 0x00});
      }
      case 0x61: {  // 61 nn lo hi
        if (len != 4 || !Contains(kExtendedValueCodes, nn) ||
            (nn == 0x06 && !stored->supports_6206)) {
          return BadSet();
        }
        const uint16_t v = static_cast<uint16_t>(p[2] | p[3] << 8);
        return ChangeWorking(cmd, n, [&](PrinterState& w) { w.extended_values[nn] = v; });
      }
      case 0x62: {
        if (len != 2) {
          ++counters.malformed_commands;
          return;
        }
        if (!Contains(kExtendedValueCodes, nn)) {
          ++counters.unknown_commands;
          return;
        }
        Bytes r = {0x37, 0x5B};
        if (nn == 0x06 && !s.supports_6206) {
          r.push_back(0x00);
          return Reply(cmd, n, r);
        }
        AppendDecimal(&r, nn);
        r.push_back(0x1F);
        AppendDecimal(&r, Get(s.extended_values, nn, 0));
        r.push_back(0x00);
        return Reply(cmd, n, r);
      }
      default:
        ++counters.unknown_commands;
        return;
    }
  }

  // 0D nn value: interface settings.
  void SetInterface(const uint8_t* cmd, size_t n, const uint8_t* p, size_t len) {
    if (len < 2) return BadSet();
    const uint8_t nn = p[1];
    const uint8_t* v = p + 2;
    const size_t vn = len - 2;
    if (!AllPrintable(v, vn)) return BadSet();
    if (nn == 0x31 || nn == 0x41) {
      if (vn > (nn == 0x31 ? kMaxInterfaceText31 : kMaxInterfaceText41)) return BadSet();
      return ChangeWorking(cmd, n, [&](PrinterState& w) {
        (nn == 0x31 ? w.interface_text31 : w.interface_text41) = std::string(v, v + vn);
      });
    }
    if (nn == 0x49) {
      if (vn != 1) return BadSet();
      return ChangeWorking(cmd, n, [&](PrinterState& w) { w.interface_char49 = v[0]; });
    }
    if (Contains(kInterfaceValueCodes, nn)) {
      if (vn != 1) return BadSet();
      return ChangeWorking(cmd, n, [&](PrinterState& w) { w.interface_values[nn] = v[0]; });
    }
    if (nn == 0x5C) {
      if (!stored->supports_0e5c || vn != 9 || v[4] != 0x2C) return BadSet();
      return ChangeWorking(cmd, n, [&](PrinterState& w) {
        w.interface_text5c_a = std::string(v, v + 4);
        w.interface_text5c_b = std::string(v + 5, v + 9);
      });
    }
    return BadSet();
  }

  void QueryInterface(const uint8_t* cmd, size_t n, const uint8_t* p, size_t len) {
    if (len != 2) {
      ++counters.malformed_commands;
      return;
    }
    const uint8_t nn = p[1];
    const PrinterState& s = View();
    Bytes r;
    if (nn == 0x31) {
      r = {0x37, 0x4A, 0x31};
      AppendText(&r, s.interface_text31);
    } else if (nn == 0x41) {
      r = {0x37, 0x7A, 0x40, 0x41};
      AppendText(&r, s.interface_text41);
    } else if (nn == 0x49) {
      r = {0x37, 0x4A, 0x49, s.interface_char49};
    } else if (Contains(kInterfaceValueCodes, nn)) {
      r = {0x37, 0x4A, nn, Get(s.interface_values, nn, 0x30)};
    } else if (nn == 0x5C) {
      r = {0x37, 0x4A, 0x5C};
      if (s.supports_0e5c) {
        AppendText(&r, s.interface_text5c_a);
        r.push_back(0x1F);
        AppendText(&r, s.interface_text5c_b);
      }
    } else {
      ++counters.unknown_commands;
      return;
    }
    r.push_back(0x00);
    Reply(cmd, n, r);
  }

  // Graphics: `p` holds m fn ... (`len` bytes) of the whole command `cmd`.
  void Graphics(const uint8_t* cmd, size_t n, const uint8_t* p, size_t len) {
    if (len < 2) {
      ++counters.malformed_commands;
      return;
    }
    if (p[0] != 0x30) {
      ++counters.unknown_commands;
      return;
    }
    if (p[1] == 0x43) {
      // m fn a kc1 kc2 b xL xH yL yH ...: kept whole, keyed by kc1 kc2.
      if (len < 5) {
        ++counters.malformed_commands;
        return;
      }
      const uint16_t key = static_cast<uint16_t>(p[3] << 8 | p[4]);
      ChangeStored(cmd, n, [&](PrinterState& s) { s.graphics[key] = Bytes(cmd, cmd + n); });
      return;
    }
    if (p[1] == 0x41) {
      if (len != 5 || p[2] != 0x43 || p[3] != 0x4C || p[4] != 0x52) {
        ++counters.malformed_commands;
        return;
      }
      ChangeStored(cmd, n, [&](PrinterState& s) { s.graphics.clear(); });
      return;
    }
    ++counters.unknown_commands;
  }

  void Firmware(const uint8_t* file, size_t n) {
    std::string error;
    const std::optional<FirmwareImage> image = DecodeFirmware(Bytes(file, file + n), &error);
    if (!image || image->model != stored->model_name) {
      ++counters.malformed_commands;
      return;
    }
    stored->firmware_version = image->version;
    events.state_changed = true;
    Restart();
  }

  void Identity(const uint8_t* cmd, uint8_t which) {
    const PrinterState& s = View();
    const std::string* text = nullptr;
    switch (which) {
      case 0x41: text = &s.firmware_version; break;
      case 0x44: text = &s.serial_number; break;
      case 0x45: text = &s.printer_information; break;
      case 0x43: text = &s.model_name; break;
      default:
        ++counters.unknown_commands;
        return;
    }
    Bytes r = {0x5F};
    AppendText(&r, *text);
    r.push_back(0x00);
    Reply(cmd, 3, r);
  }

  // --- bit images (streamed) ----------------------------------------------

  void StartBitImages(uint8_t count) {
    bits = BitImages{};
    bits.active = true;
    bits.images_left = count;
    bits.bytes = {0x1C, 0x71, count};
    if (count == 0) FinishBitImages();
  }

  void FinishBitImages() {
    bits.active = false;
    if (bits.overflow) {
      ++counters.malformed_commands;
    } else {
      Bytes command = std::move(bits.bytes);
      const bool ignored = IgnoresSet(command.data(), command.size());
      if (!ignored) {
        stored->bit_images = std::move(command);
        events.state_changed = true;
      }
      Restart();
    }
    bits = BitImages{};
  }

  // Takes bytes of the bit image command; returns how many it took.
  size_t BitImageBytes(const uint8_t* p, size_t avail) {
    size_t i = 0;
    while (i < avail && bits.active) {
      if (bits.header_have < 4) {
        bits.header[bits.header_have++] = p[i];
        if (!bits.overflow) bits.bytes.push_back(p[i]);
        ++i;
        if (bits.header_have == 4) {
          const uint64_t x = bits.header[0] | bits.header[1] << 8;
          const uint64_t y = bits.header[2] | bits.header[3] << 8;
          bits.data_left = x * y * 8;
          if (!bits.overflow && bits.bytes.size() + bits.data_left > kMaxBitImages) {
            bits.overflow = true;
            Bytes().swap(bits.bytes);
          }
        }
      } else {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(bits.data_left, avail - i));
        if (!bits.overflow) bits.bytes.insert(bits.bytes.end(), p + i, p + i + take);
        bits.data_left -= take;
        i += take;
      }
      if (bits.header_have == 4 && bits.data_left == 0) {
        bits.header_have = 0;
        if (--bits.images_left == 0) FinishBitImages();
      }
    }
    return i;
  }

  // --- framing ------------------------------------------------------------

  // Takes one command (or print byte) from `p`; returns how many bytes it
  // took, 0 when more bytes are needed.
  size_t Step(const uint8_t* p, size_t avail) {
    const uint8_t b0 = p[0];
    if (b0 == kCancel) {
      out->resize(out_start);
      events.cancel = true;
      return 1;
    }
    if (b0 != 0x10 && b0 != 0x1B && b0 != 0x1C && b0 != 0x1D) {
      ++counters.print_bytes;
      return 1;
    }
    if (avail < 2) return 0;
    const uint8_t b1 = p[1];
    switch (b0) {
      case 0x10:
        if (b1 != 0x04) return Unknown(2);
        if (avail < 3) return 0;
        if (p[2] != 0x01) return Unknown(3);
        Reply(p, 3, {faults != nullptr && faults->offline ? kStatusOffline : kStatusReady});
        return 3;
      case 0x1B:
        if (b1 == 0x53) return 2;  // standard mode
        if (b1 == 0x61 || b1 == 0x21) return avail < 3 ? 0 : 3;  // justification, print mode
        return Unknown(2);
      case 0x1C:
        if (b1 == 0x2E) return 2;  // cancel kanji mode
        if (b1 == 0x71) {
          if (avail < 3) return 0;
          StartBitImages(p[2]);
          return 3;
        }
        if (b1 == 0x28) return Framed16(p, avail);
        return Unknown(2);
      case 0x1D:
        if (b1 == 0x54) return avail < 3 ? 0 : 3;  // print position
        if (b1 == 0x49) {
          if (avail < 3) return 0;
          Identity(p, p[2]);
          return 3;
        }
        if (b1 == 0x28) {
          if (avail < 3) return 0;
          if (p[2] == 0x46) return Framed32(p, avail, kMaxFirmwareFile);
          return Framed16(p, avail);
        }
        if (b1 == 0x38) {
          if (avail < 3) return 0;
          if (p[2] != 0x4C) return Unknown(3);
          return Framed32(p, avail, kMaxGraphicsCommand);
        }
        return Unknown(2);
      default:
        return Unknown(1);
    }
  }

  size_t Unknown(size_t n) {
    ++counters.unknown_commands;
    return n;
  }

  // p0 p1 p2 pL pH data: 1C 28 x and 1D 28 x.
  size_t Framed16(const uint8_t* p, size_t avail) {
    if (avail < 5) return 0;
    const size_t total = 5 + (p[3] | p[4] << 8);
    if (avail < total) return 0;
    if (p[0] == 0x1C && p[2] == 0x45) {
      Function1C(p, total);
    } else if (p[0] == 0x1D && p[2] == 0x45) {
      Function1D(p, total);
    } else if (p[0] == 0x1D && p[2] == 0x4C) {
      Graphics(p, total, p + 5, total - 5);
    } else {
      ++counters.unknown_commands;
    }
    return total;
  }

  // p0 p1 p2 p1..p4 data: 1D 38 4C (graphics) and 1D 28 46 (firmware).
  size_t Framed32(const uint8_t* p, size_t avail, uint64_t cap) {
    if (avail < 7) return 0;
    const uint64_t length = Le32(p + 3);
    if (length > cap) {
      ++counters.malformed_commands;
      skip = length;
      return 7;
    }
    const size_t total = 7 + static_cast<size_t>(length);
    if (avail < total) return 0;
    if (p[2] == 0x46) {
      Firmware(p + 7, total - 7);
    } else {
      Graphics(p, total, p + 7, total - 7);
    }
    return total;
  }

  Events Feed(const uint8_t* data, size_t n, Bytes* reply) {
    events = Events{};
    out = reply;
    out_start = reply->size();
    // The input is taken in pieces, so that the buffer never holds more
    // than one pending command and one piece, however much comes at once.
    size_t fed = 0;
    while (fed < n && !events.restart) {
      const size_t piece = std::min(n - fed, kFeedPiece);
      buffer.insert(buffer.end(), data + fed, data + fed + piece);
      fed += piece;
      Run();
    }
    if (events.restart) Reset();
    out = nullptr;
    return events;
  }

  // Takes every whole command in the buffer.
  void Run() {
    size_t pos = 0;
    while (pos < buffer.size() && !events.restart) {
      const uint8_t* p = buffer.data() + pos;
      const size_t avail = buffer.size() - pos;
      if (skip > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(skip, avail));
        skip -= take;
        pos += take;
        continue;
      }
      if (bits.active) {
        pos += BitImageBytes(p, avail);
        continue;
      }
      const size_t used = Step(p, avail);
      if (used == 0) break;
      pos += used;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(pos));
  }
};

Protocol::Protocol(PrinterState* stored, const Faults* faults)
    : impl_(std::make_unique<Impl>(stored, faults)) {}
Protocol::~Protocol() = default;
Protocol::Protocol(Protocol&&) noexcept = default;
Protocol& Protocol::operator=(Protocol&&) noexcept = default;

Protocol::Events Protocol::Feed(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  std::vector<uint8_t> scratch;
  return impl_->Feed(data, n, out != nullptr ? out : &scratch);
}

void Protocol::Disconnect() { impl_->Reset(); }

bool Protocol::in_setting_mode() const { return impl_->working.has_value(); }

const ProtocolCounters& Protocol::counters() const { return impl_->counters; }

}  // namespace kq::sim
