/*
 * Turns the `CommandSpec` tree into a completion script for bash, zsh or fish and registers the
 * `completion` command that prints it. For bash and zsh the tree becomes lookup functions built
 * from case lines, followed by a fixed main part that walks the typed words, builds the command
 * path and asks those functions what fits. Fish gets helper functions and one `complete` line per
 * sub-command, option or positional, each guarded by a test of the command path. The generated
 * functions and the fixed parts share names, key formats and result variables, so the two sides
 * must change together.
 */
#include "torvan_precommit/cli/app/completion.hpp"

#include "torvan_precommit/display/output/output.hpp"

#include <memory>

namespace torvan_precommit::cli {

namespace {

// `text` as one single-quoted word of bash or zsh.
std::string sh_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // A single quote can't be escaped inside single quotes in these shells, so the string
            // is closed, an escaped quote added and the string reopened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// `text` as one single-quoted word of fish.
std::string fish_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') {
            // Inside single quotes fish treats a backslash as an escape before a quote or another
            // backslash, so both characters need one.
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// The scripts split the result at spaces again, so a word that itself holds a space would come
// back as two.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += out.empty() ? word : " " + word;
    }
    return out;
}

// The dashes stay on the names, so the scripts can compare them directly with the typed words.
std::vector<std::string> option_names(const OptionSpec& option) {
    std::vector<std::string> names = option.short_names;
    names.insert(names.end(), option.long_names.begin(), option.long_names.end());
    return names;
}

// The names of the command's options that take the next word, in order.
std::vector<std::string> value_option_names(const CommandSpec& command) {
    std::vector<std::string> names;
    for (const OptionSpec& option : command.options) {
        // Flags are left out: the scripts skip the word after a listed option, and listing a flag
        // would make them skip a command name.
        if (option.takes_value) {
            const auto own = option_names(option);
            names.insert(names.end(), own.begin(), own.end());
        }
    }
    return names;
}

std::vector<std::string> subcommand_names(const CommandSpec& command) {
    std::vector<std::string> names;
    for (const CommandSpec& sub : command.subcommands) {
        names.push_back(sub.name);
    }
    return names;
}

// These words are the patterns of `case $kind` in `BASH_MAIN` and `ZSH_MAIN`; a new or renamed
// kind needs an arm there as well as a case in the fish switches.
std::string_view kind_name(ValueKind kind) {
    switch (kind) {
        case ValueKind::choice:
            return "choice";
        case ValueKind::folder:
            return "folder";
        case ValueKind::file:
            return "file";
        case ValueKind::revision:
            return "revision";
        case ValueKind::command:
            return "command";
        case ValueKind::text:
            break;
    }
    return "text";
}

// "kind:word word": what a value completes to, as the scripts read it.
std::string value_rule(ValueKind kind, const std::vector<std::string>& choices) {
    // Gives "choice:day week month" or "folder:". The scripts cut at the first colon, so a choice
    // may contain colons itself.
    return std::string(kind_name(kind)) + ":" + joined(choices);
}

// One line of a case statement of bash or zsh: `pattern) action ;;`.
void case_line(std::string& out, const std::string& pattern, const std::string& action) {
    // `pattern` is written as it is: callers quote literal paths themselves and pass a bare `*`
    // for the default arm.
    out += "        " + pattern + ") " + action + " ;;\n";
}

// The value rules of every option and positional of the tree, as case lines
// keyed "path|--option" and "path|#index".
void value_rules(std::string& out, const CommandSpec& root, const std::string& variable) {
    for (const CommandSpec* command : all_commands(root)) {
        const std::string path = joined_path(*command);
        for (const OptionSpec& option : command->options) {
            // Free text gets no line; the lookup's closing default arm answers "text:" for it.
            if (!option.takes_value || option.kind == ValueKind::text) {
                continue;
            }
            // One line per spelling, because the scripts pass on the option exactly as typed. For
            // `--format` of "findings list" the pattern is 'findings list|--format'.
            for (const std::string& name : option_names(option)) {
                case_line(out, sh_quoted(path + "|" + name),
                          variable + "=" + sh_quoted(value_rule(option.kind, option.choices)));
            }
        }
        // The index counts text positionals too, although they produce no line, because the
        // scripts build "#N" from the number of arguments already typed.
        for (std::size_t i = 0; i < command->positionals.size(); ++i) {
            const PositionalSpec& positional = command->positionals[i];
            if (positional.kind == ValueKind::text) {
                continue;
            }
            // A repeated positional takes every later index too.
            const std::string pattern = positional.repeats
                                            ? sh_quoted(path + "|#") + "*"
                                            : sh_quoted(path + "|#" + std::to_string(i));
            // For a repeated positional the star stands outside the quotes, so the shell reads it
            // as a wildcard: 'add|#'* matches "add|#0" and "add|#7". A case statement takes the
            // first match, so a rule written earlier for a fixed index still wins.
            case_line(out, pattern,
                      variable + "=" + sh_quoted(value_rule(positional.kind, positional.choices)));
        }
    }
}

