#include "result_files.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "run_failure.hpp"

result_file::result_file(std::string name) : name_(std::move(name)) {}

void result_file::fail(const std::string& action) const {
  const int error = errno;
  const std::string reason = error != 0 ? std::strerror(error) : "input/output error";
  throw run_failure{exit_result_file_failure,
                    "tidewheel: " + name_ + ": " + action + ": " + reason};
}

void result_file::open_truncated() {
  errno = 0;
  stream_.open(name_, std::ios::out | std::ios::trunc);
  if (!stream_) fail("cannot open for writing");
}

void result_file::open_appending() {
  errno = 0;
  stream_.open(name_, std::ios::out | std::ios::app);
  if (!stream_) fail("cannot open for appending");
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

void empty_result_file(const std::string& name) {
  result_file file(name);
  file.open_truncated();
  file.close();
}

namespace {

result_file opened(const std::string& name) {
  result_file file(name);
  file.open_truncated();
  return file;
}

}  // namespace

result_files::result_files(const std::string& filenamebase)
    : seasonalcounts(opened(filenamebase + "_seasonalmutationcounts.txt")),
      constcounts(opened(filenamebase + "_constmutationcounts.txt")),
      neutralcounts(opened(filenamebase + "_neutralmutationcounts.txt")),
      fitness(opened(filenamebase + "_fitness.txt")),
      perturbations(opened(filenamebase + "_perturbations.txt")),
      firstlosstimes(opened(filenamebase + "_firstlosstimes.txt")),
      zvalues(opened(filenamebase + "_zvalues.txt")) {}

void weights_mean_sd(const std::vector<double>& weights, double& mean, double& sd) {
  double sum = 0.0;
  double v = 0.0;
  const int n = static_cast<int>(weights.size());
  for (int k = 1; k <= n; ++k) {
    const double x = weights[k - 1];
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
  for (double weight : pop.relfitness) {
    switch (values.fitnessfunction) {
      case 'p': line << ' ' << std::exp((std::log(weight) + offset) / p) - 1.0; break;
      case 'e': line << ' ' << (std::log(weight) + offset) / values.fparam1; break;
      default: line << " NA"; break;
    }
  }
  file.write_line(line);
}

}  // namespace

bool take_sample(population& pop, const parameters& values, const sample_point& point,
                 sample_records& records, result_files& files) {
  std::vector<int> seasonal = pop.take_sample(values.samplesize, values.numseasonalloci, 0);
  if (values.stopatfirstloss) {
    if (!lost_or_fixed(seasonal, point.popsize)) return false;
    result_line line;
    line << point.replicateindex << ' ' << point.generationcount;
    files.firstlosstimes.write_line(line);
    return true;
  }

  records.samplecounts[0].push_back(std::move(seasonal));
  records.samplecounts[1].push_back(pop.take_sample(values.samplesize, values.numconstloci, 1));
  records.samplecounts[2].push_back(pop.take_sample(values.samplesize, values.numneutralloci, 2));
  write_zvalues(pop, values, point, files.zvalues);
  sample_records::fitness_record record{};
  weights_mean_sd(pop.relfitness, record.mean, record.sd);
  record.offset = pop.fitnessoffset;
  records.fitnessrecords.push_back(record);
  return false;
}

namespace {

void write_count_line(int replicateindex, unsigned time, const std::vector<int>& counts,
                      result_file& file) {
  result_line line;
  line << replicateindex << ' ' << time;
  for (int count : counts) line << ' ' << count;
  file.write_line(line);
}

}  // namespace

void write_replicate_records(int replicateindex, const sample_records& records,
                             const parameters& values, result_files& files) {
  result_file* count_files[3] = {&files.seasonalcounts, &files.constcounts, &files.neutralcounts};
  for (std::size_t j = 0; j < records.fitnessrecords.size(); ++j) {
    // The sample's rank times the interval, modulo 2^32.
    const unsigned time =
        static_cast<unsigned>(values.samplinginterval) * static_cast<unsigned>(j + 1);
    for (int type = 0; type < 3; ++type)
      write_count_line(replicateindex, time, records.samplecounts[type][j], *count_files[type]);
    const sample_records::fitness_record& record = records.fitnessrecords[j];
    result_line line;
    line << replicateindex << ' ' << time << ' ' << record.mean << ' ' << record.sd << ' '
         << record.offset;
    files.fitness.write_line(line);
  }
}
