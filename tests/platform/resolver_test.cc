/*
 * Checks how host names become address texts, from the bare parsing of hosts-file text up to the
 * socket calls that depend on it. The system resolver is steered by a hosts file written for the
 * test, while the last group installs a map of names and lets connecting, listening and resolving
 * go through it. Failed lookups report through the last error, so tests that read it set it to 0
 * first.
 */
#include "platform/resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "tests/fixtures/test_hosts.h"

namespace kq::platform {
namespace {

using Texts = std::vector<std::string>;

TEST(HostsText, ListsANamesAddressesInFileOrder) {
  constexpr char kText[] =
      "# shop printers\n"
      "10.0.0.21   front-desk  front   # the till\n"
      "\n"
      "10.0.0.22\tback-office\r\n"
      "fe80::1 Front-Desk\n"
      "10.0.0.21 front-desk\n"  // listed twice: one address
      "10.0.0.99\n"             // no name
      "# 10.0.0.50 front-desk\n";
  struct Case {
    const char* name;
    Texts addresses;
  };
  const Case cases[] = {
      {"front-desk", {"10.0.0.21", "fe80::1"}},
      {"FRONT-desk", {"10.0.0.21", "fe80::1"}},
      {"front", {"10.0.0.21"}},
      {"back-office", {"10.0.0.22"}},
      {"till", {}},
      {"10.0.0.99", {}},
      {"shop", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::LookUpHostsText(kText, c.name), c.addresses);
  }
}

// The seam child programs take: with KQ_HOSTS_FILE set the system resolver
// answers names from that file alone.
TEST(SystemResolver, TakesNamesFromTheHostsFileAlone) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  testing::ScopedHostsFile hosts(dir.Join(L"hosts"),
                                 "127.0.0.1 printer.test\n::1 printer.test\n127.0.0.1 "
                                 "printer.test\n");
  ASSERT_TRUE(hosts.written());
  Resolver& system = SystemResolver();
  EXPECT_EQ(system.Resolve("printer.test"), (Texts{"127.0.0.1", "::1"}));
  EXPECT_EQ(system.Resolve("127.0.0.7"), Texts{"127.0.0.7"}) << "an address is itself";
  // Even "localhost" is unknown, because the file does not list it.
  for (const char* unknown : {"no-such-printer.invalid", "localhost", ""}) {
    SCOPED_TRACE(unknown);
    SetLastError(0);
    EXPECT_TRUE(system.Resolve(unknown).empty());
    EXPECT_EQ(GetLastError(), kWsaHostNotFound);
  }
}

TEST(SystemResolver, AnUnreadableHostsFileResolvesNoName) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  testing::ScopedHostsFile hosts(dir.Join(L"hosts"), "127.0.0.1 printer.test\n");
  // The file goes while the fixture is still in force, so the resolver looks for a file that is
  // not there. Names then fail, but address texts need no file.
  ASSERT_TRUE(Files().Delete(dir.Join(L"hosts")));
  SetLastError(0);
  EXPECT_TRUE(SystemResolver().Resolve("printer.test").empty());
  EXPECT_EQ(GetLastError(), kWsaHostNotFound);
  EXPECT_EQ(SystemResolver().Resolve("::1"), Texts{"::1"});
}

// Every name the sockets use goes to the installed resolver, in its order.
class InstalledResolver : public ::testing::Test {
 protected:
  // Declared before installed_, so it is built first and destroyed last: the installed pointer
  // stays valid throughout.
  MapResolver names_;
  ScopedResolver installed_{&names_};
};

TEST_F(InstalledResolver, AnswersConnectListenAndResolve) {
  auto listener = TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  // The first address refuses (nothing listens there): the next is tried.
  names_.Add("till.test", {"127.0.0.3", "127.0.0.1"});
  // The name was added in lower case, so this also shows that the map ignores case.
  EXPECT_EQ(ResolveAddresses("TILL.test"), (Texts{"127.0.0.3", "127.0.0.1"}));
  auto client = TcpConnect("till.test", listener->Port(), 2000);
  ASSERT_TRUE(client) << GetLastError();
  EXPECT_TRUE(listener->Accept(1000));

  names_.Add("own.test", {"127.0.0.1"});
  auto own = TcpListen("own.test", 0);
  ASSERT_TRUE(own) << GetLastError();
  EXPECT_TRUE(TcpConnect("127.0.0.1", own->Port(), 1000));
  EXPECT_EQ(names_.lookups(), 3u);
}

TEST_F(InstalledResolver, ANameItDoesNotKnowIsHostNotFound) {
  auto listener = TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  SetLastError(0);
  EXPECT_FALSE(TcpConnect("no-such-printer.invalid", listener->Port(), 1000));
  EXPECT_EQ(GetLastError(), kWsaHostNotFound);
  SetLastError(0);
  EXPECT_FALSE(TcpListen("no-such-printer.invalid", 0));
  EXPECT_EQ(GetLastError(), kWsaHostNotFound);
  // The failed connect and the failed listen; the numeric listen does not count.
  EXPECT_EQ(names_.lookups(), 2u);
}

}  // namespace
}  // namespace kq::platform
