#ifndef TIDEWHEEL_TESTS_REFERENCE_MODEL_HPP
#define TIDEWHEEL_TESTS_REFERENCE_MODEL_HPP

// The model in its literal form: genomes as ordered maps from locus to copies,
// gametes as position lists in the order they are formed, and the parent draw
// as a scan from index 0 with the partial sums re-accumulated at every draw.
// It reads the class-wide parameters of `individual` and draws from `rng`, so
// the fast model must reproduce it output for output.

#include <array>
#include <map>
#include <vector>

#include "individual.hpp"

namespace reference {

struct gamete {
  std::array<std::vector<int>, 3> lists;
};

struct individual {
  std::vector<std::map<int, int>> mutations;

  individual();  // random start genome, one binomial draw per seasonal then neutral locus
  explicit individual(const std::vector<std::map<int, int>>& maps);
  individual(const gamete& first, const gamete& second);

  int copies_at(int locustype, int locus) const;
  gamete inherit_mutations() const;
  double fitness(bool summer);  // inserting lookups, as the literal form does
};

struct population {
  std::vector<individual> individuals;
  std::vector<double> relfitness;
  double fitnessoffset = 1.0;

  population(int popsize, int initmode);
  // One generation step with the literal scan.
  // REQUIRES: 1 <= members <= relfitness.size(); finite weights.
  void resample(bool summer, int numoffspring);
};

// Same genotype at every locus of every type below the given locus counts.
bool same_genome(const individual& literal, const ::individual& fast,
                 const std::array<int, 3>& loci);

}  // namespace reference

#endif
