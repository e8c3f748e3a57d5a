// End-to-end tests of the command line, the parameter file and its echo, the
// refusal of unusable files and the exit codes. Each test runs the built
// program as its own process in a scratch folder.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "program_runner.hpp"

namespace {

std::vector<std::string> all_result_suffixes() {
  std::vector<std::string> suffixes = run_long_suffixes;
  suffixes.insert(suffixes.end(), drawn_value_suffixes.begin(), drawn_value_suffixes.end());
  return suffixes;
}

// The lines of a parameter file, without their line ends, so that a test can
// write one entry's line in a form that set() cannot express.
using ::lines_of;
std::vector<std::string> lines_of(const parameter_file& params) { return lines_of(params.text()); }

std::string joined(const std::vector<std::string>& lines, const std::string& line_end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + line_end;
  return text;
}

program_result run_text(const std::string& text, const scratch_dir& dir) {
  write_file(dir.file("params.txt"), text);
  return run_program({"params.txt"}, dir.path());
}

// Names in a folder, sorted, without "." and "..".
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(path.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The echo and every file a run left in its folder, names and contents, for
// comparing two runs that should be indistinguishable.
std::string everything_written(const program_result& result, const scratch_dir& dir) {
  std::string all = "exit " + std::to_string(result.exitcode) + "\nstdout\n" +
                    without_timing_line(result.out) + "stderr\n" + result.err;
  for (const std::string& name : folder_entries(dir.path()))
    if (name != "params.txt") all += "file " + name + "\n" + read_file(dir.file(name));
  return all;
}

bool ends_with_timing_line(const std::string& out) {
  return std::regex_search(out, std::regex("(^|\n)time: [0-9]+ seconds\\.\n$"));
}

bool has_timing_line(const std::string& out) {
  return std::regex_search(out, std::regex("(^|\n)time: "));
}

// Fills the folder with all nine result files of the base "run", each with a
// line of its own, to show later that a run did not touch them.
void plant_result_files(const scratch_dir& dir) {
  for (const std::string& suffix : all_result_suffixes())
    write_file(dir.file("run" + suffix), "planted in run" + suffix + "\n");
}

void expect_planted_files_unchanged(const scratch_dir& dir) {
  std::vector<std::string> expected_names = {"params.txt"};
  for (const std::string& suffix : all_result_suffixes()) {
    const std::string name = "run" + suffix;
    expected_names.push_back(name);
    EXPECT_EQ(read_file(dir.file(name)), "planted in " + name + "\n") << name;
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(folder_entries(dir.path()), expected_names);
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::string entry_tag(int entry) { return "entry " + std::to_string(entry) + " ("; }

// A refused file: exit code 3, only messages about the file on standard error,
// one of them about the given entry, and no run.
void expect_refused(const program_result& result, int entry) {
  EXPECT_EQ(result.exitcode, 3) << result.err;
  EXPECT_FALSE(has_timing_line(result.out)) << result.out;
  const std::vector<std::string> messages = lines_of(result.err);
  ASSERT_FALSE(messages.empty());
  bool names_entry = false;
  for (const std::string& message : messages) {
    EXPECT_EQ(message.rfind("tidewheel: params.txt: entry ", 0), 0u) << message;
    if (message.find(entry_tag(entry)) != std::string::npos) names_entry = true;
  }
  EXPECT_TRUE(names_entry) << "no message names " << entry_tag(entry) << ":\n" << result.err;
}

// The default file with the given changes and one entry's whole line written
// as given, for spellings that parameter_file::set cannot express.
std::string with_line(const entry_values& changes, int entry, const std::string& line) {
  std::vector<std::string> lines = lines_of(with(changes));
  lines[entry - 1] = line;
  return joined(lines);
}

// A file whose line of the entry is written as given is refused with exactly
// one message, which says rule after the entry's name, and touches no file.
void expect_line_refused(int entry, const std::string& line, const std::string& rule,
                         const entry_values& others = {}) {
  scratch_dir dir;
  plant_result_files(dir);
  const program_result result = run_text(with_line(others, entry, line), dir);
  SCOPED_TRACE("entry " + std::to_string(entry) + " written as '" + line + "'");
  expect_refused(result, entry);
  ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_EQ(result.err.substr(result.err.find("): ") + 3), rule + "\n");
  expect_planted_files_unchanged(dir);
}

// Runs the program with its address space limited, so that a large
// allocation fails instead of exhausting the machine.
program_result run_with_memory_limit(const std::string& parameters_name, const scratch_dir& dir,
                                     unsigned long bytes) {
  return run_program({parameters_name}, dir.path(), bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line

TEST(program_command_line, wrong_number_of_arguments_prints_usage) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {},
      {"params.txt", "params.txt"},
      {"params.txt", "other.txt", "third.txt"},
  };
  for (const auto& arguments : argument_lists) {
    scratch_dir dir;
    write_file(dir.file("params.txt"), parameter_file().text());
    const program_result result = run_program(arguments, dir.path());
    EXPECT_EQ(result.exitcode, 1) << arguments.size() << " arguments";
    EXPECT_EQ(result.err, "Use: ./tidewheel filename\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"params.txt"});
  }
}

// The path comes from the command line, where a shell loop over "*.txt" may
// pick up any name: characters that would not show are written as \xNN, and
// so are bytes that an 8-bit terminal takes as C1 controls.
TEST(program_command_line, unopenable_parameter_file_is_named_as_passed) {
  struct open_case {
    const char* what;
    std::string path;
    std::string shown;  // the path in the message
  };
  const std::vector<open_case> cases = {
      {"missing file", "absent.txt", "absent.txt"},
      {"missing folder", "./nowhere/params.txt", "./nowhere/params.txt"},
      {"escape sequences", "p\x1B]0;x\x07\x1B[2J.txt", "p\\x1B]0;x\\x07\\x1B[2J.txt"},
      {"a line end", "p\nq.txt", "p\\x0Aq.txt"},
      {"a C1 control in UTF-8",
       "p\xC2\x9B"
       "2J.txt",
       "p\\xC2\\x9B2J.txt"},
      {"a C1 control byte",
       "p\x9B"
       "2J.txt",
       "p\\x9B2J.txt"},
      {"a right-to-left override", "p\xE2\x80\xAEtxt.exe", "p\\xE2\\x80\\xAEtxt.exe"},
      {"a line separator", "p\xE2\x80\xA8q.txt", "p\\xE2\\x80\\xA8q.txt"},
      {"a no-break space and a blank", "my\xC2\xA0params 2.txt", "my\\xC2\\xA0params 2.txt"},
      {"a Latin-1 name", "\xD6kologie.txt", "\xD6kologie.txt"},
      {"DEL and the ends of the C1 bytes", "\x7F\x80\x9F\xA0.txt", "\\x7F\\x80\\x9F\xA0.txt"},
      {"a UTF-8 name", "r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
  };
  for (const open_case& c : cases) {
    scratch_dir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    const program_result result = run_program({c.path}, dir.path());
    EXPECT_EQ(result.exitcode, 2) << c.what;
    EXPECT_EQ(result.err, "An error occurred when opening the file " + c.shown + "\n") << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"sub"}) << c.what;
    EXPECT_EQ(folder_entries(dir.file("sub")), std::vector<std::string>{}) << c.what;
  }
}

TEST(program_command_line, folder_as_parameter_file_cannot_be_opened) {
  struct folder_case {
    std::string folder;
    std::string path;
    std::string shown;  // the path in the message
    std::string link;   // a symbolic link to the folder, or ""
  };
  const std::vector<folder_case> cases = {
      {"sub", "sub", "sub", ""},
      {"sub", "sub/", "sub/", ""},
      {"s\x1B[2Jub", "s\x1B[2Jub/", "s\\x1B[2Jub/", ""},
      {"sub", "to_sub", "to_sub", "to_sub"},
  };
  for (const folder_case& c : cases) {
    SCOPED_TRACE(c.shown);
    scratch_dir dir;
    mkdir(dir.file(c.folder).c_str(), 0755);
    std::vector<std::string> entries = {c.folder};
    if (!c.link.empty()) {
      ASSERT_EQ(symlink(c.folder.c_str(), dir.file(c.link).c_str()), 0);
      entries.push_back(c.link);
      std::sort(entries.begin(), entries.end());
    }
    const program_result result = run_program({c.path}, dir.path());
    EXPECT_EQ(result.exitcode, 2);
    EXPECT_EQ(result.err, "An error occurred when opening the file " + c.shown + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(folder_entries(dir.path()), entries);
    EXPECT_EQ(folder_entries(dir.file(c.folder)), std::vector<std::string>{});
  }
}

// Every message about the file begins with its path, shown as above.
TEST(program_command_line, refused_parameter_file_is_named_as_shown_in_every_message) {
  struct refused_path {
    std::string path;
    std::string shown;                  // the path in the messages
    entry_values changes;               // to the default file
    std::vector<std::string> messages;  // each after "tidewheel: <shown>: "
  };
  const std::vector<refused_path> cases = {
      // A value that cannot be read: the reading stops at it.
      {"p\x1B[2J\x07.txt",
       "p\\x1B[2J\\x07.txt",
       {{6, "abc"}},
       {"entry 6 (minimum population size): expected a whole number"}},
      // Values out of their limits: every one is reported.
      {"p\x9B"
       "31m\xC2\x9B\xE2\x80\xAEtxt.\xD6\xC3\xA9",
       "p\\x9B31m\\xC2\\x9B\\xE2\\x80\\xAEtxt.\xD6\xC3\xA9",
       {{6, "0"}, {13, "1.5"}, {26, "5"}},
       {"entry 6 (minimum population size): must be at least 1 (it is 0)",
        "entry 13 (mutation rate at seasonally selected loci): must be a probability from 0 to 1 "
        "(it is 1.5)",
        "entry 26 (initialization mode): must be 0, 1 or 2 (it is 5)"}},
      // The parameter file is one of the result files, both named alike.
      {"r\x9B_fitness.txt",
       "r\\x9B_fitness.txt",
       {{1, "r\x9B"}},
       {"entry 1 (file name base): the result file r\\x9B_fitness.txt is this parameter file; "
        "choose another base"}},
  };
  for (const refused_path& c : cases) {
    SCOPED_TRACE(c.shown);
    scratch_dir dir;
    write_file(dir.file(c.path), with(c.changes).text());
    const program_result result = run_program({c.path}, dir.path());
    EXPECT_EQ(result.exitcode, 3) << result.err;
    std::string expected;
    for (const std::string& message : c.messages)
      expected += "tidewheel: " + c.shown + ": " + message + "\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_FALSE(has_timing_line(result.out)) << result.out;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{c.path});
  }
}

// ---------------------------------------------------------------------------
// Echo

TEST(parameter_echo, echoes_every_entry_with_its_label) {
  scratch_dir dir;
  const program_result result = run_parameters(with({{2, "4294967295"},
                                                     {13, "0.00001"},
                                                     {16, "1 0.5"},
                                                     {20, "1 2"},
                                                     {21, "0.5 0.25"},
                                                     {23, "0 0.125"},
                                                     {34, "0.123456789"}}),
                                               dir);
  ASSERT_EQ(result.exitcode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string expected_echo =
      "file name base: run\n"
      "seed: 4294967295\n"
      "number of replicates: 2\n"
      "number of winter generations: 3\n"
      "number of summer generations: 2\n"
      "minimum population size: 20\n"
      "maximum population size: 50\n"
      "number of years to simulate: 3\n"
      "number of seasonally selected traits: 2\n"
      "number of loci per trait: 3\n"
      "number of constantly selected loci: 4\n"
      "number of neutrally selected loci: 5\n"
      "mutation rate at seasonally selected loci: 1e-05\n"
      "mutation rate at constantly selected loci: 0.001\n"
      "mutation rate at neutrally selected loci: 0.001\n"
      "Distribution of seasonal fitness effects: 1 [0=constant, 1=exponential]\n"
      "Correlation coefficient for summer and winter effects 0.5\n"
      "(average) seasonal selection coefficient: 0.1\n"
      "(average) constant selection coefficient: -0.01\n"
      "fitness function e\n"
      "Distribution of dominance values: 1\n"
      "Summer and winter dominance independent? 2\n"
      "winter trait dominance: 0.5, summer trait dominance: 0.25\n"
      "fitness parameter 1: 1\n"
      "fitness parameter 2 in winter: 0, fitness parameter 2 in summer: 0.125\n"
      "function used to combine fitness across traits: m\n"
      "offspring number cap: 10\n"
      "Initialization mode 2\n"
      "first sampling time: 2\n"
      "samplinginterval: 2\n"
      "samplesize: 10\n"
      "Perturbations start in year 1.\n"
      "Each perturbation is run for 1 years.\n"
      "Distance between perturbations: 2 years.\n"
      "Number of replicate perturbations per time point: 2\n"
      "Perturbed allele frequency: 0.123457\n";
  EXPECT_EQ(without_timing_line(result.out), expected_echo);
  EXPECT_TRUE(ends_with_timing_line(result.out)) << result.out;
  EXPECT_EQ(lines_of(result.out).size(), 37u);
}

// The echo comes before the refusal; the characters that make a name
// refused must not reach the terminal (an escape sequence, a reversal of the
// writing direction, a line break), so they are echoed as the message shows them.
TEST(parameter_echo, refused_name_is_echoed_without_its_refused_characters) {
  using namespace std::string_literals;
  struct refused_name {
    std::string line;  // entry 1's line, as written
    std::string echo;  // the name as echoed
  };
  const std::vector<refused_name> cases = {
      {"run\x1B[2J", "run\\x1B[2J"},
      {"run\0x"s, "run\\x00x"},
      {"run\xC2\x9B"
       "2J",
       "run\\xC2\\x9B2J"},
      {"run\xE2\x80\xAEtxt.exe # reversed", "run\\xE2\\x80\\xAEtxt.exe"},
      {"a\xE2\x80\xA8"
       "b\xEF\xBB\xBF"
       "c\xD6",
       "a\\xE2\\x80\\xA8b\\xEF\\xBB\\xBFc\xD6"},
      {std::string(100, 'a') + "\x01" + std::string(100, 'b'),
       std::string(100, 'a') + "\\x01" + std::string(100, 'b')},
      {"run#x", "run#x"},
  };
  for (const refused_name& c : cases) {
    SCOPED_TRACE(c.echo);
    scratch_dir dir;
    const program_result result = run_text(with_line({}, 1, c.line), dir);
    EXPECT_EQ(result.exitcode, 3) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "file name base: " + c.echo + "\n");
  }
}

namespace {

// Where in text a character stands that a terminal would act on or hide
// instead of showing it: a C0 control but the line end, DEL, a C1 control in
// UTF-8, a direction mark, override, embedding or isolate, the line and
// paragraph separators, or the byte-order mark; npos when there is none.
// Written out byte by byte, independently of the program's table.
std::size_t terminal_hazard(const std::string& text) {
  const std::vector<std::string> hidden = {
      "\xC2\x80",     "\xC2\x85",     "\xC2\x9B",     "\xC2\x9D",     "\xC2\x9F",
      "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
      "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xEF\xBB\xBF"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    for (const std::string& sequence : hidden)
      if (text.compare(i, sequence.size(), sequence) == 0) return i;
  }
  return std::string::npos;
}

}  // namespace

// Text of the file that the echo or a message repeats shows a character that
// would not show in a terminal as \xNN, whichever entry holds it, and never
// shows a character in part: a letter entry is its whole first character.
TEST(parameter_echo, text_of_the_file_reaches_the_terminal_only_as_characters_that_show) {
  using namespace std::string_literals;
  const std::string function_rule =
      "must be 'd', 'e', 'g', 'm' or 'p' when there are seasonally selected traits (it is ";
  const std::string combination_rule =
      "must be 'm' or 'a' when there are seasonally selected traits (it is ";
  // The message about text right after a number.
  auto after = [](const std::string& quoted, const std::string& value) {
    return "unexpected \"" + quoted + "\" right after the value " + value +
           "; a remark must be separated from the value by a blank";
  };
  auto fours = [](int count) { return std::string(count, '4'); };
  struct shown_case {
    int entry;
    std::string line;     // the entry's whole line, as written
    entry_values others;  // no traits (entry 9 at 0), so that any letter is accepted
    std::string echo;     // the entry's echo line, without its label; "" for none
    std::string message;  // the message about the entry, after its name; "" when accepted
  };
  const std::vector<shown_case> cases = {
      {19, "\x1B[2J", {}, "\\x1B", function_rule + "\\x1B)"},
      {19, "\x07", {}, "\\x07", function_rule + "\\x07)"},
      {19, "\0e"s, {}, "\\x00", function_rule + "\\x00)"},
      {19,
       "\xC2\x9B"
       "31m",
       {},
       "\\xC2\\x9B",
       function_rule + "\\xC2\\x9B)"},
      {19,
       "\xE2\x80\xAE"
       "e",
       {},
       "\\xE2\\x80\\xAE",
       function_rule + "\\xE2\\x80\\xAE)"},
      {19,
       "\xE2\x81\xA6"
       "e",
       {},
       "\\xE2\\x81\\xA6",
       function_rule + "\\xE2\\x81\\xA6)"},
      {19, "\xC3\xA9lan", {}, "\xC3\xA9", function_rule + "\xC3\xA9)"},
      {19, "\xF0\x9F\x98\x80", {}, "\xF0\x9F\x98\x80", function_rule + "\xF0\x9F\x98\x80)"},
      // Bytes that are no character: Latin-1, an overlong form, a cut sequence.
      {19, "\xE9lan", {}, "\\xE9", function_rule + "\\xE9)"},
      {19, "\xE0\x82\xA0", {}, "\\xE0", function_rule + "\\xE0)"},
      {19, "\xE2\x80", {}, "\\xE2", function_rule + "\\xE2)"},
      {19, "\xE2\x80 # cut", {}, "\\xE2", function_rule + "\\xE2)"},
      {19, "\x85", {}, "\\x85", function_rule + "\\x85)"},
      {19, "\xED\xBF\xBF", {}, "\\xED", function_rule + "\\xED)"},  // the last surrogate
      // An overlong form just below the smallest code point of its length.
      {19, "\xE0\x9F\xBF", {}, "\\xE0", function_rule + "\\xE0)"},  // U+07FF in three bytes
      {19,
       "\xC3\xA9",
       {{24, "a"}, {3, "0"}},
       "\xC3\xA9",
       "traits combined by 'a' need a fitness function 'd', 'e', 'g', 'm' or 'p' (it is \xC3\xA9)"},
      {19,
       "\xC3\xA9",
       {{24, "a"}, {9, "0"}, {30, "100"}},
       "\xC3\xA9",
       "traits combined by 'a' need a fitness function 'd', 'e', 'g', 'm' or 'p' (it is \xC3\xA9)"},
      {24, "\x1B]0;title\x07", {}, "\\x1B", combination_rule + "\\x1B)"},
      {24, "\xC2\x85", {}, "\\xC2\\x85", combination_rule + "\\xC2\\x85)"},
      {24, "\xE2\x80\x8Fm", {}, "\\xE2\\x80\\x8F", combination_rule + "\\xE2\\x80\\x8F)"},
      {24, "\xC3\xB6", {}, "\xC3\xB6", combination_rule + "\xC3\xB6)"},
      {24, "\xF6", {}, "\\xF6", combination_rule + "\\xF6)"},
      // Without traits the letter is not used, and its echo is all there is.
      {19, "\x1B[2J", {{9, "0"}, {30, "100"}}, "\\x1B", ""},
      {19, "\xC3\xA9", {{9, "0"}, {30, "100"}}, "\xC3\xA9", ""},
      {24,
       "\xE2\x80\xAE"
       "m",
       {{9, "0"}, {30, "100"}},
       "\\xE2\\x80\\xAE",
       ""},
      {24, "\xE9", {{9, "0"}, {30, "100"}}, "\\xE9", ""},
      // A letter is one whole character, whatever stands right after it.
      {19, "\xDF\x8A", {{9, "0"}, {30, "100"}}, "\xDF\x8A", ""},
      {19, "\xC3\xA9\xA9", {{9, "0"}, {30, "100"}}, "\xC3\xA9", ""},
      // What stands right after a number is quoted in the same way, in whole
      // characters up to 24 bytes.
      {17, "0.1\x1B[2J", {}, "", after("\\x1B[2J", "0.1")},
      {17, "0.1\xC3\xA9t\xC3\xA9", {}, "", after("\xC3\xA9t\xC3\xA9", "0.1")},
      {17, "0.1\xE9t\xE9", {}, "", after("\\xE9t\\xE9", "0.1")},
      {17, "0.1\xED\xA0\x80", {}, "", after("\\xED\\xA0\\x80", "0.1")},  // the first surrogate
      // U+FFFF in four bytes: overlong.
      {17, "0.1\xF0\x8F\xBF\xBF", {}, "", after("\\xF0\\x8F\\xBF\\xBF", "0.1")},
      {17,
       "0.1\xE2\x80\xAE"
       "1.0",
       {},
       "",
       after("\\xE2\\x80\\xAE1.0", "0.1")},
      {3, "2_" + fours(20) + "\xC3\xA9", {}, "", after("_" + fours(20) + "\xC3\xA9", "2")},
      {3, "2_" + fours(21) + "\xC3\xA9", {}, "", after("_" + fours(21) + "\xC3\xA9", "2")},
      {3, "2_" + fours(22) + "\xC3\xA9", {}, "", after("_" + fours(22) + "...", "2")},
      {3, "2_" + fours(22) + "\xE2\x82\xAC", {}, "", after("_" + fours(22) + "...", "2")},
      {3, "2_" + fours(20) + "\xF0\x9F\x98\x80", {}, "", after("_" + fours(20) + "...", "2")},
      {3, "2_" + fours(22) + "\xF0\x9F\x98\x80", {}, "", after("_" + fours(22) + "...", "2")},
  };
  for (const shown_case& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " shown as " +
                 (c.echo.empty() ? c.message : c.echo));
    scratch_dir dir;
    const program_result result = run_text(with_line(c.others, c.entry, c.line), dir);
    EXPECT_EQ(terminal_hazard(result.out), std::string::npos) << result.out;
    EXPECT_EQ(terminal_hazard(result.err), std::string::npos) << result.err;
    if (!c.echo.empty()) {
      const std::vector<std::string> echo = lines_of(result.out);
      const std::string label =
          c.entry == 19 ? "fitness function " : "function used to combine fitness across traits: ";
      EXPECT_NE(std::find(echo.begin(), echo.end(), label + c.echo), echo.end()) << result.out;
    }
    if (c.message.empty()) {
      EXPECT_EQ(result.exitcode, 0) << result.err;
      EXPECT_EQ(result.err, "");
    } else {
      expect_refused(result, c.entry);
      const std::vector<std::string> messages = lines_of(result.err);
      const auto message = std::find_if(
          messages.begin(), messages.end(),
          [&](const std::string& m) { return m.find(entry_tag(c.entry)) != std::string::npos; });
      ASSERT_NE(message, messages.end()) << result.err;
      EXPECT_EQ(message->substr(message->find("): ") + 3), c.message);
    }
  }
}

TEST(parameter_echo, same_file_gives_same_results) {
  const parameter_file params = with({{16, "1 0.5"}, {20, "1 1"}});
  scratch_dir first;
  scratch_dir second;
  const std::string once = everything_written(run_parameters(params, first), first);
  EXPECT_EQ(everything_written(run_parameters(params, second), second), once);
  // A different seed changes the draws.
  scratch_dir reseeded;
  EXPECT_NE(
      everything_written(run_parameters(with({{2, "54321"}, {16, "1 0.5"}, {20, "1 1"}}), reseeded),
                         reseeded),
      once);
}

// ---------------------------------------------------------------------------
// Layout of the file: optional second values, blank lines, free text

TEST(parameter_file_layout, optional_second_values_in_their_echo) {
  struct echo_case {
    int entry;
    std::string line;  // the whole line, as written
    std::string echo;  // the entry's echo line
  };
  const std::vector<echo_case> cases = {
      {8, "3 # remark", "number of years to simulate: 3"},
      {8, "3 1 # remark", "number of years to simulate: 3"},
      {8, "3", "number of years to simulate: 3"},
      {13, "0.001 20 # remark", "mutation rate at seasonally selected loci: 0.001"},
      {15, "0.002", "mutation rate at neutrally selected loci: 0.002"},
      {21, "0.5 # remark", "winter trait dominance: 0.5, summer trait dominance: 0.5"},
      {21, "0.5", "winter trait dominance: 0.5, summer trait dominance: 0.5"},
      {21, "0.5\t# remark", "winter trait dominance: 0.5, summer trait dominance: 0.5"},
      {21, "0.5 0.25 # remark", "winter trait dominance: 0.5, summer trait dominance: 0.25"},
      {21, "0.5\t0.25", "winter trait dominance: 0.5, summer trait dominance: 0.25"},
      {23, "0.5 # remark",
       "fitness parameter 2 in winter: 0.5, fitness parameter 2 in summer: 0.5"},
      {23, "0.5", "fitness parameter 2 in winter: 0.5, fitness parameter 2 in summer: 0.5"},
      {23, "-0.5 0.25 remark without a mark",
       "fitness parameter 2 in winter: -0.5, fitness parameter 2 in summer: 0.25"},
  };
  for (const echo_case& c : cases) {
    std::vector<std::string> lines = lines_of(parameter_file());
    lines[c.entry - 1] = c.line;
    scratch_dir dir;
    const program_result result = run_text(joined(lines), dir);
    EXPECT_EQ(result.exitcode, 0) << c.line << "\n" << result.err;
    const std::vector<std::string> echo = lines_of(result.out);
    EXPECT_NE(std::find(echo.begin(), echo.end(), c.echo), echo.end())
        << "entry " << c.entry << " written as '" << c.line << "'\n"
        << result.out;
    // Every entry after it is still read in its place.
    EXPECT_NE(result.out.find("Perturbed allele frequency: 0.2\n"), std::string::npos) << c.line;
  }
}

TEST(parameter_file_layout, absent_second_value_forms_read_alike) {
  // Each variant writes one entry's line differently from the standard
  // "value # remark" and must run exactly like it.
  struct variant {
    int entry;
    std::string line;
    std::string standard;  // given to parameter_file::set
  };
  const std::vector<variant> variants = {
      {8, "3", "3"},          {8, "3\t# tab before the remark", "3"},
      {8, "3 ", "3"},         {8, "3 1 stop at the first loss", "3 1"},
      {13, "0.001", "0.001"}, {14, "0.001 2", "0.001 2"},
      {21, "0.5", "0.5"},     {21, "0.5 \v\f", "0.5"},
      {23, "0", "0"},         {23, "0 0.25 summer apart", "0 0.25"},
      {21, "0.5\r", "0.5"},
  };
  for (const variant& v : variants) {
    scratch_dir reference_dir;
    const parameter_file reference = with({{v.entry, v.standard}});
    const std::string expected =
        everything_written(run_parameters(reference, reference_dir), reference_dir);
    std::vector<std::string> lines = lines_of(reference);
    lines[v.entry - 1] = v.line;
    scratch_dir dir;
    EXPECT_EQ(everything_written(run_text(joined(lines), dir), dir), expected)
        << "entry " << v.entry << " written as '" << v.line << "'";
  }
}

TEST(parameter_file_layout, second_value_of_entry_8_turns_on_stop_at_first_loss) {
  // All-ancestral start: the first sample finds lost loci at once.
  struct flag_case {
    std::string line;
    bool stops;
  };
  const std::vector<flag_case> cases = {
      {"3 # remark", false}, {"3", false}, {"3 0 # remark", false}, {"3 1 # remark", true}};
  for (const flag_case& c : cases) {
    std::vector<std::string> lines = lines_of(with({{26, "0"}, {30, "100"}}));
    lines[7] = c.line;
    scratch_dir dir;
    const program_result result = run_text(joined(lines), dir);
    ASSERT_EQ(result.exitcode, 0) << c.line << "\n" << result.err;
    const std::string firstloss = read_file(dir.file("run_firstlosstimes.txt"));
    const std::string counts = read_file(dir.file("run_seasonalmutationcounts.txt"));
    if (c.stops) {
      EXPECT_EQ(lines_of(firstloss).size(), 2u) << c.line;  // one line per replicate
      EXPECT_EQ(counts, "") << c.line;
    } else {
      EXPECT_EQ(firstloss, "") << c.line;
      EXPECT_FALSE(counts.empty()) << c.line;
    }
  }
}

TEST(parameter_file_layout, second_value_of_entry_13_switches_seasonal_mutation_off) {
  // From an all-ancestral start, seasonal derived alleles come from mutation only.
  auto seasonal_counts_all_zero = [](const std::string& counts) {
    for (const std::string& line : lines_of(counts)) {
      std::istringstream fields(line);
      long replicate = 0;
      long time = 0;
      fields >> replicate >> time;
      for (long count = 0; fields >> count;)
        if (count != 0) return false;
    }
    return true;
  };
  struct switch_case {
    std::string line;
    bool off_from_start;
  };
  const std::vector<switch_case> cases = {
      {"0.5 # remark", false}, {"0.5", false}, {"0.5 0 # remark", true}, {"0.5 0", true}};
  for (const switch_case& c : cases) {
    std::vector<std::string> lines = lines_of(with({{26, "0"}, {30, "100"}}));
    lines[12] = c.line;
    scratch_dir dir;
    const program_result result = run_text(joined(lines), dir);
    ASSERT_EQ(result.exitcode, 0) << c.line << "\n" << result.err;
    EXPECT_NE(result.out.find("mutation rate at seasonally selected loci: 0.5\n"),
              std::string::npos);
    const std::string counts = read_file(dir.file("run_seasonalmutationcounts.txt"));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(seasonal_counts_all_zero(counts), c.off_from_start) << c.line;
  }
}

TEST(parameter_file_layout, blank_lines_free_text_and_words_read_like_the_standard_file) {
  scratch_dir reference_dir;
  const std::string expected =
      everything_written(run_parameters(parameter_file(), reference_dir), reference_dir);
  const std::vector<std::string> standard = lines_of(parameter_file());

  std::vector<std::string> spaced;  // blank lines, some with blanks and tabs
  for (const std::string& line : standard) {
    spaced.push_back("");
    spaced.push_back(" \t ");
    spaced.push_back(line);
  }
  std::vector<std::string> free_text = standard;  // remarks without a '#'
  for (int entry = 1; entry <= 34; ++entry) {
    const bool optional_second =
        entry == 8 || (entry >= 13 && entry <= 15) || entry == 21 || entry == 23;
    std::string& line = free_text[entry - 1];
    if (!optional_second) line = line.substr(0, line.find(" # ")) + " free text, entry 2 3";
  }
  free_text[0] = "run\tfile name base";
  free_text[15] = "0 0.9 a second value is not read when the mode is 0";
  free_text[19] = "0 7";
  free_text[33] = "0.2";
  std::vector<std::string> words = standard;  // letters written as words
  words[18] = "exponential   trait fitness function";
  words[23] = "multiplicative";
  std::vector<std::string> indented = standard;  // values after leading blanks
  for (std::string& line : indented) line = "  \t" + line;
  std::vector<std::string> trailing = standard;  // text after the last entry
  for (const char* line :
       {"", " \t", "# 2 more runs", "  #4", "notes: 2 runs", "- 3", "+", ".", "-.x", "e5",
        "\xC2\xA0"
        "5"})
    trailing.push_back(line);

  struct layout {
    const char* what;
    std::string text;
  };
  const std::vector<layout> layouts = {
      {"blank lines between entries", joined(spaced)},
      {"free text after values", joined(free_text)},
      {"letters written as words", joined(words)},
      {"values after leading blanks", joined(indented)},
      {"no line end after the last entry", joined(standard).substr(0, joined(standard).size() - 1)},
      {"Windows line ends", joined(standard, "\r\n")},
      {"blank lines, remarks and words after the last entry", joined(trailing)},
      {"the same with Windows line ends", joined(trailing, "\r\n")},
      {"the same without a line end at the end", joined(trailing) + "words"},
  };
  for (const layout& l : layouts) {
    scratch_dir dir;
    EXPECT_EQ(everything_written(run_text(l.text, dir), dir), expected) << l.what;
  }
}

TEST(parameter_file_layout, malformed_second_values_are_refused) {
  const std::string remark_rule =
      "a remark after the first value must begin with '#' exactly one blank after it (or give "
      "the second value before the remark)";
  struct malformed {
    int entry;
    std::string line;
    std::string rule;  // what the message says after the entry's name
  };
  const std::vector<malformed> cases = {
      {8, "3  # two blanks before the remark", remark_rule},
      {21, "0.5  # two blanks before the remark", remark_rule},
      {23, "0\t\t# two tabs before the remark", remark_rule},
      {8, "3 2 # not 0 or 1", "expected 0 or 1 as the second value"},
      {13, "0.001 soon", "expected a whole number as the second value"},
      {16, "1 # correlation missing", "expected a number as the second value on this line"},
      {16, "1", "expected a number as the second value on this line"},
      {16, "1 strong", "expected a number as the second value"},
      {20, "-1 # independence missing", "expected a whole number as the second value on this line"},
      {20, "2", "expected a whole number as the second value on this line"},
      {20, "1 yes", "expected a whole number as the second value"},
  };
  for (const malformed& c : cases) expect_line_refused(c.entry, c.line, c.rule);
}

TEST(parameter_file_layout, conditional_second_value_is_not_taken_from_the_next_line) {
  for (int entry : {16, 20}) {
    std::vector<std::string> lines = lines_of(parameter_file());
    lines[entry - 1] = "1";
    lines.insert(lines.begin() + entry, "0");  // a value standing alone on the next line
    scratch_dir dir;
    const program_result result = run_text(joined(lines), dir);
    expect_refused(result, entry);
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
  }
}

TEST(parameter_file_layout, unreadable_value_names_file_entry_and_expectation) {
  scratch_dir dir;
  const program_result result = run_parameters(parameter_file().set(6, "abc"), dir);
  EXPECT_EQ(result.exitcode, 3);
  EXPECT_EQ(result.err,
            "tidewheel: params.txt: entry 6 (minimum population size): expected a whole number\n");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"params.txt"});

  struct unreadable {
    int entry;
    std::string value;
  };
  const std::vector<unreadable> cases = {
      {2, "-"},
      {3, "many"},
      {17, "big"},
      {22, "."},
      {25, "cap"},
      {34, "x0.2"},
      // Beyond the range of the value's type: refused, not taken as the nearest value.
      {17, "1e999"},
      {3, "3000000000x"},
  };
  for (const unreadable& c : cases) {
    scratch_dir each;
    plant_result_files(each);
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " = '" + c.value + "'");
    const program_result refused = run_parameters(parameter_file().set(c.entry, c.value), each);
    expect_refused(refused, c.entry);
    EXPECT_NE(refused.err.find("expected a"), std::string::npos) << refused.err;
    expect_planted_files_unchanged(each);
  }
}

TEST(parameter_file_layout, file_that_ends_early_is_refused_at_the_missing_entry) {
  const std::vector<std::string> lines = lines_of(parameter_file());
  auto first_entries = [&lines](int count) {
    return joined(std::vector<std::string>(lines.begin(), lines.begin() + count));
  };
  const std::string ends = ", but the file ends here";
  struct early_end {
    const char* what;
    std::string text;
    int missing_entry;
    std::string rule;  // what the message says after the entry's name
  };
  const std::vector<early_end> cases = {
      {"empty file", "", 1, "expected a word" + ends},
      {"only blank lines", "\n \n\t\n", 1, "expected a word" + ends},
      {"ends after entry 1", first_entries(1), 2, "expected a whole number" + ends},
      {"ends after entry 2 with blank lines", first_entries(2) + "\n \n", 3,
       "expected a whole number" + ends},
      {"ends after entry 8 without a line end", first_entries(7) + "3", 9,
       "expected a whole number" + ends},
      {"ends after entry 21 without a line end", first_entries(20) + "0.5", 22,
       "expected a number" + ends},
      {"ends after entry 23 with a line end", first_entries(22) + "0\n", 24,
       "expected a letter" + ends},
      {"ends after entry 33", first_entries(33), 34, "expected a number" + ends},
      {"ends with a whole number beyond the range", first_entries(2) + "3000000000", 3,
       "out of range: must be a whole number from -2147483648 to 2147483647 (it is 3000000000)"},
      {"ends after a mode of entry 16 that asks for a second value", first_entries(15) + "1", 16,
       "expected a number as the second value on this line"},
      {"ends after a mode of entry 20 that asks for a second value", first_entries(19) + "1 ", 20,
       "expected a whole number as the second value on this line"},
  };
  for (const early_end& c : cases) {
    scratch_dir dir;
    plant_result_files(dir);
    SCOPED_TRACE(c.what);
    const program_result result = run_text(c.text, dir);
    expect_refused(result, c.missing_entry);
    ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.substr(result.err.find("): ") + 3), c.rule + "\n");
    expect_planted_files_unchanged(dir);
  }
}

