// Time per generation of the model against the literal form of the model and
// against the generator floor: the time Boost's mt19937 alone takes to produce
// the outputs that the same generation consumed.
//
// Usage: generation_bench [--quick]   (--quick skips the literal form at 10^5)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/random/uniform_real_distribution.hpp>

#include "generator_floor.hpp"
#include "population.hpp"
#include "reference/reference_model.hpp"
#include "rng.hpp"

namespace {

const int traits = 100;
const int loci_per_trait = 10;
const int neutral = 100;
const double rate = 1e-4;

void install_model() {
  const int seasonal = traits * loci_per_trait;
  std::vector<double> effects(seasonal, 0.01);
  std::vector<double> dominance(seasonal, 0.5);
  individual::set_mutation_parameters(effects, effects, {}, {seasonal, 0, neutral}, traits,
                                      loci_per_trait, {rate, rate, rate}, 'e', dominance, dominance,
                                      1.0, 0.0, 0.0, 'm');
  population::set_offspringcap(1000);
}

int heterozygous_loci(const individual& member) {
  int count = 0;
  for (int type = 0; type < 3; ++type)
    for (int w = 0; w < member.mutations.heterozygous.words(type); ++w)
      count += __builtin_popcountll(member.mutations.heterozygous.block(type)[w]);
  return count;
}

// Replays the draws of one generation step from its start state, to count the
// outputs it consumed: per offspring two parent draws, then per gamete one
// output per heterozygous locus of its parent and one per locus of every type
// whose rate is not 0.0. The replayed end state must equal the step's.
std::uint64_t outputs_of_step(const population& parents, int numoffspring,
                              boost::random::mt19937 replay, const boost::random::mt19937& end) {
  population weighed = parents;
  const int n = static_cast<int>(weighed.individuals.size());
  double total = 0.0;
  for (int i = 0; i < n; ++i) total = total + parents.relfitness.at(i);
  std::vector<double> weights(parents.relfitness.begin(), parents.relfitness.begin() + n);
  parent_sampler sampler(weights.data(), n);
  std::vector<int> drawcounts(n, 0);
  int flags_per_gamete = 0;
  for (int type = 0; type < 3; ++type)
    if (individual::mutationrates[type] != 0.0) flags_per_gamete += individual::numloci[type];
  boost::random::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::uint64_t outputs = 0;
  auto draw = [&]() {
    const double target = uniform(replay) * total;
    ++outputs;
    const int chosen = total < 0.0 ? n - 1 : sampler.find(target);
    if (++drawcounts[chosen] >= population::offspringcap) {
      total = total - weights[chosen];
      sampler.withdraw(chosen);
      weights[chosen] = 0.0;
    }
    return chosen;
  };
  for (int k = 0; k < numoffspring; ++k) {
    const int first = draw();
    const int second = draw();
    const int gamete_outputs = heterozygous_loci(parents.individuals[first]) +
                               heterozygous_loci(parents.individuals[second]) +
                               2 * flags_per_gamete;
    replay.discard(gamete_outputs);
    outputs += gamete_outputs;
  }
  if (!(replay == end)) std::fprintf(stderr, "warning: output count could not be confirmed\n");
  return outputs;
}

void run_scenario(int size, bool with_reference) {
  install_model();
  rng.seed(20261212);
  population pop(size, 2);
  // One generation to leave the start state, then the measured one.
  pop.resample(true, size);
  const population parents = pop;
  const boost::random::mt19937 before = rng;
  const auto start = std::chrono::steady_clock::now();
  pop.resample(false, size);
  const double program = seconds_since(start);
  // The parents' weights, as the step computed them, drive the replay.
  population weighed = parents;
  weighed.relfitness = pop.relfitness;
  const std::uint64_t outputs = outputs_of_step(weighed, size, before, rng);
  const double generator = floor_seconds(before, outputs);

  std::printf(
      "N = %6d: %.4f s per generation, generator floor %.4f s (%llu outputs): %.2fx the floor",
      size, program, generator, static_cast<unsigned long long>(outputs), program / generator);
  if (with_reference) {
    rng.seed(20261212);
    reference::population literal(size, 2);
    literal.resample(true, size);
    const auto literal_start = std::chrono::steady_clock::now();
    literal.resample(false, size);
    const double reference_time = seconds_since(literal_start);
    std::printf("; literal form %.4f s: %.1fx faster", reference_time, reference_time / program);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::printf(
      "One winter generation, %d seasonal loci (%d traits of %d), %d neutral loci, "
      "mutation rates %g, cap 1000\n",
      traits * loci_per_trait, traits, loci_per_trait, neutral, rate);
  run_scenario(1000, true);
  run_scenario(10000, true);
  run_scenario(100000, !quick);
  return 0;
}
