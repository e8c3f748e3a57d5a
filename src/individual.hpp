#ifndef TIDEWHEEL_INDIVIDUAL_HPP
#define TIDEWHEEL_INDIVIDUAL_HPP

#include <array>
#include <cstdint>
#include <map>
#include <vector>

// Locus types, the index of every per-type collection.
enum : int { seasonal_loci = 0, constant_loci = 1, neutral_loci = 2 };

// Sets of locus positions, one per locus type, as bits: position b of type t
// is bit b % 64 of word b / 64 of that type's block. Sets of a few words are
// held inside the object, so that reading a genome does not first have to
// fetch where its words are.
class locus_sets {
 public:
  locus_sets() = default;
  // Room for at least loci[t] positions of each type, all empty.
  explicit locus_sets(const std::array<int, 3>& loci);

  // Empties the sets and gives them room for exactly the words of loci[t]
  // positions of each type, reusing the storage held.
  void reset(const std::array<int, 3>& loci);
  // The same for exactly words[t] words of each type. Sizes are given in words
  // where they come from words: 64 times the words of 2147483585 or more
  // positions passes the int range.
  // REQUIRES: words[t] >= 0, their sum at most INT_MAX.
  void reset_words(const std::array<int, 3>& words);

  int words(int locustype) const { return wordcount_[locustype]; }
  // Every type's words, in type order, one block after another.
  int all_words() const { return total_words(); }
  const std::uint64_t* all_blocks() const { return data(); }
  std::uint64_t* all_blocks() { return data(); }
  // Exactly words[t] words for every type t.
  bool has_words(const std::array<int, 3>& words) const {
    return wordcount_[0] == words[0] && wordcount_[1] == words[1] && wordcount_[2] == words[2];
  }
  const std::uint64_t* block(int locustype) const { return data() + offset_[locustype]; }
  std::uint64_t* block(int locustype) { return data() + offset_[locustype]; }

  bool contains(int locustype, int locus) const;
  // Adds or removes one position, growing the type's block when needed.
  // REQUIRES: locus >= 0.
  void assign(int locustype, int locus, bool present);
  // Makes room for at least words words of one type (new words empty).
  void reserve_words(int locustype, int words);

  // Same positions, whatever the room each holds.
  friend bool operator==(const locus_sets& a, const locus_sets& b);

 private:
  static constexpr int inline_words = 4;

  int total_words() const { return offset_[2] + wordcount_[2]; }
  const std::uint64_t* data() const {
    return total_words() <= inline_words ? inline_.data() : heap_.data();
  }
  std::uint64_t* data() { return total_words() <= inline_words ? inline_.data() : heap_.data(); }

  std::array<std::uint64_t, inline_words> inline_{};
  std::vector<std::uint64_t> heap_;  // the words when there are more than inline_words
  std::array<int, 3> wordcount_{};
  std::array<int, 3> offset_{};
};

// The haploid product of one parent: for each locus type, the set of positions
// at which the gamete carries the derived allele.
struct gamete {
  locus_sets derived;
};

// One diploid individual's genome: for each locus type and locus, the number of
// derived copies (0, 1 or 2), held as two sets: loci with two copies and loci
// with one. A locus in neither carries no derived copy.
struct genotypes {
  locus_sets homozygous;
  locus_sets heterozygous;

  int copies(int locustype, int locus) const;
  // REQUIRES: locus >= 0; copies in 0..2 (other counts store nothing).
  void set(int locustype, int locus, int copies);

  friend bool operator==(const genotypes& a, const genotypes& b);
  friend bool operator!=(const genotypes& a, const genotypes& b) { return !(a == b); }
};

// Transmission of the words of a gamete from decision outputs, for blocks of
// words in which the outputs follow one another: out[w] holds every position
// of hom[w] and each position of het[w], ascending, whose next output is below
// 2^31. Returns the outputs after those used, and may read 15 outputs past
// them. The implementations give the same words; deposit uses the processor's
// bit-deposit instruction and is null where there is none or it is slow.
namespace transmission {
using words_function = const std::uint32_t* (*)(const std::uint64_t* hom, const std::uint64_t* het,
                                                std::uint64_t* out, int words,
                                                const std::uint32_t* outputs);
extern const words_function portable;
extern const words_function deposit;
extern const words_function in_use;  // deposit where there is one, else portable
}  // namespace transmission

class individual {
 public:
  genotypes mutations;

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
      const std::vector<double>& s_const_, const std::vector<int>& numloci_, int numseasonaltraits_,
      int numlocipertrait_, const std::vector<double>& mutationrates_, char fitnessfunction_,
      const std::vector<double>& trait_dominance_winter_,
      const std::vector<double>& trait_dominance_summer_, double fparam1_, double fparam2w_,
      double fparam2s_, char combinetraits_);

  // Random start genome: Binomial(2, 1/2) at every seasonal locus, then at every
  // neutral locus, one output of rng each. Constant loci carry nothing. It is
  // the default constructor, so never grow a container of individuals with
  // default-constructed elements.
  // REQUIRES: the model parameters are installed.
  individual();

  // The genome given as one map per locus type from locus to copies.
  // REQUIRES: maps.size() == 3; keys >= 0.
  explicit individual(const std::vector<std::map<int, int>>& maps);

  // The first trunc(numloci[0] * fraction) seasonal loci homozygous derived.
  // REQUIRES: the model parameters are installed; 0 <= fraction <= 1.
  explicit individual(double fraction);

  // The offspring of two gametes: one copy per position in each.
  individual(const gamete& first, const gamete& second);
  // The same, in place of this genome and in its storage.
  void assign_offspring(const gamete& first, const gamete& second);

  // Sets the count at one locus.
  // REQUIRES: 0 <= locustype <= 2; locus >= 0; 0 <= copies <= 2.
  void reset_mutation(int locus, int copies, int locustype);

  // Number of derived copies at one locus.
  int copies_at(int locustype, int locus) const { return mutations.copies(locustype, locus); }

  // Adds this individual's copies at every locus of one type to counts.
  // Positions outside counts are ignored.
  void add_copies(std::vector<int>& counts, int locustype) const;

  // Forms one gamete. Draws, per locus type in order 0, 1, 2: one output per
  // heterozygous locus (ascending; transmitted when the output is below 2^31),
  // then one per locus of the type when its mutation rate is not exactly 0.0
  // (a flag when the output is at most rate * 4294967295). The gamete carries
  // the transmitted positions whose flag is clear and the untransmitted
  // positions whose flag is set.
  // REQUIRES: every rate in [0, 1].
  gamete inherit_mutations() const;
  // The same, into a gamete whose storage is reused.
  void inherit_mutations(gamete& into) const;
  // The number of outputs of rng that forming a gamete draws.
  std::int64_t gamete_draws() const;
  // The same gamete from the gamete_draws() outputs given, in the order in
  // which they would be drawn; rng is not used.
  void inherit_mutations(gamete& into, const std::uint32_t* outputs) const;

  // Returns the natural logarithm of this individual's fitness in the given
  // season. Writes one line to standard error per trait when the combination
  // letter is neither 'm' nor 'a'.
  double fitness(bool summer) const;
  // fitness(summer) of members[0 .. count - 1], into logfitness in that order:
  // the same values, and the same messages in the same order.
  static void fitness_of(const individual* members, int count, bool summer, double* logfitness);
};

#endif
