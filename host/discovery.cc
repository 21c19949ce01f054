#include "host/discovery.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

#include "host/port_name.h"
#include "host/transports.h"
#include "platform/clock.h"
#include "platform/device_file.h"
#include "platform/file.h"
#include "platform/ipv4_range.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace kq::host {
namespace {

// A reply is 5F, a text of 1..27 characters 20..7E, and 00; a few more
// characters are tolerated, a longer reply is not a model name.
constexpr size_t kMaxReply = 64;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A target shown in a message: at most 60 characters, controls as "?".
std::string Shown(const std::string& text) {
  std::string s = text.substr(0, 60);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text.size() > 60 ? s + "..." : s;
}

// Letters, digits, "-", "_" and ".", not beginning or ending with "." or "-".
bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') {
      return false;
    }
  }
  return text.front() != '.' && text.front() != '-' && text.back() != '-' &&
         text.find("..") == std::string::npos;
}

enum class Reply { kText, kNoAnswer, kMalformed };

// Sends a three-byte identity query and reads its reply (5F text 00) within
// the time-out; the text without its frame in `*text`.
Reply Ask(Transport& t, uint8_t function, int32_t timeout_ms, std::string* text) {
  const uint8_t query[3] = {0x1D, 0x49, function};
  const uint32_t start = platform::TickCount();
  size_t written = 0;
  if (t.Write(query, sizeof query, timeout_ms, &written) != IoResult::kOk) return Reply::kNoAnswer;
  std::string reply;
  for (;;) {
    const uint32_t spent = platform::TickCount() - start;
    if (spent >= static_cast<uint32_t>(timeout_ms)) return Reply::kNoAnswer;
    uint8_t buffer[kMaxReply];
    size_t got = 0;
    const IoResult r =
        t.Read(buffer, sizeof buffer, timeout_ms - static_cast<int32_t>(spent), &got);
    if (r == IoResult::kTimeout) return Reply::kNoAnswer;
    if (r != IoResult::kOk) return Reply::kNoAnswer;
    for (size_t i = 0; i < got; ++i) {
      const uint8_t b = buffer[i];
      if (reply.empty() && b != 0x5F) return Reply::kMalformed;
      if (b == 0x00) {
        // Nothing follows a reply unasked; bytes that did are dropped.
        if (reply.size() < 2) return Reply::kMalformed;
        *text = reply.substr(1);
        return Reply::kText;
      }
      if (!reply.empty() && (b < 0x20 || b > 0x7E)) return Reply::kMalformed;
      reply.push_back(static_cast<char>(b));
      if (reply.size() > kMaxReply) return Reply::kMalformed;
    }
  }
}

// Sorts device names by their number after the common prefix: lp2 < lp10.
bool ByNumber(const std::wstring& a, const std::wstring& b) {
  auto digits = [](const std::wstring& s) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= L'0' && s[i - 1] <= L'9') --i;
    return s.size() - i;
  };
  const size_t da = digits(a);
  const size_t db = digits(b);
  const std::wstring stem_a = a.substr(0, a.size() - da);
  const std::wstring stem_b = b.substr(0, b.size() - db);
  if (stem_a != stem_b) return stem_a < stem_b;
  if (da != db) return da < db;
  return a < b;
}

// A device that exists and opens (and is closed again at once).
bool Opens(const std::wstring& path) { return platform::OpenDeviceFile(path) != nullptr; }

}  // namespace