// `_torvan` walks the words before the cursor. Command names extend `path` until the first real
// argument, which goes to `args`; an option that takes a value swallows the next word, or becomes
// `value_of` if that word is the one being completed. With "torvan findings list --format " the
// path is "findings list" and `value_of` is "--format", so the key looked up is "findings
// list|--format". The helpers read `cur` and `args` from `_torvan` through bash's dynamic scope,
// and the lookup functions leave their answer in `REPLY`.
constexpr std::string_view BASH_MAIN = R"BASH(
# _torvan_offer WORD...: adds each word that begins with the word being
# completed to COMPREPLY, quoted for the command line. The words are never
# expanded (compgen -W would run a command found in a ref name).
_torvan_offer() {
    local word quoted
    for word in "$@"; do
        if [[ $word == "$cur"* ]]; then
            printf -v quoted '%q' "$word"
            COMPREPLY+=("$quoted")
        fi
    done
}

# _torvan_complete_value PATH KEY: completes the value of option KEY (or of
# positional #N) of the command PATH.
_torvan_complete_value() {
    local REPLY
    _torvan_value "$1" "$2"
    local kind=${REPLY%%:*} choices=${REPLY#*:}
    local -a words
    case $kind in
        choice) read -r -a words <<<"$choices"; _torvan_offer "${words[@]}" ;;
        folder) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        revision) _torvan_revisions ;;
        command)
            _torvan_subcommands "${args[*]}"
            read -r -a words <<<"$REPLY"
            _torvan_offer "${words[@]}"
            ;;
    esac
}

# Git revisions through git's own bash completion when it is loaded (or can be
# loaded), else the repository's branch and tag names; one name a line.
_torvan_revisions() {
    if ! declare -F __git_refs >/dev/null && declare -F __load_completion >/dev/null; then
        __load_completion git >/dev/null 2>&1
    fi
    local -a refs
    if declare -F __git_refs >/dev/null; then
        mapfile -t refs < <(__git_refs 2>/dev/null)
    else
        mapfile -t refs < <(git for-each-ref --format='%(refname:short)' 2>/dev/null; echo HEAD)
    fi
    _torvan_offer "${refs[@]}"
}

_torvan() {
    local cur=${COMP_WORDS[COMP_CWORD]} path='' word value_of='' REPLY
    local -a args=() words=()
    local -i i=1
    COMPREPLY=()
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        i+=1
        if [[ $word == -?* ]]; then
            _torvan_value_options "$path"
            if [[ " $REPLY " == *" $word "* ]]; then
                if ((i == COMP_CWORD)); then value_of=$word; else i+=1; fi
            fi
            continue
        fi
        _torvan_subcommands "$path"
        if ((${#args[@]} == 0)) && [[ -n $REPLY && " $REPLY " == *" $word "* ]]; then
            path=${path:+$path }$word
        else
            args+=("$word")
        fi
    done
    if [[ -n $value_of ]]; then
        _torvan_complete_value "$path" "$value_of"
    elif [[ $cur == -* ]]; then
        _torvan_options "$path"
        read -r -a words <<<"$REPLY"
        _torvan_offer "${words[@]}"
    else
        _torvan_subcommands "$path"
        if [[ -n $REPLY && ${#args[@]} -eq 0 ]]; then
            read -r -a words <<<"$REPLY"
            _torvan_offer "${words[@]}"
        else
            _torvan_complete_value "$path" "#${#args[@]}"
        fi
    fi
}

complete -F _torvan torvan
)BASH";

// The same walk for zsh, where `words` counts from 1 and holds the tool's name first, hence the
// start at 2. Lookups of names fill the array `reply` with "name:summary" entries, and the walk
// strips the summaries before comparing; value rules still come back in the scalar `REPLY`. The
// subscript flag `(Ie)` finds an exact element and gives 0 if there is none. At the end, an
// autoloaded file runs `_torvan` at once, while a sourced one registers it with `compdef`. The raw
// string needs its delimiter because the script contains a parenthesis followed by a double quote.
constexpr std::string_view ZSH_MAIN = R"ZSH(
# _torvan_complete_value PATH KEY: completes the value of option KEY (or of
# positional #N) of the command PATH.
_torvan_complete_value() {
  local REPLY
  _torvan_value "$1" "$2"
  local kind=${REPLY%%:*} choices=${REPLY#*:}
  case $kind in
    choice) compadd -- ${=choices} ;;
    folder) _files -/ ;;
    file) _files ;;
    revision) _torvan_revisions ;;
    command)
      local -a reply
      _torvan_subcommands "${args[*]}"
      _describe -t commands command reply
      ;;
    *) _message 'value' ;;
  esac
}

