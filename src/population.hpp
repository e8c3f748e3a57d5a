#ifndef TIDEWHEEL_POPULATION_HPP
#define TIDEWHEEL_POPULATION_HPP

#include <vector>

#include "individual.hpp"

// Why a generation step could not be made. The step never reads or writes
// outside its vectors; the driver decides what to tell the user.
enum class step_result {
  done,
  no_parents,         // the population is empty
  too_many_parents,   // more parents than entries of relfitness
  nonfinite_weights,  // reference log fitness, a weight or their total not finite
};

// The literal parent draw: the first index j with target < w[0] + ... + w[j],
// the partial sums accumulated in index order from 0.0; n - 1 when there is none.
// This is the reference every faster search must agree with exactly.
// REQUIRES: n >= 1.
int scan_parent(const double* weights, int n, double target);

// Draws parents exactly as scan_parent would, over weights that only ever
// drop to 0.0 (withdrawals), in O(log n) expected time per draw. A Fenwick tree
// in extended precision gives approximate prefix sums with a proven bound on
// their distance from the in-order double sums of the scan; a target that lies
// farther than that bound from both ends of the interval found is decided by
// the tree, and any other target by the scan itself.
class parent_sampler {
 public:
  // weights must stay valid, and change only through withdraw(), while the
  // sampler is in use.
  // REQUIRES: n >= 1; every weight finite and not negative.
  parent_sampler(const double* weights, int n);

  // The index scan_parent(weights, n, target) returns.
  // REQUIRES: target >= 0.
  int find(double target) const;

  // Tells the sampler that weight j is about to become 0.0.
  void withdraw(int j);

 private:
  long double bound() const;

  const double* weights_;
  int n_;
  int highbit_;
  std::vector<long double> tree_;  // 1-based Fenwick tree
  long double total_ = 0.0L;
  long double unit_bound_ = 0.0L;  // bound per unit of total weight
  int positive_ = 0;               // parents whose weight is above 0.0
};

class population {
 public:
  std::vector<individual> individuals;
  // Selection weights of the parents of the last step (0.0 for a withdrawn
  // parent); its length is the popsize given at construction and never changes.
  std::vector<double> relfitness;
  // Log fitness of member 0 of the parents of the last step; 1.0 before any step.
  double fitnessoffset;

  // How often one parent may be drawn in one step; 0 until set.
  static int offspringcap;
  static void set_offspringcap(int cap);

  // initmode 0: all ancestral; 1: the leading half of the seasonal loci
  // homozygous derived; 2: every member random; any other value: no members.
  // A negative popsize counts as 0.
  // REQUIRES: model parameters installed for initmode 1 and 2.
  population(int popsize, int initmode);

  // One generation: weights relative to member 0 in the given season, two
  // fitness-weighted parent draws per offspring under the offspring cap, the
  // gamete of the second-drawn parent formed first, and the new generation
  // replacing the old. Returns something other than step_result::done, before
  // any draw and with the members unchanged, when no step can be made.
  step_result resample(bool summer, int numoffspring);

  // Derived-allele counts at every locus of one type over members
  // 0 .. samplesize - 1 (as many as there are). Draws nothing.
  // REQUIRES: 0 <= locustype <= 2; numlocioftype >= 0.
  std::vector<int> take_sample(int samplesize, int numlocioftype, int locustype);

  // Derived-allele frequency at one locus over all members (NaN when empty).
  // REQUIRES: 0 <= locustype <= 2.
  double get_frequency(int locustype, int locus);

  // Redraws every member's genotype at one locus from Binomial(2, freq), one
  // output of rng per member in index order; a freq below 0 gives 0 copies and
  // one above 1 gives 2.
  // REQUIRES: 0 <= locustype <= 2; locus within its type.
  void perturb_mutation(double freq, int locus, int locustype);

 private:
  // Returns false when the weights cannot be drawn from.
  bool compute_weights(bool summer, int parents, double& total);
};

#endif
