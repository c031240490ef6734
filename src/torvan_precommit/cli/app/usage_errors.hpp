// The parser's usage errors in the words of the program's other messages.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace torvan_precommit::cli {

// The lines to print for `error`, a parse failure of `root`'s command line
// that is not a request for help: what is wrong, naming the option and its
// choices or kind of value ("--format needs a value: table, json, jsonl or
// csv."), then the help page to read. Words from the command line are quoted
// with their control characters escaped.
std::vector<std::string> usage_error_lines(CLI::App& root, const CLI::ParseError& error);

}  // namespace torvan_precommit::cli