TEST(parameter_file_layout, number_after_the_last_entry_is_refused_with_its_line) {
  const std::vector<std::string> lines = lines_of(parameter_file());
  std::vector<std::string> repeated = lines;  // entry 31's line pasted twice
  repeated.insert(repeated.begin() + 30, lines[30]);
  std::vector<std::string> spaced;  // a blank line before each entry
  for (const std::string& line : repeated) {
    spaced.push_back("");
    spaced.push_back(line);
  }
  struct extra_line {
    const char* what;
    std::string text;
    int line;
    std::string number;  // as quoted in the message
  };
  const std::vector<extra_line> cases = {
      {"a repeated line shifts the last entry out", joined(repeated), 35, "0.2"},
      {"the same with blank lines and Windows line ends", joined(spaced, "\r\n"), 70, "0.2"},
      {"after blank lines and a remark", joined(lines) + "\n# notes\n  4", 37, "4"},
      {"negative", joined(lines) + "-1 # runs", 35, "-1"},
      {"signed point", joined(lines) + "\t+.5", 35, "+.5"},
      {"point", joined(lines) + ".5", 35, ".5"},
      {"glued remark", joined(lines) + "100# runs\nwords", 35, "100#"},
      {"glued text", joined(lines) + "2nd run", 35, "2nd"},
      // Every digit, also after a sign or a point.
      {"0", joined(lines) + "0", 35, "0"},
      {"3", joined(lines) + "3 more runs", 35, "3"},
      {"5", joined(lines) + "5", 35, "5"},
      {"6", joined(lines) + "6", 35, "6"},
      {"7", joined(lines) + "7", 35, "7"},
      {"8", joined(lines) + "8", 35, "8"},
      {"9", joined(lines) + "9 more runs", 35, "9"},
      {"plus and digit", joined(lines) + "+9", 35, "+9"},
      {"minus and point", joined(lines) + "-.0", 35, "-.0"},
  };
  for (const extra_line& c : cases) {
    scratch_dir dir;
    plant_result_files(dir);
    SCOPED_TRACE(c.what);
    const program_result result = run_text(c.text, dir);
    expect_refused(result, 34);
    EXPECT_EQ(result.err, "tidewheel: params.txt: entry 34 (perturbed allele frequency): line " +
                              std::to_string(c.line) + " begins with a number (\"" + c.number +
                              "\") after the last entry; the file holds 34 entries, so a line "
                              "may have been repeated or added above\n");
    expect_planted_files_unchanged(dir);
  }
}

