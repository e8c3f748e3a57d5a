#include "population.hpp"

#include <cmath>

#include <boost/random/binomial_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include "rng.hpp"

int population::offspringcap = 0;

void population::set_offspringcap(int cap) { offspringcap = cap; }

int scan_parent(const double* weights, int n, double target) {
  double partial = 0.0;
  for (int j = 0; j < n; ++j) {
    partial = partial + weights[j];
    if (target < partial) return j;
  }
  return n - 1;
}

population::population(int popsize, int initmode)
    : relfitness(popsize > 0 ? popsize : 0, 1.0), fitnessoffset(1.0) {
  if (popsize <= 0) return;
  switch (initmode) {
    case 0:
      individuals.assign(popsize, individual(std::vector<std::map<int, int>>(3)));
      break;
    case 1:
      individuals.assign(popsize, individual(0.5));
      break;
    case 2:
      // One after another, so member 0 takes the first draws.
      individuals.reserve(popsize);
      for (int member = 0; member < popsize; ++member) individuals.emplace_back();
      break;
    default:
      break;
  }
}

bool population::compute_weights(bool summer, int parents, double& total) {
  fitnessoffset = individuals[0].fitness(summer);
  bool usable = std::isfinite(fitnessoffset);
  total = 0.0;
  for (int i = 0; i < parents; ++i) {
    const double weight = std::exp(individuals[i].fitness(summer) - fitnessoffset);
    relfitness[i] = weight;
    total = total + weight;
    if (std::isnan(weight) || std::isinf(weight)) usable = false;
  }
  return usable && std::isfinite(total);
}

int population::draw_parent(int parents, double& total, std::vector<int>& drawcounts) {
  boost::random::uniform_real_distribution<double> uniform(0.0, 1.0);
  const double target = uniform(rng) * total;
  // A total that rounding left negative after withdrawals holds no parent
  // any more: the draw falls through to the last parent, as an exhausted one does.
  const int chosen =
      total < 0.0 ? parents - 1 : scan_parent(relfitness.data(), parents, target);
  drawcounts[chosen] += 1;
  if (drawcounts[chosen] >= offspringcap) {
    total = total - relfitness[chosen];
    relfitness[chosen] = 0.0;
  }
  return chosen;
}

step_result population::resample(bool summer, int numoffspring) {
  const int parents = static_cast<int>(individuals.size());
  if (parents == 0) return step_result::no_parents;
  if (individuals.size() > relfitness.size()) return step_result::too_many_parents;

  double total = 0.0;
  if (!compute_weights(summer, parents, total)) return step_result::nonfinite_weights;

  std::vector<int> drawcounts(parents, 0);
  std::vector<individual> offspring;
  if (numoffspring > 0) offspring.reserve(numoffspring);
  for (int k = 0; k < numoffspring; ++k) {
    const int first = draw_parent(parents, total, drawcounts);
    const int second = draw_parent(parents, total, drawcounts);
    // The second-drawn parent's gamete is formed first; the order fixes the stream.
    const gamete from_second = individuals[second].inherit_mutations();
    const gamete from_first = individuals[first].inherit_mutations();
    offspring.emplace_back(from_first, from_second);
  }
  individuals.swap(offspring);
  return step_result::done;
}

std::vector<int> population::take_sample(int samplesize, int numlocioftype, int locustype) {
  std::vector<int> counts(numlocioftype > 0 ? numlocioftype : 0, 0);
  const int members = static_cast<int>(individuals.size());
  const int counted = samplesize < members ? samplesize : members;
  for (int i = 0; i < counted; ++i) individuals[i].add_copies(counts, locustype);
  return counts;
}

double population::get_frequency(int locustype, int locus) {
  int total = 0;
  for (const individual& member : individuals) total += member.copies_at(locustype, locus);
  return static_cast<double>(total) / (2.0 * static_cast<double>(individuals.size()));
}

void population::perturb_mutation(double freq, int locus, int locustype) {
  boost::random::binomial_distribution<int, double> genotype(2, freq);
  for (individual& member : individuals) member.reset_mutation(locus, genotype(rng), locustype);
}
