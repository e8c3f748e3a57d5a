/*
 * Checks individual, the genome and fitness model, against exact expectations: start genomes,
 * reset_mutation and copying, gamete formation and transmission, offspring from two gametes, and
 * fitness under every trait function and combination. individual reads its model from static
 * members that model::install replaces as a whole. Each check therefore installs its own model
 * before it builds genomes or calls fitness, and one check shows that earlier genomes keep their
 * entries across installations. Random decisions are pinned to raw 32-bit outputs of the global
 * rng, which are replayed from a copy of its state, found by a state search, or scripted. Most
 * checks also count the outputs taken. Fitness values are compared bit for bit with formulas
 * written in the same order of operations.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <boost/random/bernoulli_distribution.hpp>
#include <boost/random/binomial_distribution.hpp>
#include <gtest/gtest.h>

#include "individual.hpp"
#include "reference/reference_model.hpp"
#include "rng.hpp"
#include "scripted_rng.hpp"
#include "test_support.hpp"

using test_support::ancestral;
using test_support::copies_of;
using test_support::copies_table;
using test_support::genome;
using test_support::model;
using test_support::outputs_between;
using test_support::positions_of;
using test_support::replayed_gamete;
using test_support::scripted_engine;
using test_support::sorted;

namespace {

// Negated, this is what fitness returns under the additive combination when no trait term enters
// the sum.
const double inf = std::numeric_limits<double>::infinity();
// A trait value that the 'm' function floors at 0.1, because NaN > 0.1 is false, so its log
// fitness is log 0.1 rather than NaN.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// ---------------------------------------------------------------------------
// Model parameters

TEST(individual_parameters, start_empty_before_any_installation) {
  // Only a fresh process shows the start values: the child re-executes this
  // test alone, before anything else has installed parameters.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Comparing rng with a generator seeded with 5489 shows that nothing has taken an output or set
  // a seed before the body runs. The empty matcher string places no demand on what the child
  // writes to stderr.
  EXPECT_EXIT(
      {
        const bool empty = individual::s_winter.empty() && individual::s_summer.empty() &&
                           individual::s_const.empty() && individual::numloci.empty() &&
                           individual::mutationrates.empty() &&
                           individual::trait_dominance_winter.empty() &&
                           individual::trait_dominance_summer.empty();
        const bool zero = individual::numseasonaltraits == 0 && individual::numlocipertrait == 0 &&
                          individual::fitnessfunction == '\0' && individual::fparam1 == 0.0 &&
                          individual::fparam2w == 0.0 && individual::fparam2s == 0.0 &&
                          individual::combinetraits == '\0';
        const bool default_seed = rng == boost::random::mt19937(5489u);
        std::exit(empty && zero && default_seed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The two models differ in every field, so any value the second install skipped would still hold
// the first one and fail its check.
TEST(individual_parameters, each_installation_replaces_every_value) {
  model first;
  first.s_winter = {0.1, 0.2, 0.3, 0.4};
  first.s_summer = {0.5, 0.6, 0.7, 0.8};
  first.s_const = {0.01, 0.02};
  first.numloci = {4, 2, 3};
  first.numseasonaltraits = 2;
  first.numlocipertrait = 2;
  first.mutationrates = {0.1, 0.2, 0.3};
  first.fitnessfunction = 'g';
  first.dominance_winter = {0.25, 0.5, 0.75, 1.0};
  first.dominance_summer = {1.0, 0.75, 0.5, 0.25};
  first.fparam1 = 1.5;
  first.fparam2w = 2.5;
  first.fparam2s = 3.5;
  first.combinetraits = 'a';
  first.install();

  model second;
  second.s_winter = {0.9};
  second.s_summer = {0.8};
  second.s_const = {};
  second.numloci = {1, 0, 0};
  second.numseasonaltraits = 1;
  second.numlocipertrait = 1;
  second.mutationrates = {0.0, 0.0, 0.5};
  second.fitnessfunction = 'p';
  second.dominance_winter = {0.3};
  second.dominance_summer = {0.7};
  second.fparam1 = -1.0;
  second.fparam2w = -2.0;
  second.fparam2s = -3.0;
  second.combinetraits = 'm';
  // Built under the first model, before the second install, to show that a genome keeps its
  // entries when the model changes under it.
  const individual kept = genome({{0, 2, 1}, {2, 0, 2}});
  second.install();

  EXPECT_EQ(individual::s_winter, second.s_winter);
  EXPECT_EQ(individual::s_summer, second.s_summer);
  // An empty s_const must replace the two-value vector, not leave it standing.
  EXPECT_TRUE(individual::s_const.empty());
  EXPECT_EQ(individual::numloci, second.numloci);
  EXPECT_EQ(individual::numseasonaltraits, 1);
  EXPECT_EQ(individual::numlocipertrait, 1);
  EXPECT_EQ(individual::mutationrates, second.mutationrates);
  EXPECT_EQ(individual::fitnessfunction, 'p');
  EXPECT_EQ(individual::trait_dominance_winter, second.dominance_winter);
  EXPECT_EQ(individual::trait_dominance_summer, second.dominance_summer);
  EXPECT_EQ(individual::fparam1, -1.0);
  EXPECT_EQ(individual::fparam2w, -2.0);
  EXPECT_EQ(individual::fparam2s, -3.0);
  EXPECT_EQ(individual::combinetraits, 'm');
  // Genomes are not touched by a new installation.
  EXPECT_EQ(kept.copies_at(0, 2), 1);
  EXPECT_EQ(kept.copies_at(2, 0), 2);
}

// ---------------------------------------------------------------------------
// Start genomes

class individual_start_genome : public test_support::model_test {};

TEST(individual_start_genome_draw, binomial_thresholds_on_raw_outputs) {
  // The genotype distribution exactly as the random constructor builds it.
  struct {
    std::uint32_t output;
    int copies;
  } const cases[] = {
      {0u, 0},          {1073741824u, 0},  // up to 2^30
      {1073741825u, 1}, {3221225472u, 1},  // up to 3 * 2^30
      {3221225473u, 2}, {4294967295u, 2},
  };
  // Example: output 1073741825, one above 2^30, gives one copy, and 3221225473, one above 3 *
  // 2^30, gives two. Each threshold itself still belongs to the lower count.
  for (const auto& c : cases) {
    // scripted_engine hands out the listed outputs in order. used() shows that binomial(2, 0.5)
    // takes exactly one output per draw, which the replay below relies on.
    scripted_engine engine({c.output});
    boost::random::binomial_distribution<int, double> genotype(2, 0.5);
    EXPECT_EQ(genotype(engine), c.copies) << "output " << c.output;
    EXPECT_EQ(engine.used(), 1u);
  }
}

// Seasonal loci (type 0) are drawn first and neutral loci (type 2) after them. Type 1 stays
// ancestral and takes no output, so the constructor takes 40 + 25 = 65 outputs.
TEST_F(individual_start_genome, random_draws_seasonal_then_neutral_one_output_each) {
  model m;
  m.numloci = {40, 3, 25};
  m.install();
  // A copy of the generator, advanced one output per locus by the lambda below, predicts each
  // genotype the constructor draws.
  boost::random::mt19937 replay = rng;

  const individual drawn;

  // Each locus in turn decides by one output: up to 2^30 no copy, up to 3 * 2^30 one.
  auto genotype = [&replay]() {
    const std::uint32_t x = replay();
    return x <= 1073741824u ? 0 : x <= 3221225472u ? 1 : 2;
  };
  int seen[3] = {0, 0, 0};
  for (int locus = 0; locus < 40; ++locus) {
    const int expected = genotype();
    EXPECT_EQ(drawn.copies_at(0, locus), expected) << "seasonal locus " << locus;
    ++seen[expected];
  }
  for (int locus = 0; locus < 25; ++locus) {
    const int expected = genotype();
    EXPECT_EQ(drawn.copies_at(2, locus), expected) << "neutral locus " << locus;
    ++seen[expected];
  }
  for (int locus = 0; locus < 3; ++locus) EXPECT_EQ(drawn.copies_at(1, locus), 0);
  EXPECT_TRUE(rng == replay) << "the constructor must take exactly 65 outputs";
  // Over 65 draws each genotype class should occur, so every branch of the threshold comparison
  // has been checked, not just one.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
}

TEST_F(individual_start_genome, random_thresholds_hold_for_outputs_beside_them) {
  model m;
  m.numloci = {1, 0, 0};
  m.install();
  // Each window is 4096 outputs wide and lies on one side of 2^30 or 3 * 2^30. The bound itself
  // sits in the window below it, and rng is set so that its next output falls inside the window.
  const std::uint32_t near = 4096u;
  struct {
    std::uint32_t low;
    std::uint32_t high;
    int copies;
  } const windows[] = {
      {1073741824u - near, 1073741824u, 0},
      {1073741825u, 1073741825u + near, 1},
      {3221225472u - near, 3221225472u, 1},
      {3221225473u, 3221225473u + near, 2},
  };
  for (const auto& w : windows) {
    rng = test_support::state_before_output_in(w.low, w.high);
    const individual drawn;
    EXPECT_EQ(drawn.copies_at(0, 0), w.copies) << "output in [" << w.low << ", " << w.high << "]";
  }
}

TEST_F(individual_start_genome, literal_form_stores_every_drawn_genotype) {
  // In the literal map form drawn zeros are kept as entries, so the maps hold
  // exactly one entry per drawn locus; the compact genome draws the same.
  model m;
  m.numloci = {12, 4, 9};
  m.install();
  // Both forms start from the same state, and the compact one must leave rng where the literal one
  // did: 12 + 9 = 21 outputs.
  const boost::random::mt19937 start = rng;
  const reference::individual drawn;
  const boost::random::mt19937 after_literal = rng;
  rng = start;
  const individual compact;
  EXPECT_TRUE(rng == after_literal);
  EXPECT_TRUE(reference::same_genome(drawn, compact, {12, 4, 9}));
  ASSERT_EQ(drawn.mutations.size(), 3u);
  EXPECT_EQ(drawn.mutations[0].size(), 12u);
  // Type 1 holds no entry at all rather than stored zeros, because its loci take no draw.
  EXPECT_TRUE(drawn.mutations[1].empty());
  EXPECT_EQ(drawn.mutations[2].size(), 9u);
}

TEST_F(individual_start_genome, random_without_seasonal_or_neutral_loci_draws_nothing) {
  model m;
  m.numloci = {0, 7, 0};
  m.install();
  // With no seasonal and no neutral loci no output is taken, even though type 1 has seven loci.
  const boost::random::mt19937 before = rng;
  const individual drawn;
  EXPECT_TRUE(rng == before);
  for (int locus = 0; locus < 7; ++locus) EXPECT_EQ(drawn.copies_at(1, locus), 0);
}

TEST_F(individual_start_genome, fraction_fixes_leading_seasonal_loci) {
  struct {
    int seasonal;
    double fraction;
    int homozygous;
  } const cases[] = {
      {5, 0.5, 2},  // trunc(2.5)
      {6, 0.5, 3}, {5, 0.0, 0}, {0, 0.5, 0}, {4, 1.0, 4}, {7, 0.99, 6},
  };
  // Homozygous loci count trunc(seasonal * fraction), from locus 0 upward. For example, 7 * 0.99 =
  // 6.93 gives 6, and 5 * 0.5 gives 2. Types 1 and 2 stay ancestral, and the fraction constructor
  // draws nothing.
  for (const auto& c : cases) {
    model m;
    m.numloci = {c.seasonal, 3, 3};
    m.install();
    const boost::random::mt19937 before = rng;
    const individual fixed(c.fraction);
    EXPECT_TRUE(rng == before);
    copies_table expected;
    expected[0].assign(c.seasonal, 0);
    for (int locus = 0; locus < c.homozygous; ++locus) expected[0][locus] = 2;
    expected[1].assign(3, 0);
    expected[2].assign(3, 0);
    EXPECT_EQ(copies_of(fixed), expected) << c.seasonal << " loci, fraction " << c.fraction;
  }
}

TEST_F(individual_start_genome, empty_maps_give_an_all_ancestral_individual) {
  model m;
  m.numloci = {4, 4, 4};
  m.install();
  copies_table none;
  for (auto& type : none) type.assign(4, 0);
  // An individual built from no entries reads 0 copies at every locus of every type.
  EXPECT_EQ(copies_of(ancestral()), none);
}

// ---------------------------------------------------------------------------
// reset_mutation and value semantics

TEST(individual_reset_mutation, inserts_overwrites_and_clears) {
  individual member = ancestral();
  // The arguments are locus, copies and type: locus 3 of type 2 gets one copy. Writing 0
  // afterwards reads back as no copy.
  member.reset_mutation(3, 1, 2);
  EXPECT_EQ(member.copies_at(2, 3), 1);
  member.reset_mutation(3, 2, 2);
  EXPECT_EQ(member.copies_at(2, 3), 2);
  member.reset_mutation(3, 0, 2);
  EXPECT_EQ(member.copies_at(2, 3), 0);
  // Only the named type changes.
  EXPECT_EQ(member.copies_at(0, 3), 0);
  EXPECT_EQ(member.copies_at(1, 3), 0);
}

TEST(individual_reset_mutation, copies_are_independent) {
  // Entries read {type, locus, copies}: locus 1 of type 0 with two copies, and locus 0 of type 1
  // with one.
  const individual source = genome({{0, 1, 2}, {1, 0, 1}});

  // Changes made through the copy, and through the assigned individual below, must leave source as
  // it was, so neither copying nor assignment shares state with it.
  individual copy(source);
  copy.reset_mutation(1, 0, 0);
  copy.reset_mutation(5, 2, 2);
  EXPECT_EQ(source.copies_at(0, 1), 2);
  EXPECT_EQ(source.copies_at(2, 5), 0);

  individual assigned = ancestral();
  assigned = source;
  assigned.reset_mutation(0, 2, 1);
  EXPECT_EQ(source.copies_at(1, 0), 1);
  EXPECT_EQ(assigned.copies_at(1, 0), 2);
  EXPECT_EQ(assigned.copies_at(0, 1), 2);
}

// ---------------------------------------------------------------------------
// Gamete formation

class individual_gamete : public test_support::model_test {};

TEST(individual_gamete_draw, bernoulli_thresholds_on_raw_outputs) {
  // Transmission at a heterozygous locus, as gamete formation builds it.
  {
    boost::random::bernoulli_distribution<double> transmitted(0.5);
    // At p = 0.5 an output up to 2^31 - 1 transmits and one from 2^31 does not: 2147483647 and 0
    // transmit, while 2147483648 and the largest output are lost.
    scripted_engine engine({2147483647u, 2147483648u, 0u, 4294967295u});
    EXPECT_TRUE(transmitted(engine));
    EXPECT_FALSE(transmitted(engine));
    EXPECT_TRUE(transmitted(engine));
    EXPECT_FALSE(transmitted(engine));
  }
  // A mutation flag is set when x <= rate * (2^32 - 1).
  struct {
    double rate;
    std::uint32_t output;
    bool set;
  } const cases[] = {
      {0.25, 1073741823u, true},  // threshold 1073741823.75
      {0.25, 1073741824u, false}, {1.0, 4294967295u, true}, {1e-300, 0u, true}, {1e-300, 1u, false},
  };
  // At 0.25 the bound falls between 1073741823 and 1073741824. At 1e-300 it lies just above 0, so
  // only output 0 sets the flag. Each decision takes exactly one output.
  for (const auto& c : cases) {
    boost::random::bernoulli_distribution<double> mutated(c.rate);
    scripted_engine engine({c.output});
    EXPECT_EQ(mutated(engine), c.set) << "rate " << c.rate << ", output " << c.output;
    EXPECT_EQ(engine.used(), 1u);
  }
  // A rate of exactly 0.0 never looks at the engine.
  boost::random::bernoulli_distribution<double> never(0.0);
  scripted_engine empty({});
  EXPECT_FALSE(never(empty));
  EXPECT_EQ(empty.used(), 0u);
}

TEST_F(individual_gamete, decisions_follow_replayed_outputs) {
  model m;
  m.numloci = {6, 5, 8};
  m.mutationrates = {0.0, 0.3, 0.15};
  m.install();
  // Heterozygous, homozygous, stored-zero and absent loci in every type.
  const individual parent = genome({{0, 0, 1},
                                    {0, 2, 2},
                                    {0, 3, 1},
                                    {0, 4, 0},
                                    {0, 5, 1},
                                    {1, 1, 1},
                                    {1, 2, 2},
                                    {1, 4, 1},
                                    {2, 0, 2},
                                    {2, 1, 1},
                                    {2, 3, 0},
                                    {2, 6, 1},
                                    {2, 7, 2}});
  // replayed_gamete predicts each gamete from this copy. After every call the two generators must
  // agree, so a gamete that takes one output too many or too few fails at that call.
  boost::random::mt19937 replay = rng;
  bool kept_heterozygous = false;
  bool lost_heterozygous = false;
  bool back_mutated = false;
  bool gained = false;
  for (int call = 0; call < 200; ++call) {
    const auto expected = replayed_gamete(parent, replay);
    const auto formed = positions_of(parent.inherit_mutations());
    // The formed lists are in ascending position order, while the replay follows formation order,
    // so the expected lists are sorted before they are compared.
    ASSERT_EQ(formed, sorted(expected)) << "gamete " << call;
    ASSERT_TRUE(rng == replay) << "gamete " << call << " took the wrong number of outputs";
    // Seasonal locus 0 is heterozygous and the seasonal rate is 0, so whether it is listed depends
    // only on the transmission output.
    const auto& seasonal = formed[0];
    if (std::find(seasonal.begin(), seasonal.end(), 0) == seasonal.end())
      lost_heterozygous = true;
    else
      kept_heterozygous = true;
    // Neutral locus 0 is homozygous and always transmitted, so its absence means a flag at rate
    // 0.15 mutated it back.
    const auto& neutral = formed[2];
    if (std::find(neutral.begin(), neutral.end(), 0) == neutral.end()) back_mutated = true;
    // Neutral loci 2, 4 and 5 have no entry in the parent, so finding any of them in the gamete
    // means a new mutation.
    for (int locus : neutral)
      if (locus == 2 || locus == 4 || locus == 5) gained = true;
  }
  // Both branches of every decision occurred.
  EXPECT_TRUE(kept_heterozygous);
  EXPECT_TRUE(lost_heterozygous);
  EXPECT_TRUE(back_mutated);
  EXPECT_TRUE(gained);
}

TEST_F(individual_gamete, transmission_threshold_holds_for_outputs_beside_it) {
  model m;
  m.numloci = {0, 3, 0};
  m.install();
  // A single heterozygous locus of type 1, whose transmission output decides it on either side of
  // 2^31.
  const individual parent = genome({{1, 2, 1}});
  const std::uint32_t near = 4096u;
  rng = test_support::state_before_output_in(2147483647u - near, 2147483647u);
  EXPECT_EQ(positions_of(parent.inherit_mutations())[1], std::vector<int>{2});
  rng = test_support::state_before_output_in(2147483648u, 2147483648u + near);
  EXPECT_TRUE(positions_of(parent.inherit_mutations())[1].empty());
}

TEST_F(individual_gamete, outputs_taken_per_call) {
  struct {
    const char* name;
    std::vector<int> numloci;
    std::vector<double> rates;
    std::vector<test_support::locus_copies> entries;
    long outputs;
  } const cases[] = {
      {"no derived allele, all rates 0", {5, 5, 5}, {0.0, 0.0, 0.0}, {}, 0},
      {"heterozygous locus with rate 0", {5, 5, 5}, {0.0, 0.0, 0.0}, {{1, 3, 1}}, 1},
      {"homozygous locus", {5, 5, 5}, {0.0, 0.0, 0.0}, {{0, 2, 2}, {2, 4, 2}}, 0},
      {"stored zero", {5, 5, 5}, {0.0, 0.0, 0.0}, {{0, 1, 0}, {2, 0, 0}}, 0},
      {"tiny rate takes one per locus", {5, 3, 2}, {0.0, 1e-12, 0.0}, {}, 3},
      {"type without loci", {4, 0, 6}, {0.5, 0.5, 0.0}, {}, 4},
      {"all together",
       {4, 3, 6},
       {0.2, 0.0, 1.0},
       {{0, 0, 1}, {0, 1, 2}, {1, 2, 1}, {2, 5, 1}},
       1 + 4 + 1 + 1 + 6},
  };
  // Expected counts: one output per heterozygous locus, none for a homozygous locus or a stored
  // zero, and one per locus of every type whose rate is above 0. 'all together' gives 1
  // heterozygous seasonal + 4 seasonal loci at 0.2 + 1 heterozygous type-1 + 1 heterozygous
  // neutral + 6 neutral loci at 1.0 = 13.
  for (const auto& c : cases) {
    model m;
    m.numloci = c.numloci;
    m.mutationrates = c.rates;
    m.install();
    const individual parent = genome(c.entries);
    const boost::random::mt19937 before = rng;
    parent.inherit_mutations();
    EXPECT_EQ(outputs_between(before, rng), c.outputs) << c.name;
  }
}

TEST_F(individual_gamete, without_derived_alleles_or_mutation_is_empty) {
  model m;
  m.numloci = {3, 3, 3};
  m.install();
  const gamete formed = ancestral().inherit_mutations();
  for (const auto& list : positions_of(formed)) EXPECT_TRUE(list.empty());
}

TEST_F(individual_gamete, transmitted_positions_come_before_new_mutations) {
  // Transmitted 2, 5, 9 with flags at 0, 5, 7: 5 mutates back and 0, 7 are
  // new, giving 2, 9, 0, 7. The flags are set by finding a generator state
  // whose next ten outputs, at rate 0.25, set exactly those flags.
  const double rate = 0.25;
  model m;
  m.numloci = {0, 0, 10};
  m.mutationrates = {0.0, 0.0, rate};
  m.install();
  const individual parent = genome({{2, 2, 2}, {2, 5, 2}, {2, 9, 2}});

  // Slides a generator forward one output at a time until its next ten outputs set flags at
  // exactly positions 0, 5 and 7, one output per neutral locus.
  boost::random::mt19937 search(test_support::test_seed);
  bool found = false;
  // Each offset matches with probability 0.25^3 * 0.75^7, about 0.0021, so a match is expected
  // within roughly 500 offsets, well inside the limit.
  for (int offset = 0; offset < 100000 && !found; ++offset) {
    boost::random::mt19937 probe = search;
    bool matches = true;
    for (int position = 0; position < 10 && matches; ++position) {
      // The same bound as a mutation flag uses, x <= rate * (2^32 - 1), tested on the probe's
      // outputs.
      const bool flag = static_cast<double>(probe()) <= rate * 4294967295.0;
      matches = flag == (position == 0 || position == 5 || position == 7);
    }
    if (matches)
      found = true;
    else
      search.discard(1);
  }
  ASSERT_TRUE(found);

  // The literal form lists them in formation order; the compact gamete holds
  // the same set after the same ten outputs.
  rng = search;
  const reference::individual literal(
      std::vector<std::map<int, int>>{{}, {}, {{2, 2}, {5, 2}, {9, 2}}});
  const reference::gamete listed = literal.inherit_mutations();
  EXPECT_EQ(listed.lists[2], (std::vector<int>{2, 9, 0, 7}));
  EXPECT_TRUE(listed.lists[0].empty());
  EXPECT_TRUE(listed.lists[1].empty());
  // Ten outputs: one flag decision per neutral locus, while homozygous loci take no transmission
  // output.
  EXPECT_EQ(outputs_between(search, rng), 10);

  rng = search;
  const auto formed = positions_of(parent.inherit_mutations());
  EXPECT_EQ(formed[2], (std::vector<int>{0, 2, 7, 9}));
  EXPECT_TRUE(formed[0].empty());
  EXPECT_TRUE(formed[1].empty());
  EXPECT_EQ(outputs_between(search, rng), 10);
}

TEST_F(individual_gamete, rate_one_lists_every_untransmitted_position) {
  model m;
  m.numloci = {6, 0, 4};
  m.mutationrates = {1.0, 0.0, 1.0};
  m.install();
  const individual parent = genome({{0, 1, 2}, {0, 3, 2}, {2, 0, 2}, {2, 3, 2}});
  // At rate 1 every locus is flagged. Homozygous loci mutate back and drop out, and every other
  // locus gains a mutation, so seasonal loci 1 and 3 and neutral loci 0 and 3 are missing.
  const auto formed = positions_of(parent.inherit_mutations());
  EXPECT_EQ(formed[0], (std::vector<int>{0, 2, 4, 5}));
  EXPECT_EQ(formed[2], (std::vector<int>{1, 2}));
}

TEST(individual_gamete_words, every_transmission_places_each_decision_at_its_position) {
  // Words with no, one, fifteen, sixteen, seventeen, 63 and 64 undecided
  // positions and random ones, against placing each decision in turn; both
  // implementations, so that each is checked whichever the processor uses.
  boost::random::mt19937 gen(7);
  const std::uint64_t patterns[] = {0,
                                    1ull << 63,
                                    0x7FFFull,
                                    0xFFFF0000ull,
                                    0x1FFFFull << 40,
                                    ~0ull << 1,
                                    ~0ull,
                                    0x5555555555555555ull};
  // transmission::deposit is checked only when it is not null; portable is always checked.
  std::vector<transmission::words_function> implementations = {transmission::portable};
  if (transmission::deposit != nullptr) implementations.push_back(transmission::deposit);
  for (int round = 0; round < 400; ++round) {
    const int words = 1 + round % 5;
    std::vector<std::uint64_t> hom(words), het(words);
    for (int w = 0; w < words; ++w) {
      const std::uint64_t random = (std::uint64_t{gen()} << 32) | gen();
      // The first 64 rounds cycle through the fixed patterns, shifted by word. Later rounds take
      // random heterozygous masks whose bits are each set with probability 1/4, by and-ing two
      // random words.
      het[w] =
          round < 64 ? patterns[(round + w) % 8] : random & ((std::uint64_t{gen()} << 32) | gen());
      // hom is masked with ~het, so no position is both homozygous and heterozygous.
      hom[w] = ((std::uint64_t{gen()} << 32) | gen()) & ~het[w];
    }
    // 64 outputs per word cover a word whose positions are all heterozygous; the 15 more lie
    // beyond anything a round can use.
    std::vector<std::uint32_t> outputs(64 * words + 15, 0u);
    for (std::uint32_t& x : outputs) x = gen();
    std::vector<std::uint64_t> expected(hom);
    std::size_t used = 0;
    // Reference: heterozygous positions take outputs in order, word by word and low bit first, and
    // an output below 2^31 sets the bit. Homozygous bits are set whatever the outputs are.
    for (int w = 0; w < words; ++w)
      for (int b = 0; b < 64; ++b)
        if (het[w] >> b & 1) expected[w] |= std::uint64_t{outputs[used++] < 2147483648u} << b;
    for (transmission::words_function transmit : implementations) {
      // out starts non-zero, so each word must be written whole rather than or-ed into.
      std::vector<std::uint64_t> out(words, 0xDEADull);
      const std::uint32_t* after =
          transmit(hom.data(), het.data(), out.data(), words, outputs.data());
      EXPECT_EQ(out, expected) << "round " << round;
      // The returned pointer must stand just past the last output used, so that the next consumer
      // continues from there.
      EXPECT_EQ(after - outputs.data(), static_cast<std::ptrdiff_t>(used)) << "round " << round;
    }
  }
}

// ---------------------------------------------------------------------------
// Offspring from two gametes

class individual_offspring : public test_support::model_test {};

TEST_F(individual_offspring, counts_one_copy_per_gamete_listing) {
  model m;
  m.numloci = {8, 4, 5};
  m.install();
  // gamete_of lists positions per type: seasonal 4 and 1, none of type 1, and neutral 0 and 3.
  const gamete first = test_support::gamete_of({{{4, 1}, {}, {0, 3}}});
  const gamete second = test_support::gamete_of({{{7, 4}, {2}, {3}}});

  const boost::random::mt19937 before = rng;
  const individual child(first, second);
  // Building an offspring from two gametes takes no generator output.
  EXPECT_TRUE(rng == before);
  // A locus listed in both gametes gets two copies: seasonal 4 from {4, 1} and {7, 4}, and neutral
  // 3 from {0, 3} and {3}. Neither the order within a list nor the order of the gametes matters.
  copies_table expected{std::vector<int>{0, 1, 0, 0, 2, 0, 0, 1}, std::vector<int>{0, 0, 1, 0},
                        std::vector<int>{1, 0, 0, 2, 0}};
  EXPECT_EQ(copies_of(child), expected);
  EXPECT_EQ(copies_of(individual(second, first)), expected);

  const individual nothing{gamete{}, gamete{}};
  copies_table none{std::vector<int>(8, 0), std::vector<int>(4, 0), std::vector<int>(5, 0)};
  EXPECT_EQ(copies_of(nothing), none);
}

TEST_F(individual_offspring, rebuilt_in_place_whatever_the_storage_held) {
  // Offspring are rebuilt in the storage of earlier members, whose sets may
  // have had other sizes: inline or on the heap, more or fewer words per type.
  model m;
  m.numloci = {300, 70, 5};
  m.install();
  using test_support::position_lists;
  // 300 seasonal and 70 type-1 loci span several 64-bit words. small stays in word 0 of each type,
  // while wide reaches words 1 and 4 of type 0 and word 1 of type 1.
  const position_lists small = {{{1, 63}, {}, {4}}};
  const position_lists wide = {{{0, 64, 299}, {65, 69}, {2}}};
  // small comes again after wide and empty shapes, so a narrow pair is also rebuilt over storage
  // that earlier held wider sets.
  const position_lists shapes[] = {small, wide, {{{}, {}, {}}}, small};
  // One individual is reused for all 4 x 4 = 16 pairs.
  individual rebuilt{gamete{}, gamete{}};
  for (const position_lists& first : shapes) {
    for (const position_lists& second : shapes) {
      const gamete a = test_support::gamete_of(first);
      const gamete b = test_support::gamete_of(second);
      rebuilt.assign_offspring(a, b);
      // Comparison with a freshly built offspring, so any word left over from the previous pair
      // would differ.
      EXPECT_TRUE(rebuilt.mutations == individual(a, b).mutations);
      EXPECT_EQ(copies_of(rebuilt), test_support::copies_of(first, second));
    }
  }
}

// ---------------------------------------------------------------------------
// Fitness

class individual_fitness : public test_support::model_test {};

namespace {

// The worked example: one trait of two loci, locus 0 heterozygous, locus 1
// without derived allele, trait function 'e' with p1 = 1 and p2 = 0 so that
// the log fitness under 'm' is the trait value itself.
model worked_example() {
  model m;
  m.numloci = {2, 1, 0};
  m.numseasonaltraits = 1;
  m.numlocipertrait = 2;
  m.s_winter = {0.1, 0.2};
  m.s_summer = {0.3, 0.4};
  m.dominance_winter = {0.5, 0.5};
  m.dominance_summer = {0.25, 0.9};
  m.s_const = {0.1};
  m.fitnessfunction = 'e';
  m.fparam1 = 1.0;
  m.fparam2w = 0.0;
  m.fparam2s = 0.0;
  m.combinetraits = 'm';
  return m;
}

}  // namespace

TEST_F(individual_fitness, worked_example_in_winter) {
  worked_example().install();
  // Winter, with locus 0 heterozygous at dominance 0.5 and locus 1 ancestral: z = 0.5 * 0.1 + 0.2
  // = 0.25. Under 'e' with p1 = 1 and p2 = 0 the log fitness is z itself.
  EXPECT_EQ(genome({{0, 0, 1}}).fitness(false), 0.25);
  // Two copies at the constant locus add log(1 + 0.1), about 0.0953102, to 0.25.
  EXPECT_NEAR(genome({{0, 0, 1}, {1, 0, 2}}).fitness(false), 0.3453102, 1e-7);
  EXPECT_EQ(genome({{0, 0, 1}, {1, 0, 2}}).fitness(false), std::log(1.1) + 0.25);
  // One copy adds half the constant effect: log(1 + 0.1 / 2).
  EXPECT_EQ(genome({{0, 0, 1}, {1, 0, 1}}).fitness(false), std::log(1.05) + 0.25);
  // A stored zero at the constant locus adds log 1.0.
  EXPECT_EQ(genome({{0, 0, 1}, {1, 0, 0}}).fitness(false), 0.25);
}

TEST_F(individual_fitness, genotype_terms_per_season) {
  model m = worked_example();
  m.s_const = {};
  m.numloci = {2, 0, 3};
  m.install();
  // Summer values grow with derived copies, winter values with ancestral ones.
  struct {
    int copies0;
    int copies1;
    bool summer;
    double z;
  } const cases[] = {
      {1, 0, false, 0.5 * 0.1 + 0.2},
      {1, 0, true, 0.25 * 0.3},
      {0, 0, false, 0.1 + 0.2},
      {0, 0, true, 0.0},
      {2, 2, false, 0.0},
      {2, 2, true, 0.3 + 0.4},
      {2, 1, true, 0.3 + 0.9 * 0.4},
      {0, 1, false, 0.1 + 0.5 * 0.2},
  };
  // Winter adds s_winter in full for no derived copy, times the winter dominance for one copy, and
  // nothing for two. Summer adds s_summer in full for two copies, times the summer dominance for
  // one, and nothing for none. Example: locus 1 heterozygous in summer adds 0.9 * 0.4.
  for (const auto& c : cases) {
    const individual member = genome({{0, 0, c.copies0}, {0, 1, c.copies1}, {2, 1, 2}});
    EXPECT_EQ(member.fitness(c.summer), c.z)
        << c.copies0 << "/" << c.copies1 << (c.summer ? " summer" : " winter");
  }
  // Neutral loci never enter.
  EXPECT_EQ(genome({{0, 0, 1}, {2, 0, 2}, {2, 2, 1}}).fitness(false),
            genome({{0, 0, 1}}).fitness(false));
}

namespace {

const double pi = 3.141592653589793;

// The trait fitness and its written-out logarithm, in the order the model
// defines them, for one trait on top of A = 0.0.
double written_log_fitness(char function, char combine, double z, double p1, double p2) {
  // Under 'm' each trait adds its log fitness to A. Under 'a' the trait fitness is added to A and
  // the log is taken at the end, so one trait on A = 0 gives log w by a different path.
  const double A = 0.0;
  if (combine == 'm') {
    switch (function) {
      case 'd': return A - std::exp(z * (-p2)) * p1;
      case 'e': return (p1 * z + (z * z) * p2) + A;
      case 'g': return A - ((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2);
      case 'm': {
        const double v = pi * z + std::sin(pi * z);
        // 'm' floors pi * z + sin(pi * z) at 0.1; at z = 0.5 this is pi / 2 + 1.
        return std::log(v > 0.1 ? v : 0.1) + A;
      }
      case 'p': return std::log(z * p1 + 1.0) * p2 + A;
    }
  }
  double w = 0.0;
  switch (function) {
    case 'd': w = std::exp(std::exp(z * (-p2)) * (-p1)); break;
    case 'e': w = std::exp(p1 * z + (z * z) * p2); break;
    case 'g': w = std::exp(-((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2)); break;
    case 'm': {
      const double v = pi * z + std::sin(pi * z);
      w = v > 0.1 ? v : 0.1;
      break;
    }
    case 'p': w = std::pow(z * p1 + 1.0, p2); break;
  }
  return std::log(w + A);
}

}  // namespace

TEST_F(individual_fitness, trait_functions_under_both_combinations) {
  struct {
    char function;
    double z;
    double p1;
    double p2;
    bool summer;
  } const cases[] = {
      {'d', 0.3, 0.8, 1.5, false},        // double exponential
      {'d', -0.7, 0.2, 3.0, true},        //
      {'e', 0.25, 1.0, 0.0, false},       // exponential of a quadratic
      {'e', -0.4, 0.5, -2.0, true},       //
      {'e', 1.3, -0.7, 0.35, false},      //
      {'g', 0.3, 0.5, 0.2, false},        // Gaussian around p1
      {'g', 0.5, 0.5, 0.2, true},         //
      {'g', -1.1, 0.4, 1.7, true},        //
      {'m', 0.0, 0.0, 0.0, false},        // floor of 0.1
      {'m', 0.5, 0.0, 0.0, true},         //
      {'m', -0.3, 0.0, 0.0, false},       //
      {'m', 0.03, 0.0, 0.0, true},        //
      {'m', 1.7, 0.0, 0.0, false},        //
      {'m', nan_value, 0.0, 0.0, false},  //
      {'p', 0.0, 2.0, 0.5, false},        // power
      {'p', 0.4, 2.0, 0.5, true},         //
      {'p', 0.8, -0.6, 3.0, false},       //
  };
  // Every case runs under both combinations, and each result must match its own written form.
  for (const char combine : {'m', 'a'}) {
    for (const auto& c : cases) {
      // One trait of one locus; the trait value is that locus's whole effect:
      // winter without derived copies, summer with two.
      model m;
      m.numloci = {1, 0, 0};
      m.numseasonaltraits = 1;
      m.numlocipertrait = 1;
      m.s_winter = {c.z};
      m.s_summer = {c.z};
      m.dominance_winter = {0.5};
      m.dominance_summer = {0.5};
      m.fitnessfunction = c.function;
      m.fparam1 = c.p1;
      // The other season's parameter must not be used.
      m.fparam2w = c.summer ? c.p2 + 1.75 : c.p2;
      m.fparam2s = c.summer ? c.p2 : c.p2 + 1.75;
      m.combinetraits = combine;
      m.install();
      const individual member = genome({{0, 0, c.summer ? 2 : 0}});
      const double expected = written_log_fitness(c.function, combine, c.z, c.p1, c.p2);
      const double actual = member.fitness(c.summer);
      // NaN never compares equal, so a NaN expectation asks only for a NaN result. The 'm' cases
      // with NaN z instead give log 0.1.
      if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual));
      else
        EXPECT_EQ(actual, expected) << "function " << c.function << ", combination " << combine
                                    << ", z " << c.z << (c.summer ? " summer" : " winter");
    }
  }
}

TEST_F(individual_fitness, landmark_values) {
  model m;
  m.numloci = {1, 0, 0};
  m.numseasonaltraits = 1;
  m.numlocipertrait = 1;
  m.dominance_winter = {0.5};
  m.dominance_summer = {0.5};
  // The ancestral member in winter has no derived copy, so its trait value is the full s_winter,
  // c.z. Only fparam2w is set, since only winter is asked.
  const individual member = ancestral();
  struct {
    char function;
    char combine;
    double z;
    double p1;
    double p2;
    double value;
  } const cases[] = {
      {'m', 'm', 0.0, 0.0, 0.0, -2.302585},  // log 0.1
      {'m', 'a', 0.0, 0.0, 0.0, -2.302585},
      {'m', 'a', 0.5, 0.0, 0.0, 0.944216},  // log(pi/2 + 1)
      {'m', 'm', nan_value, 0.0, 0.0, -2.302585},
      {'p', 'm', 0.0, 3.0, 2.0, 0.0},
      {'p', 'a', 0.0, 3.0, 2.0, 0.0},
      {'g', 'm', 0.7, 0.7, 0.3, 0.0},
      {'g', 'a', 0.7, 0.7, 0.3, 0.0},
  };
  // Checked to 1e-6 against known values: log 0.1 = -2.302585, and 'g' at z = p1 and 'p' at z = 0
  // both give fitness 1, whose log is 0.
  for (const auto& c : cases) {
    m.s_winter = {c.z};
    m.s_summer = {c.z};
    m.fitnessfunction = c.function;
    m.combinetraits = c.combine;
    m.fparam1 = c.p1;
    m.fparam2w = c.p2;
    m.install();
    EXPECT_NEAR(member.fitness(false), c.value, 1e-6)
        << c.function << " under " << c.combine << " at z " << c.z;
  }
}

TEST_F(individual_fitness, traits_own_consecutive_loci) {
  // Two traits of three loci; under 'e' with p1 = 0, p2 = 1 every trait adds
  // the square of its own value, so the grouping of loci shows.
  model m;
  m.numloci = {6, 0, 0};
  m.numseasonaltraits = 2;
  m.numlocipertrait = 3;
  m.s_winter = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  m.s_summer = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  m.dominance_winter = std::vector<double>(6, 0.5);
  m.dominance_summer = std::vector<double>(6, 0.5);
  m.fitnessfunction = 'e';
  m.fparam1 = 0.0;
  m.fparam2w = 1.0;
  m.combinetraits = 'm';
  m.install();
  const double z0 = 0.0 + 0.1 + 0.2 + 0.3;
  const double z1 = 0.0 + 0.4 + 0.5 + 0.6;
  // A is built trait by trait, trait 0 from loci 0 to 2 (z0 = 0.6) and trait 1 from loci 3 to 5
  // (z1 = 1.5), so the comparison can be exact.
  double A = 0.0;
  A = (0.0 * z0 + (z0 * z0) * 1.0) + A;
  A = (0.0 * z1 + (z1 * z1) * 1.0) + A;
  EXPECT_EQ(ancestral().fitness(false), A);

  m.combinetraits = 'a';
  m.install();
  // Under 'a' this is log(e^0.36 + e^2.25); a sum of two doubles is the same in either order.
  EXPECT_EQ(ancestral().fitness(false), std::log(std::exp(z1 * z1) + std::exp(z0 * z0)));
}

TEST_F(individual_fitness, additive_combination_sums_trait_fitnesses) {
  model m;
  m.numloci = {2, 0, 0};
  m.numseasonaltraits = 2;
  m.numlocipertrait = 1;
  m.s_winter = {0.0, 0.0};
  m.s_summer = {0.0, 0.0};
  m.dominance_winter = {0.5, 0.5};
  m.dominance_summer = {0.5, 0.5};
  m.fitnessfunction = 'p';
  m.fparam1 = 1.0;
  m.fparam2s = 1.0;
  m.combinetraits = 'a';
  // 'p' with p1 = 1 and p2 = 1 at z = 0 gives each trait the fitness (0 * 1 + 1)^1 = 1.
  m.install();
  // Two traits of fitness 1: the log of their sum, not of their mean.
  EXPECT_NEAR(ancestral().fitness(true), 0.693147, 1e-6);
  EXPECT_EQ(ancestral().fitness(true), std::log(2.0));
}

TEST_F(individual_fitness, without_traits_or_with_an_unknown_function) {
  // A constant locus gives every case the same constant part.
  model m;
  m.numloci = {2, 1, 0};
  m.s_winter = {0.1, 0.2};
  m.s_summer = {0.1, 0.2};
  m.dominance_winter = {0.5, 0.5};
  m.dominance_summer = {0.5, 0.5};
  m.s_const = {0.1};
  const individual member = genome({{0, 0, 1}, {1, 0, 2}});
  // log(1 + 0.1) from the homozygous constant locus, on a start of 0.0.
  const double constant_part = std::log(1.1) + 0.0;
  struct {
    int traits;
    int loci_per_trait;
    char function;
  } const cases[] = {
      {0, 0, 'e'}, {0, 2, 'm'}, {2, 1, 'f'}, {2, 1, 'x'}, {2, 1, 'D'}, {1, 2, '\0'},
  };
  // With no traits, or with an unknown function letter, no trait term enters. 'm' leaves the
  // constant part, and 'a' takes the log of a zero sum, -inf, which the constant part cannot
  // raise. Unlike an unknown combination letter, nothing is written to stderr.
  for (const auto& c : cases) {
    m.numseasonaltraits = c.traits;
    m.numlocipertrait = c.loci_per_trait;
    m.fitnessfunction = c.function;
    for (const bool summer : {false, true}) {
      // The capture spans both installs and both calls, so neither combination may write anything.
      testing::internal::CaptureStderr();
      m.combinetraits = 'm';
      m.install();
      EXPECT_EQ(member.fitness(summer), constant_part)
          << c.traits << " traits, function '" << c.function << "' under m";
      m.combinetraits = 'a';
      m.install();
      EXPECT_EQ(member.fitness(summer), -inf)
          << c.traits << " traits, function '" << c.function << "' under a";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
  }
}

TEST_F(individual_fitness, traits_without_loci_contribute_at_zero) {
  model m;
  m.numloci = {0, 0, 0};
  m.numseasonaltraits = 2;
  m.numlocipertrait = 0;
  m.fitnessfunction = 'm';
  m.combinetraits = 'm';
  m.install();
  // Each trait without loci has value 0, and 'm' at 0 floors to 0.1, so two traits give 2 * log
  // 0.1 in either season.
  EXPECT_EQ(ancestral().fitness(false), std::log(0.1) + std::log(0.1));
  EXPECT_EQ(ancestral().fitness(true), std::log(0.1) + std::log(0.1));
}

TEST_F(individual_fitness, invalid_combination_writes_one_line_per_trait) {
  model m;
  m.numloci = {3, 1, 0};
  m.numseasonaltraits = 3;
  m.numlocipertrait = 1;
  m.s_winter = {0.1, 0.2, 0.3};
  m.s_summer = {0.1, 0.2, 0.3};
  m.dominance_winter = {0.5, 0.5, 0.5};
  m.dominance_summer = {0.5, 0.5, 0.5};
  m.s_const = {0.2};
  m.fitnessfunction = 'e';
  m.fparam1 = 1.0;
  const individual member = genome({{0, 1, 2}, {1, 0, 1}});
  // One copy at a constant locus of 0.2 adds log(1 + 0.2 / 2) = log 1.1.
  const double constant_part = std::log(1.1) + 0.0;

  for (const char letter : {'x', 'M'}) {
    m.combinetraits = letter;
    m.install();
    // An unknown combination letter, here x or a capital M, writes this line once per trait on
    // every fitness call and leaves only the constant part.
    const std::string line =
        std::string(1, letter) + " is not a valid model for fitness across traits.";
    for (const bool summer : {false, true}) {
      testing::internal::CaptureStderr();
      const double value = member.fitness(summer);
      const std::string written = testing::internal::GetCapturedStderr();
      EXPECT_EQ(value, constant_part);
      // Three traits give three identical lines per call, in each season.
      EXPECT_EQ(written, line + "\n" + line + "\n" + line + "\n");
    }
  }

  // With no traits the letter is never examined, so nothing is written.
  m.numseasonaltraits = 0;
  m.combinetraits = 'x';
  m.install();
  testing::internal::CaptureStderr();
  EXPECT_EQ(member.fitness(false), constant_part);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------------------
// Decisions exactly at their thresholds, with chosen generator outputs

class individual_exact_thresholds : public test_support::model_test {};

TEST_F(individual_exact_thresholds, random_genotypes_at_the_binomial_thresholds) {
  model m;
  m.numloci = {6, 0, 0};
  m.install();
  // rng returns these outputs in order. Each pair sits at and just above 2^30 or 3 * 2^30, so the
  // six loci read 0, 0, 1, 1, 2, 2.
  script_rng({0u, 1u << 30, (1u << 30) + 1, 3u << 30, (3u << 30) + 1, 0xFFFFFFFFu});
  const individual drawn;
  EXPECT_EQ(copies_of(drawn)[0], (std::vector<int>{0, 0, 1, 1, 2, 2}));
}

TEST_F(individual_exact_thresholds, transmission_at_two_to_the_thirty_one) {
  model m;
  m.numloci = {2, 0, 0};
  m.install();
  const individual parent = genome({{0, 0, 1}, {0, 1, 1}});
  // Locus 0 takes 2^31 - 1 and is transmitted; locus 1 takes 2^31 and is lost.
  script_rng({2147483647u, 2147483648u});
  EXPECT_EQ(positions_of(parent.inherit_mutations())[0], std::vector<int>{0});
}

TEST_F(individual_exact_thresholds, mutation_flags_on_both_sides_of_the_threshold) {
  // Nine loci, so that both whole groups of four comparisons and a single
  // remaining one decide, each at, just above and just below the threshold.
  for (double rate : {0.25, 1e-4, 0.7, 0.5, 1e-12, 1.0}) {
    model m;
    m.numloci = {0, 0, 9};
    m.mutationrates = {0.0, 0.0, rate};
    m.install();
    // at is the truncated limit, so at lies on or below it and at + 1 above it. The expected list
    // uses the same comparison on the same outputs, so the wrap-arounds at the extremes are judged
    // alike: at - 1 for 1e-12 and at + 1 for 1.0.
    const double limit = rate * 4294967295.0;
    const std::uint32_t at = static_cast<std::uint32_t>(limit);
    const std::vector<std::uint32_t> outputs = {at,     at + 1, at - 1, 0u, 0xFFFFFFFFu,
                                                at + 1, at,     at - 1, at};
    std::vector<int> expected;
    for (int locus = 0; locus < 9; ++locus)
      if (static_cast<double>(outputs[locus]) <= limit) expected.push_back(locus);
    script_rng(outputs);
    // An ancestral member takes no transmission output, so the nine scripted outputs go one to
    // each flag decision in locus order.
    EXPECT_EQ(positions_of(ancestral().inherit_mutations())[2], expected) << "rate " << rate;
  }
}
