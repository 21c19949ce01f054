#include "hostapi/port_entries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/port_object.h"

namespace kq::hostapi {
namespace {

// Notes every entry call with the object it reached.
class Recorder final : public PortEntries {
 public:
  explicit Recorder(int id) : id(id) {}
  int32_t SelectPort(PortRecord* record) override {
    calls.push_back("SelectPort");
    last_record = record;
    return id;
  }
  int32_t CheckStatus() override {
    calls.push_back("CheckStatus");
    return id;
  }
  int32_t ReadModelName(char16_t* name) override {
    calls.push_back("ReadModelName");
    name[0] = static_cast<char16_t>(u'0' + id);
    name[1] = u'\0';
    return 0;
  }
  int32_t QueryFunctionSupport(int32_t kind, uint8_t code1, uint8_t code2,
                               int32_t* supported) override {
    calls.push_back("QueryFunctionSupport");
    *supported = kind * 0x10000 + code1 * 0x100 + code2;
    return id;
  }
  int id;
  std::vector<std::string> calls;
  PortRecord* last_record = nullptr;
};

struct BoundPort {
  explicit BoundPort(int id) : target(id) {
    std::memset(&port, 0, sizeof port);
    binding = std::make_unique<PortEntryBinding>(&port, &target);
  }
  PrinterPort port;
  Recorder target;
  std::unique_ptr<PortEntryBinding> binding;
};

// The entries take the interface's arguments alone; each object's entries
// still reach that object, however many live side by side.
TEST(PortEntryBindingTest, EachObjectsEntriesReachThatObject) {
  std::vector<std::unique_ptr<BoundPort>> ports;
  for (int i = 1; i <= 5; ++i) ports.push_back(std::make_unique<BoundPort>(i));
  PortRecord record{};
  for (const auto& p : ports) {
    ASSERT_TRUE(p->binding->bound());
    EXPECT_EQ(p->port.SelectPort(&record), p->target.id);
    EXPECT_EQ(p->target.last_record, &record);
    EXPECT_EQ(p->port.CheckStatus(), p->target.id);
    char16_t name[kTextChars] = {};
    EXPECT_EQ(p->port.ReadModelName(name), 0);
    EXPECT_EQ(name[0], static_cast<char16_t>(u'0' + p->target.id));
    int32_t supported = 0;
    EXPECT_EQ(p->port.QueryFunctionSupport(1, 0x0E, 0x5C, &supported), p->target.id);
    EXPECT_EQ(supported, 0x10E5C);
    // An entry the object does not implement answers as a missing one.
    EXPECT_EQ(p->port.FinishSettings(), -1);
  }
  for (const auto& p : ports) {
    EXPECT_EQ(p->target.calls, (std::vector<std::string>{"SelectPort", "CheckStatus",
                                                         "ReadModelName", "QueryFunctionSupport"}));
  }
  // Distinct objects have distinct entry functions.
  EXPECT_NE(ports[0]->port.SelectPort, ports[1]->port.SelectPort);
}

TEST(PortEntryBindingTest, AnEndedBindingFreesItsSlotAndClearsTheEntries) {
  const size_t before = PortEntryBinding::SlotsInUse();
  auto p = std::make_unique<BoundPort>(1);
  EXPECT_EQ(PortEntryBinding::SlotsInUse(), before + 1);
  p->binding.reset();
  EXPECT_EQ(PortEntryBinding::SlotsInUse(), before);
  EXPECT_EQ(p->port.SelectPort, nullptr);
  EXPECT_EQ(p->port.QueryFunctionSupport, nullptr);
  // The freed slot serves the next object, which its entries then reach.
  BoundPort next(7);
  ASSERT_TRUE(next.binding->bound());
  EXPECT_EQ(next.port.CheckStatus(), 7);
}

// With every slot taken a binding fails cleanly, and the reference host's
// port object shows as not ready with a reason instead of misrouting calls.
TEST(PortEntryBindingTest, AFullPoolRefusesTheNextObject) {
  std::vector<std::unique_ptr<BoundPort>> ports;
  while (PortEntryBinding::SlotsInUse() < PortEntryBinding::kSlots) {
    ports.push_back(std::make_unique<BoundPort>(static_cast<int>(ports.size())));
    ASSERT_TRUE(ports.back()->binding->bound());
  }
  BoundPort refused(99);
  EXPECT_FALSE(refused.binding->bound());
  EXPECT_EQ(refused.port.SelectPort, nullptr);
  EXPECT_EQ(refused.port.CheckStatus, nullptr);

  host::PortObject object;
  EXPECT_EQ(object.port()->nReady, 0);
  EXPECT_EQ(object.port()->ReadModelName, nullptr);
  EXPECT_NE(object.LastErrorText().find("too many port objects"), std::string::npos);

  // Every object bound before still reaches its own target.
  EXPECT_EQ(ports.front()->port.CheckStatus(), ports.front()->target.id);
  EXPECT_EQ(ports.back()->port.CheckStatus(), ports.back()->target.id);
  ports.clear();
  host::PortObject later;
  EXPECT_EQ(later.port()->nReady, 1);
}

}  // namespace
}  // namespace kq::hostapi