// ---------------------------------------------------------------------------
// Spellings of values: what may stand right after a number

TEST(parameter_file_spelling, mistyped_values_are_refused_instead_of_read_as_others) {
  using namespace std::string_literals;
  const std::string remark = "; a remark must be separated from the value by a blank";
  const std::string whole = "; whole numbers take no decimal point or exponent";
  const std::string comma =
      "; numbers are written with '.' as the decimal point and without thousands separators";
  const std::string remark_line =
      ", but found a line beginning with '#' (a remark may only follow an entry's values on the "
      "same line)";
  const std::string digit =
      ": is a letter typed in place of a digit? A number must end where its text ends; a remark "
      "is separated from it by a blank";
  const std::string whole_range =
      "out of range: must be a whole number from -2147483648 to "
      "2147483647 (it is ";
  const std::string hidden_in_name =
      "must not hold control characters, invisible spaces or format characters (it is ";
  const std::string e_acute = "\xC3\xA9";
  struct typo {
    int entry;
    std::string line;  // the entry's whole line, as written
    std::string rule;  // what the message says after the entry's name
    entry_values others = {};
  };
  const std::vector<typo> cases = {
      {17, "0.O5", "unexpected \"O5\" right after the value 0" + digit},
      {22, "l.5", "expected a number"},
      {7, "5O", "unexpected \"O\" right after the value 5" + digit},
      {31, "1l # years", "unexpected \"l\" right after the value 1" + digit},
      {13, "1/100000 #", "unexpected \"/100000\" right after the value 1" + remark},
      {21, "0,5 #", "unexpected \",5\" right after the value 0" + comma},
      {34, "0,1", "unexpected \",1\" right after the value 0" + comma},
      {16, "1 0,5", "unexpected \",5\" right after the value 0" + comma},
      {6, "2OO", "unexpected \"OO\" right after the value 2" + digit},
      {3, "1e4", "unexpected \"e4\" right after the value 1" + whole},
      {5, "2E1", "unexpected \"E1\" right after the value 2" + whole},
      {4, "2.5", "unexpected \".5\" right after the value 2" + whole},
      {21, "0.5x0.7", "unexpected \"x0.7\" right after the value 0.5" + digit},
      {23, "0.5/0.7 # remark", "unexpected \"/0.7\" right after the value 0.5" + remark},
      {21, "0.5 0.2.5", "unexpected \".5\" right after the value 0.2" + remark},
      {8, "3 1.0", "unexpected \".0\" right after the value 1" + whole},
      {14, "0.001 2y", "unexpected \"y\" right after the value 2" + digit},
      {20, "1 0.5", "unexpected \".5\" right after the value 0" + whole},
      {29, "0x0A", "unexpected \"x0A\" right after the value 0" + digit},
      {6, "20a", "unexpected \"a\" right after the value 20" + digit},
      {6, "20z", "unexpected \"z\" right after the value 20" + digit},
      {7, "50A", "unexpected \"A\" right after the value 50" + digit},
      {7, "50Z", "unexpected \"Z\" right after the value 50" + digit},
      {7, "50!~\x7F", "unexpected \"!~\\x7F\" right after the value 50" + remark},
      // The text after the number is quoted up to 24 bytes.
      {3, "2_45678901234567890123456",
       "unexpected \"_45678901234567890123456\" right after the value 2" + remark},
      {3, "2_456789012345678901234567",
       "unexpected \"_45678901234567890123456...\" right after the value 2" + remark},
      {25, "10\xC2\xA0# no-break space",
       "unexpected \"\\xC2\\xA0#\" right after the value 10" + remark},
      {2, "-1", "expected a whole number from 0 to 4294967295, without a minus sign"},
      {2, "4294967296",
       "out of range: must be a whole number from 0 to 4294967295 (it is 4294967296)"},
      {2, "+99999999999# seed",
       "out of range: must be a whole number from 0 to 4294967295 (it is +99999999999)"},
      {4, "2147483648 # winter", whole_range + "2147483648)"},
      {6, "-3000000000", whole_range + "-3000000000)"},
      {33, "0004294967296", whole_range + "0004294967296)"},
      {13, "0.001 2147483648",
       "out of range: the second value " + whole_range.substr(14) + "2147483648)"},
      {20, "1 -2147483649 # independence",
       "out of range: the second value " + whole_range.substr(14) + "-2147483649)"},
      {19, "E",
       "must be 'd', 'e', 'g', 'm' or 'p' when there are seasonally selected traits (it is E)"},
      {19,
       "Exponential",
       "must be 'd', 'e', 'g', 'm' or 'p' when there are seasonally selected traits (it is E)",
       {{9, "1"}}},
      {19,
       "x",
       "must be 'd', 'e', 'g', 'm' or 'p' when there are seasonally selected traits (it is x)",
       {{10, "0"}, {30, "100"}}},
      {19,
       "f",
       "traits combined by 'a' need a fitness function 'd', 'e', 'g', 'm' or 'p' (it is f)",
       {{24, "a"}, {3, "0"}}},
      {24, "M", "must be 'm' or 'a' when there are seasonally selected traits (it is M)"},
      {24,
       "M",
       "must be 'm' or 'a' when there are seasonally selected traits (it is M)",
       {{9, "1"}}},
      {24,
       "x",
       "must be 'm' or 'a' when there are seasonally selected traits (it is x)",
       {{10, "0"}, {30, "100"}}},
      // The rule of 'g' for its parameter 2 waits for a combination letter.
      {24,
       "x",
       "must be 'm' or 'a' when there are seasonally selected traits (it is x)",
       {{19, "g"}, {23, "0"}}},
      // A sign alone is no number, not one beyond the range.
      {3, "-", "expected a whole number"},
      {3, "+ # replicates", "expected a whole number"},
      {4, "-#", "expected a whole number"},
      {2, "+", "expected a whole number"},
      {13, "0.001 -", "expected a whole number as the second value"},
      {1, "# a header line\nrun", "expected a word" + remark_line},
      {9, "# traits\n2", "expected a whole number" + remark_line},
      {19, "  # fitness function\ne", "expected a letter" + remark_line},
      // The name as the system would see it: cut at a NUL byte (here to a
      // result file of an earlier run), or with a character that does not show.
      {1, "run_fitness.txt\0run"s, hidden_in_name + "run_fitness.txt\\x00run)"},
      {1, "run\x01", hidden_in_name + "run\\x01)"},
      {1, "run\x1B[0m", hidden_in_name + "run\\x1B[0m)"},
      {1, "run\x7F # delete", hidden_in_name + "run\\x7F)"},
      {1,
       "run\xC2\xA0"
       "2 # no-break space",
       hidden_in_name + "run\\xC2\\xA02)"},
      {1,
       "\xC3\x96ko\xE2\x80\x8B"
       "2",
       hidden_in_name + "\xC3\x96ko\\xE2\\x80\\x8B2)"},
      {1, "run\xE2\x80\x8F", hidden_in_name + "run\\xE2\\x80\\x8F)"},
      {1, "run\xE2\x80\xA8", hidden_in_name + "run\\xE2\\x80\\xA8)"},
      {1, "run\xE2\x80\xAF", hidden_in_name + "run\\xE2\\x80\\xAF)"},
      {1, "run\xE2\x81\xA0", hidden_in_name + "run\\xE2\\x81\\xA0)"},
      {1, "run\xE3\x80\x80", hidden_in_name + "run\\xE3\\x80\\x80)"},
      {1, "\xEF\xBB\xBF\xEF\xBB\xBFrun", hidden_in_name + "\\xEF\\xBB\\xBFrun)"},
      // A long name is shown around the refused byte.
      {1, std::string(100, 'a') + "\x01" + std::string(100, 'b'),
       hidden_in_name + "..." + std::string(60, 'a') + "\\x01" + std::string(59, 'b') + "...)"},
      // ... and in whole characters: the cut at 120 bytes falls inside the
      // 60th e-acute, the cut 60 bytes before the refused byte inside the 30th.
      {1, "\x01" + repeated(e_acute, 69),
       hidden_in_name + "\\x01" + repeated(e_acute, 59) + "...)"},
      {1, repeated(e_acute, 60) + "x\x01" + std::string(9, 'y'),
       hidden_in_name + "..." + repeated(e_acute, 29) + "x\\x01" + std::string(9, 'y') + ")"},
      // Bytes that only look like a character (a surrogate, a code point
      // beyond U+10FFFF) are taken one by one there too.
      {1, "\x01" + std::string(118, 'a') + "\xED\xA0\x80z",
       hidden_in_name + "\\x01" + std::string(118, 'a') + "\xED...)"},
      {1, "\x01" + std::string(117, 'a') + "\xF4\x90\x80\x80z",
       hidden_in_name + "\\x01" + std::string(117, 'a') + "\xF4\\x90...)"},
      // U+10FFFF, the last code point, is one character: left out whole.
      {1, "\x01" + std::string(117, 'a') + "\xF4\x8F\xBF\xBFz",
       hidden_in_name + "\\x01" + std::string(117, 'a') + "...)"},
      // Both ends of every refused range of code points: controls (C0, DEL
      // and C1), format characters, the paragraph separator and the spaces.
      {1, "run\x1Fx", hidden_in_name + "run\\x1Fx)"},                             // U+001F
      {1, "run\xC2\x80x", hidden_in_name + "run\\xC2\\x80x)"},                    // U+0080
      {1, "run\xC2\x9Fx", hidden_in_name + "run\\xC2\\x9Fx)"},                    // U+009F
      {1, "run\xC2\xADx", hidden_in_name + "run\\xC2\\xADx)"},                    // U+00AD
      {1, "run\xD8\x80x", hidden_in_name + "run\\xD8\\x80x)"},                    // U+0600
      {1, "run\xD8\x85x", hidden_in_name + "run\\xD8\\x85x)"},                    // U+0605
      {1, "run\xD8\x9Cx", hidden_in_name + "run\\xD8\\x9Cx)"},                    // U+061C
      {1, "run\xDB\x9Dx", hidden_in_name + "run\\xDB\\x9Dx)"},                    // U+06DD
      {1, "run\xDC\x8Fx", hidden_in_name + "run\\xDC\\x8Fx)"},                    // U+070F
      {1, "run\xE0\xA2\x90x", hidden_in_name + "run\\xE0\\xA2\\x90x)"},           // U+0890
      {1, "run\xE0\xA2\x91x", hidden_in_name + "run\\xE0\\xA2\\x91x)"},           // U+0891
      {1, "run\xE0\xA3\xA2x", hidden_in_name + "run\\xE0\\xA3\\xA2x)"},           // U+08E2
      {1, "run\xE1\x9A\x80x", hidden_in_name + "run\\xE1\\x9A\\x80x)"},           // U+1680
      {1, "run\xE1\xA0\x8Ex", hidden_in_name + "run\\xE1\\xA0\\x8Ex)"},           // U+180E
      {1, "run\xE2\x80\x80x", hidden_in_name + "run\\xE2\\x80\\x80x)"},           // U+2000
      {1, "run\xE2\x80\x8Ax", hidden_in_name + "run\\xE2\\x80\\x8Ax)"},           // U+200A
      {1, "run\xE2\x80\xA9x", hidden_in_name + "run\\xE2\\x80\\xA9x)"},           // U+2029
      {1, "run\xE2\x80\xAAx", hidden_in_name + "run\\xE2\\x80\\xAAx)"},           // U+202A
      {1, "run\xE2\x80\xAEx", hidden_in_name + "run\\xE2\\x80\\xAEx)"},           // U+202E
      {1, "run\xE2\x81\x9Fx", hidden_in_name + "run\\xE2\\x81\\x9Fx)"},           // U+205F
      {1, "run\xE2\x81\xA4x", hidden_in_name + "run\\xE2\\x81\\xA4x)"},           // U+2064
      {1, "run\xE2\x81\xA6x", hidden_in_name + "run\\xE2\\x81\\xA6x)"},           // U+2066
      {1, "run\xE2\x81\xA9x", hidden_in_name + "run\\xE2\\x81\\xA9x)"},           // U+2069
      {1, "run\xE2\x81\xAFx", hidden_in_name + "run\\xE2\\x81\\xAFx)"},           // U+206F
      {1, "run\xEF\xBF\xB9x", hidden_in_name + "run\\xEF\\xBF\\xB9x)"},           // U+FFF9
      {1, "run\xEF\xBF\xBBx", hidden_in_name + "run\\xEF\\xBF\\xBBx)"},           // U+FFFB
      {1, "run\xF0\x91\x82\xBDx", hidden_in_name + "run\\xF0\\x91\\x82\\xBDx)"},  // U+110BD
      {1, "run\xF0\x91\x83\x8Dx", hidden_in_name + "run\\xF0\\x91\\x83\\x8Dx)"},  // U+110CD
      {1, "run\xF0\x93\x90\xB0x", hidden_in_name + "run\\xF0\\x93\\x90\\xB0x)"},  // U+13430
      {1, "run\xF0\x93\x90\xBFx", hidden_in_name + "run\\xF0\\x93\\x90\\xBFx)"},  // U+1343F
      {1, "run\xF0\x9B\xB2\xA0x", hidden_in_name + "run\\xF0\\x9B\\xB2\\xA0x)"},  // U+1BCA0
      {1, "run\xF0\x9B\xB2\xA3x", hidden_in_name + "run\\xF0\\x9B\\xB2\\xA3x)"},  // U+1BCA3
      {1, "run\xF0\x9D\x85\xB3x", hidden_in_name + "run\\xF0\\x9D\\x85\\xB3x)"},  // U+1D173
      {1, "run\xF0\x9D\x85\xBAx", hidden_in_name + "run\\xF0\\x9D\\x85\\xBAx)"},  // U+1D17A
      {1, "run\xF3\xA0\x80\x81x", hidden_in_name + "run\\xF3\\xA0\\x80\\x81x)"},  // U+E0001
      {1, "run\xF3\xA0\x80\xA0x", hidden_in_name + "run\\xF3\\xA0\\x80\\xA0x)"},  // U+E0020
      {1, "run\xF3\xA0\x81\xBFx", hidden_in_name + "run\\xF3\\xA0\\x81\\xBFx)"},  // U+E007F
      // Bytes that are not UTF-8 are taken one by one and shown as they are,
      // but for those an 8-bit terminal takes as C1 controls; the character
      // after them is read from its own first byte.
      {1, "\xD6ko\x01", hidden_in_name + "\xD6ko\\x01)"},
      {1, "run\xE2\xE2\x80\x8B", hidden_in_name + "run\xE2\\xE2\\x80\\x8B)"},
      {1, "run\x85\xC2\x85", hidden_in_name + "run\\x85\\xC2\\x85)"},
      {1, "run#study3",
       "must not hold '#'; a remark is separated from the name by a blank (it is "
       "run#study3)"},
      {1, std::string(100, 'a') + "#" + std::string(100, 'b'),
       "must not hold '#'; a remark is separated from the name by a blank (it is ..." +
           std::string(60, 'a') + "#" + std::string(59, 'b') + "...)"},
      // One message for the name, the first reason it is refused.
      {1, "run#\x01", hidden_in_name + "run#\\x01)"},
      // The window begins at the name's first byte, or one byte later.
      {1, std::string(60, 'a') + "\x01", hidden_in_name + std::string(60, 'a') + "\\x01)"},
      {1, std::string(61, 'a') + "\x01", hidden_in_name + "..." + std::string(60, 'a') + "\\x01)"},
      // It begins at a whole character: a Latin-1 byte that looks like the
      // lead byte of three is stepped over as one byte.
      {1, std::string(9, 'a') + "\xE9" + "a" + e_acute + std::string(58, 'a') + "\x01",
       hidden_in_name + "..." + e_acute + std::string(58, 'a') + "\\x01)"},
  };
  for (const typo& c : cases) expect_line_refused(c.entry, c.line, c.rule, c.others);
}

