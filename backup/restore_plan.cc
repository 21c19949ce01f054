/*
 * Works out which blocks a restore will send and what a stopped restore has already altered.
 * PlanRestore builds the plan from the header and commands, NarrowToDifferences may then shrink it
 * after a comparison with the printer, and PrinterChangedAt reads the finished flags once the
 * sequencer has ended.
 */
#include "backup/restore_plan.h"

#include <utility>

namespace kq::backup {
namespace {

// The blocks the sequencer sends, once the settings to send are known.
void DecideBlocks(const std::optional<Header>& header, RestorePlan* plan) {
  // names_logo is true only when PlanRestore was given a header, so it guards the dereference;
  // NarrowToDifferences must get that same header.
  plan->sends_logo = plan->names_logo && header->logo_size > 0;
  plan->sends_bit_image_logo = plan->sends_logo && header->logo_kind == kLogoBitImage;
  plan->sends_settings = !plan->logo_only && header && header->has_settings != 0 &&
                         header->settings_size > 0 && !plan->sent.empty();
}

}  // namespace

RestorePlan PlanRestore(const std::optional<Header>& header,
                        const std::vector<SettingCommand>& commands, bool clone) {
  RestorePlan plan;
  plan.sent = ValuesOf(commands);
  if (clone) plan.sent = WithoutInterfaceSettings(std::move(plan.sent));
  plan.names_logo = header && header->logo_kind != kLogoNone;
  DecideBlocks(header, &plan);
  if (clone) plan.copy = CopyOf::kWithoutInterfaceSettings;
  return plan;
}

void NarrowToDifferences(const SettingValues& held, const std::optional<Header>& header,
                         RestorePlan* plan) {
  plan->to_change = SettingsToChange(held, plan->sent);
  plan->unchanged = plan->to_change->empty() && !plan->names_logo;
  plan->logo_only = plan->to_change->empty() && plan->names_logo;
  if (plan->logo_only) {
    plan->sent.clear();
    plan->copy = CopyOf::kLogoOnly;
  }
  // The flags are worked out again because logo_only and the emptied sent list now rule the
  // settings block out.
  DecideBlocks(header, plan);
}

bool PrinterChangedAt(StopPoint point, const RestorePlan& plan) {
  switch (point) {
    case StopPoint::kNone:
    case StopPoint::kAfterRestart: return true;
    case StopPoint::kBeforeSettings: return plan.sends_logo;
    case StopPoint::kBeforeLogo: return false;
  }
  return false;
}

}  // namespace kq::backup
