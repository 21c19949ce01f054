// kqhost: the script parser and the transcript texts in-process; the host
// side (PluginHost) in-process; and the program itself, run as a child
// process on scripts against a small fake plug-in and against the module with
// an embedded simulated printer, its transcripts compared with the files in
// tests/cli/scripts.
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

#include "cli/kqhost/kqhost_app.h"
#include "cli/kqhost/runner.h"
#include "cli/kqhost/script.h"
#include "host/plugin_host.h"
#include "host/record_setup.h"
#include "hostapi/host_messages.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "platform/ui/headless.h"
#include "sim/printer_state.h"
#include "tests/cli/kqhost_program.h"

namespace kq::cli::kqhost {
namespace {

namespace ui = platform::ui;

// ---------------------------------------------------------------------------
// The script parser.

struct GoodLine {
  // The line as it would stand in a script, without its line break. It doubles as the trace label,
  // so a failing row names itself.
  const char* line;
  CommandKind kind;
  // The control id of click, select, check and type, or the key of data and depend_data. Rows for
  // commands without either expect 0.
  int32_t id;
  // The second numeric value: an item index, a check state, a menu or default_data number, the
  // host state, the button id behind an answer word, or the value of a numeric record key.
  // Otherwise 0.
  int32_t number;
  // What is left as text. A record value stays as typed even when it was also read as a number, so
  // "0x0411" is expected beside the number 0x411, whereas "host state=16" leaves the text empty.
  const char* text;
};

// Goes through the commands with one or more spellings each. Rows that look alike differ in one
// rule: hexadecimal next to decimal, a trailing carriage return, leading or trailing blanks, an
// empty value, or an answer word in another case.
TEST(KqhostScript, ParsesEveryCommand) {
  // Blanks are treated differently by command. "type 201  two  spaces " loses just the one blank
  // that separates the id from the text, so the text begins and ends with a blank, while the
  // trailing blank of an interface_description is cut. The backslash and n in an expect line stay
  // two characters; the parser does not turn them into a line break.
  const GoodLine cases[] = {
      {"record language_id=1033", CommandKind::kRecord, 0, 1033, "1033"},
      {"record language_id=0x0411", CommandKind::kRecord, 0, 0x411, "0x0411"},
      {"record language_folder=/usr/share/my lang", CommandKind::kRecord, 0, 0,
       "/usr/share/my lang"},
      {"record interface_description=Wi-Fi Network ", CommandKind::kRecord, 0, 0,
       "Wi-Fi Network"},
      {"record interface_kind=4", CommandKind::kRecord, 0, 4, "4"},
      {"record port=sim:/tmp/a.json", CommandKind::kRecord, 0, 0, "sim:/tmp/a.json"},
      {"record port=", CommandKind::kRecord, 0, 0, ""},
      {"host state=16", CommandKind::kHost, 0, 16, ""},
      {"data 0x10012 /tmp/item with space.bin", CommandKind::kData, 0x10012, 0,
       "/tmp/item with space.bin"},
      {"data 65545 item.bin", CommandKind::kData, 65545, 0, "item.bin"},
      {"  init", CommandKind::kInit, 0, 0, ""},
      {"engine", CommandKind::kEngine, 0, 0, ""},
      {"show\r", CommandKind::kShow, 0, 0, ""},
      {"focus", CommandKind::kFocus, 0, 0, ""},
      {"leave  ", CommandKind::kLeave, 0, 0, ""},
      {"menu 4", CommandKind::kMenu, 0, 4, ""},
      {"finalize", CommandKind::kFinalize, 0, 0, ""},
      {"plugin_info", CommandKind::kPluginInfo, 0, 0, ""},
      {"active_view", CommandKind::kActiveView, 0, 0, ""},
      {"read_settings", CommandKind::kReadSettings, 0, 0, ""},
      {"default_data -3", CommandKind::kDefaultData, 0, -3, ""},
      {"depend_data 0x20", CommandKind::kDependData, 0x20, 0, ""},
      {"click 5004", CommandKind::kClick, 5004, 0, ""},
      {"select 11024 1", CommandKind::kSelect, 11024, 1, ""},
      {"check 11002 0", CommandKind::kCheck, 11002, 0, ""},
      {"type 201  two  spaces ", CommandKind::kType, 201, 0, " two  spaces "},
      {"type 201", CommandKind::kType, 201, 0, ""},
      {"answer Yes", CommandKind::kAnswer, 0, ui::kIdYes, ""},
      {"answer cancel", CommandKind::kAnswer, 0, ui::kIdCancel, ""},
      {"file /tmp/out dir/a.BAK", CommandKind::kFile, 0, 0, "/tmp/out dir/a.BAK"},
      {"wait", CommandKind::kWait, 0, 0, ""},
      {"dump", CommandKind::kDump, 0, 0, ""},
      {"expect Setting has been modified.\\nKQ-v42 ...", CommandKind::kExpect, 0, 0,
       "Setting has been modified.\\nKQ-v42 ..."},
      {"printer normal", CommandKind::kPrinter, 0, 0, ""},
      {"printer refuse", CommandKind::kPrinter, 0, 0, ""},
  };
  // The line number 7 is arbitrary but not zero, so a parser that failed to pass it on to the
  // command would be noticed.
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    const std::optional<Command> command = ParseLine(c.line, 7, &error);
    // This has to be an assertion that ends the test, because the checks below dereference the
    // optional. The rows after a failing one are therefore not tried.
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(command->line, 7);
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->id, c.id);
    EXPECT_EQ(command->number, c.number);
    EXPECT_EQ(command->text, c.text);
  }
}

