#include "cli/common/csv_field.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/kqstgsav/inventory.h"

namespace kq::cli {
namespace {

// Every field the programs write into an inventory comes back from the
// fleet's reader as it was written, whatever it holds.
TEST(CsvField, ReadsBackThroughTheInventoryReader) {
  const std::string fields[] = {
      "plain",          "a, b",          "say \"hi\"",        " leading space",
      "trailing space ", "#looks-like-a-comment", "x#y",      "C:\\backups\\front.BAK",
      "tab\there",      "\"",            "",
  };
  for (const std::string& field : fields) {
    SCOPED_TRACE(field);
    // The field as name (where "#" would start a comment) and file.
    const std::string name = field.empty() ? "n" : field;
    const std::string text = "name,port,file\n" + CsvField(name) + "," +
                             CsvField("tcp:127.0.0.1:9100") + "," + CsvField(field + ".BAK") +
                             "\n";
    const Inventory inventory = ParseInventory(text, "inv.csv");
    ASSERT_EQ(inventory.status, InventoryStatus::kOk) << inventory.error;
    ASSERT_EQ(inventory.entries.size(), 1u);
    EXPECT_EQ(inventory.entries[0].name, name);
    EXPECT_EQ(inventory.entries[0].port, "tcp:127.0.0.1:9100");
    EXPECT_EQ(inventory.entries[0].file, field + ".BAK");
  }
}

TEST(CsvField, LeavesPlainFieldsUnquoted) {
  EXPECT_EQ(CsvField("tcp:127.0.0.1:9100"), "tcp:127.0.0.1:9100");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

}  // namespace
}  // namespace kq::cli
