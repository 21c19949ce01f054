// Name resolution: the addresses a host name stands for. TcpConnect,
// TcpListen and ResolveAddresses (platform/socket.h) ask the installed
// resolver, so that a test answers names itself and no test sends a query
// to the system's resolver.
//
// To add a system: its internal::NameServiceAnswer in resolver_SYSTEM.cc.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kq::platform {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses `host` (a name, or an IPv4 or IPv6 address) stands for, as
  // numeric texts ("10.0.0.21", "::1"), in order of preference and without
  // repeats; an address stands for itself. Empty, with the last error 11001
  // (kWsaHostNotFound), when it does not resolve, and for an empty host. May
  // wait as long as the name service takes. Safe from several threads.
  virtual std::vector<std::string> Resolve(const std::string& host) = 0;
};

// The resolver in use: the one SetResolver installed, else SystemResolver().
Resolver& GetResolver();
// Installs `resolver` for every thread; nullptr: the system's again. Not
// owned: it must outlive its use. For tests.
void SetResolver(Resolver* resolver);

// Installs a resolver for the lifetime of the object, then the one before.
class ScopedResolver {
 public:
  explicit ScopedResolver(Resolver* resolver);
  ~ScopedResolver();
  ScopedResolver(const ScopedResolver&) = delete;
  ScopedResolver& operator=(const ScopedResolver&) = delete;

 private:
  Resolver* previous_;
};

// The environment variable of the hosts-file test seam (SystemResolver).
inline constexpr wchar_t kHostsFileVariable[] = L"KQ_HOSTS_FILE";

// The system's resolver: the system's name service, IPv4 and IPv6
// addresses in its order of preference.
//
// Test seam, for the child programs a test starts: when the environment
// variable KQ_HOSTS_FILE names a file, names are looked up in that file
// alone and the name service is never asked. Its lines are those of a hosts
// file, "ADDRESS NAME [NAME...]" ("#" starts a comment); a name has the
// addresses of the lines that list it, in file order (names compare without
// regard to ASCII case). A name it does not list, or any name when the file
// cannot be read, does not resolve. Addresses given as text are taken as
// they are either way. Unset (what users run with), nothing changes.
Resolver& SystemResolver();

// A resolver that knows the names it is given and nothing else (addresses
// given as text stand for themselves, as everywhere), for tests.
class MapResolver : public Resolver {
 public:
  // `name` stands for `addresses` (numeric texts), in that order.
  void Add(const std::string& name, std::vector<std::string> addresses);
  std::vector<std::string> Resolve(const std::string& host) override;
  // How many times a name (not an address) was asked for.
  size_t lookups() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> names_;  // by lower-case name
  size_t lookups_ = 0;
};

namespace internal {

// The system's own answer for `host` as Resolver::Resolve gives it; with
// `numeric_only` only an address given as text resolves, and nothing is
// asked of the name service.
std::vector<std::string> SystemLookup(const std::string& host, bool numeric_only);

// What the system's name service says about a non-empty `host`: numeric
// texts in its order, repeats included; empty when it does not resolve.
// One per system (resolver_posix.cc, resolver_win32.cc).
std::vector<std::string> NameServiceAnswer(const std::string& host, bool numeric_only);

// The addresses of `name` in the hosts-file `text`, as SystemResolver reads
// it: in file order, without repeats.
std::vector<std::string> LookUpHostsText(std::string_view text, const std::string& name);

}  // namespace internal
}  // namespace kq::platform
