/*
 * Turns host names into numeric address texts through whichever resolver one atomic pointer names,
 * falling back to the system's while it is null. The system resolver asks the name service, or a
 * hosts file when the environment names one; the map resolver asks its own table. Both send
 * numeric input through SystemLookup, and a failed Resolve returns an empty list with
 * kWsaHostNotFound set.
 */
#include "platform/resolver.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace kq::platform {
namespace {

std::atomic<Resolver*> installed{nullptr};

// Folds ASCII letters only, whatever the locale, so the other bytes of UTF-8 names stay intact.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> NotFound() {
  SetLastError(kWsaHostNotFound);
  return {};
}

// The system's name service, or with the test seam's file that file alone.
class System : public Resolver {
 public:
  std::vector<std::string> Resolve(const std::string& host) override {
    if (host.empty()) return NotFound();
    std::wstring hosts_file;
    if (!GetEnvironmentVariable(kHostsFileVariable, &hosts_file) || hosts_file.empty()) {
      return internal::SystemLookup(host, /*numeric_only=*/false);
    }
    // An address is answered before the file is opened, so it resolves even when the file cannot
    // be read.
    std::vector<std::string> numeric = internal::SystemLookup(host, /*numeric_only=*/true);
    if (!numeric.empty()) return numeric;
    std::string text;
    if (!ReadWholeFile(hosts_file, &text)) return NotFound();
    std::vector<std::string> listed = internal::LookUpHostsText(text, host);
    if (listed.empty()) return NotFound();
    return listed;
  }
};

}  // namespace

Resolver& GetResolver() {
  Resolver* resolver = installed.load();
  return resolver != nullptr ? *resolver : SystemResolver();
}

void SetResolver(Resolver* resolver) { installed.store(resolver); }

// The exchange installs and remembers in one atomic step. Nested scopes must end in reverse order,
// or a stale pointer comes back.
ScopedResolver::ScopedResolver(Resolver* resolver) : previous_(installed.exchange(resolver)) {}
ScopedResolver::~ScopedResolver() { installed.store(previous_); }

Resolver& SystemResolver() {
  static System system;
  return system;
}

void MapResolver::Add(const std::string& name, std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_[Lower(name)] = std::move(addresses);
}

std::vector<std::string> MapResolver::Resolve(const std::string& host) {
  if (host.empty()) return NotFound();
  std::vector<std::string> numeric = internal::SystemLookup(host, /*numeric_only=*/true);
  if (!numeric.empty()) return numeric;
  std::lock_guard<std::mutex> lock(mutex_);
  // Numeric hosts have returned by now; names that turn out to be unknown still count.
  ++lookups_;
  const auto it = names_.find(Lower(host));
  if (it == names_.end() || it->second.empty()) return NotFound();
  return it->second;
}

std::vector<std::string> internal::SystemLookup(const std::string& host, bool numeric_only) {
  std::vector<std::string> texts;
  if (!host.empty()) {
    for (std::string& text : NameServiceAnswer(host, numeric_only)) {
      if (std::find(texts.begin(), texts.end(), text) == texts.end()) {
        texts.push_back(std::move(text));
      }
    }
  }
  // Covers an empty host too, and replaces any error the name service left.
  if (texts.empty()) SetLastError(kWsaHostNotFound);
  return texts;
}

size_t MapResolver::lookups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lookups_;
}

std::vector<std::string> internal::LookUpHostsText(std::string_view text,
                                                   const std::string& name) {
  const std::string wanted = Lower(name);
  std::vector<std::string> addresses;
  while (!text.empty()) {
    // When no newline is left, find gives npos, the largest size_t, so min ends the last line at
    // the text's end. Clamping end + 1 keeps remove_prefix within the text.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    line = line.substr(0, std::min(line.find('#'), line.size()));
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      const size_t start = line.find_first_not_of(" \t\r", i);
      if (start == std::string_view::npos) break;
      const size_t stop = std::min(line.find_first_of(" \t\r", start), line.size());
      words.emplace_back(line.substr(start, stop - start));
      i = stop;
    }
    if (words.size() < 2) continue;
    const bool listed =
        std::any_of(words.begin() + 1, words.end(),
                    [&wanted](const std::string& w) { return Lower(w) == wanted; });
    if (listed && std::find(addresses.begin(), addresses.end(), words[0]) == addresses.end()) {
      addresses.push_back(words[0]);
    }
  }
  return addresses;
}

}  // namespace kq::platform