// Covers the parts of a Command that the table above has no column for: the record key, lists,
// ids, the cancel mark, the host key, printer faults and the source text.
TEST(KqhostScript, KeepsWhatTheCommandsNeedBesides) {
  std::string error;
  // The flags value is split at the comma and the blank after it is dropped. The items stay
  // strings here; turning them into offsets and values is left to the code that applies them.
  std::optional<Command> c = ParseLine("record flags=0x2fa0=0, 10012=0", 1, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->record_key, RecordKey::kFlags);
  EXPECT_EQ(c->list, (std::vector<std::string>{"0x2fa0=0", "10012=0"}));

  // Ids may mix decimal and hexadecimal (0x2B02 is 11010), and both their order and the repeated
  // 11005 are kept, since a dump prints the controls in the order asked for.
  c = ParseLine("dump 11005  0x2B02 11005 ", 1, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->ids, (std::vector<int32_t>{11005, 11010, 11005}));
  // No ids is valid and gives an empty list, which stands for a dump of the whole view rather than
  // of nothing.
  c = ParseLine("dump", 1, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_TRUE(c->ids.empty());

  // The bare word is the refusal of a file dialog. A file that is really called "cancel" has to be
  // written with a folder in front, as the next case does.
  c = ParseLine("file cancel", 1, &error);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->cancel);
  c = ParseLine("file ./cancel", 1, &error);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->cancel);

  // A refused progress window is carried in the same cancel field that the file command uses, so
  // its meaning depends on the command's kind and host_key.
  c = ParseLine("host progress=refuse", 1, &error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->host_key, "progress");
  EXPECT_TRUE(c->cancel);

  // Several faults on one line add up, and the extra blank between them is ignored. The byte count
  // is read as hexadecimal, so 0x40 becomes 64; refuse was not named and must stay off.
  c = ParseLine("printer never-back  drop-after-bytes=0x40 latency-ms=5 offline silent", 1,
                &error);
  ASSERT_TRUE(c) << error;
  EXPECT_TRUE(c->faults.never_back);
  EXPECT_EQ(c->faults.drop_after_bytes, std::optional<uint64_t>(64));
  EXPECT_EQ(c->faults.reply_latency_ms, 5u);
  EXPECT_TRUE(c->faults.offline);
  EXPECT_TRUE(c->faults.silent);
  EXPECT_FALSE(c->faults.refuse_connections);
  // "normal" is a line of its own kind that names no fault, so the resulting set has to be empty
  // and not a remainder of the line parsed before.
  c = ParseLine("printer normal", 1, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_FALSE(c->faults.never_back || c->faults.drop_after_bytes || c->faults.offline ||
               c->faults.refuse_connections || c->faults.silent);

  // The source text keeps its indentation but loses trailing blanks and the carriage return, so it
  // can be shown as the author of the script wrote it.
  c = ParseLine("  click 5004  \r", 1, &error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->source, "  click 5004");
}

// ParseLine returns no command both for a line with nothing to do and for a bad one; only the
// error text tells them apart. It must therefore be emptied here, which the "stale" starting value
// proves.
TEST(KqhostScript, SkipsBlankLinesAndComments) {
  for (const char* line : {"", "   ", "\r", "# a comment", "   # indented comment", "\t"}) {
    std::string error = "stale";
    EXPECT_FALSE(ParseLine(line, 1, &error)) << line;
    EXPECT_EQ(error, "") << line;
  }
}

// A line that must be refused, with the reason expected for it. Several messages are deliberately
// only the beginning of the real one, so they end at a colon or in mid-sentence.
struct BadLine {
  const char* line;
  const char* message;
};

// The wording matters to script writers, so each row checks the text and not just the refusal.
TEST(KqhostScript, RejectsBadLinesWithAClearReason) {
  // Command words are case-sensitive ("Init" is unknown) although answer words are not. The ranges
  // differ too: a data key may be given as a signed or an unsigned 32-bit number, hence
  // -2147483648 to 4294967295, while a depend_data key ends at 2147483647 and a control id starts
  // at 0.
  const BadLine cases[] = {
      {"clik 5004", "unknown command 'clik'"},
      {"Init", "unknown command 'Init'"},
      {"init now", "'init' takes no further argument, found 'now'"},
      {"click", "'click' needs a control id"},
      {"click abc", "'click': 'abc' is not a control id (0 to 2147483647)"},
      {"click -1", "'click': '-1' is not a control id (0 to 2147483647)"},
      {"click 5004 5005", "'click' takes no further argument, found '5005'"},
      {"select 11024", "'select' needs an item index"},
      {"select 11024 -1", "'select': '-1' is not an item index (0 to 2147483647)"},
      {"check 11002 2", "'check' takes 0 or 1 after the control id, not '2'"},
      {"check 11002", "'check' takes 0 or 1 after the control id, not ''"},
      {"type", "'type' needs a control id"},
      {"answer maybe", "'answer' takes yes, no, ok or cancel, not 'maybe'"},
      {"answer", "'answer' takes yes, no, ok or cancel, not ''"},
      {"answer yes no", "'answer' takes no further argument, found 'no'"},
      {"file", "'file' needs a path or 'cancel'"},
      {"data 12", "'data' needs a file after the key"},
      {"data key file", "'data': 'key' is not a data key (-2147483648 to 4294967295)"},
      {"menu", "'menu' needs a number"},
      {"menu 99999999999", "'menu': '99999999999' is not a number (-2147483648 to 2147483647)"},
      {"depend_data x", "'depend_data': 'x' is not a key (-2147483648 to 2147483647)"},
      {"record", "'record' takes KEY=VALUE"},
      {"record language_id", "'record' takes KEY=VALUE"},
      {"record colour=red",
       "'record': unknown key 'colour' (use language_id, language_folder, settings_folder, "
       "port, interface_kind, interface_description, model or flags)"},
      {"record language_id=english",
       "'record': language_id 'english' is not a number from 0 to 65535"},
      {"record language_id=70000", "'record': language_id '70000' is not a number from 0 to 65535"},
      {"record interface_kind=net", "'record': interface_kind 'net' is not a whole number"},
      {"record port=usb:1", "'record': cannot use port 'usb:1': "},
      {"record flags=0x2fa0", "'record': flags takes OFFSET=VALUE, not '0x2fa0'"},
      {"record flags=0x2fa0=off", "'record': flags: 'off' is not a whole number"},
      {"record flags=0x1234=0", "'record': flags: unknown field '0x1234' "},
      {"record flags=", "'record': flags takes OFFSET=VALUE, not ''"},
      {"host state", "'host' takes state=N or progress=accept|refuse"},
      {"host colour=red", "'host' takes state=N or progress=accept|refuse"},
      {"host state=busy", "'host': state 'busy' is not a whole number"},
      {"host progress=maybe", "'host': progress takes accept or refuse, not 'maybe'"},
      {"printer", "'printer' takes normal, or refuse, never-back, silent, offline, "
                  "drop-after-bytes=N, latency-ms=N"},
      {"printer normal refuse", "'printer' takes no further argument, found 'refuse'"},
      {"printer refuse normal", "'printer': unknown fault 'normal' (use normal, or refuse"},
      {"printer on-fire", "'printer': unknown fault 'on-fire' (use normal, or refuse"},
      {"printer refuse=1", "'printer': 'refuse=1' takes no value"},
      {"printer drop-after-bytes", "'printer': 'drop-after-bytes' needs =N"},
      {"printer latency-ms=-5", "'printer': '-5' is not a number of milliseconds"},
      {"printer drop-after-bytes=many", "'printer': 'many' is not a number of bytes"},
      {"dump 11005 name", "'dump': 'name' is not a control id (0 to 2147483647)"},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    // A missing command alone would also fit a skipped comment line; together with the message
    // checked below it means a refusal.
    EXPECT_FALSE(ParseLine(c.line, 1, &error));
    // Messages that go on with the port parser's or the flags' own reason
    // are compared up to where that begins.
    EXPECT_EQ(error.substr(0, std::string(c.message).size()), c.message);
    EXPECT_FALSE(error.empty());
  }
}

