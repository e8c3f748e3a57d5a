// The compact genome and the fast parent draw against the literal form of the
// model: same seed, same draws, same generations, bit for bit.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <gtest/gtest.h>

#include "population.hpp"
#include "reference/reference_model.hpp"
#include "rng.hpp"
#include "test_support.hpp"

namespace {

// Random weights over many orders of magnitude, with zeros and repeats.
std::vector<double> adversarial_weights(boost::random::mt19937& gen, int n) {
  boost::random::uniform_int_distribution<int> kind(0, 9);
  boost::random::uniform_real_distribution<double> exponent(-300.0, 300.0);
  boost::random::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> weights(n);
  for (double& w : weights) {
    switch (kind(gen)) {
      case 0: w = 0.0; break;
      case 1: w = 1.0; break;
      case 2: w = std::pow(10.0, exponent(gen)); break;
      case 3: w = std::numeric_limits<double>::denorm_min(); break;
      case 4: w = 1e-16; break;
      default: w = unit(gen); break;
    }
  }
  return weights;
}

// Targets at, just below and just above every in-order partial sum, plus the
// ends and random points.
std::vector<double> boundary_targets(const std::vector<double>& weights, double total,
                                     boost::random::mt19937& gen) {
  std::vector<double> targets = {0.0, total, std::nextafter(total, 0.0)};
  double partial = 0.0;
  for (double w : weights) {
    partial = partial + w;
    targets.push_back(partial);
    targets.push_back(std::nextafter(partial, 0.0));
    targets.push_back(std::nextafter(partial, 2 * partial + 1));
  }
  boost::random::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 50; ++i) targets.push_back(unit(gen) * total);
  return targets;
}

double in_order_sum(const std::vector<double>& weights) {
  double total = 0.0;
  for (double w : weights) total = total + w;
  return total;
}

}  // namespace

TEST(parent_sampler, agrees_with_the_scan_on_boundaries_and_withdrawals) {
  boost::random::mt19937 gen(2024);
  for (int round = 0; round < 60; ++round) {
    const int n = 1 + round * 7 % 97;
    std::vector<double> weights = adversarial_weights(gen, n);
    if (round % 5 == 0) weights.assign(n, 1.0);  // equal weights: every boundary exact
    const double total = in_order_sum(weights);
    parent_sampler sampler(weights.data(), n);
    // Withdraw parents one by one (as a cap of 1 does) and test every target
    // after each withdrawal, up to and past the exhaustion of every weight.
    boost::random::uniform_int_distribution<int> pick(0, n - 1);
    for (int step = 0; step <= n; ++step) {
      for (double target : boundary_targets(weights, total, gen))
        ASSERT_EQ(sampler.find(target), scan_parent(weights.data(), n, target))
            << "round " << round << ", step " << step << ", target " << target;
      const int j = pick(gen);
      sampler.withdraw(j);
      weights[j] = 0.0;
    }
  }
}

TEST(parent_sampler, decides_a_large_population_like_the_scan) {
  // Many tiny weights beside a few huge ones: the rounding of the in-order
  // sums is far from the exact sums, and the sampler must follow the former.
  boost::random::mt19937 gen(7);
  const int n = 20000;
  std::vector<double> weights(n, 1.0);
  weights[3] = 1e17;
  weights[n / 2] = 3e16;
  for (int i = 0; i < n; i += 3) weights[i] = 0.1;
  const double total = in_order_sum(weights);
  parent_sampler sampler(weights.data(), n);
  boost::random::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int draw = 0; draw < 4000; ++draw) {
    const double target = unit(gen) * total;
    ASSERT_EQ(sampler.find(target), scan_parent(weights.data(), n, target)) << "draw " << draw;
    if (draw % 2 == 0) {
      const int j = scan_parent(weights.data(), n, target);
      sampler.withdraw(j);
      weights[j] = 0.0;
    }
  }
}