ExpandedTargets ExpandTargets(const std::vector<std::string>& targets, const Resolver& resolve) {
  ExpandedTargets out;
  std::set<std::string> seen;
  auto fail = [&out](TargetError error, std::string message) {
    out.error = error;
    out.message = std::move(message);
    out.addresses.clear();
    return out;
  };
  auto add = [&](const std::string& address, const std::string& host) {
    if (seen.insert(Lower(address)).second) out.addresses.push_back({address, host});
    return out.addresses.size() <= kMaxScanAddresses;
  };
  const std::string too_many = "more than " + std::to_string(kMaxScanAddresses) +
                               " addresses in all: scan fewer or smaller ranges";
  for (const std::string& target : targets) {
    if (target.find('/') != std::string::npos) {
      if (target.find(':') != std::string::npos) {
        return fail(TargetError::kInvalid,
                    "'" + Shown(target) + "': IPv6 ranges are not scanned; give IPv6 addresses one by one");
      }
      std::string why;
      const std::optional<platform::Ipv4Range> range = platform::ParseIpv4Range(target, &why);
      if (!range) return fail(TargetError::kInvalid, why);
      if (range->prefix < kMinPrefix) {
        return fail(TargetError::kTooLarge,
                    "'" + Shown(target) + "' holds " + std::to_string(range->HostCount()) +
                        " addresses; ranges go up to /" + std::to_string(kMinPrefix) + " (" +
                        std::to_string((uint64_t{1} << (32 - kMinPrefix)) - 2) + " addresses)");
      }
      for (uint64_t i = 0; i < range->HostCount(); ++i) {
        if (!add(platform::FormatIpv4(range->Host(i)), "")) {
          return fail(TargetError::kTooLarge, too_many);
        }
      }
      continue;
    }
    uint32_t v4 = 0;
    if (platform::ParseIpv4(target, &v4)) {
      if (!add(target, "")) return fail(TargetError::kTooLarge, too_many);
      continue;
    }
    if (!target.empty() && target.find_first_not_of("0123456789.") == std::string::npos) {
      return fail(TargetError::kInvalid,
                  "'" + Shown(target) + "' is not an IPv4 address (four parts 0..255, no "
                  "leading zeros)");
    }
    std::string host = target;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    const bool v6 = host.find(':') != std::string::npos;
    if (v6 && host.find_first_not_of("0123456789abcdefABCDEF:.%") != std::string::npos &&
        host.find('%') == std::string::npos) {
      return fail(TargetError::kInvalid, "'" + Shown(target) + "' is not an IPv6 address");
    }
    if (!v6 && !IsHostName(host)) {
      return fail(TargetError::kInvalid, "'" + Shown(target) +
                                             "' is not an address, a range (10.0.0.0/24) or "
                                             "a host name");
    }
    const std::vector<std::string> found =
        resolve ? resolve(host) : platform::ResolveAddresses(host);
    if (found.empty()) {
      return fail(v6 ? TargetError::kInvalid : TargetError::kNotFound,
                  v6 ? "'" + Shown(target) + "' is not an IPv6 address"
                     : "the host name '" + Shown(target) + "' does not resolve");
    }
    if (!add(found.front(), v6 ? "" : host)) return fail(TargetError::kTooLarge, too_many);
  }
  return out;
}

ProbeResult ProbeIdentity(Transport& t, int32_t timeout_ms) {
  ProbeResult result;
  if (!t.Connect(timeout_ms)) {
    result.outcome = ProbeOutcome::kNoConnection;
    return result;
  }
  std::string model;
  switch (Ask(t, 0x43, timeout_ms, &model)) {
    case Reply::kNoAnswer:
      result.outcome = ProbeOutcome::kNoAnswer;
      t.Disconnect();
      return result;
    case Reply::kMalformed:
      result.outcome = ProbeOutcome::kNotPrinter;
      t.Disconnect();
      return result;
    case Reply::kText:
      break;
  }
  result.outcome = ProbeOutcome::kPrinter;
  result.identity.model = model;
  // A printer that does not answer one of these is still listed; after a
  // reply that did not come, a late one could be taken for the next, so the
  // questions stop there.
  std::string text;
  if (Ask(t, 0x41, timeout_ms, &text) == Reply::kText) {
    result.identity.firmware = text;
    if (Ask(t, 0x44, timeout_ms, &text) == Reply::kText) result.identity.serial = text;
  }
  t.Disconnect();
  return result;
}

ProbeResult ProbePort(const std::string& port_name, int32_t timeout_ms) {
  const std::optional<PortName> name = ParsePortName(platform::Utf8ToWide(port_name), nullptr);
  if (!name) return {};
  std::unique_ptr<Transport> transport = MakeTransport(*name);
  if (!transport) return {};
  return ProbeIdentity(*transport, timeout_ms);
}

