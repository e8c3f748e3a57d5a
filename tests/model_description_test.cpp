// The model as the README describes it: the worked example of one
// individual's fitness in both seasons, and which seasonal locus each
// perturbation run redraws when a trait has several loci.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "individual.hpp"
#include "population.hpp"
#include "program_runner.hpp"

namespace {

// The README's worked example: two traits of two loci, effect 0.1 in both
// seasons, dominance 0.5 in winter and 0.25 in summer, trait function 'e' with
// parameter 1 = 1 and parameter 2 = -2 in winter and -1 in summer, one
// constantly selected locus with s = -0.01.
void install_worked_example(char combinetraits) {
  const std::vector<double> effects(4, 0.1);
  individual::set_mutation_parameters(effects, effects, {-0.01}, {4, 1, 0}, 2, 2, {0.0, 0.0, 0.0},
                                      'e', std::vector<double>(4, 0.5),
                                      std::vector<double>(4, 0.25), 1.0, -2.0, -1.0, combinetraits);
}

// Seasonal loci 0..3 carry 2, 1, 0 and 1 derived copies; the constant locus 1.
individual worked_example_individual() {
  std::vector<std::map<int, int>> maps(3);
  maps[0] = {{0, 2}, {1, 1}, {3, 1}};
  maps[1] = {{0, 1}};
  return individual(maps);
}

}  // namespace

TEST(worked_example, log_fitness_in_both_seasons_and_both_combinations) {
  struct row {
    char combinetraits;
    double winter;
    double summer;
  };
  for (const row& r : {row{'m', 0.144987, 0.128737}, row{'a', 0.763585, 0.755912}}) {
    SCOPED_TRACE(r.combinetraits);
    install_worked_example(r.combinetraits);
    const individual example = worked_example_individual();
    EXPECT_NEAR(example.fitness(false), r.winter, 5e-7);
    EXPECT_NEAR(example.fitness(true), r.summer, 5e-7);
  }
}

// Beside an all-ancestral member 0 the example individual weighs less in
// winter and more in summer; the offset is member 0's log fitness.
TEST(worked_example, weights_relative_to_an_ancestral_member_0) {
  install_worked_example('m');
  population::set_offspringcap(10);
  struct row {
    bool summer;
    double offset;
    double weight;
  };
  for (const row& r : {row{false, 0.24, 0.909362}, row{true, 0.0, 1.137391}}) {
    SCOPED_TRACE(r.summer ? "summer" : "winter");
    population pop(2, 0);
    pop.individuals[1] = worked_example_individual();
    ASSERT_EQ(pop.resample(r.summer, 2), step_result::done);
    EXPECT_NEAR(pop.fitnessoffset, r.offset, 1e-12);
    EXPECT_EQ(pop.relfitness[0], 1.0);
    EXPECT_NEAR(pop.relfitness[1], r.weight, 5e-7);
  }
}

// One trait of three loci, initialisation mode 1 (locus 0 homozygous derived
// in everyone, loci 1 and 2 ancestral), effect 1 and dominance 0.5, and a
// narrow Gaussian trait function with its optimum at 1. Redrawn locus 0 makes
// the derived homozygote the optimum (trait value 1), so one summer fixes it;
// redrawn locus 1 or 2 adds to the derived copies of locus 0, so the
// ancestral homozygote is the optimum and one summer loses it. A run that
// redrew locus r modulo the number of traits would redraw locus 0 every time.
TEST(perturbation_locus, run_r_redraws_seasonal_locus_r_within_a_trait) {
  scratch_dir dir;
  const program_result result = run_parameters(with({{4, "0"},
                                                     {5, "1"},
                                                     {6, "50"},
                                                     {7, "50"},
                                                     {8, "1"},
                                                     {9, "1"},
                                                     {10, "3"},
                                                     {11, "0"},
                                                     {12, "0"},
                                                     {13, "0"},
                                                     {14, "0"},
                                                     {15, "0"},
                                                     {17, "1"},
                                                     {19, "g"},
                                                     {21, "0.5"},
                                                     {22, "1"},
                                                     {23, "0.05"},
                                                     {24, "m"},
                                                     {25, "1000"},
                                                     {26, "1"},
                                                     {30, "0"},
                                                     {31, "1"},
                                                     {32, "1"},
                                                     {33, "3"},
                                                     {34, "0.5"}}),
                                               dir);
  ASSERT_EQ(result.exitcode, 0) << result.err;
  const std::vector<std::string> lines = lines_of(read_file(dir.file("run_perturbations.txt")));
  // Two replicates, one experiment each, three runs: the summer frequency is
  // the last field of each line.
  ASSERT_EQ(lines.size(), 6u);
  const char* const after_summer[3] = {"1", "0", "0"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string last = lines[i].substr(lines[i].rfind('\t') + 1);
    EXPECT_EQ(last, after_summer[i % 3]);
  }
}
