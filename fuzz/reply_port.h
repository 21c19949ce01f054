// A printer port object for the fuzz targets that answers every query with
// the next reply of a list the target gives it, whatever the query: the
// fuzzer's bytes reach the reply parsers exactly as a printer would send
// them. Receive hands out the pending reply up to the capacity asked for;
// the cancel byte 18 drops what is left of it. Identity and model name
// queries are not answered.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "hostapi/host_record.h"
#include "hostapi/port_entries.h"

namespace kq::fuzz {

class ReplyPort {
 public:
  ReplyPort();
  ReplyPort(const ReplyPort&) = delete;
  ReplyPort& operator=(const ReplyPort&) = delete;

  hostapi::PrinterPort* port() { return &object_.port; }

  // The replies of the next queries, in order; a query after the last gets
  // an empty reply.
  void AddReply(std::vector<uint8_t> reply) { replies_.push_back(std::move(reply)); }
  // What QueryFunctionSupport reports for every function.
  bool functions_supported = true;
  // Queries sent (cancel bytes not counted).
  int queries = 0;

 private:
  struct Object {
    hostapi::PrinterPort port;
    ReplyPort* owner;
  };
  static ReplyPort& Self(hostapi::PrinterPort* p);
  static int32_t KQ_HOST_METHOD Receive(hostapi::PrinterPort* p, uint8_t* buffer, int32_t capacity,
                                     int32_t* received, int32_t timeout_ms);
  static int32_t KQ_HOST_METHOD Send(hostapi::PrinterPort* p, const uint8_t* buffer, int32_t length,
                                  int32_t* sent, int32_t timeout_ms);
  static const hostapi::PrinterPortOps kOps;

  // The one library entry the parsers reach: QueryFunctionSupport.
  struct Entries final : hostapi::PortEntries {
    explicit Entries(ReplyPort* owner) : owner(owner) {}
    int32_t QueryFunctionSupport(int32_t, uint8_t, uint8_t, int32_t* supported) override {
      *supported = owner->functions_supported ? 1 : 0;
      return 0;
    }
    ReplyPort* owner;
  };

  Object object_;
  Entries entries_{this};
  std::unique_ptr<hostapi::PortEntryBinding> binding_;
  std::deque<std::vector<uint8_t>> replies_;
  std::vector<uint8_t> pending_;
};

}  // namespace kq::fuzz
