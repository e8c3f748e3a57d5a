#ifndef TIDEWHEEL_INDIVIDUAL_HPP
#define TIDEWHEEL_INDIVIDUAL_HPP

#include <array>
#include <map>
#include <vector>

// Locus types, the index of every per-type collection.
enum : int { seasonal_loci = 0, constant_loci = 1, neutral_loci = 2 };

// The haploid product of one parent: for each locus type, the positions at
// which the gamete carries the derived allele. Positions transmitted from the
// parent come first (ascending), then the positions gained by mutation
// (ascending).
struct gamete {
  std::array<std::vector<int>, 3> lists;
};

// One diploid individual: for each locus type, a map from locus position to the
// number of derived copies (0, 1 or 2). An absent locus and an entry of 0
// copies mean the same to every reader.
class individual {
 public:
  std::vector<std::map<int, int>> mutations;

  // Class-wide model parameters, in the order set_mutation_parameters takes them.
  static std::vector<double> s_winter;
  static std::vector<double> s_summer;
  static std::vector<double> s_const;
  static std::vector<int> numloci;
  static int numseasonaltraits;
  static int numlocipertrait;
  static std::vector<double> mutationrates;
  static char fitnessfunction;
  static std::vector<double> trait_dominance_winter;
  static std::vector<double> trait_dominance_summer;
  static double fparam1;
  static double fparam2w;
  static double fparam2s;
  static char combinetraits;

  // Replaces all fourteen model parameters. Existing individuals keep their
  // genomes; the new values apply from the next fitness, gamete or start genome.
  static void set_mutation_parameters(
      const std::vector<double>& s_winter_, const std::vector<double>& s_summer_,
      const std::vector<double>& s_const_, const std::vector<int>& numloci_,
      int numseasonaltraits_, int numlocipertrait_,
      const std::vector<double>& mutationrates_, char fitnessfunction_,
      const std::vector<double>& trait_dominance_winter_,
      const std::vector<double>& trait_dominance_summer_, double fparam1_,
      double fparam2w_, double fparam2s_, char combinetraits_);

  // Random start genome: Binomial(2, 1/2) at every seasonal locus, then at every
  // neutral locus, one output of rng each; zeros are stored. Constant loci stay
  // empty. It is the default constructor, so never grow a container of
  // individuals with default-constructed elements.
  // REQUIRES: the model parameters are installed.
  individual();

  // Copies the three maps entry by entry, zeros included.
  // REQUIRES: maps.size() == 3.
  explicit individual(const std::vector<std::map<int, int>>& maps);

  // The first trunc(numloci[0] * fraction) seasonal loci homozygous derived.
  // REQUIRES: the model parameters are installed; 0 <= fraction <= 1.
  explicit individual(double fraction);

  // The offspring of two gametes: one copy per listed position of each.
  individual(const gamete& first, const gamete& second);

  // Sets the count at one locus, inserting an entry when it is absent.
  // REQUIRES: 0 <= locustype <= 2.
  void reset_mutation(int locus, int copies, int locustype);

  // Number of derived copies at one locus (0 when absent). Does not insert.
  int copies_at(int locustype, int locus) const;

  // Adds this individual's copies at every locus of one type to counts.
  // Positions outside counts are ignored.
  void add_copies(std::vector<int>& counts, int locustype) const;

  // Forms one gamete. Draws, per locus type in order 0, 1, 2: one output per
  // heterozygous locus (ascending), then one per locus of the type when its
  // mutation rate is not exactly 0.0.
  // REQUIRES: every rate in [0, 1]; every stored position below numloci[type].
  gamete inherit_mutations() const;

  // Returns the natural logarithm of this individual's fitness in the given
  // season. Writes one line to standard error per trait when the combination
  // letter is neither 'm' nor 'a'.
  double fitness(bool summer) const;
};

#endif
