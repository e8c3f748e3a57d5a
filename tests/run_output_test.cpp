// What a run writes: summer sizes, the sampling grid and the time columns,
// the weight statistics and z values, stop-at-first-loss mode, perturbation
// experiments, mutation switch-offs, and the drawn effects and dominance
// values. Most cases run the program on a small parameter file; a few call
// the driver's functions directly where the program's output cannot show the
// fault (which locus a run perturbs, whether the population is restored, how a
// drawn dominance pair is reflected).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <gtest/gtest.h>

#include "individual.hpp"
#include "parameters.hpp"
#include "perturbation.hpp"
#include "population.hpp"
#include "program_runner.hpp"
#include "result_files.hpp"
#include "rng.hpp"
#include "scripted_rng.hpp"
#include "seasonal_effects.hpp"

namespace {

std::vector<std::string> fields_of(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type end = line.find(separator, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// The lines of result file "run<suffix>" as rows of fields.
std::vector<std::vector<std::string>> rows_of(const scratch_dir& dir, const std::string& suffix,
                                              char separator) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(read_file(dir.file("run" + suffix))))
    rows.push_back(fields_of(line, separator));
  return rows;
}

::testing::AssertionResult runs_cleanly(const parameter_file& params, const scratch_dir& dir) {
  const program_result result = run_parameters(params, dir);
  if (result.exitcode == 0 && result.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "exit code " << result.exitcode << ", standard error: " << result.err;
}

double number(const std::string& field) { return std::stod(field); }

// The parameter record that the program would read from this file.
parameters read_values(const parameter_file& params) {
  std::istringstream in(params.text());
  std::ostringstream echo;
  parameters values;
  std::string problem;
  EXPECT_TRUE(read_parameters(in, "params.txt", echo, values, problem)) << problem;
  derive_locus_tables(values);
  return values;
}

}  // namespace

// ---------------------------------------------------------------------------
// Summer sizes

TEST(summer_size, grows_from_minimum_to_maximum_rounding_to_nearest) {
  struct row {
    int minpopsize, maxpopsize, summergenerations;
    std::vector<int> sizes;
  };
  const row rows[] = {
      // 100 * exp(log(10) / 4) is 177.83: truncation would give 177.
      {100, 1000, 4, {178, 316, 562, 1000}},
      {10, 1000, 3, {46, 215, 1000}},
      {20, 50, 2, {32, 50}},
      {30, 30, 3, {30, 30, 30}},
  };
  for (const row& r : rows) {
    const parameters values = read_values(with({{5, std::to_string(r.summergenerations)},
                                                {6, std::to_string(r.minpopsize)},
                                                {7, std::to_string(r.maxpopsize)}}));
    std::vector<int> sizes;
    for (int k = 1; k <= r.summergenerations; ++k) sizes.push_back(summer_size(values, k));
    EXPECT_EQ(sizes, r.sizes) << r.minpopsize << " to " << r.maxpopsize << " in "
                              << r.summergenerations << " summer generations";
  }
}

// ---------------------------------------------------------------------------
// The sampling grid: the generation column of "_zvalues.txt" and the time
// column of the count and fitness lines.

TEST(sample_grid, generations_and_time_columns) {
  struct row {
    const char* what;
    int wintergenerations, summergenerations, firstsamplingtime, samplinginterval, numyears;
    std::vector<int> generations;    // of the z-value lines
    std::vector<std::string> times;  // of the count and fitness lines
  };
  const row rows[] = {
      {"first 10, every 4", 3, 2, 10, 4, 4, {10, 14, 18}, {"4", "8", "12"}},
      {"first 3, every 4", 3, 2, 3, 4, 4, {4, 8, 12, 16, 20}, {"4", "8", "12", "16", "20"}},
      {"across seasons and years", 2, 3, 1, 4, 4, {4, 8, 12, 16, 20}, {"4", "8", "12", "16", "20"}},
      {"first 10, every 5: rank times interval", 3, 2, 10, 5, 4, {10, 15, 20}, {"5", "10", "15"}},
      {"winter only", 4, 0, 2, 3, 2, {3, 6}, {"3", "6"}},
      {"summer only", 0, 3, 1, 2, 2, {2, 4, 6}, {"2", "4", "6"}},
      {"interval 0", 3, 2, 0, 0, 1, {1, 2, 3, 4, 5}, {"0", "0", "0", "0", "0"}},
      {"interval -1 wraps", 3, 2, 4, -1, 1, {4, 5}, {"4294967295", "4294967294"}},
      {"first sample after the last generation", 3, 2, 100, 4, 2, {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    ASSERT_TRUE(runs_cleanly(with({{4, std::to_string(r.wintergenerations)},
                                   {5, std::to_string(r.summergenerations)},
                                   {8, std::to_string(r.numyears)},
                                   {11, "0"},  // a locus type without loci
                                   {27, std::to_string(r.firstsamplingtime)},
                                   {28, std::to_string(r.samplinginterval)},
                                   {33, "0"}}),
                             dir));
    const int numreplicates = 2;
    const auto zvalues = rows_of(dir, "_zvalues.txt", ' ');
    ASSERT_EQ(zvalues.size(), numreplicates * r.generations.size());
    for (std::size_t i = 0; i < zvalues.size(); ++i) {
      const std::size_t j = i % r.generations.size();
      EXPECT_EQ(zvalues[i][0], std::to_string(i / r.generations.size()));
      EXPECT_EQ(zvalues[i][1], std::to_string(r.generations[j]));
    }

    // Fields after the time column: 6 seasonal, 0 constant, 5 neutral loci and
    // the three weight statistics.
    const std::pair<const char*, std::size_t> timed_files[] = {{"_seasonalmutationcounts.txt", 6},
                                                               {"_constmutationcounts.txt", 0},
                                                               {"_neutralmutationcounts.txt", 5},
                                                               {"_fitness.txt", 3}};
    for (const auto& [suffix, values] : timed_files) {
      const auto lines = rows_of(dir, suffix, ' ');
      ASSERT_EQ(lines.size(), numreplicates * r.times.size()) << suffix;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 2 + values) << suffix;
        EXPECT_EQ(lines[i][0], std::to_string(i / r.times.size())) << suffix;
        EXPECT_EQ(lines[i][1], r.times[i % r.times.size()]) << suffix;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Weight statistics and z values

TEST(weights_mean_sd, divides_by_n) {
  double mean = 0.0;
  double sd = 0.0;
  weights_mean_sd({1.0, 2.0, 3.0, 4.0}, mean, sd);
  EXPECT_EQ(mean, 2.5);
  EXPECT_DOUBLE_EQ(sd, std::sqrt(1.25));  // not 1.29099, the n - 1 divisor
  std::ostringstream written;
  written << sd;
  EXPECT_EQ(written.str(), "1.11803");

  weights_mean_sd({0.7}, mean, sd);
  EXPECT_EQ(mean, 0.7);
  EXPECT_EQ(sd, 0.0);

  weights_mean_sd({0.0, 0.0, 3.0}, mean, sd);
  EXPECT_EQ(mean, 1.0);
  EXPECT_DOUBLE_EQ(sd, std::sqrt(2.0));
}

TEST(numpolymorphic, counts_loci_neither_lost_nor_fixed) {
  struct row {
    std::vector<int> counts;
    int n;
    int expected;
  };
  const row rows[] = {
      {{0, 1, 19, 20, 7}, 10, 3},
      {{}, 10, 0},
      {{0, 0}, 0, 0},
      // 2n taken in 32 bits: 2 * 2^30 wraps to a negative bound.
      {{1, 5}, 1073741824, 0},
  };
  for (const row& r : rows) EXPECT_EQ(numpolymorphic(r.counts, r.n), r.expected) << r.n;
}

namespace {

// The weight that a z value stands for, the inverse of the z formula.
double weight_from_z(char fitnessfunction, const std::string& z, double offset, double fparam1,
                     double p) {
  const double value = number(z);
  if (fitnessfunction == 'e') return std::exp(value * fparam1 - offset);
  return std::exp(p * std::log1p(value) - offset);
}

}  // namespace

// Every z line carries one value per entry of the weight vector (maxpopsize
// of them, stale and withdrawn entries included), and the mean and standard
// deviation of the matching fitness line are those of exactly these weights.
// Under 'p' the z values use the second parameter of the sampled season.
TEST(zvalues, stand_for_every_weight_behind_the_statistics) {
  struct row {
    const char* what;
    char fitnessfunction;
    double fparam1, fparam2w, fparam2s;
    entry_values changes;
    const char* withdrawn_token;  // the z value of a weight of 0.0
    std::size_t withdrawn;        // how many such entries each line holds
  };
  const row rows[] = {
      {"'e', stale entries beyond the parents", 'e', 1, 0, 0, {}, "", 0},
      {"'e', scaled by fparam1", 'e', 2, 0, 0, {{22, "2"}}, "", 0},
      {"'p', seasonal second parameter",
       'p',
       1,
       2,
       0.5,
       {{19, "p"}, {23, "2 0.5"}, {25, "100"}},
       "",
       0},
      // Cap 1 and a single generation: 40 draws withdraw 40 of the 50 parents.
      {"'e', withdrawn parents",
       'e',
       1,
       0,
       0,
       {{4, "1"}, {5, "0"}, {8, "1"}, {25, "1"}, {27, "1"}, {28, "1"}, {33, "0"}},
       "-inf",
       40},
      {"'p', withdrawn parents",
       'p',
       1,
       2,
       2,
       {{4, "1"},
        {5, "0"},
        {8, "1"},
        {19, "p"},
        {23, "2"},
        {25, "1"},
        {27, "1"},
        {28, "1"},
        {33, "0"}},
       "-1",
       40},
  };
  const int maxpopsize = 50;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    const parameter_file params = with(r.changes);
    ASSERT_TRUE(runs_cleanly(params, dir));
    const parameters values = read_values(params);
    const auto zvalues = rows_of(dir, "_zvalues.txt", ' ');
    const auto fitness = rows_of(dir, "_fitness.txt", ' ');
    ASSERT_FALSE(zvalues.empty());
    // Both files hold the samples in the same order: each sample writes its
    // z-value line and its fitness line when it is taken.
    ASSERT_EQ(zvalues.size(), fitness.size());
    for (std::size_t i = 0; i < zvalues.size(); ++i) {
      const std::vector<std::string>& z = zvalues[i];
      ASSERT_EQ(z.size(), 3u + maxpopsize);
      EXPECT_EQ(z[0], fitness[i][0]);
      EXPECT_EQ(z[2], "1");
      const int generation = std::stoi(z[1]);
      const int year_length = values.wintergenerations + values.summergenerations;
      const bool summer = (generation - 1) % year_length >= values.wintergenerations;
      const double p = summer ? r.fparam2s : r.fparam2w;
      const double offset = number(fitness[i][4]);
      std::vector<double> weights;
      std::size_t withdrawn = 0;
      for (std::size_t j = 3; j < z.size(); ++j) {
        if (z[j] == r.withdrawn_token) ++withdrawn;
        weights.push_back(weight_from_z(r.fitnessfunction, z[j], offset, r.fparam1, p));
      }
      EXPECT_EQ(withdrawn, r.withdrawn) << "sample " << i;
      double mean = 0.0;
      double sd = 0.0;
      weights_mean_sd(weights, mean, sd);
      // The z values and the statistics are written with six digits.
      EXPECT_NEAR(mean, number(fitness[i][2]), 1e-4 * mean) << "sample " << i;
      EXPECT_NEAR(sd, number(fitness[i][3]), 1e-4 * mean) << "sample " << i;
    }
  }
}

TEST(zvalues, numbers_are_written_as_the_stream_writes_them) {
  // Rounding at the sixth digit, the switch to an exponent below 1e-4 and
  // from 1e6, subnormals, signed zeros, infinities and NaNs of either sign,
  // then random bit patterns and random values of every magnitude.
  std::vector<double> values = {0.0,     -0.0,     1e-4,     9.99999e-5, 0.000099999950000001,
                                999999.4, 999999.5, 1e6,      9999995.0,  123456.5,
                                2.5,      0.1,      1.0 / 3,  std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t i = 0, n = values.size(); i < n; ++i) values.push_back(-values[i]);
  boost::random::mt19937 gen(3);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = (std::uint64_t{gen()} << 32) | gen();
    double pattern;
    std::memcpy(&pattern, &bits, sizeof pattern);
    values.push_back(pattern);
    values.push_back(
        std::ldexp(static_cast<double>(gen()) - 2147483648.0, -static_cast<int>(gen() % 60)));
  }
  for (double value : values) {
    std::ostringstream stream;
    stream << value;
    std::string appended = "z";
    append_number(appended, value);
    ASSERT_EQ(appended, "z" + stream.str()) << std::hexfloat << value;
  }
}

TEST(zvalues, na_under_fitness_functions_without_trait_formula) {
  for (const std::string letter : {"d", "g", "m", "x"}) {
    SCOPED_TRACE(letter);
    scratch_dir dir;
    entry_values changes = {{19, letter}, {23, "1"}};
    // A letter outside the five is refused when there are traits.
    if (letter == "x") changes.insert(changes.end(), {{9, "0"}, {30, "100"}});
    ASSERT_TRUE(runs_cleanly(with(changes), dir));
    const auto zvalues = rows_of(dir, "_zvalues.txt", ' ');
    // 2 replicates, samples at generations 2, 4, ..., 14.
    ASSERT_EQ(zvalues.size(), 14u);
    for (std::size_t i = 0; i < zvalues.size(); ++i) {
      const std::vector<std::string>& z = zvalues[i];
      ASSERT_EQ(z.size(), 53u);
      EXPECT_EQ(z[0], std::to_string(i / 7));
      EXPECT_EQ(z[1], std::to_string(2 * (i % 7 + 1)));
      EXPECT_EQ(z[2], "1");
      for (std::size_t j = 3; j < z.size(); ++j) EXPECT_EQ(z[j], "NA");
    }
  }
}

// ---------------------------------------------------------------------------
// Stop-at-first-loss mode

// A seasonal mutation rate of 1.0 turns every seasonal locus of every gamete:
// from all-ancestral parents the offspring are all homozygous derived, and
// their offspring all ancestral again. A sample thus sees every locus either
// at twice the sample size or at 0.
TEST(stop_at_first_loss, line_at_first_lost_or_fixed_sample) {
  struct row {
    const char* what;
    int wintergenerations, summergenerations, samplesize, firstsamplingtime;
    std::string lines;
  };
  const row rows[] = {
      {"whole population sampled: fixed", 3, 2, 20, 1, "0 1\n1 1\n2 1\n"},
      {"half sampled: fixed not seen, lost next", 3, 2, 10, 1, "0 2\n1 2\n2 2\n"},
      {"fixed is twice the summer size, not the sample size", 0, 2, 20, 1, "0 2\n1 2\n2 2\n"},
      {"sample size 0", 3, 2, 0, 3, "0 3\n1 3\n2 3\n"},
      {"sample size -1", 3, 2, -1, 4, "0 4\n1 4\n2 4\n"},
      {"no sample", 3, 2, 10, 100, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    ASSERT_TRUE(runs_cleanly(with({{3, "3"},
                                   {4, std::to_string(r.wintergenerations)},
                                   {5, std::to_string(r.summergenerations)},
                                   {8, "3 1"},
                                   {13, "1"},
                                   {26, "0"},
                                   {27, std::to_string(r.firstsamplingtime)},
                                   {28, "1"},
                                   {29, std::to_string(r.samplesize)},
                                   {33, "0"}}),
                             dir));
    EXPECT_EQ(read_file(dir.file("run_firstlosstimes.txt")), r.lines);
    for (const char* suffix :
         {"_seasonalmutationcounts.txt", "_constmutationcounts.txt", "_neutralmutationcounts.txt",
          "_fitness.txt", "_zvalues.txt", "_perturbations.txt"}) {
      EXPECT_TRUE(file_exists(dir.file(std::string("run") + suffix))) << suffix;
      EXPECT_EQ(read_file(dir.file(std::string("run") + suffix)), "") << suffix;
    }
  }
}

// The replicate ends right after the sample, in the middle of its winter: a
// run whose winter ends at that generation leaves the random stream in the same
// place, which the next replicate's perturbation draws show. No experiment of a
// later year follows the end.
TEST(stop_at_first_loss, replicate_ends_right_after_the_sample) {
  const entry_values common = {{8, "3 1"}, {27, "2"}, {28, "1"}, {29, "0"},  {30, "0"},
                               {31, "0"},  {32, "1"}, {33, "1"}, {34, "0.5"}};
  auto run = [&common](int wintergenerations, int summergenerations, int firstsamplingtime,
                       std::string& firstloss, std::string& perturbations) {
    parameter_file params = with(common);
    params.set(4, std::to_string(wintergenerations))
        .set(5, std::to_string(summergenerations))
        .set(27, std::to_string(firstsamplingtime));
    scratch_dir dir;
    ASSERT_TRUE(runs_cleanly(params, dir));
    firstloss = read_file(dir.file("run_firstlosstimes.txt"));
    perturbations = read_file(dir.file("run_perturbations.txt"));
  };
  std::string midwinter_loss, midwinter_runs, season_end_loss, season_end_runs, later_loss,
      later_runs;
  run(3, 2, 2, midwinter_loss, midwinter_runs);
  run(2, 3, 2, season_end_loss, season_end_runs);
  run(3, 2, 3, later_loss, later_runs);

  EXPECT_EQ(midwinter_loss, "0 2\n1 2\n");
  const auto lines = lines_of(midwinter_runs);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 6), "0\t0\t0\t");
  EXPECT_EQ(lines[1].substr(0, 6), "1\t0\t0\t");
  EXPECT_EQ(season_end_loss, midwinter_loss);
  EXPECT_EQ(season_end_runs, midwinter_runs);
  // One generation more in replicate 0 moves the stream that replicate 1 draws from.
  EXPECT_EQ(later_loss, "0 3\n1 3\n");
  EXPECT_NE(later_runs, midwinter_runs);
}

// ---------------------------------------------------------------------------
// Perturbation experiments

TEST(perturbations, line_per_run_with_two_fields_per_run_year) {
  struct row {
    int perturbrunyears;
    std::size_t fields;
  };
  const row rows[] = {{-1, 4}, {0, 4}, {1, 6}, {3, 10}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.perturbrunyears);
    scratch_dir dir;
    // Experiments in years 0 and 2 of every replicate, two runs each.
    ASSERT_TRUE(runs_cleanly(with({{30, "0"},
                                   {31, std::to_string(r.perturbrunyears)},
                                   {32, "2"},
                                   {33, "2"},
                                   {34, "0.333"}}),
                             dir));
    const auto lines = rows_of(dir, "_perturbations.txt", '\t');
    const char* const expected_places[][3] = {{"0", "0", "0"}, {"0", "0", "1"}, {"0", "2", "0"},
                                              {"0", "2", "1"}, {"1", "0", "0"}, {"1", "0", "1"},
                                              {"1", "2", "0"}, {"1", "2", "1"}};
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].size(), r.fields);
      for (int f = 0; f < 3; ++f) EXPECT_EQ(lines[i][f], expected_places[i][f]);
      // The realised frequency over the 50 members of the year's start, not 0.333.
      const double copies = number(lines[i][3]) * 100.0;
      EXPECT_NEAR(copies, std::round(copies), 1e-6) << lines[i][3];
    }
  }
}