// Tests both sides of the limit. A text of kTextChars characters is one too many, and dropping a
// single character with substr(1) leaves 259, which is accepted.
TEST(KqhostScript, RejectsATextTooLongForItsRecordField) {
  std::string error;
  const std::string long_folder(hostapi::kTextChars, 'a');
  EXPECT_FALSE(ParseLine("record settings_folder=" + long_folder, 1, &error));
  EXPECT_EQ(error, "'record': settings_folder is longer than 259 characters");
  EXPECT_TRUE(ParseLine("record settings_folder=" + long_folder.substr(1), 1, &error)) << error;
}

// Line numbers count the physical lines of the file, comments and blank lines included, so that
// they match what an editor shows.
TEST(KqhostScript, ReportsTheFirstBadLineByItsNumberInTheFile) {
  std::vector<Command> commands;
  ParseError error;
  ASSERT_FALSE(ParseScript("# comment\r\n\r\ninit\nshow\n  bogus 1\nclick x\n", &commands,
                           &error));
  EXPECT_EQ(error.line, 5);
  EXPECT_EQ(error.message, "unknown command 'bogus'");

  // The vector and the error are reused from the failed parse, so a size of three also shows that
  // no command was carried over. The last line has no line break and must still be read.
  ASSERT_TRUE(ParseScript("init\r\n\n# c\nshow\nleave", &commands, &error));
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].line, 1);
  EXPECT_EQ(commands[1].line, 4);
  EXPECT_EQ(commands[2].line, 5);
  EXPECT_EQ(commands[2].kind, CommandKind::kLeave);
}

// ---------------------------------------------------------------------------
// Transcript texts.

