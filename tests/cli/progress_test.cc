// The progress reporter on a manual clock: the bar's elapsed time and
// waits, where a failed or interrupted run leaves it, narrow terminals, and
// the plain and JSON forms.
#include "cli/kqstgsav/progress.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "platform/manual_clock.h"

namespace kq::cli {
namespace {

// The bar's drawings: each redraw begins with "\r"; the clear-to-end
// sequence is left out.
std::vector<std::string> Drawings(const std::string& text) {
  // The text is cut at each "\r" and "\n", so a bar redrawn in place on one terminal line comes
  // back as one entry per drawing, in order.
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\x1b[K") == 0) {
      // The sequence is three bytes long: two are skipped here and the third by the loop's own
      // ++i.
      i += 2;
    } else if (text[i] == '\r' || text[i] == '\n') {
      // Empty pieces are dropped, so a leading "\r" or a "\r" next to a "\n" adds no drawing and
      // the counts in the tests stay exact.
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += text[i];
    }
  }
  // A drawing that no "\r" or "\n" has ended yet still counts.
  if (!current.empty()) out.push_back(current);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ProgressTest : public ::testing::Test {
 protected:
  platform::ManualClock clock_;
  // Declared after clock_, because it takes that clock's address: it is constructed after the
  // clock and destroyed before it.
  platform::ScopedClock use_{&clock_};
  std::ostringstream err_;
};

TEST_F(ProgressTest, TheBarShowsElapsedTimeAndHowLongAWaitHasLastedOfItsLimit) {
  // At 120 columns the whole drawing fits. The bar has 30 cells and rounds down: 330 thousandths
  // give 9.9, so 9 cells are filled, and 900 give 27.
  ProgressReporter r(err_, ProgressStyle::kBar, 120);
  r.Update(330, "restoring the logo");
  clock_.Advance(12000);
  r.Tick();
  r.BeginWait(900, "waiting for the printer to restart", 60);
  clock_.Advance(4000);
  r.Tick();
  clock_.Advance(61000);  // past an hour and a minute of the run, in total
  r.Tick();
  r.Finish(ProgressEnd::kDone);

  const std::vector<std::string> d = Drawings(err_.str());
  // One drawing for each call: Update, Tick, BeginWait, Tick, Tick and Finish. The run lasts 12 +
  // 4 + 61 = 77 s, shown as 1:17, while the wait counts from BeginWait and reaches 65 s. That is
  // past its limit of 60 s: the reporter shows the limit but does not end the wait.
  ASSERT_EQ(d.size(), 6u) << err_.str();
  EXPECT_EQ(d[0], "[#########.....................]  33% restoring the logo  0:00");
  EXPECT_EQ(d[1], "[#########.....................]  33% restoring the logo  0:12");
  EXPECT_EQ(d[2], "[###########################...]  90% waiting for the printer to restart  "
                  "0 s (gives up after 60 s)  0:12");
  EXPECT_EQ(d[3], "[###########################...]  90% waiting for the printer to restart  "
                  "4 s (gives up after 60 s)  0:16");
  EXPECT_EQ(d[4], "[###########################...]  90% waiting for the printer to restart  "
                  "65 s (gives up after 60 s)  1:17");
  EXPECT_EQ(d[5], "[##############################] 100% done  1:17");
  EXPECT_EQ(err_.str().back(), '\n') << "the last drawing ends its line";
}

// A run that fails or is interrupted leaves the bar at the step and percent
// it reached, in every form; only a run that succeeded says 100% done.
TEST_F(ProgressTest, ARunThatDidNotSucceedEndsWhereItStopped) {
  struct Case {
    ProgressStyle style;
    ProgressEnd end;
    std::string last;  // the last line or drawing
  };
  const std::vector<Case> cases = {
      {ProgressStyle::kBar, ProgressEnd::kFailed,
       "[#########.....................]  33% restoring the logo: failed  0:07"},
      {ProgressStyle::kBar, ProgressEnd::kInterrupted,
       "[#########.....................]  33% restoring the logo: interrupted  0:07"},
      {ProgressStyle::kLines, ProgressEnd::kFailed,
       "progress  33% restoring the logo: failed after 0:07"},
      {ProgressStyle::kJson, ProgressEnd::kInterrupted,
       R"({"progress":330,"step":"restoring the logo","waited_ms":null,"gives_up_s":null,)"
       R"("note":null,"end":"interrupted"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    std::ostringstream err;
    // The fixture's clock is not set back between cases, so this reporter starts at 0, 7, 14 or 21
    // s. The expected 0:07 holds because the elapsed time is counted from the reporter's own
    // start.
    ProgressReporter r(err, c.style, 120);
    r.Update(200, "restoring the logo");
    // The second update changes only the progress, so the end has to show the latest value, 33%,
    // and not the 20% at which the step began.
    r.Update(330, "restoring the logo");
    clock_.Advance(7000);
    r.Finish(c.end);
    r.Update(1000, "done");  // nothing is drawn after the end
    const std::vector<std::string> shown =
        c.style == ProgressStyle::kBar ? Drawings(err.str()) : Lines(err.str());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), c.last);
    EXPECT_EQ(err.str().find("100%"), std::string::npos) << err.str();
  }
}

TEST_F(ProgressTest, TheBarNeverReachesTheLastColumn) {
  for (int columns : {100, 80, 60, 30}) {
    SCOPED_TRACE(columns);
    std::ostringstream err;
    ProgressReporter r(err, ProgressStyle::kBar, columns);
    r.Update(500, "restoring the settings");
    r.BeginWait(900, "waiting for the printer to restart", 60);
    clock_.Advance(4000);
    r.Tick();
    // The note alone is 75 characters, longer than the 60 and 30 column terminals, so it has to be
    // shortened or left out there.
    r.SetNote("interrupt: stopping at the next safe point; interrupt again to stop at once");
    r.Finish(ProgressEnd::kFailed);
    for (const std::string& d : Drawings(err.str())) {
      // Strictly less, so that the last column stays free. A drawing that wrapped would leave the
      // cursor on a second row, and the next "\r" would return only to the start of that row.
      EXPECT_LT(d.size(), static_cast<size_t>(columns)) << d;
    }
    // The text from "90%" to "60 s)" is 65 characters, 71 with the elapsed time, which fits in 80
    // columns but not in 60. With the 30-cell bar in front it would be 105, too long even for 100
    // columns, so the bar has to give way before the text does.
    if (columns >= 80) {
      // Wide enough for the whole wait without the bar.
      EXPECT_NE(err.str().find("90% waiting for the printer to restart  4 s (gives up after "
                               "60 s)"),
                std::string::npos)
          << err.str();
    }
  }
}

// A log gets one line per step: a step that moves on by tenths (a backup's
// "opening the port" at 0% and 20%) is not repeated.
TEST_F(ProgressTest, PlainLinesOncePerStepWithTheWaitsLimit) {
  ProgressReporter r(err_, ProgressStyle::kLines);
  r.Update(0, "opening the port");
  r.Update(200, "opening the port");
  r.Update(50, "initialising the printer");
  r.Update(90, "initialising the printer");
  r.Update(400, "initialising the printer");
  r.Update(700, "restoring the settings");
  r.BeginWait(900, "waiting for the printer to restart", 60);
  r.Tick();  // time alone draws no line
  clock_.Advance(3000);
  r.Finish(ProgressEnd::kDone);
  EXPECT_EQ(Lines(err_.str()),
            (std::vector<std::string>{
                "progress   0% opening the port",
                "progress   5% initialising the printer",
                "progress  70% restoring the settings",
                "progress  90% waiting for the printer to restart (gives up after 60 s)",
                "progress 100% done in 0:03",
            }));
}

TEST_F(ProgressTest, JsonLinesForAParentAtEachChange) {
  ProgressReporter r(err_, ProgressStyle::kJson);
  r.Update(700, "restoring the settings");
  r.Update(700, "restoring the settings");  // no change
  r.BeginWait(900, "waiting for the printer to restart", 60);
  clock_.Advance(2000);
  r.Tick();  // the time waited alone is no change
  r.SetNote("interrupt: stopping at the next safe point");
  r.Finish(ProgressEnd::kDone);

  std::vector<nlohmann::json> lines;
  for (const std::string& line : Lines(err_.str())) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object, so the next check fails and shows the line.
    lines.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_TRUE(lines.back().is_object()) << line;
  }
  // The four are Update, BeginWait, SetNote and Finish. The 2000 ms that passed before the Tick
  // first appear in the line that the note causes.
  ASSERT_EQ(lines.size(), 4u) << err_.str();
  EXPECT_EQ(lines[0]["progress"], 700);
  EXPECT_EQ(lines[0]["gives_up_s"], nullptr);
  EXPECT_EQ(lines[1]["step"], "waiting for the printer to restart");
  EXPECT_EQ(lines[1]["gives_up_s"], 60);
  EXPECT_EQ(lines[1]["waited_ms"], 0);
  EXPECT_EQ(lines[2]["note"], "interrupt: stopping at the next safe point");
  EXPECT_EQ(lines[2]["waited_ms"], 2000);
  EXPECT_EQ(lines[3]["progress"], 1000);
  EXPECT_EQ(lines[3]["end"], "done");
}

// Part seconds are cut off, not rounded: 59999 ms is 0:59. Minutes are padded to two digits only
// once there are hours, so 3662000 ms is 1:01:02.
TEST(FormatElapsed, MinutesAndHours) {
  EXPECT_EQ(FormatElapsed(0), "0:00");
  EXPECT_EQ(FormatElapsed(59999), "0:59");
  EXPECT_EQ(FormatElapsed(61000), "1:01");
  EXPECT_EQ(FormatElapsed(3600000 + 62000), "1:01:02");
}

}  // namespace
}  // namespace kq::cli