namespace {

// Installs the model of values with the given seasonal effects.
void install_model(const parameters& values, const std::vector<double>& s_winter,
                   const std::vector<double>& s_summer) {
  const std::vector<double> dominance(values.numseasonalloci, values.dominance_winter);
  individual::set_mutation_parameters(
      s_winter, s_summer, values.s_const, values.numloci, values.numseasonaltraits,
      values.numlocipertrait, values.mutationrates, values.fitnessfunction, dominance, dominance,
      values.fparam1, values.fparam2w, values.fparam2s, values.combinetraits);
  population::set_offspringcap(installed_offspringcap(values));
}

}  // namespace

// Three one-locus traits with very different winter effects make the locus
// of a run visible after one winter generation: locus 0 (ancestral favoured
// e^40-fold) is lost, locus 1 (derived favoured) fixed, locus 2 (neutral)
// drifts. The other loci start all-ancestral, so they do not differ between
// members.
TEST(perturbations, runs_take_the_seasonal_loci_in_turn) {
  scratch_dir dir;
  const parameters values = read_values(with({{1, dir.file("run")},
                                              {4, "1"},
                                              {5, "0"},
                                              {9, "3"},
                                              {10, "1"},
                                              {11, "0"},
                                              {12, "0"},
                                              {13, "0"},
                                              {14, "0"},
                                              {15, "0"},
                                              {22, "1"},
                                              {23, "0"},
                                              {25, "1000"},
                                              {31, "1"},
                                              {33, "5"},
                                              {34, "0.5"}}));
  install_model(values, {40.0, -40.0, 0.0}, {0.0, 0.0, 0.0});
  rng.seed(7);
  population pop(50, 0);
  {
    result_files files(values.filenamebase);
    run_perturbation_experiment(pop, values, 1, 4, files);
  }
  const auto lines = rows_of(dir, "_perturbations.txt", '\t');
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t run = 0; run < lines.size(); ++run) {
    ASSERT_EQ(lines[run].size(), 6u);
    EXPECT_EQ(lines[run][0], "1");
    EXPECT_EQ(lines[run][1], "4");
    EXPECT_EQ(lines[run][2], std::to_string(run));
    EXPECT_EQ(lines[run][5], lines[run][4]) << "no summer generation";
  }
  EXPECT_EQ(lines[0][4], "0");
  EXPECT_EQ(lines[1][4], "1");
  const double neutral = number(lines[2][4]);
  EXPECT_GT(neutral, 0.0);
  EXPECT_LT(neutral, 1.0);
  EXPECT_EQ(lines[3][4], "0");
  EXPECT_EQ(lines[4][4], "1");
}