# Git revisions through zsh's git completion once it has been loaded, else the
# repository's branch and tag names.
_torvan_revisions() {
  if (( $+functions[__git_revisions] )); then
    __git_revisions
  else
    local -a refs
    refs=(${(f)"$(git for-each-ref --format='%(refname:short)' 2>/dev/null)"} HEAD)
    compadd -- $refs
  fi
}

_torvan() {
  # Not `path`: zsh ties that name to PATH.
  local cmd_path='' word value_of='' REPLY
  local -a args reply names
  local -i i=2
  while (( i < CURRENT )); do
    word=${words[i]}
    (( i++ ))
    if [[ $word == -?* ]]; then
      _torvan_value_options "$cmd_path"
      if (( ${reply[(Ie)$word]} )); then
        if (( i == CURRENT )); then value_of=$word; else (( i++ )); fi
      fi
      continue
    fi
    _torvan_subcommands "$cmd_path"
    names=(${reply%%:*})
    if (( ${#args} == 0 && ${names[(Ie)$word]} )); then
      cmd_path=${cmd_path:+$cmd_path }$word
    else
      args+=("$word")
    fi
  done
  if [[ -n $value_of ]]; then
    _torvan_complete_value "$cmd_path" "$value_of"
  elif [[ $PREFIX == -* ]]; then
    _torvan_options "$cmd_path"
    _describe -t options option reply
  else
    _torvan_subcommands "$cmd_path"
    if (( ${#reply} && ${#args} == 0 )); then
      _describe -t commands command reply
    else
      _torvan_complete_value "$cmd_path" "#${#args}"
    fi
  fi
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _torvan "$@"
else
  compdef _torvan torvan
fi
)ZSH";

// `name:summary` with the colons of the name escaped, for _describe.
std::string described(std::string_view name, std::string_view summary) {
    // `_describe` splits an entry at its first unescaped colon, so the name "a:b" becomes "a\:b"
    // and colons in the summary can stay.
    std::string out;
    for (const char c : name) {
        if (c == ':') {
            out += '\\';
        }
        out += c;
    }
    return out + ":" + std::string(summary);
}

std::string first_line(std::string_view text) {
    // With no newline `find` returns npos and the whole text is kept.
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

std::string bash_completion(const CommandSpec& root) {
    // `root.name` goes into the heading; the function names and the `complete` line of `BASH_MAIN`
    // are fixed text and don't follow it.
    std::string out = "# bash completion for " + root.name +
                      ", generated from its command line by '" + root.name +
                      " completion bash'.\n\n";
    out += "# Sets REPLY to the sub-command names of the command $1 (a path of words).\n";
    out += "_torvan_subcommands() {\n    case $1 in\n";
    for (const CommandSpec* command : all_commands(root)) {
        // A leaf falls to the default arm. The empty answer tells `_torvan` that the next word is
        // an argument, not a command.
        if (!command->subcommands.empty()) {
            case_line(out, sh_quoted(joined_path(*command)),
                      "REPLY=" + sh_quoted(joined(subcommand_names(*command))));
        }
    }
    // The default arm must come last, since `*` matches whatever reaches it and would hide the
    // lines below.
    case_line(out, "*", "REPLY=''");
    out += "    esac\n}\n\n";

    out += "# Sets REPLY to every option name of the command $1.\n";
    out += "_torvan_options() {\n    case $1 in\n";
    for (const CommandSpec* command : all_commands(root)) {
        std::vector<std::string> names;
        for (const OptionSpec& option : command->options) {
            for (const std::string& name : option_names(option)) {
                names.push_back(name);
            }
        }
        case_line(out, sh_quoted(joined_path(*command)), "REPLY=" + sh_quoted(joined(names)));
    }
    case_line(out, "*", "REPLY=''");
    out += "    esac\n}\n\n";

    out += "# Sets REPLY to the options of the command $1 that take the next word.\n";
    out += "_torvan_value_options() {\n    case $1 in\n";
    for (const CommandSpec* command : all_commands(root)) {
        const auto names = value_option_names(*command);
        // Commands without such options share the empty default answer.
        if (!names.empty()) {
            case_line(out, sh_quoted(joined_path(*command)), "REPLY=" + sh_quoted(joined(names)));
        }
    }
    case_line(out, "*", "REPLY=''");
    out += "    esac\n}\n\n";

    out += "# Sets REPLY to KIND:CHOICES for option $2 (or positional #N) of command $1.\n";
    // The subject joins path and key with "|", the same form that `value_rules` writes into its
    // patterns. For the root the path is empty, so its keys begin with "|".
    out += "_torvan_value() {\n    case \"$1|$2\" in\n";
    value_rules(out, root, "REPLY");
    // `_torvan_complete_value` in bash has no arm for "text", so nothing is offered for free text.
    case_line(out, "*", "REPLY='text:'");
    out += "    esac\n}\n";
    // The closing `complete` line of the main part thus runs once the lookup functions above
    // exist.
    out += BASH_MAIN;
    return out;
}

std::string zsh_completion(const CommandSpec& root) {
    // The `#compdef` tag must be on the first line: zsh's completion system reads it there to
    // learn which command the file serves.
    std::string out = "#compdef " + root.name + "\n# zsh completion for " + root.name +
                      ", generated from its command line by '" + root.name +
                      " completion zsh'.\n\n";
    out += "# Sets reply to name:summary of each sub-command of the command $1.\n";
    out += "_torvan_subcommands() {\n  case $1 in\n";
    for (const CommandSpec* command : all_commands(root)) {
        if (command->subcommands.empty()) {
            continue;
        }
        std::string entries;
        for (const CommandSpec& sub : command->subcommands) {
            // Quoting name and summary together keeps them one array element even if the summary
            // has spaces or quotes.
            entries += " " + sh_quoted(described(sub.name, sub.summary));
        }
        case_line(out, sh_quoted(joined_path(*command)), "reply=(" + entries + " )");
    }
    case_line(out, "*", "reply=()");
    out += "  esac\n}\n\n";

    out += "# Sets reply to name:help of each option of the command $1.\n";
    out += "_torvan_options() {\n  case $1 in\n";
    for (const CommandSpec* command : all_commands(root)) {
        std::string entries;
        for (const OptionSpec& option : command->options) {
            for (const std::string& name : option_names(option)) {
                // An entry takes one line in the menu, so just the first line of the help is used,
                // repeated for each spelling of the option.
                entries += " " + sh_quoted(described(name, first_line(option.help)));
            }
        }
        case_line(out, sh_quoted(joined_path(*command)), "reply=(" + entries + " )");
    }
    case_line(out, "*", "reply=()");
    out += "  esac\n}\n\n";

    out += "# Sets reply to the options of the command $1 that take the next word.\n";
    out += "_torvan_value_options() {\n  case $1 in\n";
    for (const CommandSpec* command : all_commands(root)) {
        std::string entries;
        // These entries carry no description, because `_torvan` compares whole elements with the
        // typed word.
        for (const std::string& name : value_option_names(*command)) {
            entries += " " + sh_quoted(name);
        }
        if (!entries.empty()) {
            case_line(out, sh_quoted(joined_path(*command)), "reply=(" + entries + " )");
        }
    }
    case_line(out, "*", "reply=()");
    out += "  esac\n}\n\n";

    out += "# Sets REPLY to KIND:CHOICES for option $2 (or positional #N) of command $1.\n";
    out += "_torvan_value() {\n  case \"$1|$2\" in\n";
    // Both shells read the same rule format, so the lines are shared with bash. The target is the
    // scalar `REPLY`, which zsh keeps apart from the array `reply`.
    value_rules(out, root, "REPLY");
    case_line(out, "*", "REPLY='text:'");
    out += "  esac\n}\n";
    // Must stay last: when the file is autoloaded its closing lines call `_torvan` immediately,
    // and the lookup functions have to be defined by then.
    out += ZSH_MAIN;
    return out;
}

std::string fish_completion(const CommandSpec& root) {
    const std::string& tool = root.name;
    std::string out = "# fish completion for " + tool + ", generated from its command line by '" +
                      tool + " completion fish'.\n\n";
    // `__torvan_path` drops the tool's name, skips options and their values and stops at the first
    // word that is no sub-command, so "torvan findings list x" gives "findings list".
    // `__torvan_at` compares this path with the one in a `complete` line. The lookup functions it
    // calls are written further down, which works because fish resolves them when they are called.
    out += R"FISH(# The command path typed so far: the words that name commands, up to the
# first argument that is not one.
function __torvan_path
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l path
    set -l skip 0
    for word in $tokens
        if test $skip -eq 1
            set skip 0
            continue
        end
        if string match -q -- '-?*' $word
            if contains -- $word (__torvan_value_options (string join ' ' $path))
                set skip 1
            end
            continue
        end
        if contains -- $word (__torvan_subcommands (string join ' ' $path))
            set -a path $word
        else
            break
        end
    end
    string join ' ' $path
end

function __torvan_at
    set -l path (__torvan_path)
    test "$path" = "$argv[1]"
end

# Git revisions through fish's git completion when it is loaded, else the
# repository's branch and tag names.
function __torvan_revisions
    if functions -q __fish_git_refs
        __fish_git_refs
    else
        command git for-each-ref --format='%(refname:short)' 2>/dev/null
        echo HEAD
    end
end

)FISH";
    // The quotes around `$argv[1]` matter for the root: its empty path arrives as no argument at
    // all, and quoting turns that into the empty string that case '' matches.
    out += "function __torvan_subcommands\n    switch \"$argv[1]\"\n";
    for (const CommandSpec* command : all_commands(root)) {
        if (!command->subcommands.empty()) {
            // `printf` repeats its format for each name and so prints one per line; fish splits
            // command output at newlines, which gives `contains` a proper list.
            out += "        case " + fish_quoted(joined_path(*command)) +
                   "\n            printf '%s\\n'";
            for (const std::string& name : subcommand_names(*command)) {
                out += " " + fish_quoted(name);
            }
            out += "\n";
        }
    }
    out += "    end\nend\n\n";
    out += "function __torvan_value_options\n    switch \"$argv[1]\"\n";
    for (const CommandSpec* command : all_commands(root)) {
        std::string names;
        for (const std::string& name : value_option_names(*command)) {
            names += " " + fish_quoted(name);
        }
        // A `printf` with no names would still print an empty line, so such commands get no case.
        if (!names.empty()) {
            out += "        case " + fish_quoted(joined_path(*command)) +
                   "\n            printf '%s\\n'" + names + "\n";
        }
    }
    out += "    end\nend\n\n";

    // Turns file completion off for the whole tool; the lines below that want files switch it back
    // on with `-F`.
    out += "complete -c " + tool + " -f\n";
    for (const CommandSpec* command : all_commands(root)) {
        // Quoted twice: the inner quotes make the path one argument of `__torvan_at`, the outer
        // ones make the whole call one argument of `-n`. "findings list" becomes '__torvan_at
        // \'findings list\''.
        const std::string at =
            "-n " + fish_quoted("__torvan_at " + sh_quoted(joined_path(*command)));
        for (const CommandSpec& sub : command->subcommands) {
            out += "complete -c " + tool + " " + at + " -a " + fish_quoted(sub.name) + " -d " +
                   fish_quoted(sub.summary) + "\n";
        }
        for (const OptionSpec& option : command->options) {
            // The spellings of an option share one line, so fish knows them as the same option.
            std::string line = "complete -c " + tool + " " + at;
            for (const std::string& name : option.short_names) {
                // `-s` and `-l` expect names without dashes: "-v" is cut to "v", and below
                // "--verbose" to "verbose".
                line += " -s " + name.substr(1);
            }
            for (const std::string& name : option.long_names) {
                line += " -l " + name.substr(2);
            }
            if (option.takes_value) {
                switch (option.kind) {
                    case ValueKind::choice:
                        // `-x` means that a value is required and files are not offered; `-r` in
                        // the other cases states just the first half.
                        line += " -x -a " + fish_quoted(joined(option.choices));
                        break;
                    case ValueKind::folder:
                        line += " -r -a '(__fish_complete_directories)'";
                        break;
                    case ValueKind::file:
                        line += " -r -F";
                        break;
                    case ValueKind::revision:
                        line += " -x -a '(__torvan_revisions)'";
                        break;
                    default:
                        // Covers free text and command paths: fish learns that a value must follow
                        // but gets no candidates from here.
                        line += " -r";
                        break;
                }
            }
            out += line + " -d " + fish_quoted(first_line(option.help)) + "\n";
        }
        for (const PositionalSpec& positional : command->positionals) {
            // The line carries no option name and no index, so its candidates belong to the
            // command as a whole. `required` and `repeats` play no part here.
            std::string line = "complete -c " + tool + " " + at;
            switch (positional.kind) {
                case ValueKind::choice:
                    line += " -a " + fish_quoted(joined(positional.choices));
                    break;
                case ValueKind::folder:
                    line += " -a '(__fish_complete_directories)'";
                    break;
                case ValueKind::file:
                    line += " -F";
                    break;
                case ValueKind::revision:
                    line += " -a '(__torvan_revisions)'";
                    break;
                case ValueKind::command:
                    // Token 1 is the tool and token 2 the command that has this positional, so the
                    // slice from 3 is the command path typed as its arguments. This counts on that
                    // command sitting directly below the root. The result is the sub-commands of
                    // the path so far.
                    line +=
                        " -a '(__torvan_subcommands (string join \" \" (commandline -opc)[3..]))'";
                    break;
                case ValueKind::text:
                    // Inside the switch this continues the enclosing loop, so a text positional
                    // writes no line.
                    continue;
            }
            out += line + "\n";
        }
    }
    return out;
}

// Whatever is not "zsh" or "fish" gets the bash script. The check on SHELL narrows the input to
// `COMPLETION_SHELLS`, so a shell added to that list needs a branch here too.
std::string completion_script(const CommandSpec& root, std::string_view shell) {
    if (shell == "zsh") {
        return zsh_completion(root);
    }
    if (shell == "fish") {
        return fish_completion(root);
    }
    return bash_completion(root);
}

void register_completion_command(CLI::App& root, int& exit_status, const host::HostContext& host) {
    // Shared ownership because the option writes into this string, and the callback reads it,
    // after this function has returned; the callback's copy of the pointer keeps it alive.
    auto shell = std::make_shared<std::string>();
    CLI::App* completion = root.add_subcommand(
        "completion",
        "Print the shell completion script for bash, zsh or fish.\n"
        "\n"
        "Examples:\n"
        "    torvan completion bash > ~/.local/share/bash-completion/completions/torvan\n"
        "    torvan completion zsh > \"${fpath[1]}/_torvan\"\n"
        "    torvan completion fish > ~/.config/fish/completions/torvan.fish");
    completion->add_option("SHELL", *shell, "bash, zsh or fish.")
        ->required()
        ->check(CLI::IsMember(
            std::vector<std::string>(COMPLETION_SHELLS.begin(), COMPLETION_SHELLS.end())));
    // `root`, `exit_status` and `host` are captured by reference and must outlive the parse that
    // runs the callback.
    completion->callback([&root, shell, &exit_status, &host] {
        // The tree is described when the command runs, not when it is registered, so commands
        // added to `root` after this call are included.
        host.console.print_plain(completion_script(describe_command_line(root), *shell));
        exit_status = 0;
    });
}

}  // namespace torvan_precommit::cli
