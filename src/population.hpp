#ifndef TIDEWHEEL_POPULATION_HPP
#define TIDEWHEEL_POPULATION_HPP

#include <cstdint>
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

// Draws parents exactly as scan_parent would while no weight has been
// withdrawn: the partial sums accumulated in index order, as the scan forms
// them, searched upward from a guide. Bucket b of the guide covers the uniform
// values from b / K on (K a power of two) and holds the first index j whose
// partial sum exceeds (b / K) * total; the target u * total of any u in the
// bucket is at least that, so its parent lies at or after j. The bucket also
// holds copies of the partial sums at j, j + 1 and j + 2, where most searches
// end, and of the tags of those parents (a value the caller attaches to each
// parent), so that a draw usually reads one place in memory.
class partial_sum_search {
 public:
  // Accumulates the weights in index order and returns their total. tags
  // must stay valid while the search is used.
  // REQUIRES: n >= 1; every weight finite and not negative.
  double build(const double* weights, const std::int64_t* tags, int n);

  // Starts fetching the bucket that find(u, ...) begins with.
  void prefetch(double u) const { __builtin_prefetch(&guide_[bucket_of(u)]); }

  // The index scan_parent(weights, n, target) returns, with the weights of the
  // last build, for target = u * total computed in double; its tag goes to tag.
  // REQUIRES: 0 <= u < 1.
  int find(double u, double target, std::int64_t& tag) const {
    const bucket& start = guide_[bucket_of(u)];
    const int last = static_cast<int>(sums_.size()) - 1;
    // The sums never fall, so those the target reaches lead the bucket's
    // copies; counting them decides without a branch that is taken at random.
    const int reached =
        (target >= start.sums[0]) + (target >= start.sums[1]) + (target >= start.sums[2]);
    int j = start.first + reached;
    if (reached < bucket_sums && j <= last) {
      tag = start.tags[reached];
      return j;
    }
    while (j < last && !(target < sums_[j])) ++j;
    if (j > last) j = last;
    tag = tags_[j];
    return j;
  }

 private:
  static constexpr int bucket_sums = 3;
  // One cache line: where the search starts, and what it usually ends with.
  struct alignas(64) bucket {
    int first;
    double sums[bucket_sums];  // partial sums at first, first + 1, ...; past the last, infinity
    std::int64_t tags[bucket_sums];  // their parents' tags
  };

  int bucket_of(double u) const { return static_cast<int>(u * buckets_); }

  std::vector<double> sums_;
  const std::int64_t* tags_ = nullptr;
  std::vector<bucket> guide_;
  double buckets_ = 1.0;  // K
};

// What one generation step needs besides the members, kept from step to step
// so that its storage is reused. It belongs to no generation: copying a
// population copies none of it.
struct step_storage {
  step_storage() = default;
  step_storage(const step_storage&) {}
  step_storage& operator=(const step_storage&) { return *this; }
  step_storage(step_storage&&) = default;
  step_storage& operator=(step_storage&&) = default;

  std::vector<individual> spare;  // members of an earlier generation, rebuilt as offspring
  partial_sum_search search;
  std::vector<std::uint32_t> outputs;      // outputs of rng drawn ahead of their use
  std::vector<std::int64_t> gamete_draws;  // per parent, the outputs its gamete draws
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

  step_storage storage_;
};

#endif