namespace {

// Every member's copies at every locus, the weights and the offset.
struct population_state {
  std::vector<std::vector<int>> copies;
  std::vector<double> relfitness;
  double fitnessoffset;

  bool operator==(const population_state& other) const {
    return copies == other.copies && relfitness == other.relfitness &&
           fitnessoffset == other.fitnessoffset;
  }
};

population_state state_of(const population& pop) {
  population_state state;
  for (const individual& member : pop.individuals) {
    std::vector<int> copies;
    for (int type = 0; type < 3; ++type)
      for (int locus = 0; locus < individual::numloci[type]; ++locus)
        copies.push_back(member.copies_at(type, locus));
    state.copies.push_back(copies);
  }
  state.relfitness = pop.relfitness;
  state.fitnessoffset = pop.fitnessoffset;
  return state;
}

}  // namespace

// After two winter generations the population has 20 members, 30 stale
// weights and an offset other than 1.0; runs of two years with growth in
// summer change all of that before the experiment puts it back.
TEST(perturbations, experiment_restores_the_population_but_not_the_stream) {
  scratch_dir dir;
  const parameters values =
      read_values(with({{1, dir.file("run")}, {31, "2"}, {33, "3"}, {34, "0.3"}, {13, "0.01"}}));
  install_model(values, std::vector<double>(values.numseasonalloci, values.avg_s_seasonal),
                std::vector<double>(values.numseasonalloci, values.avg_s_seasonal));
  rng.seed(11);
  population pop(values.maxpopsize, 2);
  ASSERT_EQ(pop.resample(false, values.minpopsize), step_result::done);
  ASSERT_EQ(pop.resample(false, values.minpopsize), step_result::done);
  const population_state before = state_of(pop);
  ASSERT_EQ(before.copies.size(), 20u);
  ASSERT_NE(before.fitnessoffset, 1.0);
  const boost::random::mt19937 stream_before = rng;
  {
    result_files files(values.filenamebase);
    run_perturbation_experiment(pop, values, 0, 3, files);
  }
  EXPECT_TRUE(state_of(pop) == before);
  EXPECT_NE(rng, stream_before);
  const auto lines = rows_of(dir, "_perturbations.txt", '\t');
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.size(), 8u);
}