ScanReport ScanCandidates(const std::vector<Candidate>& candidates, int32_t timeout_ms,
                          uint32_t jobs, const Probe& probe) {
  std::vector<ProbeResult> results(candidates.size());
  std::atomic<size_t> next{0};
  auto work = [&]() -> uint32_t {
    for (size_t i = next++; i < candidates.size(); i = next++) {
      results[i] = probe ? probe(candidates[i], timeout_ms)
                         : ProbePort(candidates[i].port, timeout_ms);
    }
    return 0;
  };

  // Every worker takes the next candidate as it becomes free. Starting a
  // thread waits until the system has run it, which on a busy machine takes
  // a scheduler slice: started one after the other, a few hundred workers
  // would take longer to start than a probe's time-out. So each worker
  // first starts two more, and the pool grows as a tree. A worker the
  // system cannot start is done without: this thread works too.
  const size_t wanted = std::min<size_t>(std::max<uint32_t>(jobs, 1), candidates.size());
  std::mutex mutex;
  std::vector<std::unique_ptr<platform::Thread>> threads;
  std::atomic<size_t> started{1};  // this thread is the first worker
  std::function<void()> grow;
  auto worker = [&]() -> uint32_t {
    grow();
    return work();
  };
  grow = [&] {
    for (int i = 0; i < 2; ++i) {
      if (started++ >= wanted) return;
      std::unique_ptr<platform::Thread> thread = platform::Thread::Create(worker);
      if (!thread) return;
      thread->Resume();
      std::lock_guard<std::mutex> lock(mutex);
      threads.push_back(std::move(thread));
    }
  };
  worker();
  // A worker adds the workers it starts before it probes, so once every
  // worker seen has ended, no other can appear.
  for (size_t joined = 0;;) {
    platform::Thread* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (joined == threads.size()) break;
      next = threads[joined].get();
    }
    next->Wait(platform::kWaitForever);
    ++joined;
  }

  ScanReport report;
  report.probed = candidates.size();
  for (size_t i = 0; i < candidates.size(); ++i) {
    const ProbeResult& r = results[i];
    if (r.outcome == ProbeOutcome::kPrinter) {
      report.printers.push_back({candidates[i], r.identity, r.identity.model == kSupportedModel});
    } else if (r.outcome == ProbeOutcome::kNoAnswer || r.outcome == ProbeOutcome::kNotPrinter) {
      report.unanswered.push_back(candidates[i]);
    }
  }
  return report;
}

std::vector<Candidate> NetworkCandidates(const std::vector<ScanAddress>& addresses,
                                         uint16_t port) {
  std::vector<Candidate> candidates;
  candidates.reserve(addresses.size());
  for (const ScanAddress& a : addresses) {
    const bool v6 = a.address.find(':') != std::string::npos;
    candidates.push_back({"tcp:" + (v6 ? "[" + a.address + "]" : a.address) + ":" +
                              std::to_string(port),
                          a.address, a.host});
  }
  return candidates;
}

std::vector<Candidate> LocalCandidates(const std::wstring& root) {
  std::vector<Candidate> candidates;
#ifdef _WIN32
  if (root.empty()) {
    for (int n = 1; n <= 32; ++n) {
      const std::wstring name = L"COM" + std::to_wstring(n);
      if (Opens(L"\\\\.\\" + name)) candidates.push_back({"serial:" + platform::WideToUtf8(name), "", ""});
    }
    return candidates;
  }
#endif
  const std::wstring dev = root.empty() ? std::wstring(L"/dev") : root;
  struct Kind {
    const wchar_t* folder;  // below the root; empty: the root itself
    const wchar_t* prefix;
    const char* scheme;
  };
  const Kind kinds[] = {
      {L"usb", L"lp", "file:"},
      {L"", L"ttyUSB", "serial:"},
      {L"", L"ttyACM", "serial:"},
      {L"", L"ttyS", "serial:"},
  };
  for (const Kind& kind : kinds) {
    const std::wstring folder = *kind.folder ? platform::JoinPath(dev, kind.folder) : dev;
    std::vector<std::wstring> names = platform::ListDeviceNames(folder, kind.prefix);
    // Only the prefix and a number: "ttyS0", not "ttyS0.lock" or "lp0-old".
    const size_t stem = std::wstring(kind.prefix).size();
    names.erase(std::remove_if(names.begin(), names.end(),
                               [stem](const std::wstring& n) {
                                 return n.size() == stem ||
                                        n.find_first_not_of(L"0123456789", stem) !=
                                            std::wstring::npos;
                               }),
                names.end());
    std::sort(names.begin(), names.end(), ByNumber);
    for (const std::wstring& name : names) {
      const std::wstring path = platform::JoinPath(folder, name);
      if (Opens(path)) candidates.push_back({kind.scheme + platform::WideToUtf8(path), "", ""});
    }
  }
  return candidates;
}

}  // namespace kq::host