TEST(KqhostTranscript, EscapesLineBreaksTabsAndControlCharacters) {
  // A carriage return followed by a line feed is one break and becomes a single \n, while a
  // carriage return on its own shows as \r. So in the row with CR LF CR the first two merge and
  // the last stays separate. Quotes and backslashes pass unchanged, which means the escaped form
  // is for reading and comparing and cannot always be turned back into the original.
  const struct {
    std::wstring text;
    std::string escaped;
  } cases[] = {
      {L"", ""},
      {L"plain", "plain"},
      {L"a\r\nb", "a\\nb"},
      {L"a\nb", "a\\nb"},
      {L"a\rb", "a\\rb"},
      {L"a\r\rb", "a\\r\\rb"},
      {L"a\n\r\nb", "a\\n\\nb"},
      {L"a\r\n\rb", "a\\n\\rb"},
      {L"end\r", "end\\r"},
      {L"\r\n", "\\n"},
      {L"col\tcol", "col\\tcol"},
      {L"bell\x07", "bell\\x07"},
      {L"\"quoted\" C:\\path", "\"quoted\" C:\\path"},
      {L"\u00e9t\u00e9 \u4e2d", "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeText(c.text), c.escaped) << platform::WideToUtf8(c.text);
  }
}

// Addresses differ from run to run, and transcripts are compared with files character by
// character, so a pointer has to be written as a fixed word. A null pointer is still written as 0,
// because a refusal must remain visible.
TEST(KqhostTranscript, WritesPointersAsPtrAndValuesInDecimal) {
  using host::HostMessage;
  using host::HostWindowKind;
  // Serves only to provide a genuine address for the rows below. The messages are formatted, not
  // sent, so nothing is written through it.
  int32_t state = 0;
  const uintptr_t p = reinterpret_cast<uintptr_t>(&state);
  // Each message lists window kind, message number, wParam, lParam and answer. The pointer may be
  // in wParam (1225, 1125) or in the answer (1124). Of the window kinds, the parent window alone
  // is named at the end of the line; messages to the main and progress windows look alike apart
  // from their numbers.
  const struct {
    HostMessage message;
    const char* line;
  } cases[] = {
      {{HostWindowKind::kMain, hostapi::kMsgHostState, p, 0, 100}, "host 1225 ptr 0 -> 100"},
      {{HostWindowKind::kMain, hostapi::kMsgOpenProgress, 0, 0, static_cast<intptr_t>(p)},
       "host 1124 0 0 -> ptr"},
      {{HostWindowKind::kMain, hostapi::kMsgOpenProgress, 0, 0, 0}, "host 1124 0 0 -> 0"},
      {{HostWindowKind::kMain, hostapi::kMsgWaitWorker, p, 0, 0}, "host 1125 ptr 0 -> 0"},
      {{HostWindowKind::kProgress, hostapi::kMsgProgress, 55, 0, 0}, "host 1127 55 0 -> 0"},
      {{HostWindowKind::kMain, hostapi::kMsgRestoreDone, 0, 0, 0}, "host 1226 0 0 -> 0"},
      {{HostWindowKind::kParent, hostapi::kMsgExitNotice, 0, 0, 0},
       "host 1227 0 0 -> 0 (parent window)"},
      {{HostWindowKind::kMain, ui::kWmClose, 0, 0, 0}, "host 16 0 0 -> 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHostMessage(c.message), c.line);
}

// The same record is changed step by step, so each expectation depends on the fields left over
// from the one before.
TEST(KqhostTranscript, NamesBoxKindsAnswersAndDefaults) {
  ui::BoxRecord box;
  box.caption = L"Cap";
  box.text = L"one\r\ntwo";
  // The type combines buttons and icon, but only the icon gives the kind: the question icon here,
  // the warning icon next, and "plain" for a box without an icon. The buttons do not appear in the
  // line.
  box.type = ui::kMbYesNo | ui::kMbIconQuestion;
  box.answer = ui::kIdNo;
  // A defaulted answer is one the script did not supply. The mark lets a reader of the transcript
  // see that a box came up unexpectedly.
  box.defaulted = true;
  EXPECT_EQ(FormatBox(box), "box question \"Cap\" \"one\\ntwo\" -> no (default)");
  box.type = ui::kMbOk | ui::kMbIconWarning;
  box.answer = ui::kIdOk;
  box.defaulted = false;
  EXPECT_EQ(FormatBox(box), "box warning \"Cap\" \"one\\ntwo\" -> ok");
  box.type = ui::kMbOk;
  EXPECT_EQ(FormatBox(box), "box plain \"Cap\" \"one\\ntwo\" -> ok");

  ui::FileDialogRecord dialog;
  // The open flag alone selects the word "save" or "open". The filter is quoted as given, and the
  // path follows without quotes even though it contains a blank.
  dialog.spec.open = false;
  dialog.spec.filter = L"Backup File(*.BAK)|*.BAK||";
  dialog.answer = L"/tmp/a b.BAK";
  EXPECT_EQ(FormatFileDialog(dialog), "dialog save \"Backup File(*.BAK)|*.BAK||\" -> /tmp/a b.BAK");
  dialog.spec.open = true;
  // An answer without a value means the dialog was cancelled, which is different from an empty
  // path.
  dialog.answer.reset();
  dialog.defaulted = true;
  EXPECT_EQ(FormatFileDialog(dialog), "dialog open \"Backup File(*.BAK)|*.BAK||\" -> cancel (default)");
}

// ---------------------------------------------------------------------------
// The host side, in-process with the headless back end.

class PluginHostTest : public ::testing::Test {
 protected:
  // Has to be declared before the guard below, which is built from it. Members are destroyed in
  // reverse order, so the guard goes first and the back end outlives its installation.
  ui::HeadlessBackend backend_;
  ui::ScopedBackend installed_{backend_};
};

// Follows each setting into the binary record the plug-in reads, and checks the defaults of those
// left out.
TEST_F(PluginHostTest, FillsTheRecordFromTheSettings) {
  host::PluginHostSettings settings;
  settings.language_id = 0x0407;
  settings.language_folder = L"/lang";
  settings.settings_folder = L"/settings";
  settings.port_name = L"TCP:192.0.2.7";
  settings.interface_description = L"Wi-Fi";
  // The two items end up in different places: 0x2fa0 names a field of the record itself, while
  // 10012 changes the switch field of the filter item in the data store.
  settings.flags = {"0x2fa0=0", "10012=5"};
  std::string error;
  std::unique_ptr<host::PluginHost> h = host::PluginHost::Create(settings, &error);
  ASSERT_TRUE(h) << error;
  const hostapi::HostRecord& r = *h->record();
  EXPECT_EQ(r.nLanguageId, 0x0407);
  // The code is derived from the language id as four hexadecimal digits with leading zeros, so
  // 0x0407 gives "0407".
  EXPECT_EQ(platform::FromField(r.szLanguageCode, hostapi::kTextChars), L"0407");
  EXPECT_EQ(platform::FromField(r.szLanguageFolder, hostapi::kTextChars), L"/lang");
  EXPECT_EQ(platform::FromField(r.szSettingsFolder, hostapi::kTextChars), L"/settings");
  EXPECT_EQ(platform::FromField(r.port.szPortName, hostapi::kTextChars), L"TCP:192.0.2.7");
  EXPECT_EQ(r.nInterfaceKind, 4);  // a tcp: port, whatever its case
  // The model was not set above, so this is the default name.
  EXPECT_EQ(platform::FromField(r.szModelName, hostapi::kTextChars), L"KQ-v42");
  EXPECT_EQ(platform::FromField(r.szInterfaceDescription, hostapi::kTextChars), L"Wi-Fi");
  // The record holds the very pointers that the host's own objects hand out, not separate copies.
  // It must therefore not be used after the host is gone.
  EXPECT_EQ(r.pPort, h->port_object().port());
  EXPECT_EQ(r.pDataStore, h->data_store().store());
  EXPECT_EQ(r.pLock, h->lock().Native());
  EXPECT_EQ(r.nFlag2fa0, 0);
  // Not named in the flags, so it keeps its default of 1; only the field at 0x2fa0 was switched
  // off.
  EXPECT_EQ(r.nFlag2f74, 1);
  EXPECT_EQ(r.nOptionalFunctions, 1);
  const std::vector<uint8_t> item = h->data_store().Get(host::kFilterItemKey);
  // Checked with an assertion because the next line indexes into the item, which would be empty if
  // the key were not in the store.
  ASSERT_EQ(item.size(), host::kFilterItemSize);
  EXPECT_EQ(item[host::kFilterItemSwitchField], 5);
  EXPECT_NE(h->host_window(), nullptr);
  // The plug-in's view needs a parent that is inside the host window, visible and of some width;
  // otherwise the view could not show up as visible in a dump.
  EXPECT_EQ(h->parent_window()->Parent(), h->host_window());
  EXPECT_TRUE(h->parent_window()->IsVisible());
  EXPECT_GT(h->parent_window()->ClientRect().Width(), 0);
}

// Create must return nothing and give a reason for settings that do not fit the record or cannot
// be parsed. The length limit is the one the script parser applies, checked again here for callers
// that fill the settings directly.
TEST_F(PluginHostTest, RefusesSettingsItCannotUse) {
  const struct {
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)(host::PluginHostSettings&);
    const char* message;
  } cases[] = {
      {[](host::PluginHostSettings& s) { s.language_folder = std::wstring(260, L'a'); },
       "the language folder is longer than 259 characters"},
      {[](host::PluginHostSettings& s) { s.model = std::wstring(300, L'm'); },
       "the model name is longer than 259 characters"},
      {[](host::PluginHostSettings& s) { s.port_name = L"usb:1"; }, "cannot use port 'usb:1': "},
      {[](host::PluginHostSettings& s) { s.flags = {"0x2f74=x"}; },
       "flags: 'x' is not a whole number"},
  };
  for (const auto& c : cases) {
    // Fresh settings in each round, so that the one change under test is the only thing that can
    // be refused.
    host::PluginHostSettings settings;
    c.change(settings);
    std::string error;
    EXPECT_FALSE(host::PluginHost::Create(settings, &error));
    EXPECT_EQ(error.substr(0, std::string(c.message).size()), c.message);
  }
}

// Flags are applied together or not at all. Otherwise a typing error in the last item would leave
// the plug-in with a record that is neither the old nor the requested one.
TEST_F(PluginHostTest, ABadFlagLeavesTheRecordAsItWas) {
  std::string error;
  std::unique_ptr<host::PluginHost> h = host::PluginHost::Create({}, &error);
  ASSERT_TRUE(h) << error;
  // The first two items are valid and the third is not. Both targets must still hold their default
  // of 1 afterwards, in the record and in the data store alike.
  EXPECT_FALSE(h->ApplyFlags({"0x2f74=0", "10012=0", "0x2f78=no"}, &error));
  EXPECT_EQ(h->record()->nFlag2f74, 1);
  EXPECT_EQ(h->data_store().Get(host::kFilterItemKey)[host::kFilterItemSwitchField], 1);
  // The same two items without the bad one now take effect, which shows that it was the third that
  // held them back before.
  EXPECT_TRUE(h->ApplyFlags({"0x2f74=0", "10012=0"}, &error)) << error;
  EXPECT_EQ(h->record()->nFlag2f74, 0);
  EXPECT_EQ(h->data_store().Get(host::kFilterItemKey)[host::kFilterItemSwitchField], 0);
}

// Plays the plug-in's part against a real host window, in the order of a backup: ask for the
// state, open the progress window, wait for the worker. The log checked at the end covers the
// whole test, so an added or moved Send changes that list too.
TEST_F(PluginHostTest, AnswersTheHostMessagesAndRecordsEach) {
  std::string error;
  std::unique_ptr<host::PluginHost> h = host::PluginHost::Create({}, &error);
  ASSERT_TRUE(h) << error;
  ui::Window& main = *h->host_window();

  // Starts at a value the host does not answer with, so that the write through the pointer can be
  // seen.
  int32_t state = -1;
  // The state is given twice, as the answer and through the pointer in wParam. 100 is the state of
  // a host that was not told otherwise.
  EXPECT_EQ(main.Send(hostapi::kMsgHostState, reinterpret_cast<uintptr_t>(&state), 0), 100);
  EXPECT_EQ(state, 100);
  h->SetHostState(16);
  EXPECT_EQ(main.Send(hostapi::kMsgHostState, reinterpret_cast<uintptr_t>(&state), 0), 16);
  EXPECT_EQ(state, 16);
  EXPECT_EQ(main.Send(hostapi::kMsgHostState, 0, 0), 16);  // a null wParam is not written

  // A refusal is the answer 0 and leaves no window behind. It has to be lifted again before the
  // next request can succeed.
  h->SetRefuseProgress(true);
  EXPECT_EQ(main.Send(hostapi::kMsgOpenProgress, 0, 0), 0);
  EXPECT_EQ(h->progress_window(), nullptr);
  h->SetRefuseProgress(false);
  // The answer is a native window handle packed into an integer. Adopting it has to lead back to
  // the same window object that the host itself keeps.
  ui::Window* progress = ui::GetBackend().AdoptNativeWindow(
      reinterpret_cast<void*>(main.Send(hostapi::kMsgOpenProgress, 0, 0)));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress, h->progress_window());

  // The worker reports from its own thread; the reports reach the progress
  // window on this thread while the host waits in 1125.
  platform::Event event(true);
  // The thread captures the event by reference and the progress window as a pointer. Both stay
  // valid because the 1125 message below returns only after the thread has ended, and the host
  // closes the window after that.
  std::unique_ptr<platform::Thread> worker = platform::Thread::Create([progress, &event] {
    for (uintptr_t v : {10u, 60u, 100u}) {
      progress->Send(hostapi::kMsgProgress, v, 0);
      event.Set();
    }
    // An exit code other than zero, so that the check further down cannot pass by accident.
    return uint32_t{3};
  });
  ASSERT_TRUE(worker);
  // The start record takes the addresses of the handle fields and not the handles themselves, so
  // the two need variables that live until the wait is over.
  void* thread_field = worker->Native();
  void* event_field = event.Native();
  hostapi::WorkerStartRecord start{&thread_field, &event_field, hostapi::kOperationBackup, 1};
  // Resumed only when the start record is complete, directly before the host is asked to wait for
  // it.
  worker->Resume();
  // Blocks this thread until the worker has finished, yet must keep delivering messages meanwhile:
  // the worker's reports are sent to a window of this thread, and a wait that ignored them would
  // leave both threads stuck.
  EXPECT_EQ(main.Send(hostapi::kMsgWaitWorker, reinterpret_cast<uintptr_t>(&start), 0), 0);
  // A timeout of 0 merely looks at the state, so this shows that the thread had already ended when
  // 1125 was answered.
  EXPECT_EQ(worker->Wait(0), platform::WaitResult::kSignalled);
  EXPECT_EQ(worker->ExitCode(), 3u);
  EXPECT_EQ(h->progress_window(), nullptr);  // closed at the end of the wait

  // A start record without a thread does not wait (nor crash).
  hostapi::WorkerStartRecord empty{nullptr, nullptr, hostapi::kOperationRestore, 1};
  EXPECT_EQ(main.Send(hostapi::kMsgWaitWorker, reinterpret_cast<uintptr_t>(&empty), 0), 0);
  // No start record at all is answered with 0 in the same way.
  EXPECT_EQ(main.Send(hostapi::kMsgWaitWorker, 0, 0), 0);

  EXPECT_FALSE(h->CloseRequested());
  // Post queues the message, where Send would have delivered it at once. The request is therefore
  // seen only after WaitIdle has worked through the queue.
  ASSERT_TRUE(main.Post(ui::kWmClose, 0, 0));
  EXPECT_FALSE(h->CloseRequested());  // posted: not delivered yet
  h->WaitIdle();
  EXPECT_TRUE(h->CloseRequested());
  // A close message is noted and nothing more; the window stays until the host itself is taken
  // down.
  EXPECT_NE(h->host_window(), nullptr);

  // Messages are listed in order of arrival, not of completion: 1125 stands before the three 1127
  // reports that came in while it was still waiting. The calls that change the host's own settings
  // leave no entry.
  std::vector<std::string> lines;
  for (const host::HostMessage& m : h->Messages()) lines.push_back(FormatHostMessage(m));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "host 1225 ptr 0 -> 100",
                       "host 1225 ptr 0 -> 16",
                       "host 1225 0 0 -> 16",
                       "host 1124 0 0 -> 0",
                       "host 1124 0 0 -> ptr",
                       "host 1125 ptr 0 -> 0",
                       "host 1127 10 0 -> 0",
                       "host 1127 60 0 -> 0",
                       "host 1127 100 0 -> 0",
                       "host 1125 ptr 0 -> 0",
                       "host 1125 0 0 -> 0",
                       "host 16 0 0 -> 0",
                   }));
}