TEST(perturbations, no_runs_draw_and_write_nothing) {
  scratch_dir dir;
  const parameters values = read_values(with({{1, dir.file("run")}, {33, "0"}}));
  install_model(values, std::vector<double>(values.numseasonalloci, values.avg_s_seasonal),
                std::vector<double>(values.numseasonalloci, values.avg_s_seasonal));
  rng.seed(3);
  population pop(values.maxpopsize, 2);
  const population_state before = state_of(pop);
  const boost::random::mt19937 stream_before = rng;
  {
    result_files files(values.filenamebase);
    run_perturbation_experiment(pop, values, 0, 0, files);
  }
  EXPECT_TRUE(state_of(pop) == before);
  EXPECT_EQ(rng, stream_before);
  EXPECT_EQ(read_file(dir.file("run_perturbations.txt")), "");
}

// ---------------------------------------------------------------------------
// Mutation switch-offs

// A neutral rate of 1.0 turns every neutral locus of every gamete, so from an
// all-ancestral start the samples alternate between 20 (all 10 sampled
// members homozygous derived) and 0, until the rate is switched off. It stays
// off in the next replicate, whose counts never leave 0.
TEST(mutation_switch_off, persists_into_later_replicates) {
  scratch_dir dir;
  ASSERT_TRUE(runs_cleanly(with({{8, "2"},
                                 {13, "0"},
                                 {14, "0"},
                                 {15, "1 1"},
                                 {26, "0"},
                                 {27, "1"},
                                 {28, "1"},
                                 {33, "0"}}),
                           dir));
  std::vector<std::string> first_locus[2];
  for (const auto& line : rows_of(dir, "_neutralmutationcounts.txt", ' '))
    first_locus[std::stoi(line[0])].push_back(line[2]);
  const std::vector<std::string> replicate0 = {"20", "0",  "20", "0",  "20",
                                               "20", "20", "20", "20", "20"};
  EXPECT_EQ(first_locus[0], replicate0);
  EXPECT_EQ(first_locus[1], std::vector<std::string>(10, "0"));
}