TEST(parameter_file_spelling, accepted_spellings_run_like_the_standard_one) {
  struct spelling {
    int entry;
    std::string line;      // the entry's whole line, as written
    std::string standard;  // the same values as parameter_file::set writes them
    entry_values others = {};
  };
  const std::vector<spelling> cases = {
      {6, "20# remark", "20"},
      {21, "0.5# remark", "0.5"},
      {21, "0.5#0.25 a '#' right after the value leaves the second one out", "0.5"},
      {8, "3#", "3"},
      {13, "0.001\t\t", "0.001"},
      {17, "0.1\t\r", "0.1"},
      {21, "0.5 0.25\t\r", "0.5 0.25"},
      {14, "0.001 2#", "0.001 2"},
      {1, "\xEF\xBB\xBFrun", "run"},
      {19, "exponential", "e"},
      {17, ".1", "0.1"},
      {17, "1E-1", "0.1"},
      {25, "10.", "10"},
      {34, "+0.2", "0.2"},
      {3, "+2", "2"},
      {1, "run # the name ends at the blank", "run"},
      // The letters are never used without traits; only their echo differs
      // (from 'm', which like them writes "NA" for every z value).
      {24, "x", "m", {{9, "0"}, {30, "100"}}},
      {19, "x", "m", {{9, "0"}, {30, "100"}}},
      {19, "Exponential", "m", {{9, "0"}, {30, "100"}}},
  };
  const std::string letter_echoes[2] = {"function used to combine fitness across traits: ",
                                        "fitness function "};
  for (const spelling& c : cases) {
    entry_values standard = c.others;
    standard.push_back({c.entry, c.standard});
    scratch_dir reference_dir;
    std::string expected =
        everything_written(run_parameters(with(standard), reference_dir), reference_dir);
    if ((c.entry == 24 || c.entry == 19) && c.line[0] != c.standard[0]) {
      const std::string& echo = letter_echoes[c.entry == 19];
      expected.replace(expected.find(echo + c.standard + "\n"), echo.size() + c.standard.size(),
                       echo + c.line[0]);
    }
    scratch_dir dir;
    const program_result result = run_text(with_line(c.others, c.entry, c.line), dir);
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " written as '" + c.line + "'");
    EXPECT_EQ(result.exitcode, 0) << result.err;
    EXPECT_EQ(everything_written(result, dir), expected);
  }
}

