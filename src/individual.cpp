#include "individual.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <boost/random/bernoulli_distribution.hpp>
#include <boost/random/binomial_distribution.hpp>

#include "rng.hpp"

// Defined in this order on purpose: the vectors are built in this order at
// start-up and destroyed in the reverse order at exit.
std::vector<double> individual::s_winter;
std::vector<double> individual::s_summer;
std::vector<double> individual::s_const;
std::vector<int> individual::numloci;
std::vector<double> individual::mutationrates;
std::vector<double> individual::trait_dominance_winter;
std::vector<double> individual::trait_dominance_summer;
int individual::numseasonaltraits = 0;
int individual::numlocipertrait = 0;
char individual::fitnessfunction = '\0';
double individual::fparam1 = 0.0;
double individual::fparam2w = 0.0;
double individual::fparam2s = 0.0;
char individual::combinetraits = '\0';

void individual::set_mutation_parameters(
    const std::vector<double>& s_winter_, const std::vector<double>& s_summer_,
    const std::vector<double>& s_const_, const std::vector<int>& numloci_,
    int numseasonaltraits_, int numlocipertrait_,
    const std::vector<double>& mutationrates_, char fitnessfunction_,
    const std::vector<double>& trait_dominance_winter_,
    const std::vector<double>& trait_dominance_summer_, double fparam1_,
    double fparam2w_, double fparam2s_, char combinetraits_) {
  s_winter = s_winter_;
  s_summer = s_summer_;
  s_const = s_const_;
  numloci = numloci_;
  numseasonaltraits = numseasonaltraits_;
  numlocipertrait = numlocipertrait_;
  mutationrates = mutationrates_;
  fitnessfunction = fitnessfunction_;
  trait_dominance_winter = trait_dominance_winter_;
  trait_dominance_summer = trait_dominance_summer_;
  fparam1 = fparam1_;
  fparam2w = fparam2w_;
  fparam2s = fparam2s_;
  combinetraits = combinetraits_;
}

namespace {

// Binomial(2, 1/2) by Boost's inversion: exactly one output of rng per call.
int random_genotype() {
  boost::random::binomial_distribution<int, double> genotype(2, 0.5);
  return genotype(rng);
}

}  // namespace

individual::individual() : mutations(3) {
  for (int locus = 0; locus < numloci[seasonal_loci]; ++locus)
    mutations[seasonal_loci][locus] = random_genotype();
  for (int locus = 0; locus < numloci[neutral_loci]; ++locus)
    mutations[neutral_loci][locus] = random_genotype();
}

individual::individual(const std::vector<std::map<int, int>>& maps) : mutations(maps) {}

individual::individual(double fraction) : mutations(3) {
  const int homozygous = static_cast<int>(static_cast<double>(numloci[seasonal_loci]) * fraction);
  for (int locus = 0; locus < homozygous; ++locus) mutations[seasonal_loci][locus] = 2;
}

individual::individual(const gamete& first, const gamete& second) : mutations(3) {
  for (int type = 0; type < 3; ++type) {
    for (int position : first.lists[type]) mutations[type][position] += 1;
    for (int position : second.lists[type]) mutations[type][position] += 1;
  }
}

void individual::reset_mutation(int locus, int copies, int locustype) {
  mutations[locustype][locus] = copies;
}

int individual::copies_at(int locustype, int locus) const {
  const auto& map = mutations[locustype];
  const auto entry = map.find(locus);
  return entry == map.end() ? 0 : entry->second;
}

void individual::add_copies(std::vector<int>& counts, int locustype) const {
  const int size = static_cast<int>(counts.size());
  for (const auto& [locus, copies] : mutations[locustype])
    if (locus >= 0 && locus < size) counts[locus] += copies;
}

gamete individual::inherit_mutations() const {
  gamete result;
  boost::random::bernoulli_distribution<double> transmitted(0.5);
  for (int type = 0; type < 3; ++type) {
    std::vector<int>& list = result.lists[type];
    for (const auto& [locus, copies] : mutations[type]) {
      if (copies == 2 || (copies == 1 && transmitted(rng))) list.push_back(locus);
    }

    const double rate = mutationrates[type];
    const int n = numloci[type];
    if (rate == 0.0 || n <= 0) continue;
    boost::random::bernoulli_distribution<double> mutated(rate);
    std::vector<bool> flags(n);
    for (int position = 0; position < n; ++position) flags[position] = mutated(rng);

    // A flag at a transmitted position turns it back to ancestral; every flag
    // left after that is a new derived allele.
    auto back_mutated = [&flags](int position) {
      if (!flags[position]) return false;
      flags[position] = false;
      return true;
    };
    list.erase(std::remove_if(list.begin(), list.end(), back_mutated), list.end());
    for (int position = 0; position < n; ++position)
      if (flags[position]) list.push_back(position);
  }
  return result;
}

namespace {

const double pi = 3.141592653589793;

double trait_m_fitness(double z) {
  const double v = pi * z + std::sin(pi * z);
  return v > 0.1 ? v : 0.1;
}

// Adds the log trait fitness to A, in the written-out form of each function.
double add_log_trait_fitness(double A, double z, double p1, double p2) {
  switch (individual::fitnessfunction) {
    case 'd': return A - std::exp(z * (-p2)) * p1;
    case 'e': return (p1 * z + (z * z) * p2) + A;
    case 'g': return A - ((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2);
    case 'm': return std::log(trait_m_fitness(z)) + A;
    case 'p': return std::log(z * p1 + 1.0) * p2 + A;
    default: return A;
  }
}

// Adds the trait fitness itself to A.
double add_trait_fitness(double A, double z, double p1, double p2) {
  switch (individual::fitnessfunction) {
    case 'd': return std::exp(std::exp(z * (-p2)) * (-p1)) + A;
    case 'e': return std::exp(p1 * z + (z * z) * p2) + A;
    case 'g': return std::exp(-((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2)) + A;
    case 'm': return trait_m_fitness(z) + A;
    case 'p': return std::pow(z * p1 + 1.0, p2) + A;
    default: return A;
  }
}

}  // namespace

double individual::fitness(bool summer) const {
  const double p1 = fparam1;
  const double p2 = summer ? fparam2s : fparam2w;
  const std::vector<double>& effect = summer ? s_summer : s_winter;
  const std::vector<double>& dominance = summer ? trait_dominance_summer : trait_dominance_winter;

  double A = 0.0;
  for (int trait = 0; trait < numseasonaltraits; ++trait) {
    double z = 0.0;
    const int first = trait * numlocipertrait;
    for (int locus = first; locus < first + numlocipertrait; ++locus) {
      // Summer values grow with derived copies, winter values with ancestral ones.
      const int copies = copies_at(seasonal_loci, locus);
      if (copies == 1)
        z = z + dominance[locus] * effect[locus];
      else if (copies == (summer ? 2 : 0))
        z = z + effect[locus];
    }
    if (combinetraits == 'm') {
      A = add_log_trait_fitness(A, z, p1, p2);
    } else if (combinetraits == 'a') {
      A = add_trait_fitness(A, z, p1, p2);
    } else {
      std::cerr << combinetraits << " is not a valid model for fitness across traits." << std::endl;
    }
  }

  double S = combinetraits == 'm' ? A : combinetraits == 'a' ? std::log(A) : 0.0;
  for (const auto& [locus, copies] : mutations[constant_loci])
    S = std::log(static_cast<double>(copies) * 0.5 * s_const[locus] + 1.0) + S;
  return S;
}