// The experiment of a year comes before that year's switch-off: with the
// seasonal rate 1.0 still on, a locus perturbed to frequency 1 turns in every
// one of the 3 winter and 2 summer generations (1, then 0 after winter, 0
// after summer); once the rate is off, it stays at 1.
TEST(mutation_switch_off, experiment_of_the_same_year_uses_the_earlier_rate) {
  scratch_dir dir;
  ASSERT_TRUE(runs_cleanly(with({{8, "3"},
                                 {9, "1"},
                                 {13, "1 1"},
                                 {14, "0"},
                                 {15, "0"},
                                 {26, "0"},
                                 {30, "1"},
                                 {31, "1"},
                                 {32, "1"},
                                 {33, "1"},
                                 {34, "1"}}),
                           dir));
  EXPECT_EQ(read_file(dir.file("run_perturbations.txt")),
            "0\t1\t0\t1\t0\t0\n"
            "0\t2\t0\t1\t1\t1\n"
            "1\t1\t0\t1\t1\t1\n"
            "1\t2\t0\t1\t1\t1\n");
}

// ---------------------------------------------------------------------------
// Drawn effects ("_dfe.txt") and dominance values ("_dde.txt")

TEST(drawn_values, one_line_per_replicate_with_two_values_per_seasonal_locus) {
  struct row {
    int numseasonaltraits, numlocipertrait, numreplicates;
  };
  const row rows[] = {{2, 3, 2}, {1, 1, 3}, {0, 4, 2}};
  for (const row& r : rows) {
    const int n = r.numseasonaltraits * r.numlocipertrait;
    SCOPED_TRACE(n);
    scratch_dir dir;
    ASSERT_TRUE(runs_cleanly(with({{3, std::to_string(r.numreplicates)},
                                   {9, std::to_string(r.numseasonaltraits)},
                                   {10, std::to_string(r.numlocipertrait)},
                                   {16, "1 0.3"},
                                   {20, "1 1"},
                                   {33, "0"}}),
                             dir));
    for (const char* suffix : {"_dfe.txt", "_dde.txt"}) {
      const auto lines = rows_of(dir, suffix, '\t');
      ASSERT_EQ(lines.size(), static_cast<std::size_t>(r.numreplicates)) << suffix;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 1u + 2 * n) << suffix;
        EXPECT_EQ(lines[i][0], std::to_string(i)) << suffix;
        for (std::size_t f = 1; f < lines[i].size(); ++f)
          EXPECT_FALSE(lines[i][f].empty()) << suffix;
      }
    }
  }
}