TEST(partial_sum_search, agrees_with_the_scan_on_partial_sums_and_bucket_edges) {
  // Uniform values x / 2^32 around every partial sum and every bucket edge
  // b / K, over weights with zeros (empty intervals), repeats (equal partial
  // sums) and magnitudes whose rounding the search must follow; each found
  // parent comes with its own tag.
  boost::random::mt19937 gen(31);
  partial_sum_search search;
  for (int round = 0; round < 80; ++round) {
    std::vector<double> weights = adversarial_weights(gen, 1 + round * 13 % 150);
    weights[0] = 1.0;  // member 0's weight, so the total is at least 1
    if (round % 4 == 0) weights.assign(weights.size(), 1.0);
    if (round % 4 == 1)
      for (std::size_t j = 1; j < weights.size(); j += 2) weights[j] = 0.0;
    if (round % 4 == 2) {
      // Quarters up to a power-of-two total: the values x / 2^32 at the
      // partial sums put targets exactly on them, inside guide buckets.
      boost::random::uniform_int_distribution<int> quarters(0, 6);
      double sum = 0.0;
      for (double& w : weights) sum += (w = quarters(gen) * 0.25);
      weights[0] = 1.0;
      sum += 1.0;
      weights.push_back(std::exp2(std::ceil(std::log2(sum))) - sum);
    }
    const int n = static_cast<int>(weights.size());
    std::vector<std::int64_t> tags(n);
    for (int j = 0; j < n; ++j) tags[j] = 1000 * round + j;
    const double total = search.build(weights.data(), tags.data(), n);
    ASSERT_EQ(total, in_order_sum(weights));

    std::vector<std::int64_t> outputs = {0, 4294967295};
    double partial = 0.0;
    for (double w : weights) {
      partial = partial + w;
      outputs.push_back(static_cast<std::int64_t>(partial / total * 4294967296.0));
    }
    for (std::int64_t edge = 0; edge < 4294967296; edge += 4294967296 / 256) outputs.push_back(edge);
    for (std::int64_t x : std::vector<std::int64_t>(outputs)) {
      for (std::int64_t near = x - 2; near <= x + 2; ++near) {
        if (near < 0 || near > 4294967295) continue;
        const double u = static_cast<double>(near) / 4294967296.0;
        const double target = u * total;
        std::int64_t tag = -1;
        const int found = search.find(u, target, tag);
        ASSERT_EQ(found, scan_parent(weights.data(), n, target))
            << "round " << round << ", output " << near;
        ASSERT_EQ(tag, tags[found]) << "round " << round << ", output " << near;
      }
    }
  }
}

