/*
 * Flattens a tree of CLI11 commands into a list of plain records for documentation. WalkCommands
 * starts Walk at the root with an empty path; Walk records one command, has Describe read its
 * options, then recurs into the named subcommands. Choices and ranges are cut out of the parser's
 * type-name text, so they depend on how it writes them.
 */
#include "cli/docs/command_walk.h"

#include <CLI/CLI.hpp>

#include "cli/common/help_format.h"

namespace kq::cli::docs {
namespace {

// "TEXT:{graphics,bitimage}" -> {"graphics", "bitimage"}.
std::vector<std::string> Choices(const std::string& type_name) {
  std::vector<std::string> choices;
  const size_t open = type_name.find(":{");
  // Without ":{" `open` is npos, so this search finds nothing either and the list comes back
  // empty.
  const size_t close = type_name.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return choices;
  std::string list = type_name.substr(open + 2, close - open - 2);
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    // After the last comma the count is npos, which takes the rest of the list.
    std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!item.empty()) choices.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return choices;
}

OptionDoc Describe(const CLI::Option& o) {
  OptionDoc d;
  if (o.get_positional() && !o.nonpositional()) {
    d.positional = o.get_name(true, false);
  } else {
    for (const std::string& s : o.get_snames()) d.names.push_back("-" + s);
    for (const std::string& l : o.get_lnames()) d.names.push_back("--" + l);
    d.value = ValueName(o);
  }
  d.kind = ValueKind(o);
  d.choices = Choices(o.get_type_name());
  const std::string type = o.get_type_name();
  // "UINT:UINT in [1 - 64]" gives "1 - 64": the 5 is the length of " in [".
  if (const size_t range = type.find(" in ["); range != std::string::npos) {
    const size_t end = type.find(']', range);
    if (end != std::string::npos) d.range = type.substr(range + 5, end - range - 5);
  }
  d.default_value = o.get_default_str();
  d.description = o.get_description();
  d.required = o.get_required();
  // An option without a positional name is not marked as repeating, even if it takes several
  // values.
  d.repeats = o.get_positional() && o.get_expected_max() > 1;
  d.number = d.kind == "N";
  // A printer port name: what --port takes (unless it is a number, a TCP
  // port) or a value named PORT.
  d.takes_port = !d.kind.empty() && !d.number && (o.check_lname("port") || d.kind == "PORT");
  return d;
}

void Walk(const CLI::App& app, std::vector<std::string> path, std::vector<CommandDoc>* out) {
  CommandDoc c;
  c.path = path;
  c.description = app.get_description();
  c.footer = app.get_footer();
  for (const CLI::Option* o : app.get_options()) {
    if (o == app.get_help_ptr() || o == app.get_help_all_ptr() || o == app.get_version_ptr()) {
      continue;
    }
    if (o->get_group().empty()) continue;  // hidden
    // Describe leaves `names` empty for a positional, and that decides the list it joins.
    OptionDoc d = Describe(*o);
    (d.names.empty() ? c.positionals : c.options).push_back(std::move(d));
  }
  const std::vector<const CLI::App*> subs =
      app.get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); });
  for (const CLI::App* s : subs) c.subcommands.push_back(s->get_name());
  // `c` is moved away here, so it must be complete by now. Adding it before the recursion puts a
  // command ahead of its subcommands.
  out->push_back(std::move(c));
  for (const CLI::App* s : subs) {
    std::vector<std::string> sub_path = path;
    sub_path.push_back(s->get_name());
    Walk(*s, sub_path, out);
  }
}

}  // namespace

std::vector<CommandDoc> WalkCommands(const CLI::App& app) {
  std::vector<CommandDoc> commands;
  Walk(app, {}, &commands);
  return commands;
}

std::string JoinPath(const std::vector<std::string>& path, const std::string& separator) {
  std::string joined;
  for (const std::string& p : path) {
    // {"a", "b"} with "-" gives "a-b"; the root's empty path gives an empty string.
    if (!joined.empty()) joined += separator;
    joined += p;
  }
  return joined;
}

}  // namespace kq::cli::docs
