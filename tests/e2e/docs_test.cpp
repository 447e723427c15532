// The manual pages, the shell completions, README.md and docs/ against the programs: the options
// each command line reader takes, the reason codes and the output formats, so that none of them
// drifts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "probe/engine/reason.hpp"
#include "run_process.hpp"

namespace curve_probe::e2e {
namespace {

using Names = std::set<std::string>;

// An option name as the readers compare arguments with it; dots only inside, as in
// --web.config.file, so that a sentence's full stop is not taken for part of a name.
constexpr std::string_view OPTION = "--?[A-Za-z][A-Za-z0-9_-]*(?:\\.[A-Za-z0-9_-]+)*";

std::string source_text(std::string_view relative) {
  const std::string path = std::string(CURVE_PROBE_SOURCE_DIR) + "/" + std::string(relative);
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first group of every match of `pattern` in `text`.
Names captures(const std::string& text, const std::string& pattern) {
  Names found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

Names words_of(const std::string& text) { return captures(text, R"((\S+))"); }

// The string literals of a reader's source that are an option name, e.g. "--dest".
Names options_read_by(const std::string& source) {
  return captures(source, "\"(" + std::string(OPTION) + ")\"");
}

// roff without its dashes and font escapes, as the reader of the page sees the words.
std::string plain_roff(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
}

// A section of a manual page, from its .SH line to the next.
std::string man_section(const std::string& page, const std::string& name) {
  const std::size_t start = page.find(".SH " + name + "\n");
  EXPECT_NE(start, std::string::npos) << "no section " << name;
  if (start == std::string::npos) return {};
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The tag lines of a section's entries: each line after .TP or .TQ, without its macro.
std::vector<std::string> entry_tags(const std::string& section) {
  std::vector<std::string> tags;
  std::istringstream lines(plain_roff(section));
  bool tag_next = false;
  for (std::string line; std::getline(lines, line);) {
    if (tag_next) tags.push_back(std::regex_replace(line, std::regex(R"(^\.\S+\s*)"), ""));
    tag_next = line == ".TP" || line == ".TQ";
  }
  return tags;
}

Names man_options(const std::string& page) {
  Names found;
  for (const std::string& tag : entry_tags(man_section(page, "OPTIONS"))) {
    found.merge(captures(tag, "(?:^|[ \"])(" + std::string(OPTION) + ")"));
  }
  return found;
}

// The words of the `compgen -W` lists that offer options.
Names bash_options(const std::string& script) {
  Names found;
  for (const std::string& list : captures(script, R"(compgen -W '([^']*)')")) {
    Names words = words_of(list);
    if (!words.empty() && words.begin()->front() == '-') found.merge(words);
  }
  return found;
}

// The option specs of `_arguments`: '--dest[...]', "--output[...]", {-h,--help}'[...]'.
Names zsh_options(const std::string& script) {
  Names found = captures(script, "['\"](?:\\([^)]*\\))?(" + std::string(OPTION) + ")\\[");
  for (const std::string& group : captures(script, R"(\{([^}]*)\}'\[)")) {
    found.merge(captures(group, "(" + std::string(OPTION) + ")"));
  }
  return found;
}

// `complete -s h -l help`: -h and --help; quoted words (descriptions, conditions) left out.
Names fish_options(const std::string& script) {
  const std::string unquoted = std::regex_replace(script, std::regex("'[^'\n]*'"), "''");
  Names found;
  for (const std::string& name : captures(unquoted, R"( -s (\S+))")) found.insert("-" + name);
  for (const std::string& name : captures(unquoted, R"( -l (\S+))")) found.insert("--" + name);
  return found;
}

struct ProgramDocs {
  std::string_view program;
  std::array<std::string_view, 3> readers;  // the sources of its command line readers
  std::string_view man_page;
  std::string_view bash;
  std::string_view zsh;
  std::string_view fish;
};

constexpr std::array<ProgramDocs, 3> PROGRAMS{{
    {"curve-probe",
     {"src/main/single_command_line.cpp", "src/main/pool_command_line.cpp",
      "src/main/shared_options.cpp"},
     "man/curve-probe.1",
     "completions/bash/curve-probe",
     "completions/zsh/_curve-probe",
     "completions/fish/curve-probe.fish"},
    {"curve-probe-node",
     {"src/node/node_command_line.cpp", "", ""},
     "man/curve-probe-node.1",
     "completions/bash/curve-probe-node",
     "completions/zsh/_curve-probe-node",
     "completions/fish/curve-probe-node.fish"},
    {"curve-probe-exporter",
     {"src/exporter/exporter_options.cpp", "", ""},
     "man/curve-probe-exporter.1",
     "completions/bash/curve-probe-exporter",
     "completions/zsh/_curve-probe-exporter",
     "completions/fish/curve-probe-exporter.fish"},
}};

TEST(Docs, ManualPageAndCompletionsNameExactlyTheOptionsTheReadersTake) {
  for (const ProgramDocs& docs : PROGRAMS) {
    SCOPED_TRACE(docs.program);
    Names read;
    for (const std::string_view reader : docs.readers) {
      if (!reader.empty()) read.merge(options_read_by(source_text(reader)));
    }
    // The readers are found at all: a renamed file or a changed idiom fails here, not below.
    ASSERT_TRUE(read.contains("--help") && read.contains("--version"))
        << ::testing::PrintToString(read);
    EXPECT_EQ(man_options(source_text(docs.man_page)), read) << docs.man_page;
    EXPECT_EQ(bash_options(source_text(docs.bash)), read) << docs.bash;
    EXPECT_EQ(zsh_options(source_text(docs.zsh)), read) << docs.zsh;
    EXPECT_EQ(fish_options(source_text(docs.fish)), read) << docs.fish;
  }
}

// The rows of the table of reason codes (docs/diagnosis.md): "| `refused` | ...".
Names readme_reason_codes(const std::string& readme) {
  const std::size_t table = readme.find("| Code | Meaning");
  EXPECT_NE(table, std::string::npos) << "no table of reason codes";
  if (table == std::string::npos) return {};
  const std::size_t end = readme.find("\n\n", table);
  return captures(readme.substr(table, end - table), R"(\n\| `([a-z_]+)` \|)");
}

TEST(Docs, ManualPageAndReadmeExplainExactlyTheReasonCodes) {
  // Every value the enum can hold: a code added anywhere in it is met, and values past the last
  // come back as internal_error, which is one of them anyway.
  Names codes;
  for (int value = 0; value < 64; ++value) {
    codes.insert(std::string(reason_code(static_cast<Reason>(value))));
  }
  ASSERT_TRUE(codes.contains("ok") && codes.contains("interrupted"));

  Names in_man_page;
  for (const std::string& tag :
       entry_tags(man_section(source_text("man/curve-probe.1"), "REASON CODES"))) {
    in_man_page.insert(tag);
  }
  EXPECT_EQ(in_man_page, codes) << "man/curve-probe.1, REASON CODES";
  EXPECT_EQ(readme_reason_codes(source_text("docs/diagnosis.md")), codes) << "docs/diagnosis.md";
}

// The --output values a synopsis line of the page names: ".BR text | json | nagios ]".
Names synopsis_formats(const std::string& page, std::string_view run_marker) {
  std::string synopsis = plain_roff(man_section(page, "SYNOPSIS"));
  std::size_t start = 0;
  while (start < synopsis.size()) {
    std::size_t end = synopsis.find("\n.PP\n", start);
    if (end == std::string::npos) end = synopsis.size();
    const std::string block = synopsis.substr(start, end - start);
    const std::size_t output = block.find("--output\n");
    if (block.find(run_marker) != std::string::npos && output != std::string::npos) {
      const std::size_t line = output + std::string_view("--output\n").size();
      return captures(block.substr(line, block.find('\n', line) - line), R"(\b([a-z]+)\b)");
    }
    start = end + 1;
  }
  ADD_FAILURE() << "no synopsis with --output and " << run_marker;
  return {};
}

TEST(Docs, SynopsisNamesTheOutputFormatsEachRunTakes) {
  struct Run {
    const char* marker;  // what tells the run's synopsis apart
    std::vector<std::string> before_output;
  };
  const Run runs[] = {{"--dest", {}}, {"--targets", {"--targets", "pool.txt"}}};
  const std::string page = source_text("man/curve-probe.1");
  Names candidates = {"text", "json", "jsonl", "nagios"};
  for (const Run& run : runs) candidates.merge(synopsis_formats(page, run.marker));
  for (const Run& run : runs) {
    SCOPED_TRACE(run.marker);
    // The value of --output is checked as it is read, before --version ends the reading.
    Names taken;
    for (const std::string& format : candidates) {
      std::vector<std::string> args = run.before_output;
      args.insert(args.end(), {"--output", format, "--version"});
      const auto result = testing::run_process(CURVE_PROBE_BINARY, args);
      if (result.exit_status == 0 && result.out.starts_with("curve-probe ")) taken.insert(format);
    }
    EXPECT_EQ(synopsis_formats(page, run.marker), taken);
  }
}

// README.md and every page of docs/, by their paths in the source tree.
std::vector<std::string> documents() {
  std::vector<std::string> found = {"README.md"};
  const std::filesystem::path docs = std::filesystem::path(CURVE_PROBE_SOURCE_DIR) / "docs";
  std::vector<std::string> pages;
  if (std::filesystem::is_directory(docs)) {
    for (const auto& entry : std::filesystem::directory_iterator(docs)) {
      if (entry.path().extension() == ".md")
        pages.push_back("docs/" + entry.path().filename().string());
    }
  }
  std::sort(pages.begin(), pages.end());
  found.insert(found.end(), pages.begin(), pages.end());
  return found;
}

// The command lines of a document's code blocks, each joined across its "\" line breaks, without
// a "$ " prompt, a trailing "&" or a "#" comment.
std::vector<std::string> block_commands(const std::string& text) {
  std::vector<std::string> commands;
  std::istringstream lines(text);
  bool in_block = false;
  std::string pending;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) {
      in_block = !in_block;
      pending.clear();
      continue;
    }
    if (!in_block) continue;
    if (pending.empty() && line.starts_with("$ ")) line.erase(0, 2);
    const bool continued = line.ends_with("\\");
    if (continued) line.pop_back();
    pending += line;
    if (continued) continue;
    pending = std::regex_replace(pending, std::regex(R"(\s+#\s.*$|\s*&\s*$)"), "");
    commands.push_back(pending);
    pending.clear();
  }
  return commands;
}

// Every command of README.md and docs/ that runs one of the programs (as installed, or from a
// build folder) names options it takes, with values it takes: each is run with --version after
// them, which every reader reaches only when what comes before it can be used. A synopsis
// (with <placeholders> or [optional parts]) is left out; so is anything else in the blocks.
TEST(Docs, EveryCommandOfTheDocumentsIsOneItsProgramTakes) {
  const std::map<std::string, std::string> programs = {
      {"curve-probe", CURVE_PROBE_BINARY},
      {"curve-probe-node", CURVE_PROBE_NODE_BINARY},
      {"curve-probe-exporter", CURVE_PROBE_EXPORTER_BINARY}};
  const std::regex program_call(
      R"(^(?:build/[a-z]+/(src/[a-z]+/))?(curve-probe(?:-node|-exporter)?)( .*)?$)");
  std::size_t checked = 0;
  for (const std::string& document : documents()) {
    for (const std::string& command : block_commands(source_text(document))) {
      std::smatch match;
      if (!std::regex_match(command, match, program_call)) continue;
      if (command.find_first_of("<[|") != std::string::npos) continue;
      SCOPED_TRACE(document);
      SCOPED_TRACE(command);
      const std::string& binary = programs.at(match[2].str());
      // A build folder's path is the one the build puts the program at.
      if (match[1].matched) {
        EXPECT_TRUE(binary.ends_with("/" + match[1].str() + match[2].str())) << binary;
      }
      std::vector<std::string> args;
      const std::string rest = match[3].str();
      std::istringstream words(rest);
      for (std::string word; words >> word;) {
        if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
          word = word.substr(1, word.size() - 2);
        }
        args.push_back(word);
      }
      args.emplace_back("--version");
      const auto result = testing::run_process(binary, args);
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_TRUE(result.out.starts_with(match[2].str() + " ")) << result.out << result.err;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10U);  // the documents' examples were found at all
}

// The scripts the documents tell the reader to run are there and can be run.
TEST(Docs, EveryScriptTheDocumentsNameIsThere) {
  for (const std::string& document : documents()) {
    for (const std::string& script :
         captures(source_text(document), R"(\b(scripts/[a-z_-]+\.sh)\b)")) {
      SCOPED_TRACE(document);
      SCOPED_TRACE(script);
      const std::filesystem::path path = std::filesystem::path(CURVE_PROBE_SOURCE_DIR) / script;
      ASSERT_TRUE(std::filesystem::exists(path));
      EXPECT_NE(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec,
                std::filesystem::perms::none);
    }
  }
}

}  // namespace
}  // namespace curve_probe::e2e