namespace {

struct scenario {
  const char* name;
  int popsize;
  int cap;
  std::vector<int> numloci;  // seasonal as traits × loci per trait below
  int traits;
  int loci_per_trait;
  std::vector<double> rates;
  char function;
  char combination;
  double fparam1, fparam2;
};

void install(const scenario& s, boost::random::mt19937& gen) {
  const int seasonal = s.traits * s.loci_per_trait;
  boost::random::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> winter, summer, dw, ds;
  for (int b = 0; b < seasonal; ++b) {
    winter.push_back(unit(gen) * 0.3);
    summer.push_back(unit(gen) * 0.3);
    dw.push_back(unit(gen));
    ds.push_back(unit(gen));
  }
  std::vector<double> s_const(s.numloci[1], -0.05);
  individual::set_mutation_parameters(
      winter, summer, s_const, {seasonal, s.numloci[1], s.numloci[2]}, s.traits, s.loci_per_trait,
      s.rates, s.function, dw, ds, s.fparam1, s.fparam2, s.fparam2 + 0.25, s.combination);
  population::set_offspringcap(s.cap);
}

// Runs the literal form and the compact one from the same seed for some
// generations of scenario s, and asks for the same draws and the same members.
void expect_generations_match(const scenario& s, int generations) {
  boost::random::mt19937 gen(99);
  install(s, gen);
  rng.seed(4242);
  reference::population literal(s.popsize, 2);
  const boost::random::mt19937 after_start = rng;
  rng.seed(4242);
  population compact(s.popsize, 2);
  ASSERT_TRUE(rng == after_start) << s.name;
  const std::array<int, 3> loci = {s.traits * s.loci_per_trait, s.numloci[1], s.numloci[2]};

  for (int generation = 0; generation < generations; ++generation) {
    const bool summer = generation % 3 == 2;
    const int size = generation % 4 == 3 ? s.popsize / 2 + 1 : s.popsize;
    const boost::random::mt19937 before = rng;
    literal.resample(summer, size);
    const boost::random::mt19937 after_literal = rng;
    rng = before;
    ASSERT_EQ(compact.resample(summer, size), step_result::done) << s.name;
    ASSERT_TRUE(rng == after_literal) << s.name << ", generation " << generation;
    ASSERT_EQ(compact.relfitness, literal.relfitness) << s.name << ", generation " << generation;
    ASSERT_EQ(compact.fitnessoffset, literal.fitnessoffset) << s.name;
    ASSERT_EQ(compact.individuals.size(), literal.individuals.size());
    for (std::size_t i = 0; i < compact.individuals.size(); ++i)
      ASSERT_TRUE(reference::same_genome(literal.individuals[i], compact.individuals[i], loci))
          << s.name << ", generation " << generation << ", member " << i;
  }
}

}  // namespace

TEST(compact_model, generations_match_the_literal_form_bit_for_bit) {
  const scenario scenarios[] = {
      {"mixed rates, large cap",
       60,
       1000,
       {0, 7, 70},
       4,
       10,
       {0.01, 0.02, 0.05},
       'e',
       'm',
       1.0,
       0.0},
      {"cap 1 with exhausted draws", 40, 1, {0, 3, 5}, 2, 5, {0.0, 0.1, 0.0}, 'm', 'a', 1.0, 1.0},
      {"cap 2, strong selection", 50, 2, {0, 0, 130}, 3, 30, {0.001, 0.0, 1.0}, 'd', 'm', 5.0, 3.0},
      {"gaussian, additive", 30, 5, {0, 65, 1}, 5, 13, {0.2, 0.5, 0.0}, 'g', 'a', 0.5, 0.7},
      {"power, one individual", 1, 0, {0, 2, 2}, 1, 3, {0.3, 0.3, 0.3}, 'p', 'm', 0.5, 2.0},
      // One locus per trait: each trait's term looked up whole, members
      // weighed four at a time (with a remainder), traits across two words.
      {"one-locus traits", 23, 3, {0, 3, 5}, 70, 1, {0.02, 0.1, 0.0}, 'e', 'm', 1.0, -0.5},
      {"one-locus traits, additive", 10, 1000, {0, 0, 0}, 9, 1, {0.05, 0.0, 0.0}, 'd', 'a', 2.0,
       3.0},
      // Without mutation the outputs of all types follow one another, and a
      // step draws far more outputs than the storage it starts with holds.
      {"no mutation, one-locus traits", 300, 1000, {0, 0, 0}, 100, 1, {0.0, 0.0, 0.0}, 'e', 'm',
       1.0, 0.0},
      {"no mutation, three types", 200, 3, {0, 70, 130}, 20, 5, {0.0, 0.0, 0.0}, 'g', 'a', 0.5,
       0.7},
  };
  for (const scenario& s : scenarios) expect_generations_match(s, 12);
}

TEST(compact_model, gametes_of_very_many_loci_match_the_literal_form) {
  // Gametes of more than 2^20 draws each are formed without holding their
  // outputs at once, and the next parents are chosen after them.
  expect_generations_match(
      {"very many loci", 3, 1000, {0, 0, 530000}, 1, 1, {0.0, 0.0, 0.5}, 'e', 'm', 1.0, 0.0}, 2);
}
