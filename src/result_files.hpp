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
  void open_truncated();
  void open_appending();
  void write_line(const result_line& line);
  void close();

  const std::string& name() const { return name_; }

 private:
  [[noreturn]] void fail(const std::string& action) const;

  std::string name_;
  std::ofstream stream_;
};

// Creates (or empties) a file and closes it again.
void empty_result_file(const std::string& name);

// The seven files that stay open for the whole run, opened with truncation in
// member order.
struct result_files {
  explicit result_files(const std::string& filenamebase);

  result_file seasonalcounts;
  result_file constcounts;
  result_file neutralcounts;
  result_file fitness;
  result_file perturbations;
  result_file firstlosstimes;
  result_file zvalues;
};

// What a replicate keeps of its recorded samples until it ends.
struct sample_records {
  std::vector<std::vector<int>> samplecounts[3];
  struct fitness_record {
    double mean;
    double sd;
    double offset;
  };
  std::vector<fitness_record> fitnessrecords;
};

// Where a sample is taken: the replicate, its generation count, the season of
// the step just made and the population size it left.
struct sample_point {
  int replicateindex;
  int generationcount;
  bool summer;
  int popsize;
};

// Takes a sample. Recording mode appends counts and weight statistics to the
// records and writes the z-value line; stop-at-first-loss mode writes the
// first-loss line and returns true when a seasonal locus is lost or fixed.
// Draws nothing and leaves the population unchanged.
bool take_sample(population& pop, const parameters& values, const sample_point& point,
                 sample_records& records, result_files& files);

// Writes the count and fitness lines of every recorded sample of a replicate.
void write_replicate_records(int replicateindex, const sample_records& records,
                             const parameters& values, result_files& files);

// Mean and standard deviation (divisor n) in one pass, in index order.
void weights_mean_sd(const std::vector<double>& weights, double& mean, double& sd);

// Number of loci neither lost nor fixed in a sample of n individuals.
int numpolymorphic(const std::vector<int>& counts, int n);

#endif
