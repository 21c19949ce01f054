#include "cli/kqstgsav/lang_command.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/common/causes.h"
#include "lang/language_folder.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/kqstgsav/json_result.h"
#include "lang/lang_file_format.h"
#include "lang/lang_res_mgr.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/program.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

using lang::CLangResMgr;
using platform::WideToUtf8;

// One record of any container, flattened; numbers a kind lacks stay unset.
struct Record {
  int32_t id = -1;
  std::wstring key;
  std::wstring text;
  // The names are string literals, so the pointers need no owner. Text output prints the numbers
  // in this order.
  std::vector<std::pair<const char*, int32_t>> numbers;
};

// This overload serves five maps; `with_extra` is set for captions only, so the extra number of
// the other four appears neither in the listing nor in the JSON.
std::vector<Record> Records(const lang::LangTextMap& map, bool with_extra) {
  std::vector<Record> out;
  for (const auto& [id, r] : map) {
    Record rec{id, r.m_strKey, r.m_strText, {}};
    if (with_extra) rec.numbers.emplace_back("extra", r.m_nExtra);
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<Record> Records(const lang::LangComboMap& map) {
  std::vector<Record> out;
  for (const auto& [id, r] : map) {
    out.push_back({id, r.m_strKey, r.m_strText, {{"item_data", r.m_nItemData}, {"extra", r.m_nExtra}}});
  }
  return out;
}

std::vector<Record> Records(const lang::LangListCtrlMap& map) {
  std::vector<Record> out;
  for (const auto& [id, r] : map) {
    out.push_back({id,
                   r.m_strKey,
                   r.m_strText,
                   {{"param1", r.m_nParam1},
                    {"param2", r.m_nParam2},
                    {"param3", r.m_nParam3},
                    {"extra", r.m_nExtra}}});
  }
  return out;
}

// The container that a section kind fills, with its member name.
struct Container {
  const char* member;
  std::vector<Record> records;
};

// Copies the records, so the result does not depend on `mgr` afterwards. ReadLanguageFile relies
// on that, as its manager lives for one loop step.
Container ContainerOf(const CLangResMgr& mgr, lang::LangSectionKind kind) {
  switch (kind) {
    case lang::kLangCmnString:
      return {"m_mapCmnString", Records(mgr.m_mapCmnString, false)};
    case lang::kLangCmnMessage:
      return {"m_mapCmnMessage", Records(mgr.m_mapCmnMessage, false)};
    case lang::kLangString:
      return {"m_mapString", Records(mgr.m_mapString, false)};
    case lang::kLangMessage:
      return {"m_mapMessage", Records(mgr.m_mapMessage, false)};
    case lang::kLangCaption:
      return {"m_mapCaption", Records(mgr.m_mapCaption, true)};
    case lang::kLangComboBox:
      return {"m_mapComboBox", Records(mgr.m_mapComboBox)};
    case lang::kLangListCtrl:
      break;
  }
  return {"m_mapListCtrl", Records(mgr.m_mapListCtrl)};
}

// A text on one line: line breaks and tabs shown as escapes.
std::string OneLine(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\n') {
      out += L"\\n";
    } else if (c == L'\t') {
      out += L"\\t";
    } else {
      out += c;
    }
  }
  return WideToUtf8(out);
}

