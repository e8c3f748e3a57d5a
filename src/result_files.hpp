#ifndef TIDEWHEEL_RESULT_FILES_HPP
#define TIDEWHEEL_RESULT_FILES_HPP

#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "parameters.hpp"
#include "population.hpp"

// One line of a result file, built with the default stream number format.
using result_line = std::ostringstream;

// A result file written line by line; each line reaches the file in one piece
// right after it is built, so the file always ends with a complete line: a
// write that fails part-way is cut back to the line before, and a stop signal
// arriving during the write of a line to a regular file takes effect once the
// line is complete (defer_stop_signals_during_lines).
class result_file {
 public:
  explicit result_file(std::string name);
  ~result_file();
  result_file(const result_file&) = delete;
  result_file& operator=(const result_file&) = delete;

  // Opening or writing that fails throws run_failure (result-file exit code),
  // with the file's name and the system's reason. When a failed write cannot
  // be cut back, the message says so too.
  void open_appending();
  void write_line(const result_line& line);
  void close();

  // The three steps of a start that must leave earlier results untouched
  // when it fails. open_keeping opens for appending, creating the file when
  // it is missing, and fails with "cannot open for writing"; it also fails
  // when the file is one of the regular files in opened (the same file under
  // two result names) or when another run holds it: a regular result file is
  // locked from here until it is closed. empty then does what truncation
  // would have done (a device or pipe is left as it is); open_keeping already
  // refuses a regular file that the system would not let empty doing so
  // (append-only, sealed), so that emptying fails only where the system
  // cannot tell beforehand. withdraw removes the file if open_keeping created
  // it (the file, never a link that leads to it), and closes it; left_behind
  // is then the message for a created file that the system would not let it
  // reach or remove, or "".
  void open_keeping(const std::vector<const result_file*>& opened);
  void empty();
  void withdraw();
  std::string left_behind() const;

  const std::string& name() const { return name_; }

 private:
  // "tidewheel: <name>: <what>", the name shown as text of the parameter file.
  std::string problem(const std::string& what) const;
  void open_descriptor(const std::string& action);
  // Whether status, of a name, is of the file opened.
  bool is_this_file(const struct stat& status) const;
  bool same_file(const result_file& other) const;
  void refuse_if_it_cannot_be_emptied();
  // Withdraws the file and throws "cannot open for writing: <reason>".
  [[noreturn]] void refuse(const std::string& reason);
  void remove_created_file();
  [[noreturn]] void fail(const std::string& action, int error,
                         const std::string& afterwards = "") const;

  std::string name_;
  int descriptor_ = -1;
  bool regular_ = false;  // a regular file, as opposed to a device or pipe
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
  bool created_ = false;   // by open_keeping
  bool held_ = false;      // locked by open_keeping, or the file system has no locks
  int removal_error_ = 0;  // why withdraw could not remove the file it created
  std::string left_path_;  // the name of that file: the result name, or where its link leads
};

// Makes every signal that ends a run by default and comes from outside it
// (Ctrl-C, kill, a closed terminal, a batch scheduler's warnings, timers, a
// CPU limit, real-time signals) wait for the end of a line being written to a
// regular result file; each then ends the run as it would have done at once
// (the same status, a core dump where it makes one, no message). A signal
// that the program was started with ignored stays ignored. Without this call
// lines are written all the same, unguarded.
void defer_stop_signals_during_lines();

// The names of every file a run writes, in the order the start opens them:
// "_dfe.txt" when effects are drawn, "_dde.txt" when dominance values are
// drawn, then the seven run-long files in the member order of result_files.
std::vector<std::string> result_file_names(const std::string& filenamebase, bool effectsdrawn,
                                           bool dominancedrawn);

// The first of those names that leads to the file at path (the same file,
// by its name or through a symbolic or hard link), or "" when none does or
// path cannot be looked at. Creates and changes nothing.
std::string result_name_of_file(const std::string& path, const std::string& filenamebase,
                                bool effectsdrawn, bool dominancedrawn);

// The seven files that stay open for the whole run. The constructor opens
// every file a run writes, in the order of result_file_names. It empties them
// only once all are open and locked. When one cannot be opened, is another of
// them or is held by another run, it throws that file's failure and leaves
// every file as it found it: nothing emptied, nothing created (a created file
// that the system would not let it remove is named in the failure). Every file
// stays locked until the object dies, the two drawn-value files too, though
// each replicate appends to them through an opening of its own.
struct result_files {
  explicit result_files(const std::string& filenamebase, bool effectsdrawn = false,
                        bool dominancedrawn = false);

  // Held only for their lock: while a run holds them, a start that fails on
  // the same files cannot take them for its own and remove them. Declared
  // first, as a start takes them first, so that a run that ends lets go of
  // them last: a start that comes then gives up at its first file.
  result_file effectslock;
  result_file dominancelock;

  result_file seasonalcounts;
  result_file constcounts;
  result_file neutralcounts;
  result_file fitness;
  result_file perturbations;
  result_file firstlosstimes;
  result_file zvalues;
};

// Where a sample is taken: the replicate, its generation count, the sample's
// rank within the replicate (from 1), the season of the step just made and the
// population size it left.
struct sample_point {
  int replicateindex;
  int generationcount;
  int rank;
  bool summer;
  int popsize;
};

// Takes a sample. Recording mode writes the sample's z-value line, its three
// count lines and its fitness line at once, so that a run stopped part-way
// keeps every sample taken; stop-at-first-loss mode writes the first-loss
// line and returns true when a seasonal locus is lost or fixed. Draws nothing
// and leaves the population unchanged.
bool take_sample(population& pop, const parameters& values, const sample_point& point,
                 result_files& files);

// Appends value exactly as a result line writes a number: the default stream
// format, printf's %g with six significant digits, "inf", "-inf", "nan" and
// "-nan" included. A z-value line holds one number per member, so this is
// formatted without the stream.
void append_number(std::string& text, double value);

// Mean and standard deviation (divisor n) in one pass, in index order.
void weights_mean_sd(const std::vector<double>& weights, double& mean, double& sd);

// Number of loci neither lost nor fixed in a sample of n individuals.
int numpolymorphic(const std::vector<int>& counts, int n);

#endif
