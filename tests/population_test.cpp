/*
 * Tests the population type against its model and the shared rng. The tests cover the
 * constructor's members and unit weights for each initialisation mode, and how scan_parent maps a
 * target onto cumulative weights. They cover how resample draws parents by weight, withdraws any
 * parent that reaches the static offspring cap, and stores weights relative to member 0. They also
 * check the sample and frequency counts, the binomial redraw in perturb_mutation, and that copies
 * stay independent. Most tests install a model, compare copies tables, and copy or replay rng to
 * count and order the outputs each call consumes.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <boost/random/uniform_real_distribution.hpp>
#include <gtest/gtest.h>

#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"
#include "scripted_rng.hpp"
#include "test_support.hpp"

using test_support::ancestral;
using test_support::copies_of;
using test_support::copies_table;
using test_support::genome;
using test_support::lines_of;
using test_support::model;
using test_support::outputs_between;
using test_support::replayed_gamete;
using test_support::scripted_engine;

namespace {

// Used as constant-locus selection values in the refusal cases, to make a reference fitness or a
// weight non-finite.
const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// A population holding the given members, with `popsize` weights of 1.0.
population population_of(const std::vector<individual>& members, int popsize) {
  // Mode 3 builds no members and draws nothing, so it yields `popsize` weights of 1.0 and an
  // offset of 1.0 before the members are put in.
  population result(popsize, 3);
  // Members and weights have independent sizes here, so a test can give fewer members than weights
  // (or more, to provoke a refusal).
  result.individuals = members;
  return result;
}

// Parents that can be told apart in their offspring: member i is homozygous
// derived at neutral locus i and nowhere else. With mutation rates 0 their
// gametes take no output, and a child shows its two parents as copies at
// their loci.
std::vector<individual> marked_parents(int count) {
  std::vector<individual> members;
  // Locus class 2 holds the neutral loci, so locus i of class 2 with 2 copies marks member i.
  for (int i = 0; i < count; ++i) members.push_back(genome({{2, i, 2}}));
  return members;
}

void install_marked(int count) {
  model m;
  m.numloci = {0, 0, count};
  // Only class 2 has loci, one per marked parent, so no selection separates the parents and all
  // weights start equal.
  m.install();
}

// The two parents of a child of marked parents, in ascending order.
std::vector<int> parents_of(const individual& child, int count) {
  std::vector<int> parents;
  // Each parent passes one marked copy, so a child of parents 1 and 3 has one copy at loci 1 and 3
  // and yields {1, 3}, while a child of parent 2 twice has two copies at locus 2 and yields {2,
  // 2}.
  for (int i = 0; i < count; ++i)
    for (int copy = 0; copy < child.copies_at(2, i); ++copy) parents.push_back(i);
  return parents;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the offspring cap

class population_construction : public test_support::model_test {};

// Modes 0 and 1 build fixed members, mode 2 builds random members, and modes 3 and -1 build none.
// Every mode stays silent on both streams, leaves 4 weights of 1.0 and an offset of 1.0, and only
// mode 2 advances rng.
TEST_F(population_construction, every_mode_starts_with_unit_weights) {
  model m;
  m.numloci = {5, 2, 3};
  m.install();
  struct {
    int initmode;
    std::size_t members;
    bool draws;
  } const cases[] = {{0, 4, false}, {1, 4, false}, {2, 4, true}, {3, 0, false}, {-1, 0, false}};
  for (const auto& c : cases) {
    const boost::random::mt19937 before = rng;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const population built(4, c.initmode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(built.individuals.size(), c.members) << "mode " << c.initmode;
    EXPECT_EQ(built.relfitness, std::vector<double>(4, 1.0)) << "mode " << c.initmode;
    EXPECT_EQ(built.fitnessoffset, 1.0) << "mode " << c.initmode;
    // A changed engine state is the test for whether anything was drawn.
    EXPECT_EQ(rng != before, c.draws) << "mode " << c.initmode;
  }
}

TEST_F(population_construction, fixed_modes_build_identical_members) {
  model m;
  m.numloci = {5, 2, 3};
  m.install();
  // One vector per locus class, sized 5, 2 and 3 as installed, all copy counts 0.
  copies_table none{std::vector<int>(5, 0), std::vector<int>(2, 0), std::vector<int>(3, 0)};
  copies_table half = none;
  half[0][0] = 2;  // trunc(0.5 * 5) = 2 leading loci
  half[0][1] = 2;
  // Mode 0 gives every member no derived copies, and mode 1 gives every member the same two
  // homozygous leading loci of class 0.
  EXPECT_EQ(copies_of(population(3, 0).individuals), std::vector<copies_table>(3, none));
  EXPECT_EQ(copies_of(population(3, 1).individuals), std::vector<copies_table>(3, half));
}

TEST_F(population_construction, random_mode_builds_members_one_after_another) {
  model m;
  m.numloci = {7, 3, 5};
  m.install();
  const boost::random::mt19937 start = rng;
  const population built(6, 2);
  const boost::random::mt19937 after = rng;

  // Rewinding rng and building default individuals in turn must reproduce the members exactly, so
  // mode 2 does nothing but call the default constructor per member.
  rng = start;
  std::vector<individual> successive;
  for (int i = 0; i < 6; ++i) successive.push_back(individual());
  EXPECT_EQ(copies_of(built.individuals), copies_of(successive));
  EXPECT_TRUE(rng == after);
  // 6 members times (7 + 5) loci gives 72 outputs: each member draws once per locus of classes 0
  // and 2, and nothing for the 3 loci of class 1.
  EXPECT_EQ(outputs_between(start, after), 6 * (7 + 5));
}

TEST_F(population_construction, nonpositive_popsize_gives_no_members_and_no_weights) {
  model m;
  m.numloci = {5, 2, 3};
  m.install();
  const boost::random::mt19937 before = rng;
  // Even mode 2, which normally draws, must draw nothing when there is no member to build.
  for (const int popsize : {0, -3}) {
    for (const int initmode : {0, 1, 2, 3}) {
      const population built(popsize, initmode);
      EXPECT_TRUE(built.individuals.empty()) << popsize << ", mode " << initmode;
      EXPECT_TRUE(built.relfitness.empty()) << popsize << ", mode " << initmode;
      EXPECT_EQ(built.fitnessoffset, 1.0);
    }
  }
  EXPECT_TRUE(rng == before);
}

TEST(population_offspringcap, is_zero_until_set) {
  // Only a fresh process shows the start value.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style re-executes the test binary, so the child sees the static cap before any
  // test in this process has set it.
  EXPECT_EXIT(std::exit(population::offspringcap == 0 ? 0 : 1), testing::ExitedWithCode(0), "");

  population::set_offspringcap(7);
  EXPECT_EQ(population::offspringcap, 7);
  // set_offspringcap stores a negative value unchanged; the resample tests below show that a cap
  // of 0 or less withdraws a parent at its first draw.
  population::set_offspringcap(-2);
  EXPECT_EQ(population::offspringcap, -2);
}

// ---------------------------------------------------------------------------
// Parent draw

TEST(population_scan_parent, equal_parents_split_at_half_the_outputs) {
  // Two parents of weight 1.0: the first draw's target is u * 2.0 with
  // u = x / 2^32 from the same uniform distribution the step uses.
  const double weights[] = {1.0, 1.0};
  // Output 2^31 - 1 gives a target just below the boundary at 1.0, and 2^31 gives u = 0.5 and a
  // target of exactly 1.0.
  struct {
    std::uint32_t output;
    int parent;
  } const cases[] = {{0u, 0}, {2147483647u, 0}, {2147483648u, 1}, {4294967295u, 1}};
  for (const auto& c : cases) {
    scripted_engine engine({c.output});
    boost::random::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double u = uniform(engine);
    // The real distribution takes one 32-bit output and divides it by 2^32, so u is below 1.0 and
    // the last parent is reached only from the top half of outputs.
    EXPECT_EQ(engine.used(), 1u);
    EXPECT_EQ(u, c.output / 4294967296.0);
    EXPECT_EQ(scan_parent(weights, 2, u * 2.0), c.parent) << "output " << c.output;
  }
}

TEST(population_scan_parent, half_open_intervals_in_index_order) {
  struct {
    std::vector<double> weights;
    double target;
    int parent;
  } const cases[] = {
      {{1.0, 1.0}, 1.0, 1},       // a boundary belongs to the later parent
      {{1.0, 0.0, 1.0}, 1.0, 2},  // a zero weight owns no interval
      {{0.0, 1.0}, 0.0, 1},
      {{1.0, 1.0, 1.0}, 3.0, 2},  // beyond the sum: the last parent
      {{1.0, 1.0, 0.0}, 2.0, 2},  // ... whatever its weight
      {{0.0, 0.0, 0.0}, 0.0, 2},
      {{0.1, 0.2, 0.3}, 0.3, 1},  // 0.1 + 0.2 rounds above 0.3
      {{0.1, 0.2, 0.3}, 0.1 + 0.2, 2},
      {{1.0, 1.0}, -0.5, 0},
      {{5.0}, 7.0, 0},
  };
  // A target below 0 falls in the first interval, and a target at or past the total goes to the
  // last index whatever its weight, so the scan always returns a valid index.
  for (const auto& c : cases)
    EXPECT_EQ(scan_parent(c.weights.data(), static_cast<int>(c.weights.size()), c.target), c.parent)
        << "target " << c.target;
}

// ---------------------------------------------------------------------------
// Generation step

class population_resample : public test_support::model_test {};

// For each offspring the step draws both parents first and then builds the second parent's gamete
// before the first's; the replay below reproduces exactly that order.
TEST_F(population_resample, draws_parents_then_gametes_second_parent_first) {
  // Two parents of equal fitness heterozygous at different numbers of loci,
  // so that any other order of draws shifts the stream visibly.
  model m;
  m.numloci = {0, 0, 6};
  m.mutationrates = {0.0, 0.0, 0.1};
  m.install();
  // The cap is static and shared across tests, so each step test sets it. 1000 is never reached in
  // 80 draws, so no parent is withdrawn here.
  population::set_offspringcap(1000);
  const std::vector<individual> parents = {genome({{2, 0, 1}}),
                                           genome({{2, 1, 1}, {2, 3, 1}, {2, 5, 1}})};
  population stepped = population_of(parents, 40);

  // The copy starts from the same state and is stepped by hand in the order resample is expected
  // to use.
  boost::random::mt19937 replay = rng;
  ASSERT_EQ(stepped.resample(false, 40), step_result::done);

  // With weights 1.0 and 1.0, output x chooses parent 0 when x < 2^31.
  auto draw = [&replay]() { return replay() < 2147483648u ? 0 : 1; };
  int unlike_pairs = 0;
  ASSERT_EQ(stepped.individuals.size(), 40u);
  for (int k = 0; k < 40; ++k) {
    const int first = draw();
    const int second = draw();
    // Built before the first parent's gamete. Parents heterozygous at 1 and 3 loci use different
    // numbers of gamete outputs, so swapping the order would desynchronise the replay.
    const auto from_second = replayed_gamete(parents[second], replay);
    const auto from_first = replayed_gamete(parents[first], replay);
    EXPECT_EQ(copies_of(stepped.individuals[k]), copies_of(from_first, from_second))
        << "offspring " << k;
    if (first != second) ++unlike_pairs;
  }
  // Equal states prove resample took no outputs beyond the parent draws and gametes replayed here.
  EXPECT_TRUE(rng == replay);
  // Guards that the replay actually compared children of two different parents rather than only
  // selfed ones.
  EXPECT_GT(unlike_pairs, 0);
  EXPECT_EQ(stepped.relfitness, std::vector<double>(40, 1.0));
  // With no selected loci member 0's fitness is 0.0, which becomes the offset, and every weight
  // exp(0 - 0) is 1.0.
  EXPECT_EQ(stepped.fitnessoffset, 0.0);
}

// With one parent every draw, whether normal or after withdrawal, lands on index 0. The step takes
// 6 outputs, 2 per child, and gametes add none. Caps from -1 to 6 are reached within those 6 draws
// and zero the weight, while cap 7 never is.
TEST_F(population_resample, single_parent_is_both_parents_under_any_cap) {
  install_marked(1);
  struct {
    int cap;
    double weight_after;
  } const cases[] = {{-1, 0.0}, {0, 0.0}, {1, 0.0}, {2, 0.0}, {6, 0.0}, {7, 1.0}};
  for (const auto& c : cases) {
    population::set_offspringcap(c.cap);
    population stepped = population_of(marked_parents(1), 1);
    const boost::random::mt19937 before = rng;
    ASSERT_EQ(stepped.resample(true, 3), step_result::done) << "cap " << c.cap;
    ASSERT_EQ(stepped.individuals.size(), 3u);
    for (const individual& child : stepped.individuals)
      EXPECT_EQ(parents_of(child, 1), (std::vector<int>{0, 0})) << "cap " << c.cap;
    EXPECT_EQ(outputs_between(before, rng), 6) << "cap " << c.cap;
    EXPECT_EQ(stepped.relfitness[0], c.weight_after) << "cap " << c.cap;
  }
}

// Under cap 1 the first four draws each take a different parent and withdraw it. With every weight
// then zero, the remaining four draws all fall to the last index, 3.
TEST_F(population_resample, cap_one_exhausts_four_parents_then_falls_to_the_last) {
  install_marked(4);
  population::set_offspringcap(1);
  for (int trial = 0; trial < 20; ++trial) {
    population stepped = population_of(marked_parents(4), 4);
    const boost::random::mt19937 before = rng;
    ASSERT_EQ(stepped.resample(false, 4), step_result::done);
    std::vector<int> first_two = parents_of(stepped.individuals[0], 4);
    const std::vector<int> second = parents_of(stepped.individuals[1], 4);
    first_two.insert(first_two.end(), second.begin(), second.end());
    std::sort(first_two.begin(), first_two.end());
    EXPECT_EQ(first_two, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(parents_of(stepped.individuals[2], 4), (std::vector<int>{3, 3}));
    EXPECT_EQ(parents_of(stepped.individuals[3], 4), (std::vector<int>{3, 3}));
    // Withdrawn parents keep their zeroed weights after the step, including parent 3, though it is
    // drawn again afterwards.
    EXPECT_EQ(stepped.relfitness, std::vector<double>(4, 0.0));
    EXPECT_EQ(outputs_between(before, rng), 8);
  }
}

// Four children make 8 draws. With a cap of 2 no parent can exceed two draws, so eight draws over
// four parents force exactly two each.
TEST_F(population_resample, cap_two_draws_every_parent_twice) {
  install_marked(4);
  population::set_offspringcap(2);
  for (int trial = 0; trial < 20; ++trial) {
    population stepped = population_of(marked_parents(4), 4);
    ASSERT_EQ(stepped.resample(false, 4), step_result::done);
    std::vector<int> draws(4, 0);
    for (const individual& child : stepped.individuals)
      for (int parent : parents_of(child, 4)) ++draws[parent];
    EXPECT_EQ(draws, (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(stepped.relfitness, std::vector<double>(4, 0.0));
  }
}

namespace {

// Three members of different log fitness through one constant locus, member
// 0 not at 0.0, in a population with room for six, whose last three weights
// hold marks left by earlier steps.
population weighted_trio() {
  model m;
  m.numloci = {0, 1, 0};
  m.s_const = {0.5};
  m.install();
  // Members carry 1, 2 and 0 copies of the constant locus, so their fitness values differ and
  // member 0's is not the ancestral one.
  population result = population_of({genome({{1, 0, 1}}), genome({{1, 0, 2}}), ancestral()}, 6);
  // Only the first three entries correspond to members. The marks in entries 3 to 5 show that
  // resample writes no weight beyond the member count.
  result.relfitness = {9.0, 9.0, 9.0, 7.5, 8.5, 9.5};
  return result;
}

}  // namespace

TEST_F(population_resample, weights_are_relative_to_member_zero) {
  population stepped = weighted_trio();
  const double f0 = stepped.individuals[0].fitness(false);
  const double f1 = stepped.individuals[1].fitness(false);
  const double f2 = stepped.individuals[2].fitness(false);
  population::set_offspringcap(100);
  ASSERT_EQ(stepped.resample(false, 3), step_result::done);
  // The offset becomes member 0's fitness value, so member 0's weight is always exp(0) = 1.0
  // unless it is later withdrawn.
  EXPECT_EQ(stepped.fitnessoffset, f0);
  EXPECT_EQ(stepped.relfitness,
            (std::vector<double>{1.0, std::exp(f1 - f0), std::exp(f2 - f0), 7.5, 8.5, 9.5}));
  EXPECT_EQ(stepped.individuals.size(), 3u);
}

TEST_F(population_resample, no_offspring_still_writes_weights_and_empties) {
  for (const int numoffspring : {0, -2}) {
    population stepped = weighted_trio();
    // The same flag as the resample call is used for fitness, since the expected weights must come
    // from the same evaluation.
    const double f0 = stepped.individuals[0].fitness(true);
    const double f1 = stepped.individuals[1].fitness(true);
    const double f2 = stepped.individuals[2].fitness(true);
    const boost::random::mt19937 before = rng;
    // A count of 0 or less still computes the weights and offset but draws no parent and leaves no
    // member.
    ASSERT_EQ(stepped.resample(true, numoffspring), step_result::done);
    EXPECT_TRUE(stepped.individuals.empty());
    EXPECT_TRUE(rng == before);
    EXPECT_EQ(stepped.fitnessoffset, f0);
    EXPECT_EQ(stepped.relfitness,
              (std::vector<double>{1.0, std::exp(f1 - f0), std::exp(f2 - f0), 7.5, 8.5, 9.5}));
  }
}

TEST_F(population_resample, evaluates_fitness_once_more_than_parents) {
  // Every evaluation under an invalid combination letter writes one line per
  // trait, so with one trait the lines count the evaluations.
  model m;
  m.numloci = {1, 0, 0};
  m.numseasonaltraits = 1;
  m.numlocipertrait = 1;
  m.s_winter = {0.1};
  m.s_summer = {0.1};
  m.dominance_winter = {0.5};
  m.dominance_summer = {0.5};
  // An unknown combination letter makes each fitness evaluation print one error line per trait,
  // while the step still completes.
  m.combinetraits = 'x';
  m.install();
  population::set_offspringcap(100);
  population stepped = population_of(std::vector<individual>(4, ancestral()), 4);
  testing::internal::CaptureStderr();
  ASSERT_EQ(stepped.resample(true, 2), step_result::done);
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  // Four parents give five evaluations, one more than the parent count.
  EXPECT_EQ(lines.size(), 5u);
  for (const std::string& line : lines)
    EXPECT_EQ(line, "x is not a valid model for fitness across traits.");
}

TEST_F(population_resample, refuses_steps_outside_its_limits_without_drawing) {
  population::set_offspringcap(100);
  struct {
    const char* name;
    std::vector<double> s_const;
    std::function<population()> build;
    // Each refusal must come back before any draw, with the members and rng untouched.
    step_result refusal;
  } const cases[] = {
      {"no members", {}, [] { return population(4, 3); }, step_result::no_parents},
      {"more members than weights",
       {},
       [] {
         // Mode 0 gives two members and two weights, so the pushed third member has no weight
         // slot.
         population crowded(2, 0);
         crowded.individuals.push_back(genome({{1, 0, 1}}));
         return crowded;
       },
       step_result::too_many_parents},
      {"NaN weight",
       {nan_value},
       [] {
         return population_of({ancestral(), genome({{1, 0, 1}}), ancestral()}, 3);
       },
       step_result::nonfinite_weights},
      {"weight overflows",
       {-0.9999999999, 1e308},
       [] {
         // Member 0 and member 1 are homozygous at different constant loci. Their fitness
         // difference is so large that exp of it cannot be held in a double, so member 1's weight
         // is not finite.
         return population_of({genome({{1, 0, 2}}), genome({{1, 1, 2}})}, 2);
       },
       step_result::nonfinite_weights},
      {"reference minus infinity",
       {-1.0},
       [] {
         // Two copies at s = -1.0 give member 0 a fitness of log(0). A minus-infinite reference
         // makes every relative weight undefined, even though member 1 is finite.
         return population_of({genome({{1, 0, 2}}), ancestral()}, 2);
       },
       step_result::nonfinite_weights},
      {"reference plus infinity",
       {inf},
       [] {
         // One copy at an infinite selection value makes member 0's fitness plus infinity, which
         // is refused like the minus-infinite reference.
         return population_of({genome({{1, 0, 1}}), ancestral()}, 2);
       },
       step_result::nonfinite_weights},
  };
  for (const auto& c : cases) {
    model m;
    m.numloci = {0, static_cast<int>(c.s_const.size()), 0};
    // The refusals that need no selection still get one constant locus, so genome({{1, 0, 1}}) has
    // a locus to mark.
    if (c.s_const.empty()) m.numloci[1] = 1;
    m.s_const = c.s_const;
    m.install();
    population refused = c.build();
    const std::vector<copies_table> members = copies_of(refused.individuals);
    const boost::random::mt19937 before = rng;
    EXPECT_EQ(refused.resample(false, 2), c.refusal) << c.name;
    // Refusing leaves every member in place.
    EXPECT_EQ(copies_of(refused.individuals), members) << c.name;
    EXPECT_TRUE(rng == before) << c.name;
  }
}

TEST_F(population_resample, minus_infinite_fitness_outside_the_reference_is_never_drawn) {
  model m;
  m.numloci = {0, 1, 3};
  m.s_const = {-1.0};  // two copies: log(0)
  m.install();
  population::set_offspringcap(100);
  std::vector<individual> parents = marked_parents(3);
  // Member 1 alone gets the two copies that give log(0), so the reference, member 0, stays finite
  // and the step is not refused.
  parents[1].reset_mutation(0, 2, 1);
  population stepped = population_of(parents, 3);
  ASSERT_EQ(stepped.resample(false, 30), step_result::done);
  // Member 1's weight is exp(-inf - f0) = 0.0, so it owns no interval in the draw.
  EXPECT_EQ(stepped.relfitness, (std::vector<double>{1.0, 0.0, 1.0}));
  // Marker locus 1 stays at 0 copies in every child, so member 1 was never a parent in 30
  // children.
  for (const individual& child : stepped.individuals) EXPECT_EQ(child.copies_at(2, 1), 0);
}

TEST_F(population_resample, total_left_negative_by_rounding_falls_to_the_last_parent) {
  // Member 1 outweighs the others so far that adding their weights of 1.0
  // does not change the total. Under cap 1 the first draw takes member 1 and
  // leaves the total at 0.0; the second, with target 0.0, takes member 0 and
  // leaves it at -1.0. Every later draw must go to the last member rather
  // than to a withdrawn one.
  model m;
  m.numloci = {0, 1, 4};
  m.s_const = {1e20};
  m.install();
  population::set_offspringcap(1);
  std::vector<individual> parents = marked_parents(4);
  parents[1].reset_mutation(0, 2, 1);
  population stepped = population_of(parents, 4);
  // At 2^54 a double's spacing is 4, so adding the other weights of 1.0 is lost to rounding and
  // the total equals member 1's weight alone.
  ASSERT_GE(std::exp(parents[1].fitness(false)), 18014398509481984.0);  // 2^54

  ASSERT_EQ(stepped.resample(false, 2), step_result::done);
  EXPECT_EQ(parents_of(stepped.individuals[0], 4), (std::vector<int>{0, 1}));
  EXPECT_EQ(parents_of(stepped.individuals[1], 4), (std::vector<int>{3, 3}));
  // Members 0, 1 and 3 were drawn and withdrawn under cap 1, while member 2 was never drawn and
  // keeps 1.0.
  EXPECT_EQ(stepped.relfitness, (std::vector<double>{0.0, 0.0, 1.0, 0.0}));
}

// ---------------------------------------------------------------------------
// Samples and frequencies

class population_sample : public test_support::model_test {};

// take_sample(samplesize, numloci, class) adds copies at each locus of the given class over the
// first members only, and neither draws nor changes anything.
TEST_F(population_sample, counts_only_the_first_samplesize_members) {
  model m;
  m.numloci = {2, 0, 10};
  m.install();
  std::vector<individual> members(5, ancestral());
  members.push_back(genome({{2, 3, 2}}));
  population sampled = population_of(members, 6);
  const boost::random::mt19937 before = rng;

  std::vector<int> with_last(10, 0);
  with_last[3] = 2;
  // The only derived copies sit in member 5, so five members count nothing and six count its two
  // copies at locus 3.
  EXPECT_EQ(sampled.take_sample(5, 10, 2), std::vector<int>(10, 0));
  EXPECT_EQ(sampled.take_sample(6, 10, 2), with_last);
  // A sample larger than the population is cut to the members present, and one of 0 or less counts
  // nothing.
  EXPECT_EQ(sampled.take_sample(100, 10, 2), with_last);  // more than there are
  EXPECT_EQ(sampled.take_sample(0, 10, 2), std::vector<int>(10, 0));
  EXPECT_EQ(sampled.take_sample(-1, 10, 2), std::vector<int>(10, 0));
  // Class 0 has no derived copies here, and with 0 loci the result is empty.
  EXPECT_EQ(sampled.take_sample(6, 10, 0), std::vector<int>(10, 0));
  EXPECT_TRUE(sampled.take_sample(6, 0, 1).empty());
  EXPECT_TRUE(rng == before);
  EXPECT_EQ(copies_of(sampled.individuals), copies_of(members));
}

TEST_F(population_sample, adds_copies_over_members_and_ignores_stored_zeros) {
  model m;
  m.numloci = {5, 0, 0};
  m.install();
  const std::vector<individual> members = {
      genome({{0, 0, 1}, {0, 4, 2}}),
      genome({{0, 0, 2}, {0, 1, 0}, {0, 2, 0}}),
      genome({{0, 4, 1}, {0, 3, 0}}),
  };
  population sampled = population_of(members, 3);
  // Locus 0 sums 1 + 2 = 3 and locus 4 sums 2 + 1 = 3, while explicit zero entries add nothing.
  // The first two members give locus 4 only 2.
  EXPECT_EQ(sampled.take_sample(3, 5, 0), (std::vector<int>{3, 0, 0, 0, 3}));
  EXPECT_EQ(sampled.take_sample(2, 5, 0), (std::vector<int>{3, 0, 0, 0, 2}));
}

TEST_F(population_sample, frequency_over_all_members) {
  model m;
  m.numloci = {3, 0, 0};
  m.install();
  population sampled = population_of({genome({{0, 1, 1}, {0, 2, 2}}), genome({{0, 2, 2}}),
                                      ancestral(), genome({{0, 2, 2}, {0, 0, 0}})},
                                     4);
  const std::vector<int> counts = sampled.take_sample(4, 3, 0);
  // get_frequency(class, locus) counts copies over all members out of two per member. Locus 1 has
  // 1 copy of 8, which is 0.125, and locus 2 has 2 + 2 + 2 = 6 of 8, which is 0.75.
  EXPECT_EQ(sampled.get_frequency(0, 0), 0.0);
  EXPECT_EQ(sampled.get_frequency(0, 1), 0.125);
  EXPECT_EQ(sampled.get_frequency(0, 2), 0.75);
  // Class 1 has no loci here, so nothing is counted and the frequency is 0.0.
  EXPECT_EQ(sampled.get_frequency(1, 2), 0.0);
  // Reading a frequency changes no count.
  EXPECT_EQ(sampled.take_sample(4, 3, 0), counts);

  population fixed = population_of(std::vector<individual>(3, genome({{0, 2, 2}})), 3);
  // Every member homozygous gives 6 of 6 copies.
  EXPECT_EQ(fixed.get_frequency(0, 2), 1.0);
}

// ---------------------------------------------------------------------------
// Perturbation

class population_perturb : public test_support::model_test {};

TEST_F(population_perturb, redraws_one_locus_per_member_by_inversion) {
  model m;
  m.numloci = {6, 2, 4};
  m.install();
  // Random members plus a class 1 copy, a changed weight and a changed offset give
  // perturb_mutation state it must leave alone.
  population source(40, 2);
  for (individual& member : source.individuals) member.reset_mutation(1, 1, 1);
  source.relfitness[3] = 2.5;
  source.fitnessoffset = -0.75;
  const std::vector<copies_table> before = copies_of(source.individuals);

  // Far outside [0, 1] as well: the distribution's set-up must not overflow.
  for (const double freq : {0.0, 0.5, 0.7, 1.0, -0.2, 1.3, 0.1, -3e9, 5e9, -1e300, 1e300}) {
    population perturbed = source;
    boost::random::mt19937 replay = rng;
    // Redraws class 0 locus 2 in every member and touches no other locus, weight or offset.
    perturbed.perturb_mutation(freq, 2, 0);

    // Binomial(2, freq) by inversion on u = x / 2^32, drawn for the smaller
    // of freq and 1 - freq and mirrored above one half.
    const double p = freq <= 0.5 ? freq : 1.0 - freq;
    const double q = 1.0 - p;
    std::vector<copies_table> expected = before;
    int total = 0;
    int seen[3] = {0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Each member consumes exactly one output, in member order.
      const double u = replay() / 4294967296.0;
      const int j = u <= q * q ? 0 : u <= q * q + 2.0 * p * q ? 1 : 2;
      const int copies = freq <= 0.5 ? j : 2 - j;
      expected[i][0][2] = copies;
      total += copies;
      ++seen[copies];
    }
    EXPECT_EQ(copies_of(perturbed.individuals), expected) << "freq " << freq;
    EXPECT_TRUE(rng == replay) << "freq " << freq << ": one output per member";
    // 40 members with two copies each give a denominator of 80.
    EXPECT_EQ(perturbed.get_frequency(0, 2), total / 80.0) << "freq " << freq;
    EXPECT_EQ(perturbed.relfitness, source.relfitness);
    EXPECT_EQ(perturbed.fitnessoffset, -0.75);
    // With 40 members these two frequencies are expected to produce all three genotypes, showing
    // the thresholds are not degenerate.
    if (freq == 0.5 || freq == 0.7) {
      EXPECT_GT(seen[0], 0);
      EXPECT_GT(seen[1], 0);
      EXPECT_GT(seen[2], 0);
    }
    if (freq <= 0.0) {
      EXPECT_EQ(total, 0);
    }
    if (freq >= 1.0) {
      EXPECT_EQ(total, 80);
    }
  }
}

TEST_F(population_perturb, thresholds_hold_for_outputs_beside_them) {
  model m;
  m.numloci = {3, 0, 0};
  m.install();
  // The first three windows sit at 2^30, the quarter boundary, and at 3 * 2^30, the three-quarter
  // boundary, each compared inclusively.
  const std::uint32_t near = 4096u;
  struct {
    double freq;
    std::uint32_t low;
    std::uint32_t high;
    int copies;
  } const windows[] = {
      {0.5, 1073741824u - near, 1073741824u, 0},  // u <= 0.25
      {0.5, 1073741825u, 1073741825u + near, 1},
      {0.5, 3221225472u - near, 3221225472u, 1},  // u <= 0.75
      {0.5, 3221225473u, 3221225473u + near, 2},
      {0.7, 2104533975u - near, 2104533975u, 2},  // u <= 0.49: the flip above one half
      {0.7, 2104533976u, 2104533976u + near, 1},
  };
  for (const auto& w : windows) {
    population perturbed = population_of({ancestral()}, 1);
    // Sets rng to a state whose next output lies in [low, high], so the single member's draw falls
    // in the window.
    rng = test_support::state_before_output_in(w.low, w.high);
    perturbed.perturb_mutation(w.freq, 1, 0);
    EXPECT_EQ(perturbed.individuals[0].copies_at(0, 1), w.copies)
        << "freq " << w.freq << ", output in [" << w.low << ", " << w.high << "]";
  }
}

TEST_F(population_perturb, a_drawn_zero_clears_copies_already_there) {
  model m;
  m.numloci = {3, 0, 0};
  m.install();
  population perturbed =
      population_of(std::vector<individual>(5, test_support::genome({{0, 1, 2}, {0, 2, 1}})), 5);
  // A drawn 0 must overwrite the stored 2 copies, not just skip adding, and the neighbouring locus
  // 2 keeps its 1.
  perturbed.perturb_mutation(0.0, 1, 0);
  for (const individual& member : perturbed.individuals) {
    EXPECT_EQ(member.copies_at(0, 1), 0);
    EXPECT_EQ(member.copies_at(0, 2), 1);
  }
  EXPECT_EQ(perturbed.get_frequency(0, 1), 0.0);
}

TEST_F(population_perturb, empty_population_draws_nothing) {
  population empty(4, 3);
  const boost::random::mt19937 before = rng;
  // With no members there is nothing to draw per member, so rng is unchanged.
  empty.perturb_mutation(0.5, 0, 0);
  EXPECT_TRUE(rng == before);
  EXPECT_TRUE(empty.individuals.empty());
}

// ---------------------------------------------------------------------------
// Value semantics

class population_copy : public test_support::model_test {};

TEST_F(population_copy, copies_are_independent_and_assignment_restores) {
  model m;
  m.numloci = {4, 0, 6};
  m.numseasonaltraits = 1;
  m.numlocipertrait = 4;
  m.s_winter = {0.1, 0.2, 0.3, 0.4};
  m.s_summer = {0.4, 0.3, 0.2, 0.1};
  m.dominance_winter = {0.5, 0.5, 0.5, 0.5};
  m.dominance_summer = {0.5, 0.5, 0.5, 0.5};
  m.fparam1 = 1.0;
  // Seasonal selection and nonzero mutation rates make the step change members, weights and
  // offset, so any shared state would show.
  m.mutationrates = {0.01, 0.0, 0.05};
  m.install();
  population::set_offspringcap(100);

  population main_line(8, 2);
  ASSERT_EQ(main_line.resample(false, 6), step_result::done);
  const std::vector<copies_table> members = copies_of(main_line.individuals);
  const std::vector<double> weights = main_line.relfitness;
  const double offset = main_line.fitnessoffset;
  // Construction leaves an offset of 1.0, so a different value proves the step rewrote it.
  ASSERT_NE(offset, 1.0);

  population saved = main_line;
  // Both a step and a perturbation on the original must leave the saved copy as it was.
  main_line.resample(true, 8);
  main_line.perturb_mutation(1.0, 2, 0);
  EXPECT_EQ(copies_of(saved.individuals), members);
  EXPECT_EQ(saved.relfitness, weights);
  EXPECT_EQ(saved.fitnessoffset, offset);

  main_line = saved;
  EXPECT_EQ(copies_of(main_line.individuals), members);
  EXPECT_EQ(main_line.relfitness, weights);
  EXPECT_EQ(main_line.fitnessoffset, offset);

  population other(3, 0);
  // Assigning over a population of different size and contents must replace the members and
  // weights entirely.
  other = saved;
  EXPECT_EQ(other.relfitness, weights);
  EXPECT_EQ(copies_of(other.individuals), members);

  // Stepping the restored population leaves the saved one alone too.
  other.resample(false, 8);
  EXPECT_EQ(copies_of(saved.individuals), members);
}

TEST_F(population_resample, whole_step_sends_the_boundary_target_to_the_later_parent) {
  // Two parents of equal weight: W = 2, so output 2^31 - 1 falls below the
  // boundary at 1.0 and chooses parent 0, and 2^31 lands on it and goes to 1.
  install_marked(2);
  population::set_offspringcap(100);
  const struct {
    std::uint32_t output;
    int parent;
  } cases[] = {{0u, 0}, {2147483647u, 0}, {2147483648u, 1}, {0xFFFFFFFFu, 1}};
  for (const auto& c : cases) {
    population stepped = population_of(marked_parents(2), 2);
    // Scripting rng with two equal outputs forces both draws of the step to the same target.
    script_rng({c.output, c.output});
    ASSERT_EQ(stepped.resample(false, 1), step_result::done);
    EXPECT_EQ(parents_of(stepped.individuals[0], 2), (std::vector<int>{c.parent, c.parent}))
        << "output " << c.output;
  }
}

TEST_F(population_resample, first_withdrawal_moves_the_boundaries_of_later_draws) {
  // Five parents of equal weight and a cap of 2: parent 1, drawn twice,
  // leaves the draw, W drops to 4.0 and the partial sums become 1, 1, 2, 3, 4.
  // Targets that fall exactly on them must then go past the withdrawn parent.
  install_marked(5);
  population::set_offspringcap(2);
  // The scripted outputs give six draws: the first two take parent 1 twice and withdraw it, then
  // the boundaries at 1 and 2 shift.
  population stepped = population_of(marked_parents(5), 5);
  // u = 1/4 gives t = 1.25 before the withdrawal and t = 1.0 after it;
  // u = 1/2 and 3/4 give t = 2.0 and 3.0.
  script_rng({1u << 30, 1u << 30, (1u << 30) - 1, 1u << 30, 1u << 31, 3u << 30});
  ASSERT_EQ(stepped.resample(false, 3), step_result::done);
  EXPECT_EQ(parents_of(stepped.individuals[0], 5), (std::vector<int>{1, 1}));
  // Output 2^30 - 1 gives a target just below 1.0, which is parent 0. Output 2^30 gives exactly
  // 1.0, which skips parent 0 and the zero-weight parent 1 and lands on parent 2.
  EXPECT_EQ(parents_of(stepped.individuals[1], 5), (std::vector<int>{0, 2}));
  EXPECT_EQ(parents_of(stepped.individuals[2], 5), (std::vector<int>{3, 4}));
  // Only parent 1 reached the cap. Every other parent was drawn at most once and keeps its weight
  // of 1.0.
  EXPECT_EQ(stepped.relfitness, (std::vector<double>{1.0, 0.0, 1.0, 1.0, 1.0}));
}
