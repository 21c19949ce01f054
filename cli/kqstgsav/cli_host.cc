/*
 * Builds the host record that the engine works through and ties it to a port object and a data
 * store. Create checks the port name, fills the record and returns the finished host. ApplyFlags
 * may then change the filters, before the record is used to collect settings.
 */
#include "cli/kqstgsav/cli_host.h"

#include <fmt/format.h>

#include <cstring>

#include "cli/kqstgsav/backup_facts.h"
#include "host/port_name.h"
#include "platform/text.h"

namespace kq::cli {

namespace {

// A function-local static, built on first use, so its value does not depend on the initialisation
// order of other files.
host::PortOptions& DefaultOptions() {
  static host::PortOptions options;
  return options;
}

}  // namespace

void SetDefaultPortOptions(const host::PortOptions& options) { DefaultOptions() = options; }

const host::PortOptions& DefaultPortOptions() { return DefaultOptions(); }

CliHost::CliHost()
    : record_(std::make_unique<hostapi::HostRecord>()), port_object_(DefaultOptions()) {
  std::memset(record_.get(), 0, sizeof *record_);
}

std::unique_ptr<CliHost> CliHost::Create(const std::string& port_name, std::string* error) {
  const std::wstring wide = platform::Utf8ToWide(port_name);
  // The longest name accepted is kTextChars - 1 characters, which leaves one for a terminator in
  // the record's field.
  if (wide.size() >= static_cast<size_t>(hostapi::kTextChars)) {
    *error = fmt::format("the port name '{}...' is too long", Escaped(port_name.substr(0, 40)));
    return nullptr;
  }
  std::string why;
  if (!host::ParsePortName(wide, &why)) {
    *error = fmt::format("cannot use port '{}': {}", Escaped(port_name), why);
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<CliHost> h(new CliHost());
  hostapi::HostRecord& r = *h->record_;
  host::SetRecordLanguage(r, 0x0409);
  r.nInterfaceKind = host::InterfaceKindOfPort(wide);
  platform::CopyToField(r.port.szPortName, hostapi::kTextChars, wide);
  platform::CopyToField(r.szModelName, hostapi::kTextChars, L"KQ-v42");
  // The record points into members of the same heap object, so these pointers hold for as long as
  // the CliHost lives.
  r.pPort = h->port_object_.port();
  r.pDataStore = h->data_store_.store();
  host::EnableAllFilters(r);
  h->filter_item_ = host::DefaultFilterItem();
  h->data_store_.Put(kFilterItemKey, h->filter_item_);
  return h;
}

bool CliHost::ApplyFlags(const std::vector<std::string>& assignments, std::string* error) {
  const std::vector<uint8_t> before = filter_item_;
  const bool ok = host::ApplyFilterFlags(assignments, "--flags", *record_, &filter_item_, error);
  // Also runs when ApplyFilterFlags failed after changing the item, so the store and filter_item_
  // stay equal.
  if (filter_item_ != before) data_store_.Put(kFilterItemKey, filter_item_);
  return ok;
}

}  // namespace kq::cli