// rho 1 makes the winter effect exp(z1), the summer effect itself; rho -1
// makes it exp(-z1), the summer effect's reciprocal.
TEST(drawn_values, effect_correlation_at_its_limits) {
  for (const char* rho : {"1", "-1"}) {
    SCOPED_TRACE(rho);
    scratch_dir dir;
    ASSERT_TRUE(runs_cleanly(with({{16, std::string("1 ") + rho}}), dir));
    const auto lines = rows_of(dir, "_dfe.txt", '\t');
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
      ASSERT_EQ(line.size(), 13u);
      for (std::size_t f = 1; f < line.size(); f += 2) {
        if (std::string(rho) == "1") {
          EXPECT_EQ(line[f], line[f + 1]);
        } else {
          EXPECT_NEAR(number(line[f]) * number(line[f + 1]), 1.0, 1e-5);
        }
      }
    }
    // Consecutive replicates draw different values.
    EXPECT_NE(lines[0][1], lines[1][1]);
  }
}

TEST(drawn_values, dominance_pairs_by_independence_mode) {
  // 20 seasonal loci and 3 replicates: 60 pairs.
  for (const char* mode : {"0", "1", "2"}) {
    SCOPED_TRACE(mode);
    scratch_dir dir;
    ASSERT_TRUE(runs_cleanly(
        with({{3, "3"}, {9, "4"}, {10, "5"}, {20, std::string("1 ") + mode}, {33, "0"}}), dir));
    EXPECT_FALSE(file_exists(dir.file("run_dfe.txt")));
    const auto lines = rows_of(dir, "_dde.txt", '\t');
    ASSERT_EQ(lines.size(), 3u);
    int equal = 0;
    int below_one = 0;
    for (const auto& line : lines) {
      ASSERT_EQ(line.size(), 41u);
      for (std::size_t f = 1; f < line.size(); f += 2) {
        const double summer = number(line[f]);
        const double winter = number(line[f + 1]);
        EXPECT_GE(summer, 0.0);
        EXPECT_LT(summer, 1.0);
        if (line[f] == line[f + 1]) ++equal;
        // Six digits: a reflected pair may print a sum just under 1.
        if (summer + winter < 1.0 - 1e-5) ++below_one;
      }
    }
    if (std::string(mode) == "0") {
      EXPECT_EQ(equal, 60);
    } else if (std::string(mode) == "1") {
      EXPECT_LT(equal, 60);
      EXPECT_GT(below_one, 0);
    } else {
      EXPECT_LT(equal, 60);
      EXPECT_EQ(below_one, 0);
    }
  }
}

