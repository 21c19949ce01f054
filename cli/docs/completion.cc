#include "cli/docs/completion.h"

#include <CLI/CLI.hpp>
#include <sstream>
#include <vector>

#include "cli/common/help_format.h"
#include "cli/docs/command_walk.h"

namespace kq::cli::docs {
namespace {

// `s` inside bash or zsh double quotes.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Words(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

std::string PortPrefixes() {
  return Words({std::begin(kPortPrefixes), std::end(kPortPrefixes)});
}

// The key of a command in the script's tables: the program and the path.
std::string Key(const std::string& program, const CommandDoc& c) {
  return c.path.empty() ? program : program + " " + JoinPath(c.path);
}

// A description inside a single-quoted zsh word: one line, short. In an
// _arguments explanation ("[...]", `in_arguments`) brackets and backslashes
// are escaped, as they would end it; _describe takes the text as it is.
std::string ZshDescription(const std::string& text, bool in_arguments = true) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 72) line = line.substr(0, line.rfind(' ', 69)) + "...";
  std::string out;
  for (char c : line) {
    if (in_arguments && (c == '[' || c == ']' || c == '\\')) out += '\\';
    if (c == '\'') {
      out += "'\\''";
      continue;
    }
    out += c;
  }
  return out;
}

// The kinds of value that name a file or a folder.
bool IsFileKind(const std::string& kind) {
  return kind == "FILE" || kind == "STATE" || kind == "IMAGE" || kind == "SCRIPT" ||
         kind == "PATH";
}
bool IsFolderKind(const std::string& kind) { return kind == "DIR" || kind == "FOLDER"; }

// The commands a value of kind COMMAND (`help COMMAND`) completes to: the
// program's own, but help.
std::vector<std::string> CommandWords(const std::vector<CommandDoc>& commands) {
  std::vector<std::string> words;
  for (const std::string& s : commands.front().subcommands) {
    if (s != "help") words.push_back(s);
  }
  return words;
}

// What a value completes to in the bash script: "words A B", "port",
// "file", "dir" or "none" (a number, a name, an address: nothing to offer).
std::string BashKind(const OptionDoc& o, const std::vector<CommandDoc>& commands) {
  if (!o.choices.empty()) return "words " + Words(o.choices);
  if (o.takes_port) return "port";
  if (o.kind == "COMMAND") return "words " + Words(CommandWords(commands));
  if (IsFileKind(o.kind)) return "file";
  if (IsFolderKind(o.kind)) return "dir";
  return "none";
}

std::string ZshAction(const OptionDoc& o, const std::string& program,
                      const std::vector<CommandDoc>& commands) {
  if (!o.choices.empty()) return "(" + Words(o.choices) + ")";
  if (o.takes_port) return "_" + program + "_port_name";
  if (o.kind == "COMMAND") return "(" + Words(CommandWords(commands)) + ")";
  if (IsFileKind(o.kind)) return "_files";
  if (IsFolderKind(o.kind)) return "_files -/";
  return " ";
}

std::string ZshFunction(const std::string& program, const CommandDoc& c) {
  return "_" + program + (c.path.empty() ? "" : "_" + JoinPath(c.path, "_"));
}

}  // namespace