TEST(parameter_file_spelling, names_in_any_script_and_in_folders_name_the_result_files) {
  struct name {
    std::string base;  // entry 1, which the result files are named by
    std::string echo;  // the base as echoed, where it differs
  };
  const std::vector<name> bases = {
      {"\xC3\x96kologie_lauf"},
      {"sub/run"},
      {"../up/run"},
      {"run-2.v1"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},                                      // Japanese
      {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"},  // Devanagari
                                                                                     // with marks
      {"e\xCC\x81"},  // e, combining acute
      {"\xC3\xB1"
       "and\xC3\xBA-2"},
      {"\xF0\x9F\x98\x80"},  // U+1F600
      // Just outside the edges of the refused ranges.
      {"run\xE2\x80\x90x"},
      {"run_20\xC2\xB0"
       "C"},
      {"\xC2\xB5run"},
      {"~\xC2\xBF\xE2\x81\xB0"},
      {"\xC2\xA1\xC2\xAC\xC2\xAE\xD7\xBF\xD8\x86\xD8\x9B\xD8\x9D\xDB\x9C\xDB\x9E\xDC\x8E\xDC\x90"
       "\xE0\xA2\x8F\xE0\xA2\x92\xE0\xA3\xA1\xE0\xA3\xA3\xE1\x99\xBF\xE1\x9A\x81\xE1\xA0\x8D"
       "\xE1\xA0\x8F\xE1\xBF\xBF"},
      {"\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xB0\xE2\x81\x9E\xE2\x81\xA5\xE2\x81\xB0\xE2\xBF\xBF"
       "\xE3\x80\x81\xEF\xBB\xBE\xEF\xBC\x80\xEF\xBF\xB8\xEF\xBF\xBC"},
      {"\xF0\x91\x82\xBC\xF0\x91\x82\xBE\xF0\x91\x83\x8C\xF0\x91\x83\x8E\xF0\x93\x90\xAF"
       "\xF0\x93\x91\x80\xF0\x9B\xB2\x9F\xF0\x9B\xB2\xA4\xF0\x9D\x85\xB2\xF0\x9D\x85\xBB"
       "\xF3\xA0\x80\x80\xF3\xA0\x80\x82\xF3\xA0\x80\x9F\xF3\xA0\x82\x80"},
      // Names saved in an older encoding, and byte runs that only look like
      // refused characters (overlong, surrogate, beyond U+10FFFF, cut short).
      // Their bytes 0x80 to 0x9F, which an 8-bit terminal takes as C1
      // controls, are echoed as \xNN.
      {"\xD6kologie"},
      {"\x85run\xA0", "\\x85run\xA0"},
      {"\xC0\x80\xE0\x80\x8B\xED\xA0\x80\xF4\x90\x80\x80",
       "\xC0\\x80\xE0\\x80\\x8B\xED\xA0\\x80\xF4\\x90\\x80\\x80"},
      {"run\xE0\x82\xA0", "run\xE0\\x82\xA0"},           // an overlong no-break space
      {"run\xF0\x82\x80\xA8", "run\xF0\\x82\\x80\xA8"},  // an overlong line separator
      {"run\xE2\x80", "run\xE2\\x80"},
      {"r\x9Bun", "r\\x9Bun"},  // CSI, the C1 form of ESC [
  };
  for (const name& n : bases) {
    const std::string echo = n.echo.empty() ? n.base : n.echo;
    SCOPED_TRACE(echo);
    scratch_dir dir;
    const std::string folder = dir.file("work");
    mkdir(folder.c_str(), 0755);
    mkdir(dir.file("work/sub").c_str(), 0755);
    mkdir(dir.file("up").c_str(), 0755);
    write_file(folder + "/params.txt", with({{1, n.base}}).text());
    const program_result result = run_program({"params.txt"}, folder);
    EXPECT_EQ(result.exitcode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("file name base: " + echo + "\n", 0), 0u) << result.out;
    for (const std::string& suffix : run_long_suffixes)
      EXPECT_TRUE(file_exists(folder + "/" + n.base + suffix)) << suffix;
  }
}

TEST(parameter_file_spelling, file_read_from_a_pipe_reads_like_the_same_file_on_disk) {
  // A pipe cannot seek back: the bytes of a byte-order mark, or of a word that
  // only begins like one, are read once.
  const std::string standard = parameter_file().text();
  struct piped {
    std::string text;
    std::string base_echo;
  };
  const std::vector<piped> cases = {
      {"\xEF\xBB\xBF" + standard, "file name base: run\n"},
      {"\xEF\xBB" + standard, "file name base: \xEF\xBBrun\n"},
      {standard + "\n# more\n0.2 # a line too many\n", "file name base: run\n"},
  };
  for (const piped& c : cases) {
    SCOPED_TRACE(c.base_echo);
    scratch_dir on_disk;
    const program_result from_file = run_text(c.text, on_disk);
    EXPECT_EQ(from_file.out.rfind(c.base_echo, 0), 0u) << from_file.out;

    scratch_dir pipe_dir;
    scratch_dir dir;
    const std::string fifo = pipe_dir.file("params.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      std::ofstream(fifo, std::ios::binary) << c.text;
      _exit(0);
    }
    const program_result from_pipe = run_program({fifo}, dir.path());
    waitpid(writer, nullptr, 0);
    // A refusal names the file as given.
    std::string piped = everything_written(from_pipe, dir);
    for (std::size_t at = piped.find(fifo); at != std::string::npos; at = piped.find(fifo))
      piped.replace(at, fifo.size(), "params.txt");
    EXPECT_EQ(piped, everything_written(from_file, on_disk));
  }
}

// ---------------------------------------------------------------------------
// Conditional second values (entries 16 and 20) and their files

TEST(parameter_file_modes, mode_decides_second_echo_line_and_emptying_of_its_file) {
  struct mode_case {
    int entry;
    std::string line;
    std::string echo;  // the entry's echo, one or two lines
  };
  const std::string dfe_label = "Distribution of seasonal fitness effects: ";
  const std::string dfe_legend = " [0=constant, 1=exponential]\n";
  const std::string dfe_second = "Correlation coefficient for summer and winter effects ";
  const std::string dde_label = "Distribution of dominance values: ";
  const std::string dde_second = "Summer and winter dominance independent? ";
  const std::vector<mode_case> cases = {
      {16, "0", dfe_label + "0" + dfe_legend},
      {16, "0 0.5", dfe_label + "0" + dfe_legend},
      {16, "1 0.5", dfe_label + "1" + dfe_legend + dfe_second + "0.5\n"},
      {16, "2 -1", dfe_label + "2" + dfe_legend + dfe_second + "-1\n"},
      {16, "-1 0.25", dfe_label + "-1" + dfe_legend + dfe_second + "0.25\n"},
      {20, "0", dde_label + "0\n"},
      {20, "0 1", dde_label + "0\n"},
      {20, "1 0", dde_label + "1\n" + dde_second + "0\n"},
      {20, "2 2", dde_label + "2\n" + dde_second + "2\n"},
      {20, "-1 1", dde_label + "-1\n" + dde_second + "1\n"},
  };
  for (const mode_case& c : cases) {
    const std::string file = c.entry == 16 ? "run_dfe.txt" : "run_dde.txt";
    const bool drawn = c.line[0] != '0';
    // No replicate runs, so an emptied file stays empty.
    const parameter_file params = with({{3, "0"}, {c.entry, c.line}});
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " = '" + c.line + "'");

    scratch_dir dir;
    write_file(dir.file(file), "line of an earlier run\n");
    const program_result result = run_parameters(params, dir);
    ASSERT_EQ(result.exitcode, 0) << result.err;
    // The echo lines follow each other directly, followed by entry 17's or 21's.
    const std::string next = c.entry == 16 ? "(average) seasonal" : "winter trait dominance";
    EXPECT_NE(result.out.find(c.echo + next), std::string::npos) << result.out;
    EXPECT_EQ(read_file(dir.file(file)), drawn ? "" : "line of an earlier run\n");

    scratch_dir fresh;
    ASSERT_EQ(run_parameters(params, fresh).exitcode, 0);
    EXPECT_EQ(file_exists(fresh.file(file)), drawn);
    if (drawn) EXPECT_EQ(read_file(fresh.file(file)), "");
  }
}

