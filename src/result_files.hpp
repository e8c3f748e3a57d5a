#ifndef TIDEWHEEL_RESULT_FILES_HPP
#define TIDEWHEEL_RESULT_FILES_HPP

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parameters.hpp"
#include "population.hpp"

// One line of a result file, built with the default stream number format.
using result_line = std::ostringstream;

// A result file written line by line; each line reaches the file in one write
// and is flushed at once, so the file always ends with a complete line.
class result_file {
 public:
  explicit result_file(std::string name);

  // Opening or writing that fails throws run_failure (result-file exit code),
  // with the file's name and the system's reason.
  void open_appending();
  void write_line(const result_line& line);
  void close();

  // The three steps of a start that must leave earlier results untouched
  // when it fails. open_keeping opens for appending, creating the file when
  // it is missing, and fails with "cannot open for writing"; empty
  // then does what truncation would have done (a device or pipe is left as
  // it is); withdraw closes the file and removes it if open_keeping created
  // it.
  void open_keeping();
  void empty();
  void withdraw();

  const std::string& name() const { return name_; }

 private:
  void open(std::ios::openmode mode, const std::string& action);
  [[noreturn]] void fail(const std::string& action) const;

  std::string name_;
  std::ofstream stream_;
  bool created_ = false;  // by open_keeping
};

// The seven files that stay open for the whole run. The constructor opens
// every file a run writes, in this order: "_dfe.txt" when effects are drawn,
// "_dde.txt" when dominance values are drawn, then the seven in member order.
// It empties them only once all are open, and closes the two drawn-value
// files again (each replicate appends to them). When one cannot be opened it
// throws that file's failure and leaves every file as it found it: nothing
// emptied, nothing created.
struct result_files {
  explicit result_files(const std::string& filenamebase, bool effectsdrawn = false,
                        bool dominancedrawn = false);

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
