/*
 * Test helpers that run the program under test in a child process inside a temporary folder and
 * read back what it printed. A scratch_dir creates the folder and removes it with its contents
 * when destroyed. run_parameters writes a parameter_file's text as params.txt and calls
 * run_program. run_program forks, applies optional resource limits, sends standard output and
 * error to hidden files in the folder, runs TIDEWHEEL_BINARY, waits for it, then reads and deletes
 * those files.
 */
#include "program_runner.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/wait.h>

#ifndef TIDEWHEEL_BINARY
#error "TIDEWHEEL_BINARY must name the program under test"
#endif

scratch_dir::scratch_dir() {
  std::string pattern = "/tmp/tidewheel-test-XXXXXX";
  // mkdtemp replaces the trailing X's in place, so the pattern must be a writable buffer;
  // afterwards it holds the created folder's name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  // The exit status of rm is ignored, so a failed removal never throws from the destructor.
  const std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) {
    // Nothing to do: a leftover folder in /tmp does no harm to later tests.
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

program_result run_program(const std::vector<std::string>& args, const std::string& dir,
                           unsigned long address_space_limit, unsigned long file_size_limit) {
  const std::string out_path = dir + "/.stdout";
  const std::string err_path = dir + "/.stderr";
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Every setup failure in the child exits with 127, the same code as a failed execv, so the
    // parent cannot tell them apart.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (address_space_limit != 0) {
      // Soft and hard limits are set equal, so the program cannot raise its own limit.
      const rlimit limit{address_space_limit, address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (file_size_limit != 0) {
      const rlimit limit{file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv;
    std::string binary = TIDEWHEEL_BINARY;
    argv.push_back(binary.data());
    // execv needs non-const char pointers, so the arguments are copied into strings that stay
    // alive until the exec.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  program_result result;
  // A child killed by a signal reports 128 plus its number, as shells do; for example, SIGKILL (9)
  // gives 137.
  result.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  // The capture files are deleted, so later checks of the folder see only the program's own files.
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

parameter_file::parameter_file() {
  // The map keeps entries sorted by number, so text() always writes entries 1 to 34 in order.
  values_ = {
      {1, "run"},    {2, "12345"},  {3, "2"},      {4, "3"},    {5, "2"},    {6, "20"},
      {7, "50"},     {8, "3"},      {9, "2"},      {10, "3"},   {11, "4"},   {12, "5"},
      {13, "0.001"}, {14, "0.001"}, {15, "0.001"}, {16, "0"},   {17, "0.1"}, {18, "-0.01"},
      {19, "e"},     {20, "0"},     {21, "0.5"},   {22, "1"},   {23, "0"},   {24, "m"},
      {25, "10"},    {26, "2"},     {27, "2"},     {28, "2"},   {29, "10"},  {30, "1"},
      {31, "1"},     {32, "2"},     {33, "2"},     {34, "0.2"},
  };
}

parameter_file& parameter_file::set(int entry, const std::string& values) {
  values_[entry] = values;
  return *this;
}

std::string parameter_file::text() const {
  std::string text;
  // For example, entry 2 with the default value becomes the line "12345 # entry 2".
  for (const auto& [entry, values] : values_)
    text += values + " # entry " + std::to_string(entry) + "\n";
  return text;
}

parameter_file with(const entry_values& changes) {
  parameter_file params;
  // If a change names the same entry twice, the later one wins.
  for (const auto& [entry, values] : changes) params.set(entry, values);
  return params;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a newline is still kept; an empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

program_result run_parameters(const parameter_file& params, const scratch_dir& dir) {
  write_file(dir.file("params.txt"), params.text());
  return run_program({"params.txt"}, dir.path());
}

std::string without_timing_line(const std::string& out) {
  // Everything from the last "time: " to the end is dropped; if it is absent, the output is
  // returned unchanged.
  const std::size_t last = out.rfind("time: ");
  return last == std::string::npos ? out : out.substr(0, last);
}
