#include "result_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "run_failure.hpp"

result_file::result_file(std::string name) : name_(std::move(name)) {}

void result_file::fail(const std::string& action) const {
  const int error = errno;
  const std::string reason = error != 0 ? std::strerror(error) : "input/output error";
  throw run_failure{exit_result_file_failure,
                    "tidewheel: " + name_ + ": " + action + ": " + reason};
}

void result_file::open(std::ios::openmode mode, const std::string& action) {
  errno = 0;
  stream_.open(name_, mode);
  if (!stream_) fail(action);
}

void result_file::open_appending() {
  open(std::ios::out | std::ios::app, "cannot open for appending");
}

void result_file::write_line(const result_line& line) {
  std::string text = line.str();
  text.push_back('\n');
  errno = 0;
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream_.flush();
  if (!stream_) fail("cannot write");
}

void result_file::close() {
  errno = 0;
  stream_.close();
  if (!stream_) fail("cannot close");
}

void result_file::open_keeping() {
  struct stat status;
  const bool existed = stat(name_.c_str(), &status) == 0;
  open(std::ios::out | std::ios::app, "cannot open for writing");
  created_ = !existed;
}

void result_file::empty() {
  struct stat status;
  // Truncation on opening empties only regular files; so does this.
  if (stat(name_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  errno = 0;
  if (truncate(name_.c_str(), 0) != 0) fail("cannot open for writing");
}

void result_file::withdraw() {
  stream_.close();
  if (!created_) return;
  // The name may be a link that pointed nowhere until the file was created
  // behind it: remove the file, not the link.
  char target[PATH_MAX];
  std::remove(realpath(name_.c_str(), target) != nullptr ? target : name_.c_str());
  created_ = false;
}

namespace {

// Opens every file before emptying any. When one cannot be opened, the files
// opened before it are closed and those that this start created are removed,
// so that a failed start leaves earlier results as they were.
void open_all_then_empty(const std::vector<result_file*>& files) {
  std::size_t opened = 0;
  try {
    for (; opened < files.size(); ++opened) files[opened]->open_keeping();
  } catch (const run_failure&) {
    for (std::size_t i = 0; i < opened; ++i) files[i]->withdraw();
    throw;
  }
  for (result_file* file : files) file->empty();
}

}  // namespace

result_files::result_files(const std::string& filenamebase, bool effectsdrawn, bool dominancedrawn)
    : seasonalcounts(filenamebase + "_seasonalmutationcounts.txt"),
      constcounts(filenamebase + "_constmutationcounts.txt"),
      neutralcounts(filenamebase + "_neutralmutationcounts.txt"),
      fitness(filenamebase + "_fitness.txt"),
      perturbations(filenamebase + "_perturbations.txt"),
      firstlosstimes(filenamebase + "_firstlosstimes.txt"),
      zvalues(filenamebase + "_zvalues.txt") {
  result_file effects(filenamebase + "_dfe.txt");
  result_file dominance(filenamebase + "_dde.txt");
  std::vector<result_file*> files;
  if (effectsdrawn) files.push_back(&effects);
  if (dominancedrawn) files.push_back(&dominance);
  for (result_file* file : {&seasonalcounts, &constcounts, &neutralcounts, &fitness, &perturbations,
                            &firstlosstimes, &zvalues})
    files.push_back(file);
  open_all_then_empty(files);
  if (effectsdrawn) effects.close();
  if (dominancedrawn) dominance.close();
}

void weights_mean_sd(const std::vector<double>& weights, double& mean, double& sd) {
  double sum = 0.0;
  double v = 0.0;
  const int n = static_cast<int>(weights.size());
  for (int i = 0; i < n; ++i) {
    const int k = i + 1;
    const double x = weights[i];
    sum = sum + x;
    if (k >= 2) {
      const double m = sum / k;
      const double d = x - m;
      v = (d * d) / (k - 1) + (v * (k - 1)) / k;
    }
  }
  mean = sum / n;
  sd = std::sqrt(v);
}

int numpolymorphic(const std::vector<int>& counts, int n) {
  // Twice n in 32 bits, as the counts themselves are.
  const int fixed = static_cast<int>(2u * static_cast<unsigned>(n));
  int polymorphic = 0;
  for (int count : counts)
    if (count > 0 && count < fixed) ++polymorphic;
  return polymorphic;
}

void append_number(std::string& text, double value) {
  // Enough for the longest such number, "-2.22507e-308".
  char digits[32];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
  text.append(digits, end.ptr);
}

namespace {

bool lost_or_fixed(const std::vector<int>& counts, int popsize) {
  int smallest = counts.front();
  int largest = counts.front();
  for (int count : counts) {
    if (count < smallest) smallest = count;
    if (count > largest) largest = count;
  }
  return smallest == 0 || largest == 2 * popsize;
}

// One value per weight: the trait value that the fitness function 'e' or 'p'
// maps to exp(log weight + offset); NA under every other function.
void write_zvalues(const population& pop, const parameters& values, const sample_point& point,
                   result_file& file) {
  result_line line;
  line << point.replicateindex << ' ' << point.generationcount << " 1";
  const double offset = pop.fitnessoffset;
  const double p = point.summer ? values.fparam2s : values.fparam2w;
  std::string zvalues;
  for (double weight : pop.relfitness) {
    switch (values.fitnessfunction) {
      case 'p':
        zvalues.push_back(' ');
        append_number(zvalues, std::exp((std::log(weight) + offset) / p) - 1.0);
        break;
      case 'e':
        zvalues.push_back(' ');
        append_number(zvalues, (std::log(weight) + offset) / values.fparam1);
        break;
      default: zvalues += " NA"; break;
    }
  }
  line << zvalues;
  file.write_line(line);
}

void write_count_line(int replicateindex, unsigned time, const std::vector<int>& counts,
                      result_file& file) {
  result_line line;
  line << replicateindex << ' ' << time;
  for (int count : counts) line << ' ' << count;
  file.write_line(line);
}

void write_fitness_line(const population& pop, int replicateindex, unsigned time,
                        result_file& file) {
  double mean = 0.0;
  double sd = 0.0;
  weights_mean_sd(pop.relfitness, mean, sd);
  result_line line;
  line << replicateindex << ' ' << time << ' ' << mean << ' ' << sd << ' ' << pop.fitnessoffset;
  file.write_line(line);
}

}  // namespace

bool take_sample(population& pop, const parameters& values, const sample_point& point,
                 result_files& files) {
  const std::vector<int> seasonal = pop.take_sample(values.samplesize, values.numseasonalloci, 0);
  if (values.stopatfirstloss) {
    if (!lost_or_fixed(seasonal, point.popsize)) return false;
    result_line line;
    line << point.replicateindex << ' ' << point.generationcount;
    files.firstlosstimes.write_line(line);
    return true;
  }

  write_zvalues(pop, values, point, files.zvalues);
  // The sample's rank times the interval, modulo 2^32: the label the count
  // and fitness lines have always carried, which is not the generation.
  const unsigned time =
      static_cast<unsigned>(values.samplinginterval) * static_cast<unsigned>(point.rank);
  write_count_line(point.replicateindex, time, seasonal, files.seasonalcounts);
  write_count_line(point.replicateindex, time,
                   pop.take_sample(values.samplesize, values.numconstloci, 1), files.constcounts);
  write_count_line(point.replicateindex, time,
                   pop.take_sample(values.samplesize, values.numneutralloci, 2),
                   files.neutralcounts);
  write_fitness_line(pop, point.replicateindex, time, files.fitness);
  return false;
}