// ---------------------------------------------------------------------------
// The program's front, in-process: the script from standard input, and the
// default folders.

TEST(KqhostFront, ReadsTheScriptFromStandardInput) {
  std::istringstream in("# from stdin\nplugin_info\nbogus\n");
  std::ostringstream out, err;
  const char* argv[] = {"kqhost", "-"};
  EXPECT_EQ(RunKqhost(2, argv, in, out, err), kExitBadScript);
  EXPECT_EQ(err.str(), "kqhost: line 3: unknown command 'bogus'\n");
  EXPECT_EQ(out.str(), "");

  // Leaving out the script argument is accepted like "-". The run gets past the script and stops
  // at the library, which has a different exit code.
  std::istringstream good("plugin_info\n");
  std::ostringstream out2, err2;
  const char* argv2[] = {"kqhost", "--library", "/nonexistent/libKQUSTGSAV_RST.so"};
  EXPECT_EQ(RunKqhost(3, argv2, good, out2, err2), kExitNoLibrary);
  EXPECT_EQ(err2.str(),
            "kqhost: cannot load the plug-in library '/nonexistent/libKQUSTGSAV_RST.so'\n");
}

// A wrong command line shares the exit code of a bad script, and the message points to the help.
TEST(KqhostFront, NamesAnUnknownOptionWithTheHelpToRead) {
  // An empty err marks a row whose text comes from the option parser; such a row is checked for
  // its essential parts only.
  struct Case {
    std::vector<const char*> argv;
    std::string err;
  };
  // In the second row the value is cut off, so the message names '--bogus' and not '--bogus=3'.
  const Case cases[] = {
      {{"kqhost", "--bogus"}, "kqhost: unknown option '--bogus' (see kqhost --help)\n"},
      {{"kqhost", "--bogus=3", "-"}, "kqhost: unknown option '--bogus' (see kqhost --help)\n"},
      {{"kqhost", "a.kqs", "b.kqs"}, ""},  // the parser's own words
  };
  for (const Case& c : cases) {
    std::istringstream in;
    std::ostringstream out, err;
    // The vector has no closing null pointer, unlike the argv of a real program, so the count is
    // the only bound on it.
    EXPECT_EQ(RunKqhost(static_cast<int>(c.argv.size()), c.argv.data(), in, out, err),
              kExitBadScript);
    if (!c.err.empty()) {
      EXPECT_EQ(err.str(), c.err);
    } else {
      // A reverse search limited to position 0 finds the prefix only at the very start. The
      // surplus file name must appear as well, so that the user sees which argument was too many.
      EXPECT_EQ(err.str().rfind("kqhost: ", 0), 0u) << err.str();
      EXPECT_NE(err.str().find("b.kqs"), std::string::npos) << err.str();
      EXPECT_NE(err.str().find(" (see kqhost --help)\n"), std::string::npos) << err.str();
    }
    EXPECT_EQ(out.str(), "");
  }
}