std::string BashCompletion(const CLI::App& app, const std::string& program) {
  const std::vector<CommandDoc> commands = WalkCommands(app);
  std::ostringstream out;
  const std::string p = "_" + program;
  out << "# bash completion for " << program
      << "; made by kqdocs from the program's command definitions, do not edit.\n\n";

  // The tables, one entry per command (its key: the program and the path).
  out << "declare -gA " << p << "_commands=(\n";
  for (const CommandDoc& c : commands) {
    if (!c.subcommands.empty()) {
      out << "  [" << Quoted(Key(program, c)) << "]=" << Quoted(Words(c.subcommands)) << "\n";
    }
  }
  out << ")\n";
  out << "declare -gA " << p << "_options=(\n";
  for (const CommandDoc& c : commands) {
    std::vector<std::string> names = {"--help"};
    if (c.path.empty() && app.get_version_ptr() != nullptr) names.push_back("--version");
    for (const OptionDoc& o : c.options) names.insert(names.end(), o.names.begin(), o.names.end());
    out << "  [" << Quoted(Key(program, c)) << "]=" << Quoted(Words(names)) << "\n";
  }
  out << ")\n";
  // Options that take a value: "file" (a path), "port" (a port name) or the
  // words it allows.
  out << "declare -gA " << p << "_values=(\n";
  for (const CommandDoc& c : commands) {
    for (const OptionDoc& o : c.options) {
      if (o.value.empty()) continue;
      const std::string kind = BashKind(o, commands);
      for (const std::string& name : o.names) {
        out << "  [" << Quoted(Key(program, c) + " " + name) << "]=" << Quoted(kind) << "\n";
      }
    }
  }
  out << ")\n";
  out << "declare -gA " << p << "_positionals=(\n";
  for (const CommandDoc& c : commands) {
    // The kind of the first positional: what a word that is no option
    // completes to besides the subcommands.
    if (!c.positionals.empty()) {
      out << "  [" << Quoted(Key(program, c)) << "]=" << Quoted(BashKind(c.positionals[0], commands))
          << "\n";
    }
  }
  out << ")\n\n";

  out << "# Each line of the input with PREFIX in front.\n"
      << p << "_prefixed() {\n"
      << "  local line\n"
      << "  while IFS= read -r line; do printf '%s\\n' \"$1$line\"; done\n"
      << "}\n\n";
  out << "# The completions of WORD for a value of kind KIND, one a line.\n"
      << p << "_value() {\n"
      << "  local kind=$1 word=$2\n"
      << "  case $kind in\n"
      << "    words\\ *) compgen -W \"${kind#words }\" -- \"$word\" ;;\n"
      << "    file) compgen -f -- \"$word\" ;;\n"
      << "    dir) compgen -d -- \"$word\" ;;\n"
      << "    port)\n"
      << "      case $word in\n"
      << "        file:* | sim:*) compgen -f -- \"${word#*:}\" | " << p
      << "_prefixed \"${word%%:*}:\" ;;\n"
      << "        serial:*) local dev=${word#serial:}\n"
      << "          compgen -f -- \"${dev:-/dev/tty}\" | " << p << "_prefixed serial: ;;\n"
      << "        tcp:*) compgen -A hostname -- \"${word#tcp:}\" | " << p << "_prefixed tcp: ;;\n"
      << "        *) compgen -W " << Quoted(PortPrefixes())
      << " -- \"$word\" ;;\n"
      << "      esac ;;\n"
      << "  esac\n"
      << "}\n\n";
  // How bash shows a value's completions (compopt works on the running
  // completion only, so not inside the subshells that make them).
  out << p << "_value_style() {\n"
      << "  case $1 in\n"
      << "    file | dir) compopt -o filenames 2>/dev/null ;;\n"
      << "    port) if [[ $2 == *:* ]]; then compopt -o filenames 2>/dev/null\n"
      << "      else compopt -o nospace 2>/dev/null; fi ;;\n"
      << "  esac\n"
      << "  return 0\n"
      << "}\n\n";

  out << p << "() {\n"
      << "  local -a words\n"
      << "  if [[ -n ${COMP_LINE+set} ]]; then\n"
      << "    local line=${COMP_LINE:0:COMP_POINT}\n"
      << "    read -ra words <<<\"$line\"\n"
      << "    [[ ${#words[@]} -lt 2 || $line == *[[:space:]] ]] && words+=(\"\")\n"
      << "  else\n"
      << "    words=(\"${COMP_WORDS[@]:0:COMP_CWORD+1}\")\n"
      << "  fi\n"
      << "  local cur=${words[${#words[@]}-1]} prev=${words[${#words[@]}-2]}\n"
      << "  local command=" << program << " i skip=\n"
      << "  # The command the words so far chose; option values are skipped.\n"
      << "  for ((i = 1; i < ${#words[@]} - 1; i++)); do\n"
      << "    local w=${words[i]}\n"
      << "    if [[ -n $skip ]]; then skip=; continue; fi\n"
      << "    if [[ $w == -* ]]; then\n"
      << "      [[ $w != *=* && -n ${" << p << "_values[\"$command $w\"]-} ]] && skip=1\n"
      << "      continue\n"
      << "    fi\n"
      << "    [[ \" ${" << p << "_commands[$command]-} \" == *\" $w \"* ]] && command+=\" $w\"\n"
      << "  done\n"
      << "  local -a found\n"
      << "  local kind=${" << p << "_values[\"$command $prev\"]-}\n"
      << "  if [[ -n $kind && ${#words[@]} -gt 2 && $prev == -* ]]; then\n"
      << "    " << p << "_value_style \"$kind\" \"$cur\"\n"
      << "    mapfile -t found < <(" << p << "_value \"$kind\" \"$cur\")\n"
      << "  elif [[ $cur == --*=* && -n ${" << p << "_values[\"$command ${cur%%=*}\"]-} ]]; then\n"
      << "    kind=${" << p << "_values[\"$command ${cur%%=*}\"]-}\n"
      << "    " << p << "_value_style \"$kind\" \"${cur#*=}\"\n"
      << "    mapfile -t found < <(" << p << "_value \"$kind\" \"${cur#*=}\" | " << p
      << "_prefixed \"${cur%%=*}=\")\n"
      << "  elif [[ $cur == -* ]]; then\n"
      << "    mapfile -t found < <(compgen -W \"${" << p << "_options[$command]-}\" -- \"$cur\")\n"
      << "  else\n"
      << "    mapfile -t found < <(compgen -W \"${" << p << "_commands[$command]-}\" -- \"$cur\")\n"
      << "    kind=${" << p << "_positionals[$command]-}\n"
      << "    if [[ -n $kind ]]; then\n"
      << "      " << p << "_value_style \"$kind\" \"$cur\"\n"
      << "      mapfile -t -O ${#found[@]} found < <(" << p << "_value \"$kind\" \"$cur\")\n"
      << "    fi\n"
      << "  fi\n"
      << "  # bash replaces only the part of the word after its last break\n"
      << "  # character: what comes before it is taken off each completion.\n"
      << "  local taken=\n"
      << "  if [[ $COMP_WORDBREAKS == *:* && $cur == *:* ]]; then taken=${cur%\"${cur##*:}\"}; fi\n"
      << "  if [[ $COMP_WORDBREAKS == *=* && $cur == *=* ]]; then\n"
      << "    local by_equals=${cur%\"${cur##*=}\"}\n"
      << "    (( ${#by_equals} > ${#taken} )) && taken=$by_equals\n"
      << "  fi\n"
      << "  COMPREPLY=()\n"
      << "  local f\n"
      << "  for f in \"${found[@]}\"; do COMPREPLY+=(\"${f#\"$taken\"}\"); done\n"
      << "}\n\n"
      << "complete -F " << p << " " << program << "\n";
  return out.str();
}