// "1033" or "0x0409"; nullopt for anything else.
std::optional<int32_t> ParseLangId(const std::string& text) {
  // "0x0409" loses its prefix and then runs through 0, 4, 64, 1033. Without a prefix the digits
  // are decimal, so "0409" is 409. A bare "0x" is too short for the prefix test, is read as
  // decimal and fails at the "x".
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    // Checked after each digit: the value is at most 0xFFFF before the next step, so multiplying
    // by 16 and adding 15 stays well within 32 bits.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// Changes only ASCII letters; the bytes of other UTF-8 characters lie outside a to z and pass
// unchanged. The result is the key under which sections of different files meet, so a different
// case in a name does not count as a difference.
std::string Upper(std::wstring_view name) {
  std::string out = WideToUtf8(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a name
  // shorter than the tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The kind a section of this name is read as; unknown names read as texts.
lang::LangSectionKind KindOfSection(const std::string& upper) {
  // The two exact names must precede the suffix tests: "CMN_STR" also ends in "_STR" and would
  // otherwise be taken as an ordinary string section.
  if (upper == "CMN_STR") return lang::kLangCmnString;
  if (upper == "CMN_MSG") return lang::kLangCmnMessage;
  if (EndsWith(upper, "_CAP")) return lang::kLangCaption;
  if (EndsWith(upper, "_CMB")) return lang::kLangComboBox;
  if (EndsWith(upper, "_LSTCTRL")) return lang::kLangListCtrl;
  if (EndsWith(upper, "_STR")) return lang::kLangString;
  return lang::kLangMessage;
}

// One section of a file as the language manager reads it.
struct SectionContents {
  std::wstring name;               // as spelled in the file
  lang::LangSectionKind kind;
  std::vector<Record> records;     // container order
};

// Every section of a language file, keyed by its upper-case name.
std::map<std::string, SectionContents> ReadLanguageFile(const std::wstring& path) {
  const std::shared_ptr<const platform::ProfileSnapshot> file = platform::LoadProfile(path);
  CLangResMgr common;  // the common texts, for references
  lang::ReadSectionKind(*file, common, lang::kLangCmnString, L"CMN_STR");
  lang::ReadSectionKind(*file, common, lang::kLangCmnMessage, L"CMN_MSG");
  std::map<std::string, SectionContents> sections;
  for (const std::wstring& name : file->SectionNames()) {
    const std::string upper = Upper(name);
    const lang::LangSectionKind kind = KindOfSection(upper);
    // A new manager for each section keeps the records of one section from showing up in the next.
    CLangResMgr mgr;
    mgr.m_mapCmnString = common.m_mapCmnString;
    mgr.m_mapCmnMessage = common.m_mapCmnMessage;
    // The common maps are the target of their own kinds: start them empty.
    if (kind == lang::kLangCmnString) mgr.m_mapCmnString.clear();
    if (kind == lang::kLangCmnMessage) mgr.m_mapCmnMessage.clear();
    lang::ReadSectionKind(*file, mgr, kind, name);
    // Names that differ just in case share a key, and the later one replaces the earlier. The
    // file's own spelling is kept in `name` for messages.
    sections[upper] = SectionContents{name, kind, ContainerOf(mgr, kind).records};
  }
  return sections;
}

size_t CountFormats(std::wstring_view text) {
  size_t n = 0;
  // The search resumes two characters on, past the match: "%s of %s" gives 2. Other conversions
  // such as %d are not counted.
  for (size_t pos = text.find(L"%s"); pos != std::wstring_view::npos;
       pos = text.find(L"%s", pos + 2)) {
    ++n;
  }
  return n;
}

std::optional<int32_t> NumberOf(const Record& r, std::string_view name) {
  for (const auto& [n, v] : r.numbers) {
    if (name == n) return v;
  }
  return std::nullopt;
}

// The problems of one section of `file` against the same of the reference.
void CompareSection(const std::string& file_name, const SectionContents& ref,
                    const SectionContents& other, std::vector<std::string>* problems) {
  // Identifiers may repeat within a section, so each maps to a list in container order. The
  // pointers refer to the records of `ref` and `other`, which must stay unchanged until the
  // function returns. Because std::map is ordered, problems come out by ascending identifier.
  std::map<int32_t, std::vector<const Record*>> by_id_ref, by_id_other;
  for (const Record& r : ref.records) by_id_ref[r.id].push_back(&r);
  for (const Record& r : other.records) by_id_other[r.id].push_back(&r);
  const std::string section = WideToUtf8(ref.name);
  for (const auto& [id, records] : by_id_ref) {
    const auto it = by_id_other.find(id);
    const size_t have = it == by_id_other.end() ? 0 : it->second.size();
    // With three entries in the reference and one here, the text is "missing 2 of the 3 entries of
    // 5"; a sole entry that is absent gets the short form.
    if (have < records.size()) {
      problems->push_back(records.size() - have == 1 && records.size() == 1
                              ? fmt::format("{}: missing {}", section, id)
                              : fmt::format("{}: missing {} of the {} entries of {}", section,
                                            records.size() - have, records.size(), id));
    }
    // Repeated entries are paired by position, the first with the first. Where the identifier is
    // absent `have` is 0, so the loop does not run and the end iterator is not dereferenced.
    for (size_t k = 0; k < std::min(have, records.size()); ++k) {
      const Record& a = *records[k];
      const Record& b = *it->second[k];
      const size_t fa = CountFormats(a.text), fb = CountFormats(b.text);
      if (fa != fb) {
        problems->push_back(fmt::format("{} {}: \"%s\" {} times in 0409.DAT, {} in {}", section,
                                        id, fa, fb, file_name));
      }
      // Kinds without item data give nullopt on both sides and compare equal. Both sections were
      // found under one upper-case name and so have one kind; a difference therefore means two
      // combo entries with unlike values.
      const std::optional<int32_t> da = NumberOf(a, "item_data"), db = NumberOf(b, "item_data");
      if (da != db) {
        problems->push_back(fmt::format("{} {}: item data {} in 0409.DAT, {} in {}", section, id,
                                        da.value_or(-1), db.value_or(-1), file_name));
      }
    }
  }
  for (const auto& [id, records] : by_id_other) {
    const auto it = by_id_ref.find(id);
    const size_t want = it == by_id_ref.end() ? 0 : it->second.size();
    // Reports the surplus: one entry in the reference and three here give "2 extra entries of 5".
    if (records.size() > want) {
      problems->push_back(want == 0 && records.size() == 1
                              ? fmt::format("{}: extra {}", section, id)
                              : fmt::format("{}: {} extra entries of {}", section,
                                            records.size() - want, id));
    }
  }
}

bool IsLanguageFileName(std::wstring_view name) {
  // The size test asks for at least four characters before ".DAT" and keeps the subtraction from
  // wrapping. Letters must be upper case: "040C.DAT" passes, "040c.DAT" and "0407.dat" do not.
  if (name.size() < 8 || name.substr(name.size() - 4) != L".DAT") return false;
  const std::wstring_view digits = name.substr(0, name.size() - 4);
  return std::all_of(digits.begin(), digits.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
  });
}

}  // namespace

LangCommand::LangCommand(CLI::App& app) {
  lang_ = app.add_subcommand("lang", "Show and check the language files (.DAT).");
  lang_->require_subcommand(1);
  show_ = lang_->add_subcommand(
      "show",
      "Print what a language manager loads for a section name: the seven containers\n"
      "with their identifiers, texts and numbers.");
  show_->footer(ExitCodesHelp(
      {{kExitOk, "loaded"},
       kExitUsage,
       {kExitFileError, "no language file (neither the language's nor 0409.DAT)"}}));
  const char* folder_help =
      platform::IsWindows()
          ? "the folder of the language files (default: %KQ_LANG_DIR%, else lang beside "
            "kqstgsav.exe, as installed, else the source tree's data\\lang)"
          : "the folder of the language files (default: $KQ_LANG_DIR, else the installed "
            "share/kqstgsav/lang, else the source tree's data/lang)";
  show_->add_option("--folder", folder_, folder_help)->type_name("DIR");
  show_->add_option("--lang", lang_id_,
                    "the language identifier, decimal (1031) or hexadecimal (0x0407); "
                    "default 0x0409")
      ->type_name("ID");
  show_->add_option("SECTION", section_,
                    "the section name: PLUGIN_COMMON, KQ_UTILITY_APP, KQUSTGSAV_RST_DLL, "
                    "BACKUP_LOGOSELECT_DLG")
      ->required();
  show_->add_flag("--json", json_, "print one JSON object");
  check_ = lang_->add_subcommand(
      "check",
      "Compare every language file of a folder with 0409.DAT: sections and identifiers\n"
      "missing or extra, texts whose \"%s\" count differs, combo items whose item data\n"
      "differ.");
  check_->footer(ExitCodesHelp({{kExitOk, "all complete"},
                                {kExitLangIncomplete, "something to mend"},
                                kExitUsage,
                                {kExitFileError, "no 0409.DAT"}}));
  check_->add_option("--folder", folder_, folder_help)->type_name("DIR");
  check_->add_flag("--json", json_, "print one JSON object");
}

bool LangCommand::Parsed() const { return lang_->parsed(); }

int LangCommand::Run(std::ostream& out, std::ostream& err) const {
  const std::string folder =
      folder_.empty() ? platform::WideToUtf8(lang::DefaultLanguageFolder()) : folder_;
  if (show_->parsed()) return RunLangShow(folder, lang_id_, section_, json_, out, err);
  if (check_->parsed()) return RunLangCheck(folder, json_, out, err);
  return kExitUsage;
}

int RunLangShow(const std::string& folder_utf8, const std::string& lang_id,
                const std::string& section_utf8, bool json, std::ostream& out,
                std::ostream& err) {
  // The message goes to `err` with or without --json, and --json adds the object on `out`. The
  // code is returned so that a caller can leave with `return fail(...)`.
  auto fail = [&](int code, const std::string& message, const char* cause) {
    const std::string line =
        code == kExitUsage ? message + " (see kqstgsav lang show --help)" : message;
    if (json) PrintJson(out, "lang show", ErrorJson("lang show", code, line, cause));
    err << "kqstgsav: lang show: " << line << "\n";
    return code;
  };
  const std::optional<int32_t> id = ParseLangId(lang_id);
  if (!id) {
    return fail(kExitUsage, "--lang takes a language identifier such as 1033 or 0x0409",
                kCauseUsage);
  }
  if (section_utf8.empty()) return fail(kExitUsage, "the section name is empty", kCauseUsage);
  CLangResMgr mgr;
  // A negative result is reported as neither file being there, 2 as the requested language's own
  // file, and anything else as the English fallback. This call must precede LoadSection, which is
  // given no folder or language and so depends on what the manager holds.
  const int32_t found =
      mgr.FindLanguageFile(platform::Utf8ToWide(folder_utf8), *id, lang::kEnglishLangId);
  if (found < 0) {
    return fail(kExitFileError,
                fmt::format("neither {} nor 0409.DAT is in {}",
                            WideToUtf8(CLangResMgr::LanguageFileName(*id)), Escaped(folder_utf8)),
                kCauseFile);
  }
  const std::wstring section = platform::Utf8ToWide(section_utf8);
  mgr.LoadSection(section);
  // Built from what the manager now holds, not from the arguments, so the path shown follows its
  // choice of file.
  const std::wstring path = CLangResMgr::LanguageFilePath(mgr.m_strFolder, mgr.m_nLangID);

  std::vector<std::pair<std::wstring, Container>> containers;
  // A container that received nothing stays in the list and shows as 0 records; the run still ends
  // with kExitOk.
  for (const lang::LangSectionRow& row : lang::kLangSectionRows) {
    containers.emplace_back(lang::LangSectionHeader(row, section), ContainerOf(mgr, row.kind));
  }
  if (json) {
    nlohmann::ordered_json j;
    j["exit_code"] = kExitOk;
    j["message"] = fmt::format("section {} of {}", section_utf8, WideToUtf8(path));
    j["cause"] = nullptr;
    j["file"] = WideToUtf8(path);
    j["lang_id"] = mgr.m_nLangID;
    j["found"] = found == 2 ? "language" : "english_fallback";
    j["section"] = section_utf8;
    j["containers"] = nlohmann::json::array();
    for (const auto& [header, c] : containers) {
      nlohmann::json records = nlohmann::json::array();
      for (const Record& r : c.records) {
        // A plain json object sorts its keys, so a caption record prints as extra, id, key, text;
        // the ordered objects around it keep the order in which they are written.
        nlohmann::json rec = {{"id", r.id}, {"key", WideToUtf8(r.key)}, {"text", WideToUtf8(r.text)}};
        for (const auto& [name, value] : r.numbers) rec[name] = value;
        records.push_back(std::move(rec));
      }
      j["containers"].push_back(
          {{"section", WideToUtf8(header)}, {"member", c.member}, {"records", std::move(records)}});
    }
    PrintJson(out, "lang show", std::move(j));
    return kExitOk;
  }
  fmt::print(out, "File:    {}{}\n", WideToUtf8(path),
             found == 2 ? "" : " (the requested language has no file: English)");
  fmt::print(out, "Section: {}\n", section_utf8);
  for (const auto& [header, c] : containers) {
    fmt::print(out, "\n[{}] {}: {} record{}\n", WideToUtf8(header), c.member, c.records.size(),
               c.records.size() == 1 ? "" : "s");
    for (const Record& r : c.records) {
      std::string numbers;
      for (const auto& [name, value] : r.numbers) {
        // A value of -1 is left out of the text, while the JSON keeps it: item_data 3 with extra
        // -1 prints just "item_data=3".
        if (value != -1) numbers += fmt::format("  {}={}", name, value);
      }
      fmt::print(out, "  {:>6}  {}{}\n", r.id, OneLine(r.text), numbers);
    }
  }
  return kExitOk;
}

int RunLangCheck(const std::string& folder_utf8, bool json, std::ostream& out,
                 std::ostream& err) {
  const std::wstring folder = platform::Utf8ToWide(folder_utf8);
  const std::wstring reference_path = CLangResMgr::LanguageFilePath(folder, lang::kEnglishLangId);
  if (!platform::Files().Exists(reference_path)) {
    const std::string message = fmt::format("{} has no 0409.DAT", Escaped(folder_utf8));
    if (json) {
      nlohmann::ordered_json j = ErrorJson("lang check", kExitFileError, message, kCauseFile);
      // Fills the key that ErrorJson set to null, keeping its place in the order; `files` stays
      // null.
      j["folder"] = folder_utf8;
      PrintJson(out, "lang check", std::move(j));
    }
    err << "kqstgsav: lang check: " << message << "\n";
    return kExitFileError;
  }
  // With --json the text is gathered, not printed, and the findings go into
  // the object.
  std::ostringstream text;
  std::ostream& shown = json ? text : out;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  const std::map<std::string, SectionContents> reference = ReadLanguageFile(reference_path);
  size_t entries = 0;
  for (const auto& [upper, s] : reference) entries += s.records.size();
  fmt::print(shown, "0409.DAT: {} sections, {} entries\n", reference.size(), entries);

  // Stays true when the folder holds no language file besides 0409.DAT; the run then ends with
  // kExitOk and counts 0 files.
  bool complete = true;
  for (const std::wstring& name : platform::ListFolder(folder)) {
    if (!IsLanguageFileName(name) || name == L"0409.DAT") continue;
    const std::string file_name = WideToUtf8(name);
    const std::map<std::string, SectionContents> other =
        ReadLanguageFile(platform::JoinPath(folder, name));
    std::vector<std::string> problems;
    for (const auto& [upper, s] : reference) {
      const auto it = other.find(upper);
      if (it == other.end()) {
        // A missing section counts as one problem; its entries are not listed one by one.
        problems.push_back(fmt::format("missing section {}", WideToUtf8(s.name)));
      } else {
        CompareSection(file_name, s, it->second, &problems);
      }
    }
    for (const auto& [upper, s] : other) {
      if (reference.count(upper) == 0) {
        problems.push_back(fmt::format("extra section {}", WideToUtf8(s.name)));
      }
    }
    // Added before the early `continue`, so files without problems are in the JSON as well.
    files.push_back({{"file", file_name}, {"complete", problems.empty()}, {"problems", problems}});
    if (problems.empty()) {
      fmt::print(shown, "{}: complete\n", file_name);
      continue;
    }
    complete = false;
    fmt::print(shown, "{}: {} problem{}\n", file_name, problems.size(),
               problems.size() == 1 ? "" : "s");
    for (const std::string& p : problems) fmt::print(shown, "  {}\n", p);
  }
  const int code = complete ? kExitOk : kExitLangIncomplete;
  if (json) {
    size_t incomplete = 0;
    for (const auto& f : files) incomplete += f["complete"].get<bool>() ? 0 : 1;
    // The items of a braced list are evaluated from left to right, so files.size() is read for the
    // message before `files` is moved; the "files" item must stay after it.
    PrintJson(out, "lang check",
              {{"exit_code", code},
               {"message", complete ? fmt::format("{} language files complete", files.size())
                                    : fmt::format("{} of {} language files incomplete",
                                                  incomplete, files.size())},
               {"cause", nullptr},
               {"folder", folder_utf8},
               {"files", std::move(files)}});
  }
  return code;
}

}  // namespace kq::cli
