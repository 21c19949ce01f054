// The simulator's command machine on arbitrary byte streams, fed once whole
// and once in arbitrary pieces, as bytes arrive on a connection.
//
// Input: byte 0 chooses the printer (bits 0..1: factory, seeded with the
// byte, without the optional functions, both; bit 6: offline), byte 1 how
// the stream is cut into pieces; the rest is the stream.
//
// Properties: cutting the stream changes nothing (state, counters, setting
// mode, and the replies when no cancel byte dropped some); the state the
// machine leaves is a valid one that its state file keeps exactly; a
// disconnect ends setting mode without touching the stored state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz/check.h"
#include "sim/faults.h"
#include "sim/printer_state.h"
#include "sim/protocol.h"

namespace {

using kq::sim::PrinterState;
using kq::sim::Protocol;

constexpr size_t kLongestPiece[8] = {1, 2, 3, 7, 16, 64, 300, 5000};

PrinterState MakeInitial(uint8_t choice) {
  PrinterState s = (choice & 1) != 0 ? kq::sim::SeededState(choice >> 2) : kq::sim::FactoryState();
  if ((choice & 2) != 0) {
    s.supports_0e5c = false;
    s.supports_6206 = false;
  }
  return s;
}

// The 256 starting states, each made once: making a seeded state costs more
// than feeding most inputs.
const PrinterState& Initial(uint8_t choice) {
  static std::vector<std::optional<PrinterState>> made(256);
  std::optional<PrinterState>& state = made[choice];
  if (!state) state = MakeInitial(choice);
  return *state;
}

bool SameCounters(const kq::sim::ProtocolCounters& a, const kq::sim::ProtocolCounters& b) {
  return a.print_bytes == b.print_bytes && a.unknown_commands == b.unknown_commands &&
         a.malformed_commands == b.malformed_commands && a.ignored_sets == b.ignored_sets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const PrinterState& initial = Initial(data[0]);
  kq::sim::Faults faults;
  faults.offline = (data[0] & 0x40) != 0;
  const uint8_t* stream = data + 2;
  const size_t n = size - 2;

  // Whole.
  PrinterState whole_state = initial;
  Protocol whole(&whole_state, &faults);
  std::vector<uint8_t> whole_out;
  const Protocol::Events whole_events = whole.Feed(stream, n, &whole_out);
  bool cancelled = whole_events.cancel;

  // In pieces, until a restart ends the connection.
  PrinterState pieces_state = initial;
  Protocol pieces(&pieces_state, &faults);
  std::vector<uint8_t> pieces_out;
  uint32_t random = (data[1] + 1u) * 0x9E3779B9u;
  const size_t longest = kLongestPiece[data[1] & 7];
  for (size_t pos = 0; pos < n;) {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    const size_t piece = std::min(n - pos, 1 + random % longest);
    const Protocol::Events events = pieces.Feed(stream + pos, piece, &pieces_out);
    pos += piece;
    cancelled |= events.cancel;
    if (events.restart) break;
  }

  KQ_FUZZ_CHECK(whole_state == pieces_state);
  KQ_FUZZ_CHECK(SameCounters(whole.counters(), pieces.counters()));
  KQ_FUZZ_CHECK(whole.in_setting_mode() == pieces.in_setting_mode());
  if (!cancelled) KQ_FUZZ_CHECK(whole_out == pieces_out);
  if (whole_events.restart) KQ_FUZZ_CHECK(!whole.in_setting_mode());

  // A changed state is valid, and its state file gives it back. Most
  // inputs change the state as one before did, and reading the JSON back
  // is what takes the time: a state among the last 32 checked is not
  // written again, a state file read back before is not read again.
  if (!(whole_state == initial)) {
    KQ_FUZZ_CHECK(kq::sim::ValidateState(whole_state).empty());
    static std::vector<PrinterState> recent;
    static size_t next = 0;
    static std::unordered_set<std::string> reread;
    if (std::find(recent.begin(), recent.end(), whole_state) == recent.end()) {
      std::string json = kq::sim::ToJson(whole_state);
      if (reread.count(json) == 0) {
        std::string error;
        const std::optional<PrinterState> reloaded = kq::sim::FromJson(json, &error);
        KQ_FUZZ_CHECK(reloaded.has_value() && *reloaded == whole_state);
        if (reread.size() >= 65536) reread.clear();
        reread.insert(std::move(json));
      }
      constexpr size_t kRecent = 32;
      if (recent.size() < kRecent) {
        recent.push_back(whole_state);
      } else {
        recent[next++ % kRecent] = whole_state;
      }
    }
  }

  const PrinterState before_disconnect = whole_state;
  whole.Disconnect();
  KQ_FUZZ_CHECK(!whole.in_setting_mode() && whole_state == before_disconnect);
  return 0;
}
