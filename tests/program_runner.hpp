#ifndef TIDEWHEEL_TESTS_PROGRAM_RUNNER_HPP
#define TIDEWHEEL_TESTS_PROGRAM_RUNNER_HPP

// Runs the tidewheel program as a separate process on parameter files written
// into a fresh temporary folder, and reads back what it wrote.

#include <map>
#include <string>
#include <utility>
#include <vector>

struct program_result {
  int exitcode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// A temporary folder, removed with everything in it when the object dies.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The suffixes of the seven result files every run writes, in the order the
// program opens them.
inline const std::vector<std::string> run_long_suffixes = {
    "_seasonalmutationcounts.txt",
    "_constmutationcounts.txt",
    "_neutralmutationcounts.txt",
    "_fitness.txt",
    "_perturbations.txt",
    "_firstlosstimes.txt",
    "_zvalues.txt",
};

// Those of the files of drawn effects and dominance values, opened before them.
inline const std::vector<std::string> drawn_value_suffixes = {"_dfe.txt", "_dde.txt"};

// Whether this build runs under AddressSanitizer, which reserves terabytes of
// address space at start-up and ends the program on a failed allocation
// instead of throwing: a limit on the address space cannot stand for a lack
// of memory there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

// Runs the program with the given arguments, with dir as the working folder.
// A non-zero address_space_limit (bytes) makes large allocations fail instead
// of exhausting the machine; a non-zero file_size_limit (bytes) makes a write
// beyond it fail as on a full disk (the program ignores the signal that the
// limit sends).
program_result run_program(const std::vector<std::string>& args, const std::string& dir,
                           unsigned long address_space_limit = 0,
                           unsigned long file_size_limit = 0);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// A parameter file of 34 entries, one per line, each line "value  # remark".
// Starts from a small, fast, valid run (file name base "run"); set() replaces
// the whole text of an entry's line before the remark (e.g. set(8, "3 1")).
class parameter_file {
 public:
  parameter_file();
  parameter_file& set(int entry, const std::string& values);
  // The file's text; each line is the entry's values, one blank, '#', remark.
  std::string text() const;

 private:
  std::map<int, std::string> values_;
};

// The default parameter file with some entries replaced.
using entry_values = std::vector<std::pair<int, std::string>>;
parameter_file with(const entry_values& changes);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Writes the parameter file as dir/params.txt and runs the program on it.
program_result run_parameters(const parameter_file& params, const scratch_dir& dir);

// Standard output without the final timing line.
std::string without_timing_line(const std::string& out);

#endif