// ---------------------------------------------------------------------------
// Offspring cap

TEST(parameter_file_offspring_cap, echoed_as_read_and_truncated_for_the_cap_rule) {
  // Winter only, 20 parents for 20 offspring: a cap of 2 is needed.
  const entry_values winter_only = {{4, "3"}, {5, "0"}};
  // A summer of 30 offspring from 20 winter parents needs a cap of 3.
  const entry_values growing = {{4, "1"}, {5, "1"}, {6, "20"}, {7, "30"}};
  struct cap_case {
    entry_values schedule;
    std::string cap;
    bool accepted;
  };
  const std::vector<cap_case> cases = {
      {winter_only, "2.9", true}, {winter_only, "2", true}, {winter_only, "1.9", false},
      {winter_only, "1", false},  {growing, "2.9", false},  {growing, "3", true},
      {growing, "3.5", true},
  };
  for (const cap_case& c : cases) {
    entry_values changes = c.schedule;
    changes.push_back({25, c.cap});
    scratch_dir dir;
    plant_result_files(dir);
    const program_result result = run_parameters(with(changes), dir);
    SCOPED_TRACE("cap " + c.cap + (c.schedule == winter_only ? " winter only" : " growing"));
    EXPECT_NE(result.out.find("\noffspring number cap: " + c.cap + "\n"), std::string::npos);
    if (c.accepted) {
      EXPECT_EQ(result.exitcode, 0) << result.err;
    } else {
      expect_refused(result, 25);
      expect_planted_files_unchanged(dir);
    }
  }
}

TEST(parameter_file_offspring_cap, perturbation_runs_over_two_years_need_the_cap_of_a_year_change) {
  // One winter generation a year, 50 parents for 20 offspring: a single year
  // needs no more than one draw per parent, a second year of a perturbation
  // run breeds 20 offspring from 20 parents and needs two.
  const entry_values one_year = {{4, "1"},  {5, "0"},  {8, "1"}, {25, "1"},
                                 {30, "0"}, {32, "1"}, {33, "1"}};
  struct run_years_case {
    std::string runyears;
    bool accepted;
  };
  for (const run_years_case& c : std::vector<run_years_case>{{"1", true}, {"2", false}}) {
    entry_values changes = one_year;
    changes.push_back({31, c.runyears});
    scratch_dir dir;
    plant_result_files(dir);
    const program_result result = run_parameters(with(changes), dir);
    SCOPED_TRACE("perturbation runs of " + c.runyears + " years");
    if (c.accepted) {
      EXPECT_EQ(result.exitcode, 0) << result.err;
      EXPECT_FALSE(read_file(dir.file("run_perturbations.txt")).empty());
    } else {
      expect_refused(result, 25);
      expect_planted_files_unchanged(dir);
    }
  }
}

// ---------------------------------------------------------------------------
// Values outside the limits