// Sets an environment variable for the lifetime of the guard.
class ScopedVariable {
 public:
  // Saves the old value before setting the new one. A null value removes the variable instead of
  // making it empty. The pointer is used during construction only, but the name is copied because
  // the destructor needs it.
  ScopedVariable(const std::wstring& name, const std::wstring* value) : name_(name) {
    had_ = platform::GetEnvironmentVariable(name_, &old_);
    platform::SetEnvironmentVariable(name_, value);
  }
  // A variable that did not exist before is removed again rather than left behind empty; later
  // tests in the same process see the environment as it was.
  ~ScopedVariable() { platform::SetEnvironmentVariable(name_, had_ ? &old_ : nullptr); }

 private:
  std::wstring name_;
  std::wstring old_;
  // Tells "was not set" from "was set", which the saved text alone could not.
  bool had_ = false;
};

// `path` with the system's own separator (Windows takes "/" for "\\").
std::wstring WithSystemSeparators(std::wstring path) {
  // Works on its own copy, as the path is passed by value. Where the separator is "/" nothing
  // changes, because a backslash may be part of a file name there.
  if (platform::PathSeparator() != L'/') std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

TEST(KqhostFront, FindsTheLanguageFilesOfTheTreeAndKeepsSettingsInTheConfigFolder) {
  {
    // Removes the variable for this block only, so that the search through the source tree is
    // used. The block's end restores it before the next guard saves the value.
    ScopedVariable no_lang(L"KQ_LANG_DIR", nullptr);
    // The test program lives in a build folder inside the source tree.
    EXPECT_EQ(WithSystemSeparators(DefaultLanguageFolder()),
              WithSystemSeparators(platform::Utf8ToWide(KQ_LANG_DATA_DIR)));
  }
  // A folder that need not exist: a value from the variable is returned as it stands, without a
  // search.
  const std::wstring lang = L"/somewhere/lang";
  ScopedVariable with_lang(L"KQ_LANG_DIR", &lang);
  EXPECT_EQ(DefaultLanguageFolder(), lang);
  const std::wstring config = L"/home/u/.cfg";
  ScopedVariable xdg(L"XDG_CONFIG_HOME", &config);
  // The settings go into a folder of the program's own below the configured one, not directly into
  // it.
  EXPECT_EQ(DefaultSettingsFolder(), platform::JoinPath(config, L"kqhost"));
}

// ---------------------------------------------------------------------------
// The program.

TEST_F(KqhostProgram, WritesEveryKindOfEventOfAFakePlugin) {
  // Ten UTF-16 units, hence 20 bytes in the file. The accented letter makes sure that the text is
  // not treated as plain ASCII on its way to the transcript.
  const std::u16string item = u"h\u00e9llo item";
  ASSERT_TRUE(platform::WriteFileAtomically(
      Path(L"item5.bin"), std::string(reinterpret_cast<const char*>(item.data()), 2 * item.size())));
  const ProgramRun run =
      Run({"--library", KQ_FAKE_PLUGIN_PATH, WriteScript(Substituted("fake_plugin.kqs"))});
  // The expected transcript goes through the same substitution as the script, so values that
  // differ between runs agree on both sides.
  EXPECT_EQ(run.out, Substituted("fake_plugin.expected"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.code, kExitOk);
  // The default printer was made in the default settings folder.
  EXPECT_TRUE(platform::Files().Exists(
      platform::JoinPath(platform::JoinPath(Path(L"config"), L"kqhost"), L"kqhost-printer.json")));
}

// The shortest full life of the real module. An empty stderr is checked as well, since the
// transcript belongs on stdout alone.
TEST_F(KqhostProgram, InitialisesShowsLeavesAndFinalisesTheModule) {
  const ProgramRun run = RunScript(Substituted("module_show_leave.kqs"), KQ_MODULE_PATH);
  EXPECT_EQ(run.out, Substituted("module_show_leave.expected"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.code, kExitOk);
}

// Trouble inside the module is an event for the transcript and not an error of the program, so the
// exit code is still kExitOk.
TEST_F(KqhostProgram, AModuleWithoutLanguageFilesGivesTheClosingNotice) {
  const ProgramRun run = RunScript(Substituted("module_no_language.kqs"), KQ_MODULE_PATH);
  EXPECT_EQ(run.out, Substituted("module_no_language.expected"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.code, kExitOk);
}

TEST_F(KqhostProgram, TheHostsRefusalsReachTheModule) {
  // A common beginning that brings the view up; each run adds its own lines. The answer and file
  // lines come before the click because the click itself opens the boxes they are meant for and
  // does not return until those are closed.
  const std::string setup = Substituted("module_setup.kqs");
  // A busy host: the run stops at 1225.
  ProgramRun run = RunScript(setup + "host state=16\nanswer yes\nfile " +
                                 platform::WideToUtf8(Path(L"a.BAK")) + "\nclick 5004\n",
                             KQ_MODULE_PATH);
  EXPECT_EQ(run.code, kExitOk) << run.err;
  EXPECT_NE(run.out.find("host 1225 ptr 0 -> 16\nbox warning \"KQ-v42 Utility\""),
            std::string::npos)
      << run.out;
  // 1124 would be the next message of a backup, so its absence shows that the module gave up on
  // the host's answer.
  EXPECT_EQ(run.out.find("host 1124"), std::string::npos) << run.out;

  // No progress window: no worker, no wait.
  run = RunScript(setup + "host progress=refuse\nanswer yes\nfile " +
                      platform::WideToUtf8(Path(L"a.BAK")) + "\nclick 5004\n",
                  KQ_MODULE_PATH);
  EXPECT_EQ(run.code, kExitOk) << run.err;
  EXPECT_NE(run.out.find("host 1225 ptr 0 -> 100\nhost 1124 0 0 -> 0\nbox warning"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("host 1125"), std::string::npos) << run.out;
  // Both runs were given this path, and neither may leave a file there.
  EXPECT_FALSE(platform::Files().Exists(Path(L"a.BAK")));
}

TEST_F(KqhostProgram, DumpsTheViewAndItsStateAfterLeave) {
  const ProgramRun run =
      RunScript(Substituted("module_setup.kqs") + "dump\nleave\ndump\nfinalize\n", KQ_MODULE_PATH);
  EXPECT_EQ(run.code, kExitOk) << run.err;
  // Remembers where the first dump begins. The second search starts from there, so the disabled
  // and hidden view has to come later in the transcript, after the leave.
  const size_t shown = run.out.find("9 #32770 \"\" enabled visible\n  5004 Button \"Backup\"");
  ASSERT_NE(shown, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("call FORMVIEWDLL_ChangeMenuState -> 0\n9 #32770 \"\" disabled hidden\n",
                         shown),
            std::string::npos)
      << run.out;
}

// 11024 is asked for before 11005 and printed first, so the output follows the command and not the
// numbers. The combo box also lists its items with their data and the selection.
TEST_F(KqhostProgram, DumpsOnlyTheControlsNamedInTheirOrder) {
  ProgramRun run = RunScript(Substituted("module_setup.kqs") + "dump 11024 11005\nfinalize\n",
                             KQ_MODULE_PATH);
  EXPECT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(run.out,
            "port open -> 0\ncall FORMVIEWDLL_Initialize -> 0\n"
            "call FORMVIEWDLL_ChangeMenuState -> 1\n"
            "11024 ComboBox \"Logo file (.klg)\" disabled visible\n"
            "  [0] \"Logo file (.klg)\" data=0\n"
            "  [1] \"Do not back up the logo\" data=2\n"
            "  selected=0\n"
            "11005 Edit \"\" enabled visible\n"
            "call FORMVIEWDLL_Finalize -> 0\n");

  run = RunScript(Substituted("module_setup.kqs") + "dump 11005 999\nfinalize\n", KQ_MODULE_PATH);
  EXPECT_EQ(run.code, kExitBadScript);
  EXPECT_EQ(run.err, "kqhost: line 7: 'dump': the view (window 9) has no control 999\n");
}

// One run of the program and what it must leave behind. The fields are filled by position in the
// table below, so their order is part of the table.
struct ExitCase {
  const char* name;
  std::string script;  // empty: no script file is written
  // Empty stands for the usual call: the fake plug-in with the script file just written.
  std::vector<std::string> arguments;
  int code;
  std::string err;  // the beginning of stderr
  std::string out;  // stdout, exactly
};

TEST_F(KqhostProgram, ExitCodesSayWhatWentWrong) {
  const std::string missing = platform::WideToUtf8(Path(L"no-such-script.kqs"));
  // Has to be the name WriteScript uses, since the usual call refers to the file by this path.
  const std::string script = platform::WideToUtf8(Path(L"script.kqs"));
  const ExitCase cases[] = {
      {"a bad line runs nothing", "plugin_info\n\nclik 100\n", {}, kExitBadScript,
       "kqhost: line 3: unknown command 'clik'\n", ""},
      {"a control that is not there", "init\nshow\nclick 999\nplugin_info\n", {}, kExitBadScript,
       "kqhost: line 3: 'click': the view (window 9) has no control 999\n",
       "port open -> 0\ncall FORMVIEWDLL_Initialize -> 0\ncall FORMVIEWDLL_ChangeMenuState -> 1\n"},
      {"a disabled control", "init\nshow\nclick 107\n", {}, kExitBadScript,
       "kqhost: line 3: 'click': control 107 (Button) of the view (window 9) cannot be clicked",
       "port open -> 0\ncall FORMVIEWDLL_Initialize -> 0\ncall FORMVIEWDLL_ChangeMenuState -> 1\n"},
      {"no view yet", "click 100\n", {}, kExitBadScript,
       "kqhost: line 1: 'click': there is no view and no modal dialog to act on\n", ""},
      {"an unreadable data file", "data 1 " + platform::WideToUtf8(Path(L"none.bin")) + "\n", {},
       kExitBadScript, "kqhost: line 1: cannot read the data file '", ""},
      {"an expect that fails goes on",
       "init\nshow\nanswer yes\nclick 100\nexpect edit me\nexpect nothing\nplugin_info\n",
       {}, kExitExpectFailed,
       "kqhost: line 6: expect failed: the last box says \"edit me\"\n",
       "port open -> 0\ncall FORMVIEWDLL_Initialize -> 0\ncall FORMVIEWDLL_ChangeMenuState -> 1\n"
       "box error \"Fake \"plug-in\"\" \"tab\\there\\nCR\\ronly\\nLF\" -> yes\n"
       "box plain \"Echo\" \"edit me\" -> ok (default)\n"
       "call FORMVIEWDLL_GetPluginInfo -> 0 id=1 version=2 size=3\n"},
      {"an expect before any box", "expect anything\n", {}, kExitExpectFailed,
       "kqhost: line 1: expect failed: no box was shown\n", ""},
      {"a bad line inside a modal dialog stops there",
       "init\nshow\nfile /x\nclick 101\nclick 999\nclick 1\nplugin_info\n", {}, kExitBadScript,
       "kqhost: line 5: 'click': the modal dialog 200 has no control 999\n",
       "port open -> 0\ncall FORMVIEWDLL_Initialize -> 0\ncall FORMVIEWDLL_ChangeMenuState -> 1\n"
       "dialog open \"Any file(*.*)|*.*||\" -> /x\nmodal 200 \"Fake dialog\"\n"
       "modal 200 cancelled (the script stopped)\nmodal 200 end -> 2\n"
       "box info \"Dialog\" \"result 2 text \" -> ok (default)\n"},
      {"a script that cannot be read", "", {"--library", KQ_FAKE_PLUGIN_PATH, missing},
       kExitScriptUnreadable, "kqhost: cannot read the script '" + missing + "'", ""},
      {"a library that cannot be loaded", "plugin_info\n",
       {"--library", platform::WideToUtf8(Path(L"libnothing.so")), script}, kExitNoLibrary,
       "kqhost: cannot load the plug-in library '", ""},
      {"a library without the entry points", "plugin_info\n",
       {"--library", KQ_NO_ENTRY_LIBRARY_PATH, script}, kExitNoLibrary,
       "kqhost: the plug-in library '" + std::string(KQ_NO_ENTRY_LIBRARY_PATH) +
           "' has no entry point FORMVIEWDLL_Initialize\n",
       ""},
      {"a bad option", "", {"--colour"}, kExitBadScript, "", ""},
      {"a clock kqhost does not know", "", {"--clock", "sundial"}, kExitBadScript, "", ""},
      {"printer faults without a simulated printer", "printer refuse\n", {}, kExitBadScript,
       "kqhost: line 1: 'printer': the port is not a simulated printer (sim:STATE.json)\n", ""},
      {"echo", "plugin_info\n", {"--echo", "--library", KQ_FAKE_PLUGIN_PATH, script}, kExitOk, "",
       "> plugin_info\ncall FORMVIEWDLL_GetPluginInfo -> 0 id=1 version=2 size=3\n"},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    // Rows without a script leave the file of an earlier row in place, which does no harm as their
    // arguments do not name it.
    if (!c.script.empty()) WriteScript(c.script);
    if (arguments.empty()) arguments = {"--library", KQ_FAKE_PLUGIN_PATH, script};
    const ProgramRun run = Run(arguments);
    EXPECT_EQ(run.code, c.code);
    // Only the beginning is compared, because some messages end in the system's own reason. A row
    // with an empty err thus makes no demand on stderr.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    // Leaves out the rows for bad options, which expect kExitBadScript but give no text: there the
    // output is not pinned down.
    if (c.code != kExitBadScript || !c.err.empty()) {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

TEST_F(KqhostProgram, HelpDocumentsTheScriptLanguage) {
  const ProgramRun run = Run({"--help"});
  EXPECT_EQ(run.code, kExitOk);
  // Looks for fragments and not for the full text, so the help can be laid out anew without
  // changing the test. A new command or option needs an entry here to be covered.
  for (const char* word :
       {"record language_id=N", "record flags=OFFSET=V", "host state=N", "data KEY FILE", "init",
        "show | focus | leave", "finalize", "click ID", "select ID N", "check ID 0|1",
        "type ID TEXT", "answer yes|no|ok|cancel", "file PATH|cancel", "wait", "dump",
        "expect TEXT", "box KIND \"CAPTION\" \"TEXT\" -> ANSWER", "dialog open|save",
        "host MESSAGE WPARAM LPARAM -> ANSWER", "call ENTRYPOINT -> RESULT", "modal ID \"TITLE\"",
        "EXIT CODES", "4   the library cannot be loaded", "printer normal", "printer FAULT...",
        "drop-after-bytes=N", "--clock", "CLOCK", "paced"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace kq::cli::kqhost
