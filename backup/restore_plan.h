// What a restore of a backup file does to a printer, decided before anything
// is written: which settings it sends, whether the logo goes, which copy of
// the file the sequencer reads, and afterwards what a stop left behind.
#pragma once

#include <optional>
#include <vector>

#include "backup/backup_copy.h"
#include "backup/backup_file.h"
#include "backup/rst_bakfile.h"
#include "backup/settings_block.h"
#include "backup/settings_compare.h"

namespace kq::backup {

struct RestorePlan {
  // The settings the restore sends (a clone's without the interface
  // settings); empty when only the logo goes.
  SettingValues sent;
  // The file's header names a logo (any kind): the printer cannot report its
  // stored logo, so such a file is never "held already".
  bool names_logo = false;
  // After a comparison with the printer: the settings that differ.
  std::optional<std::vector<SettingDifference>> to_change;
  // The printer holds every setting and the file has no logo: nothing to send.
  bool unchanged = false;
  // The printer holds every setting but the file has a logo: only the logo
  // block is sent, so the printer neither enters setting mode nor restarts
  // for settings.
  bool logo_only = false;
  // The copy of the file that is restored in its place; none: the file itself.
  std::optional<CopyOf> copy;
  // The blocks the sequencer will send, for the steps shown and for what a
  // stopped restore left behind.
  bool sends_logo = false;
  bool sends_bit_image_logo = false;
  bool sends_settings = false;
};

// The plan for restoring a file with `header` (unset: not read) and the
// setting `commands` of its settings block; `clone` leaves the interface
// settings (the printer's identity) out.
RestorePlan PlanRestore(const std::optional<Header>& header,
                        const std::vector<SettingCommand>& commands, bool clone);

// Narrows `plan` to what differs from the settings the printer `held`
// (restore only if different): the settings to change, and whether nothing
// or only the logo is left to send.
void NarrowToDifferences(const SettingValues& held, const std::optional<Header>& header,
                         RestorePlan* plan);

// Whether a restore following `plan` that the sequencer ended at `point`
// (kNone: it ran to its end) has written to the printer's stored settings
// or logo.
bool PrinterChangedAt(StopPoint point, const RestorePlan& plan);

}  // namespace kq::backup