TEST(parameter_file_limits, every_kind_of_unusable_value_is_refused) {
  struct refusal {
    const char* what;
    entry_values changes;
    int entry;
    std::string rule;  // what the message says after the entry's name
  };
  const std::vector<refusal> cases = {
      {"negative trait count", {{9, "-1"}}, 9, "must not be negative (it is -1)"},
      {"negative loci per trait", {{10, "-3"}}, 10, "must not be negative (it is -3)"},
      {"negative constant loci", {{11, "-1"}}, 11, "must not be negative (it is -1)"},
      {"negative neutral loci", {{12, "-2"}}, 12, "must not be negative (it is -2)"},
      {"seasonal loci beyond the int range",
       {{9, "65536"}, {10, "32768"}},
       10,
       "traits times loci per trait must not exceed 2147483647 (it is 2147483648)"},
      {"generation counter beyond the int range",
       {{8, "1000000000"}},
       8,
       "years times generations per year must not exceed 2147483647 (it is 5000000000)"},
      {"minimum population size 0", {{6, "0"}}, 6, "must be at least 1 (it is 0)"},
      {"minimum population size negative", {{6, "-5"}}, 6, "must be at least 1 (it is -5)"},
      {"minimum above maximum population size",
       {{6, "60"}},
       7,
       "must not be below the minimum population size (it is 50)"},
      {"minimum just above maximum population size",
       {{6, "51"}},
       7,
       "must not be below the minimum population size (it is 50)"},
      {"maximum population size beyond half the int range",
       {{7, "1073741824"}},
       7,
       "must not exceed 1073741823 (it is 1073741824)"},
      {"seasonal mutation rate below 0",
       {{13, "-0.001"}},
       13,
       "must be a probability from 0 to 1 (it is -0.001)"},
      {"constant mutation rate above 1",
       {{14, "1.0001"}},
       14,
       "must be a probability from 0 to 1 (it is 1.0001)"},
      // Shown as written: six digits would show the limit itself.
      {"seasonal mutation rate just above 1",
       {{13, "1.0000001 #"}},
       13,
       "must be a probability from 0 to 1 (it is 1.0000001)"},
      {"constant mutation rate just below 0 with a switch-off year",
       {{14, "-1e-300 2"}},
       14,
       "must be a probability from 0 to 1 (it is -1e-300)"},
      {"effect correlation just below -1",
       {{16, "1 -1.0000001"}},
       16,
       "the correlation coefficient must lie from -1 to 1 (it is -1.0000001)"},
      {"random effects with a coefficient written as a negative 0",
       {{16, "1 0.5"}, {17, "-0.000"}},
       17,
       "must be above 0 when seasonal effects are drawn at random (it is -0.000)"},
      {"constant coefficient just at -1",
       {{18, "-1.0000000"}},
       18,
       "must be above -1 when there are constantly selected loci (it is -1.0000000)"},
      {"offspring cap just above the int range",
       {{25, "2147483648.5"}},
       25,
       "must lie within -2147483648 to 2147483647 (it is 2147483648.5)"},
      {"offspring cap too small, written with a plus sign",
       {{25, "+3.99999999"}},
       25,
       "must be at least 4: every offspring takes two draws, and the population sizes of this run "
       "need that many draws per parent (it is +3.99999999)"},
      {"neutral mutation rate above 1",
       {{15, "2 #"}},
       15,
       "must be a probability from 0 to 1 (it is 2)"},
      {"initialisation mode 3", {{26, "3"}}, 26, "must be 0, 1 or 2 (it is 3)"},
      {"initialisation mode -1", {{26, "-1"}}, 26, "must be 0, 1 or 2 (it is -1)"},
      {"perturbation interval 0 within the run",
       {{32, "0"}},
       32,
       "must not be 0 when perturbations start before the last year"},
      {"perturbation without seasonal loci",
       {{9, "0"}},
       33,
       "perturbation runs need at least one seasonally selected locus"},
      {"perturbation without loci per trait",
       {{10, "0"}},
       33,
       "perturbation runs need at least one seasonally selected locus"},
      {"perturbation due in year 0 from a negative start two intervals back",
       {{8, "2"}, {9, "0"}, {30, "-2"}, {32, "2"}},
       33,
       "perturbation runs need at least one seasonally selected locus"},
      {"stop at first loss without seasonal loci",
       {{8, "3 1"}, {9, "0"}, {30, "100"}},
       8,
       "stopping at the first loss needs at least one seasonally selected locus"},
      {"sample larger than the winter population",
       {{29, "21"}},
       29,
       "must not exceed the smallest population a sample can meet (20) (it is 21)"},
      {"sample larger than the first summer population it meets",
       {{27, "9"}, {28, "5"}, {29, "40"}},
       29,
       "must not exceed the smallest population a sample can meet (32) (it is 40)"},
      {"random effects with coefficient 0",
       {{16, "1 0.5"}, {17, "0"}},
       17,
       "must be above 0 when seasonal effects are drawn at random (it is 0)"},
      {"random effects with negative coefficient",
       {{16, "-1 0.5"}, {17, "-0.1"}},
       17,
       "must be above 0 when seasonal effects are drawn at random (it is -0.1)"},
      {"effect correlation above 1",
       {{16, "1 1.5"}},
       16,
       "the correlation coefficient must lie from -1 to 1 (it is 1.5)"},
      {"effect correlation below -1",
       {{16, "1 -1.01"}},
       16,
       "the correlation coefficient must lie from -1 to 1 (it is -1.01)"},
      {"offspring cap above the int range",
       {{25, "3e9"}},
       25,
       "must lie within -2147483648 to 2147483647 (it is 3e9)"},
      {"offspring cap below the int range",
       {{25, "-2147483649"}},
       25,
       "must lie within -2147483648 to 2147483647 (it is -2147483649)"},
      {"offspring cap too small for the summer growth",
       {{25, "3"}},
       25,
       "must be at least 4: every offspring takes two draws, and the population sizes of this run "
       "need that many draws per parent (it is 3)"},
      {"traits added without traits",
       {{24, "a"}, {9, "0"}, {30, "100"}},
       24,
       "traits combined by 'a' need at least one seasonally selected trait"},
      {"traits added under an unknown trait function",
       {{24, "a"}, {19, "f"}},
       19,
       "traits combined by 'a' need a fitness function 'd', 'e', 'g', 'm' or 'p' (it is f)"},
      {"trait function g with winter parameter 0",
       {{19, "g"}, {23, "0 1"}},
       23,
       "fitness function 'g' needs a second parameter other than 0 in both seasons"},
      {"trait function g with summer parameter 0",
       {{19, "g"}, {23, "1 0"}},
       23,
       "fitness function 'g' needs a second parameter other than 0 in both seasons"},
      {"trait function g with parameter 0 in both seasons",
       {{19, "g"}, {23, "0"}},
       23,
       "fitness function 'g' needs a second parameter other than 0 in both seasons"},
      {"constant coefficient -1",
       {{18, "-1"}},
       18,
       "must be above -1 when there are constantly selected loci (it is -1)"},
      {"constant coefficient below -1",
       {{18, "-1.5"}},
       18,
       "must be above -1 when there are constantly selected loci (it is -1.5)"},
      {"offspring cap just beyond the int range",
       {{25, "2147483648"}},
       25,
       "must lie within -2147483648 to 2147483647 (it is 2147483648)"},
      {"one winter generation a year: the year change needs two draws per parent",
       {{4, "1"}, {5, "0"}, {8, "2"}, {25, "1"}},
       25,
       "must be at least 2: every offspring takes two draws, and the population sizes of this run "
       "need that many draws per parent (it is 1)"},
      {"sample larger than the winter population, met only by the third sample",
       {{4, "1"}, {5, "2"}, {27, "3"}, {28, "2"}, {29, "21"}},
       29,
       "must not exceed the smallest population a sample can meet (20) (it is 21)"},
      {"sample larger than the population at the last generation, the only one sampled",
       {{8, "1"}, {27, "5"}, {28, "5"}, {29, "51"}},
       29,
       "must not exceed the smallest population a sample can meet (50) (it is 51)"},
      {"with both drawn-value files due",
       {{16, "1 0.5"}, {20, "1 0"}, {26, "7"}},
       26,
       "must be 0, 1 or 2 (it is 7)"},
  };
  for (const refusal& c : cases) {
    scratch_dir dir;
    plant_result_files(dir);
    SCOPED_TRACE(c.what);
    const program_result result = run_parameters(with(c.changes), dir);
    expect_refused(result, c.entry);
    ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.substr(result.err.find("): ") + 3), c.rule + "\n");
    expect_planted_files_unchanged(dir);
  }
}

TEST(parameter_file_limits, message_says_what_is_allowed) {
  scratch_dir dir;
  const program_result result = run_parameters(parameter_file().set(26, "3"), dir);
  EXPECT_EQ(result.exitcode, 3);
  EXPECT_EQ(result.err,
            "tidewheel: params.txt: entry 26 (initialization mode): must be 0, 1 or 2 (it is 3)\n");
}

TEST(parameter_file_limits, every_problem_is_reported_on_its_own_line) {
  struct problems {
    const char* what;
    entry_values changes;
    std::vector<int> entries;  // of the messages, in their order
  };
  const std::vector<problems> cases = {
      {"three entries", {{6, "0"}, {13, "1.5"}, {26, "5"}}, {6, 13, 26}},
      // The generation sizes are checked only for otherwise valid sizes and
      // cap, but a problem with the name alone does not hold them back.
      {"a name and a cap too small for the sizes", {{1, "run#x"}, {25, "1"}}, {1, 25}},
      {"a hidden character in the name and a sample too large",
       {{1, "run\xE2\x80\x8B"}, {29, "21"}},
       {1, 29}},
      {"traits added without traits under an unknown trait function",
       {{9, "0"}, {24, "a"}, {19, "f"}, {30, "100"}},
       {24, 19}},
  };
  for (const problems& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    plant_result_files(dir);
    const program_result result = run_parameters(with(c.changes), dir);
    EXPECT_EQ(result.exitcode, 3);
    const std::vector<std::string> messages = lines_of(result.err);
    ASSERT_EQ(messages.size(), c.entries.size()) << result.err;
    for (std::size_t i = 0; i < messages.size(); ++i)
      EXPECT_NE(messages[i].find(entry_tag(c.entries[i])), std::string::npos) << result.err;
    expect_planted_files_unchanged(dir);
  }
}