namespace {

double uniform_of(std::uint32_t output) { return output / 4294967296.0; }

}  // namespace

TEST(drawn_values, dominance_pair_reflection) {
  const std::uint32_t quarter = 1073741824u;         // 0.25
  const std::uint32_t near_035 = 1503238554u;        // 0.35 to nine digits
  const std::uint32_t three_quarters = 3221225472u;  // 0.75
  const std::uint32_t half = 2147483648u;            // 0.5
  const std::uint32_t sentinel = 123456789u;
  struct row {
    int independence;
    std::uint32_t first, second;
    double summer, winter;
    const char* line;
    std::uint32_t next_output;  // shows how many draws were taken
  };
  const row rows[] = {
      // A sum below 1: each value becomes one minus the other.
      {2, quarter, near_035, 1.0 - uniform_of(near_035), 0.75, "0\t0.65\t0.75\n", sentinel},
      {2, half, three_quarters, 0.5, 0.75, "0\t0.5\t0.75\n", sentinel},
      {1, quarter, near_035, 0.25, uniform_of(near_035), "0\t0.25\t0.35\n", sentinel},
      {-1, quarter, near_035, 0.25, uniform_of(near_035), "0\t0.25\t0.35\n", sentinel},
      {0, quarter, near_035, 0.25, 0.25, "0\t0.25\t0.25\n", near_035},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.independence);
    scratch_dir dir;
    const parameters values = read_values(with(
        {{1, dir.file("run")}, {9, "1"}, {10, "1"}, {20, "1 " + std::to_string(r.independence)}}));
    script_rng({r.first, r.second, sentinel});
    const seasonal_values drawn = settle_seasonal_values(values, 0);
    ASSERT_EQ(drawn.dominance_summer.size(), 1u);
    ASSERT_EQ(drawn.dominance_winter.size(), 1u);
    EXPECT_EQ(drawn.dominance_summer[0], r.summer);
    EXPECT_EQ(drawn.dominance_winter[0], r.winter);
    EXPECT_EQ(drawn.s_summer, std::vector<double>{0.1});
    EXPECT_EQ(drawn.s_winter, std::vector<double>{0.1});
    EXPECT_EQ(read_file(dir.file("run_dde.txt")), r.line);
    EXPECT_FALSE(file_exists(dir.file("run_dfe.txt")));
    EXPECT_EQ(rng(), r.next_output);
  }
}
