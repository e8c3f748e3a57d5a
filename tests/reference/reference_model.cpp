/*
 * Runs the population model in its slowest, most literal form, for checking the fast model
 * against. Each genome keeps three maps from locus to copy count: seasonal, constant and neutral.
 * Gametes carry lists of the positions they pass on. The population draws each parent by scanning
 * running weight sums from the start. Every random draw comes from the shared `rng`, in a fixed
 * order, so the fast model must consume its draws in exactly this order to match.
 */
#include "reference_model.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <boost/random/bernoulli_distribution.hpp>
#include <boost/random/binomial_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include "population.hpp"
#include "rng.hpp"

namespace reference {

// Seasonal and then neutral loci each get Binomial(2, 0.5) copies, including an explicit entry for
// a zero draw. Constant loci start empty.
individual::individual() : mutations(3) {
  boost::random::binomial_distribution<int, double> genotype(2, 0.5);
  for (int locus = 0; locus < ::individual::numloci[0]; ++locus)
    mutations[0][locus] = genotype(rng);
  for (int locus = 0; locus < ::individual::numloci[2]; ++locus)
    mutations[2][locus] = genotype(rng);
}

individual::individual(const std::vector<std::map<int, int>>& maps) : mutations(maps) {}

// A position listed in both gametes gets 2 copies; a position in one gets 1.
individual::individual(const gamete& first, const gamete& second) : mutations(3) {
  for (int type = 0; type < 3; ++type) {
    for (int position : first.lists[type]) mutations[type][position] += 1;
    for (int position : second.lists[type]) mutations[type][position] += 1;
  }
}

// Returns 0 for an absent locus without inserting it, unlike `operator[]`.
int individual::copies_at(int locustype, int locus) const {
  const auto entry = mutations[locustype].find(locus);
  return entry == mutations[locustype].end() ? 0 : entry->second;
}

// Per type, a locus with 2 copies is always passed on, and a locus with 1 copy with probability
// 0.5, in ascending locus order. After that come one mutation draw per position, taken even for
// positions not in the list. A type with rate 0 or no loci takes no mutation draws.
gamete individual::inherit_mutations() const {
  gamete result;
  boost::random::bernoulli_distribution<double> transmitted(0.5);
  for (int type = 0; type < 3; ++type) {
    std::vector<int>& list = result.lists[type];
    for (const auto& [locus, copies] : mutations[type])
      if (copies == 2 || (copies == 1 && transmitted(rng))) list.push_back(locus);

    const double rate = ::individual::mutationrates[type];
    const int n = ::individual::numloci[type];
    if (rate == 0.0 || n <= 0) continue;
    boost::random::bernoulli_distribution<double> mutated(rate);
    std::vector<bool> flags(n);
    for (int position = 0; position < n; ++position) flags[position] = mutated(rng);
    // Back mutation: flagged transmitted positions leave the list.
    auto back_mutated = [&flags](int position) {
      if (!flags[position]) return false;
      // Clearing the flag keeps a back-mutated position from being appended again below.
      flags[position] = false;
      return true;
    };
    // For example, list {3, 7} with flags at 7 and 9 becomes {3}, and appending the remaining
    // flags then gives {3, 9}.
    list.erase(std::remove_if(list.begin(), list.end(), back_mutated), list.end());
    for (int position = 0; position < n; ++position)
      if (flags[position]) list.push_back(position);
  }
  return result;
}

// Returns a log fitness. Each seasonal trait sums the effects of its own block of
// `numlocipertrait` loci. In summer, derived homozygotes add `s_summer` and heterozygotes add that
// effect scaled by dominance. In winter, ancestral homozygotes (0 copies) count instead. An
// unknown fitness function leaves the trait out.
double individual::fitness(bool summer) {
  using model = ::individual;
  const double pi = 3.141592653589793;
  const double p1 = model::fparam1;
  const double p2 = summer ? model::fparam2s : model::fparam2w;
  double A = 0.0;
  for (int j = 0; j < model::numseasonaltraits; ++j) {
    double z = 0.0;
    for (int b = j * model::numlocipertrait;
         b < j * model::numlocipertrait + model::numlocipertrait; ++b) {
      const int g = mutations[0][b];
      if (summer) {
        if (g == 2) z = z + model::s_summer[b];
        if (g == 1) z = z + model::trait_dominance_summer[b] * model::s_summer[b];
      } else {
        if (g == 1) z = z + model::trait_dominance_winter[b] * model::s_winter[b];
        if (g == 0) z = z + model::s_winter[b];
      }
    }
    const double v = pi * z + std::sin(pi * z);
    // The 'm' function floors pi*z + sin(pi*z) at 0.1, so the logarithm is always defined.
    const double mfit = v > 0.1 ? v : 0.1;
    if (model::combinetraits == 'm') {
      switch (model::fitnessfunction) {
        case 'd': A = A - std::exp(z * (-p2)) * p1; break;
        case 'e': A = (p1 * z + (z * z) * p2) + A; break;
        case 'g': A = A - ((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2); break;
        case 'm': A = std::log(mfit) + A; break;
        case 'p': A = std::log(z * p1 + 1.0) * p2 + A; break;
        default: break;
      }
    } else if (model::combinetraits == 'a') {
      switch (model::fitnessfunction) {
        case 'd': A = std::exp(std::exp(z * (-p2)) * (-p1)) + A; break;
        case 'e': A = std::exp(p1 * z + (z * z) * p2) + A; break;
        case 'g': A = std::exp(-((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2)) + A; break;
        case 'm': A = mfit + A; break;
        case 'p': A = std::pow(z * p1 + 1.0, p2) + A; break;
        default: break;
      }
    } else {
      std::cerr << model::combinetraits << " is not a valid model for fitness across traits."
                << std::endl;
    }
  }
  // Mode 'm' already summed logarithms, while mode 'a' summed fitnesses and takes their logarithm
  // here. Any other mode starts from 0.
  double S = model::combinetraits == 'm' ? A : model::combinetraits == 'a' ? std::log(A) : 0.0;
  for (const auto& [c, g] : mutations[1])
    S = std::log(static_cast<double>(g) * 0.5 * model::s_const[c] + 1.0) + S;
  return S;
}

// Any mode other than 0 or 2 leaves the population without members.
population::population(int popsize, int initmode) : relfitness(popsize, 1.0) {
  if (initmode == 0) individuals.assign(popsize, individual(std::vector<std::map<int, int>>(3)));
  if (initmode == 2)
    for (int i = 0; i < popsize; ++i) individuals.emplace_back();
}

void population::resample(bool summer, int numoffspring) {
  const int n = static_cast<int>(individuals.size());
  // Measuring weights relative to member 0 gives that member weight 1 and keeps `exp` away from
  // overflow.
  fitnessoffset = individuals[0].fitness(summer);
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    relfitness[i] = std::exp(individuals[i].fitness(summer) - fitnessoffset);
    total = total + relfitness[i];
  }
  std::vector<int> counts(n, 0);
  boost::random::uniform_real_distribution<double> uniform(0.0, 1.0);
  auto draw = [&]() {
    const double target = uniform(rng) * total;
    double partial = 0.0;
    int chosen = n - 1;
    // A total that rounding left negative holds no parent: fall through.
    for (int j = 0; j < n && total >= 0.0; ++j) {
      partial = partial + relfitness[j];
      if (target < partial) {
        chosen = j;
        break;
      }
    }
    counts[chosen] += 1;
    // A parent that reaches `offspringcap` draws loses its weight for the rest of this step.
    if (counts[chosen] >= ::population::offspringcap) {
      total = total - relfitness[chosen];
      relfitness[chosen] = 0.0;
    }
    return chosen;
  };
  std::vector<individual> offspring;
  for (int k = 0; k < numoffspring; ++k) {
    const int a = draw();
    const int b = draw();
    // The gamete of b is formed before that of a, which fixes the order of draws, while a's gamete
    // is still passed first.
    const gamete from_b = individuals[b].inherit_mutations();
    const gamete from_a = individuals[a].inherit_mutations();
    offspring.emplace_back(from_a, from_b);
  }
  individuals.swap(offspring);
}

// Compares the copy count at each locus below the given counts for each type.
bool same_genome(const individual& literal, const ::individual& fast,
                 const std::array<int, 3>& loci) {
  for (int type = 0; type < 3; ++type)
    for (int locus = 0; locus < loci[type]; ++locus)
      if (literal.copies_at(type, locus) != fast.copies_at(type, locus)) return false;
  return true;
}

}  // namespace reference