TEST(parameter_file_limits, values_at_the_limits_run) {
  struct accepted {
    const char* what;
    entry_values changes;
  };
  // One winter generation of 10 offspring from the first population's 20
  // members needs one draw per parent, which any cap of 1 or less allows.
  auto one_draw_per_parent = [](const std::string& cap) {
    return entry_values{{4, "1"}, {5, "0"}, {6, "10"}, {7, "20"}, {8, "1"}, {25, cap}};
  };
  const std::vector<accepted> cases = {
      {"sample as large as the winter population", {{29, "20"}}},
      {"sample larger than the winter population, taken only after the last summer",
       {{27, "5"}, {28, "5"}, {29, "40"}}},
      {"mutation rates 0 and 1", {{13, "0"}, {14, "1"}, {15, "0"}}},
      {"effect correlation 1 and -1", {{16, "1 1"}, {20, "1 0"}}},
      {"effect correlation -1", {{16, "1 -1"}}},
      {"perturbation interval 0 when no year reaches the start", {{30, "3"}, {32, "0"}}},
      {"no seasonal loci, perturbations from a negative start due only after the last year",
       {{8, "1"}, {9, "0"}, {30, "-3"}, {32, "2"}}},
      {"maximum population size at its upper limit", {{3, "0"}, {7, "1073741823"}}},
      {"no seasonal loci when nothing needs them", {{9, "0"}, {30, "3"}}},
      {"stop at first loss without seasonal loci and without samples",
       {{8, "3 1"}, {9, "0"}, {27, "1000"}, {30, "100"}}},
      {"offspring cap exactly the one needed", {{25, "4"}}},
      {"constant coefficient just above -1", {{18, "-0.999"}}},
      {"coefficient -1 without constant loci", {{11, "0"}, {18, "-1"}}},
      {"fitness never evaluated: no years", {{8, "0"}, {9, "0"}, {24, "a"}, {18, "-2"}}},
      {"negative perturbation interval", {{32, "-2"}}},
      {"initialisation mode 0", {{26, "0"}}},
      {"initialisation mode 1", {{26, "1"}}},
      {"traits added under trait function d", {{24, "a"}, {19, "d"}, {22, "0.1"}}},
      {"trait function g with non-zero parameters", {{19, "g"}, {23, "1 -1"}}},
      {"trait function g with parameter 0 without traits",
       {{19, "g"}, {23, "0"}, {9, "0"}, {30, "100"}}},
      {"trait function g with parameter 0 in a run without generations",
       {{19, "g"}, {23, "0"}, {3, "0"}}},
      {"seasonal coefficients 0 and below when the effects are not drawn", {{17, "-0.1"}}},
      {"offspring cap just below the int range's end", {{25, "2147483647.9"}}},
      {"offspring cap 0", one_draw_per_parent("0")},
      {"negative offspring cap", one_draw_per_parent("-5")},
      {"offspring cap at the int range's start", one_draw_per_parent("-2147483648")},
      {"offspring cap truncated to the int range's start", one_draw_per_parent("-2147483648.9")},
      {"one winter generation a year, in a single year", {{4, "1"}, {5, "0"}, {8, "1"}, {25, "1"}}},
      {"one summer generation a year, which ends at the maximum size",
       {{4, "0"}, {5, "1"}, {25, "2"}}},
      {"no seasonal loci, perturbations from a negative start due in the year after the last",
       {{8, "2"}, {9, "0"}, {30, "-1"}, {32, "3"}}},
      {"sample larger than the winter population, due only after the last generation",
       {{4, "1"}, {5, "2"}, {8, "1"}, {28, "2"}, {29, "21"}}},
      {"sample larger than the winter population, every sample at the year's end",
       {{4, "1"}, {5, "2"}, {27, "1"}, {28, "3"}, {29, "21"}}},
      {"sample larger than any population, never taken", {{27, "1000"}, {29, "60"}}},
      {"no perturbation run without seasonal loci", {{9, "0"}, {33, "0"}}},
      {"fitness never evaluated: no replicates", {{3, "0"}, {18, "-2"}}},
      {"generation counter at its largest", {{3, "0"}, {4, "1"}, {5, "0"}, {8, "2147483647"}}},
  };
  for (const accepted& c : cases) {
    scratch_dir dir;
    const program_result result = run_parameters(with(c.changes), dir);
    EXPECT_EQ(result.exitcode, 0) << c.what << "\n" << result.err;
    EXPECT_TRUE(ends_with_timing_line(result.out)) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Degenerate files whose run is defined

TEST(parameter_file_degenerate, defined_degenerate_files_run_to_the_timing_line) {
  struct degenerate {
    const char* what;
    entry_values changes;
  };
  const std::vector<degenerate> cases = {
      {"no replicate", {{3, "0"}}},
      {"negative replicate count", {{3, "-1"}}},
      {"no year", {{8, "0"}}},
      {"negative year count", {{8, "-1"}}},
      {"negative year count with stop at first loss", {{8, "-1 1"}}},
      {"sample size 0", {{29, "0"}}},
      {"sampling interval 0", {{28, "0"}}},
      {"sampling interval -1", {{28, "-1"}}},
      {"no winter generation", {{4, "0"}}},
      {"no summer generation", {{5, "0"}}},
      {"trait function outside the five without traits", {{19, "f"}, {9, "0"}, {30, "100"}}},
      {"no perturbation run", {{33, "0"}}},
      {"perturbation runs of no year", {{31, "0"}}},
  };
  for (const degenerate& c : cases) {
    scratch_dir dir;
    const program_result result = run_parameters(with(c.changes), dir);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(result.exitcode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(ends_with_timing_line(result.out)) << result.out;
    for (const std::string& suffix : run_long_suffixes)
      EXPECT_TRUE(file_exists(dir.file("run" + suffix))) << suffix;
  }
}

TEST(parameter_file_degenerate, no_replicate_leaves_seven_empty_result_files) {
  for (const std::string& count : {"0", "-3"}) {
    scratch_dir dir;
    plant_result_files(dir);
    const program_result result = run_parameters(parameter_file().set(3, count), dir);
    ASSERT_EQ(result.exitcode, 0) << result.err;
    EXPECT_EQ(lines_of(result.out).size(), 35u) << result.out;  // 34 entries, timing line
    for (const std::string& suffix : run_long_suffixes)
      EXPECT_EQ(read_file(dir.file("run" + suffix)), "") << suffix;
    // Modes 0: the drawn-value files are not touched.
    EXPECT_EQ(read_file(dir.file("run_dfe.txt")), "planted in run_dfe.txt\n");
    EXPECT_EQ(read_file(dir.file("run_dde.txt")), "planted in run_dde.txt\n");
  }
}

// ---------------------------------------------------------------------------
// Failures during a run

TEST(program_run_failure, result_file_in_a_missing_folder_ends_the_run_with_code_5) {
  struct missing_case {
    entry_values changes;
    std::string file;  // the first file the run cannot create, as the message shows it
  };
  const std::vector<missing_case> cases = {
      {{{1, "missing/run"}}, "missing/run_seasonalmutationcounts.txt"},
      {{{1, "missing/run"}, {16, "1 0.5"}}, "missing/run_dfe.txt"},
      {{{1, "missing/run"}, {20, "1 0"}}, "missing/run_dde.txt"},
      // A byte that an 8-bit terminal takes as a C1 control (CSI).
      {{{1, "missing/r\x9Bun"}}, "missing/r\\x9Bun_seasonalmutationcounts.txt"},
  };
  for (const missing_case& c : cases) {
    scratch_dir dir;
    const program_result result = run_parameters(with(c.changes), dir);
    SCOPED_TRACE(c.file);
    EXPECT_EQ(result.exitcode, 5);
    EXPECT_EQ(result.err,
              "tidewheel: " + c.file + ": cannot open for writing: No such file or directory\n");
    // The whole echo, but no timing line.
    EXPECT_NE(result.out.find("Perturbed allele frequency: 0.2\n"), std::string::npos);
    EXPECT_FALSE(has_timing_line(result.out)) << result.out;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"params.txt"});
  }
}

TEST(program_run_failure, failed_write_ends_the_run_with_code_5_and_keeps_earlier_lines) {
  scratch_dir dir;
  // Writes to the fitness file fail for want of space; it is written after the
  // replicate's count lines and z-value lines.
  ASSERT_EQ(symlink("/dev/full", dir.file("run_fitness.txt").c_str()), 0);
  const program_result result = run_parameters(parameter_file(), dir);
  EXPECT_EQ(result.exitcode, 5);
  EXPECT_NE(result.err.find("run_fitness.txt"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
  EXPECT_FALSE(has_timing_line(result.out)) << result.out;
  // The first sample's count line was written just before the failed write.
  const std::vector<std::string> counts =
      lines_of(read_file(dir.file("run_seasonalmutationcounts.txt")));
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].rfind("0 2 ", 0), 0u) << counts[0];
  EXPECT_FALSE(read_file(dir.file("run_zvalues.txt")).empty());
}

TEST(program_run_failure, non_finite_weights_end_the_run_with_code_4_and_keep_earlier_lines) {
  // Trait function 'p' with fitness parameter 1 of -5 is finite at trait value
  // 0 but takes the logarithm of 0.3 * -5 + 1 < 0 at trait value 0.3. The
  // all-ancestral start has summer trait value 0; a seasonal mutation rate of 1
  // makes every offspring homozygous derived at every seasonal locus, whose
  // summer trait value is then 3 * 0.1. Generation 1 is made and sampled,
  // generation 2 cannot be made.
  const parameter_file params = with({{4, "0"},
                                      {5, "3"},
                                      {13, "1"},
                                      {19, "p"},
                                      {22, "-5"},
                                      {23, "1"},
                                      {26, "0"},
                                      {27, "1"},
                                      {28, "1"},
                                      {30, "100"}});
  scratch_dir dir;
  const program_result result = run_parameters(params, dir);
  EXPECT_EQ(result.exitcode, 4) << result.err;
  const std::vector<std::string> messages = lines_of(result.err);
  ASSERT_EQ(messages.size(), 1u) << result.err;
  EXPECT_NE(messages[0].find("replicate 0"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("generation 2"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("not finite"), std::string::npos) << messages[0];
  EXPECT_FALSE(has_timing_line(result.out)) << result.out;
  const std::vector<std::string> zvalues = lines_of(read_file(dir.file("run_zvalues.txt")));
  ASSERT_EQ(zvalues.size(), 1u);
  EXPECT_EQ(zvalues[0].rfind("0 1 1 ", 0), 0u) << zvalues[0];
}

TEST(program_run_failure, memory_exhausted_during_the_run_ends_it_with_code_6) {
  if (under_address_sanitizer)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer, which reserves terabytes";
  // 400 million seasonal loci: the per-locus effect vectors do not fit in 1 GiB.
  scratch_dir dir;
  write_file(dir.file("params.txt"), parameter_file().set(10, "200000000").text());
  const program_result result = run_with_memory_limit("params.txt", dir, 1ul << 30);
  EXPECT_EQ(result.exitcode, 6) << result.err;
  EXPECT_EQ(result.err, "tidewheel: out of memory; the run stops\n");
  EXPECT_FALSE(has_timing_line(result.out)) << result.out;
}

// The constant loci's table is taken once the file is read and checked, before
// any result file is opened.
TEST(program_run_failure, memory_exhausted_before_the_run_ends_it_with_code_6) {
  if (under_address_sanitizer)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer, which reserves terabytes";
  scratch_dir dir;
  plant_result_files(dir);
  write_file(dir.file("params.txt"), parameter_file().set(11, "400000000").text());
  const program_result result = run_with_memory_limit("params.txt", dir, 1ul << 30);
  EXPECT_EQ(result.exitcode, 6) << result.err;
  EXPECT_EQ(result.err, "tidewheel: out of memory; the run stops\n");
  EXPECT_EQ(lines_of(result.out).size(), 34u) << result.out;  // the whole echo
  EXPECT_FALSE(has_timing_line(result.out)) << result.out;
  expect_planted_files_unchanged(dir);
}

// A file is read and checked in full before the run takes memory that grows
// with a locus count: its problems are reported however large the counts.
TEST(program_run_failure, problem_beside_huge_locus_counts_is_refused_before_memory_is_taken) {
  if (under_address_sanitizer)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer, which reserves terabytes";
  const std::vector<entry_values> counts = {
      {{11, "2147483647"}},
      {{12, "2147483647"}},
      {{9, "2147483647"}, {10, "1"}},
      {{9, "1"}, {10, "2147483647"}},
      {{9, "46340"}, {10, "46340"}, {11, "2147483647"}, {12, "2147483647"}},
  };
  for (entry_values changes : counts) {
    changes.push_back({26, "7"});
    scratch_dir dir;
    plant_result_files(dir);
    write_file(dir.file("params.txt"), with(changes).text());
    const program_result result = run_with_memory_limit("params.txt", dir, 1ul << 30);
    SCOPED_TRACE(with(changes).text());
    EXPECT_EQ(result.exitcode, 3) << result.err;
    EXPECT_EQ(
        result.err,
        "tidewheel: params.txt: entry 26 (initialization mode): must be 0, 1 or 2 (it is 7)\n");
    expect_planted_files_unchanged(dir);
  }
}