std::string ZshCompletion(const CLI::App& app, const std::string& program) {
  const std::vector<CommandDoc> commands = WalkCommands(app);
  std::ostringstream out;
  out << "#compdef " << program << "\n"
      << "# zsh completion for " << program
      << "; made by kqdocs from the program's command definitions, do not edit.\n\n";
  out << "# A printer port name: a prefix, then what follows it.\n"
      << "_" << program << "_port_name() {\n"
      << "  if compset -P '(file|sim):'; then\n"
      << "    _files\n"
      << "  elif compset -P 'serial:'; then\n"
      << "    _path_files -g '/dev/tty*'\n"
      << "  elif compset -P 'tcp:'; then\n"
      << "    _hosts\n"
      << "  else\n"
      << "    compadd -S '' -- " << PortPrefixes()
      << "\n"
      << "  fi\n"
      << "}\n\n";

  // Leaves first would not matter to zsh; the program's function is last so
  // that the file's last line can call it.
  for (size_t i = commands.size(); i-- > 0;) {
    const CommandDoc& c = commands[i];
    out << ZshFunction(program, c) << "() {\n";
    std::vector<std::string> definitions;
    definitions.push_back("'(- *)'{-h,--help}'[print the help and exit]'");
    if (c.path.empty() && app.get_version_ptr() != nullptr) {
      definitions.push_back("'(- *)--version[print the version and exit]'");
    }
    for (const OptionDoc& o : c.options) {
      std::string exclusive;
      if (o.names.size() > 1) exclusive = "'(" + Words(o.names) + ")'";
      std::string names;
      if (o.names.size() == 1) {
        names = "'" + o.names[0] + (o.value.empty() || o.names[0].rfind("--", 0) != 0 ? "" : "=");
      } else {
        std::string list;
        for (const std::string& n : o.names) {
          list += (list.empty() ? "" : ",") + n +
                  (!o.value.empty() && n.rfind("--", 0) == 0 ? "=" : "");
        }
        names = "{" + list + "}'";
      }
      std::string definition = exclusive + names + "[" + ZshDescription(o.description) + "]";
      if (!o.value.empty()) {
        definition += ":" + ZshDescription(o.value) + ":" + ZshAction(o, program, commands);
      }
      definitions.push_back(definition + "'");
    }
    if (!c.subcommands.empty()) {
      definitions.push_back("'1:command:->command'");
      definitions.push_back("'*::argument:->argument'");
    } else {
      int n = 1;
      for (const OptionDoc& pos : c.positionals) {
        const std::string which = pos.repeats ? "*" : std::to_string(n++);
        definitions.push_back("'" + which + ":" + ZshDescription(pos.positional) + ":" +
                              ZshAction(pos, program, commands) + "'");
      }
    }
    if (!c.subcommands.empty()) out << "  local curcontext=$curcontext state line\n";
    out << "  _arguments -s -S" << (c.subcommands.empty() ? "" : " -C");
    for (const std::string& s : definitions) out << " \\\n    " << s;
    out << "\n";
    if (!c.subcommands.empty()) {
      out << "  case $state in\n"
          << "    command)\n"
          << "      local -a commands=(\n";
      for (const CommandDoc& sub : commands) {
        if (sub.path.size() != c.path.size() + 1 ||
            !std::equal(c.path.begin(), c.path.end(), sub.path.begin())) {
          continue;
        }
        out << "        '" << sub.path.back() << ":"
            << ZshDescription(FirstSentence(sub.description), false) << "'\n";
      }
      out << "      )\n"
          << "      _describe -t commands command commands ;;\n"
          << "    argument)\n"
          << "      case $words[1] in\n";
      for (const std::string& s : c.subcommands) {
        CommandDoc child;
        child.path = c.path;
        child.path.push_back(s);
        out << "        " << s << ") " << ZshFunction(program, child) << " ;;\n";
      }
      out << "      esac ;;\n"
          << "  esac\n";
    }
    out << "}\n\n";
  }
  out << "_" << program << " \"$@\"\n";
  return out.str();
}

}  // namespace kq::cli::docs
