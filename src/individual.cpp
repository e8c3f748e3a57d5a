#include "individual.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// ---------------------------------------------------------------------------
// Sets of loci

namespace {

// In 64 bits: the rounding up passes the int range from 2147483585 loci on.
// The words themselves, at most 2^25, fit an int, and so does every position
// of them (64 * words - 1 < 2^31).
int words_for(int loci) {
  return loci > 0 ? static_cast<int>((static_cast<std::int64_t>(loci) + 63) / 64) : 0;
}

std::uint64_t bit(int locus) { return std::uint64_t{1} << (locus & 63); }

}  // namespace

locus_sets::locus_sets(const std::array<int, 3>& loci) { reset(loci); }

void locus_sets::reset(const std::array<int, 3>& loci) {
  reset_words({words_for(loci[0]), words_for(loci[1]), words_for(loci[2])});
}

void locus_sets::reset_words(const std::array<int, 3>& words) {
  int total = 0;
  for (int type = 0; type < 3; ++type) {
    offset_[type] = total;
    wordcount_[type] = words[type];
    total += wordcount_[type];
  }
  if (total <= inline_words) {
    inline_.fill(0);
    heap_.clear();
  } else {
    heap_.assign(total, 0);
  }
}

bool locus_sets::contains(int locustype, int locus) const {
  const int word = locus >> 6;
  return locus >= 0 && word < wordcount_[locustype] && (block(locustype)[word] & bit(locus)) != 0;
}

void locus_sets::reserve_words(int locustype, int words) {
  const int missing = words - wordcount_[locustype];
  if (missing <= 0) return;
  std::vector<std::uint64_t> bits(data(), data() + total_words());
  bits.insert(bits.begin() + offset_[locustype] + wordcount_[locustype], missing, 0);
  wordcount_[locustype] = words;
  for (int type = locustype + 1; type < 3; ++type) offset_[type] += missing;
  if (total_words() <= inline_words) {
    std::copy(bits.begin(), bits.end(), inline_.begin());
    heap_.clear();
  } else {
    heap_ = std::move(bits);
  }
}

void locus_sets::assign(int locustype, int locus, bool present) {
  const int word = locus >> 6;
  if (word >= wordcount_[locustype]) {
    if (!present) return;
    reserve_words(locustype, word + 1);
  }
  std::uint64_t& target = block(locustype)[word];
  target = present ? (target | bit(locus)) : (target & ~bit(locus));
}

bool operator==(const locus_sets& a, const locus_sets& b) {
  for (int type = 0; type < 3; ++type) {
    const int words = std::max(a.words(type), b.words(type));
    for (int w = 0; w < words; ++w) {
      const std::uint64_t left = w < a.words(type) ? a.block(type)[w] : 0;
      const std::uint64_t right = w < b.words(type) ? b.block(type)[w] : 0;
      if (left != right) return false;
    }
  }
  return true;
}

int genotypes::copies(int locustype, int locus) const {
  if (homozygous.contains(locustype, locus)) return 2;
  return heterozygous.contains(locustype, locus) ? 1 : 0;
}

void genotypes::set(int locustype, int locus, int copies) {
  homozygous.assign(locustype, locus, copies == 2);
  heterozygous.assign(locustype, locus, copies == 1);
}

bool operator==(const genotypes& a, const genotypes& b) {
  return a.homozygous == b.homozygous && a.heterozygous == b.heterozygous;
}

// ---------------------------------------------------------------------------
// Model parameters and what fitness derives from them once per installation

namespace {

const double pi = 3.141592653589793;

double trait_m_fitness(double z) {
  const double v = pi * z + std::sin(pi * z);
  return v > 0.1 ? v : 0.1;
}

// What one trait with value z adds to the accumulator A of its combination:
// A becomes A + term(z, p1, p2). Under 'm' the term is the log trait fitness
// in the written-out form of each function, under 'a' the trait fitness
// itself. A - c is exactly A + (-c), so the functions written as a
// subtraction from A negate their term.
using trait_term = double (*)(double z, double p1, double p2);

double log_term_d(double z, double p1, double p2) { return -(std::exp(z * (-p2)) * p1); }
double log_term_e(double z, double p1, double p2) { return p1 * z + (z * z) * p2; }
double log_term_g(double z, double p1, double p2) {
  return -(((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2));
}
double log_term_m(double z, double, double) { return std::log(trait_m_fitness(z)); }
double log_term_p(double z, double p1, double p2) { return std::log(z * p1 + 1.0) * p2; }

double fitness_term_d(double z, double p1, double p2) {
  return std::exp(std::exp(z * (-p2)) * (-p1));
}
double fitness_term_e(double z, double p1, double p2) { return std::exp(p1 * z + (z * z) * p2); }
double fitness_term_g(double z, double p1, double p2) {
  return std::exp(-((z - p1) * (z - p1)) / (p2 * p2 + p2 * p2));
}
double fitness_term_m(double z, double, double) { return trait_m_fitness(z); }
double fitness_term_p(double z, double p1, double p2) { return std::pow(z * p1 + 1.0, p2); }

// The term of the installed function and combination; none (A unchanged) for
// a letter outside the five functions or a combination other than 'm' and 'a'.
trait_term installed_trait_term() {
  const char f = individual::fitnessfunction;
  if (individual::combinetraits == 'm') {
    switch (f) {
      case 'd': return log_term_d;
      case 'e': return log_term_e;
      case 'g': return log_term_g;
      case 'm': return log_term_m;
      case 'p': return log_term_p;
      default: return nullptr;
    }
  }
  if (individual::combinetraits == 'a') {
    switch (f) {
      case 'd': return fitness_term_d;
      case 'e': return fitness_term_e;
      case 'g': return fitness_term_g;
      case 'm': return fitness_term_m;
      case 'p': return fitness_term_p;
      default: return nullptr;
    }
  }
  return nullptr;
}

trait_term installed_term = nullptr;

// Traits of one locus each: the term a trait adds, per locus b and copies g
// (entry 3b + g), for each season. Empty when traits have other sizes or
// there is no term to add.
std::vector<double> winter_single_locus_terms;
std::vector<double> summer_single_locus_terms;

// Per seasonal locus b and copies g, the term that locus adds to its trait's
// value: entry 3b + g, 0.0 where the genotype adds none. Adding 0.0 leaves a
// trait value unchanged (it starts at +0.0 and can never become -0.0), so
// fitness may add a term for every locus.
std::vector<double> winter_terms;
std::vector<double> summer_terms;
// Per constant locus c: log(1 + 0.5 s), then log(1 + s), as g = 1 and g = 2 give them.
std::vector<double> constant_log_terms;

void derive_fitness_terms() {
  const int seasonal = individual::numseasonaltraits > 0 && individual::numlocipertrait > 0
                           ? individual::numseasonaltraits * individual::numlocipertrait
                           : 0;
  winter_terms.assign(3 * static_cast<std::size_t>(seasonal), 0.0);
  summer_terms.assign(3 * static_cast<std::size_t>(seasonal), 0.0);
  // Loci that the installed vectors do not reach (a set outside the model's
  // limits) keep terms of 0.0 rather than reading past the vectors.
  const auto reach = [](const std::vector<double>& a, const std::vector<double>& b) {
    return static_cast<int>(std::min(a.size(), b.size()));
  };
  const int winter =
      std::min(seasonal, reach(individual::s_winter, individual::trait_dominance_winter));
  const int summer =
      std::min(seasonal, reach(individual::s_summer, individual::trait_dominance_summer));
  // Entries 3b + g are counted in size_t: 3b passes the int range from
  // locus 715827883 on.
  for (int b = 0; b < winter; ++b) {
    const std::size_t at = 3 * static_cast<std::size_t>(b);
    winter_terms[at + 0] = individual::s_winter[b];
    winter_terms[at + 1] = individual::trait_dominance_winter[b] * individual::s_winter[b];
  }
  for (int b = 0; b < summer; ++b) {
    const std::size_t at = 3 * static_cast<std::size_t>(b);
    summer_terms[at + 1] = individual::trait_dominance_summer[b] * individual::s_summer[b];
    summer_terms[at + 2] = individual::s_summer[b];
  }
  installed_term = installed_trait_term();
  winter_single_locus_terms.clear();
  summer_single_locus_terms.clear();
  if (individual::numlocipertrait == 1 && installed_term != nullptr) {
    // The trait value of a single locus is 0.0 plus its term, so the trait's
    // whole contribution follows from the locus genotype.
    for (double term : winter_terms)
      winter_single_locus_terms.push_back(
          installed_term(0.0 + term, individual::fparam1, individual::fparam2w));
    for (double term : summer_terms)
      summer_single_locus_terms.push_back(
          installed_term(0.0 + term, individual::fparam1, individual::fparam2s));
  }
  constant_log_terms.clear();
  for (double s : individual::s_const)
    for (int copies = 1; copies <= 2; ++copies)
      constant_log_terms.push_back(std::log(static_cast<double>(copies) * 0.5 * s + 1.0));
}

}  // namespace

namespace {

// What forming a gamete needs to know of the installed parameters: the words
// each type's loci fill, and the mutation draws every gamete makes.
struct installed_gamete_layout {
  std::array<int, 3> words{};
  std::int64_t mutation_draws = 0;
};
installed_gamete_layout gamete_layout;

void derive_gamete_layout() {
  gamete_layout = installed_gamete_layout{};
  for (int type = 0; type < 3; ++type) {
    gamete_layout.words[type] = words_for(individual::numloci[type]);
    if (individual::mutationrates[type] != 0.0)
      gamete_layout.mutation_draws += individual::numloci[type];
  }
}

}  // namespace

void individual::set_mutation_parameters(
    const std::vector<double>& s_winter_, const std::vector<double>& s_summer_,
    const std::vector<double>& s_const_, const std::vector<int>& numloci_, int numseasonaltraits_,
    int numlocipertrait_, const std::vector<double>& mutationrates_, char fitnessfunction_,
    const std::vector<double>& trait_dominance_winter_,
    const std::vector<double>& trait_dominance_summer_, double fparam1_, double fparam2w_,
    double fparam2s_, char combinetraits_) {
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
  derive_fitness_terms();
  derive_gamete_layout();
}

// ---------------------------------------------------------------------------
// Start genomes and offspring

namespace {

std::array<int, 3> installed_loci() {
  return {individual::numloci[seasonal_loci], individual::numloci[constant_loci],
          individual::numloci[neutral_loci]};
}

// Binomial(2, 1/2) by Boost's inversion takes exactly one output, and the
// count it gives never falls as the output grows: it is 0 up to one output,
// 1 up to a second and 2 above. Both outputs are found once by asking the
// distribution itself, so that a start genome, which draws this for every
// locus of every member, compares each output instead of running the inversion.
struct genotype_steps {
  std::uint32_t last_without_copy;
  std::uint32_t last_with_one_copy;
};

// The engine the distribution is asked with: it gives one chosen output.
struct chosen_output {
  using result_type = std::uint32_t;
  static constexpr result_type min() { return 0u; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }
  result_type operator()() const { return value; }
  result_type value;
};

// The largest output for which the distribution gives at most copies.
std::uint32_t last_output_giving_at_most(int copies) {
  boost::random::binomial_distribution<int, double> genotype(2, 0.5);
  std::uint64_t low = 0, high = 0xFFFFFFFFu;  // genotype(low) <= copies is known
  chosen_output engine{0};
  while (low < high) {
    const std::uint64_t middle = low + (high - low + 1) / 2;
    engine.value = static_cast<std::uint32_t>(middle);
    if (genotype(engine) <= copies)
      low = middle;
    else
      high = middle - 1;
  }
  return static_cast<std::uint32_t>(low);
}

const genotype_steps& start_genotype_steps() {
  static const genotype_steps steps{last_output_giving_at_most(0), last_output_giving_at_most(1)};
  return steps;
}

// Draws a genotype for each of the loci of one type, in ascending order, into
// the type's words (which start empty).
void draw_genotypes(genotypes& genome, int type, int loci) {
  const genotype_steps& steps = start_genotype_steps();
  std::uint64_t* two = genome.homozygous.block(type);
  std::uint64_t* one = genome.heterozygous.block(type);
  for (int locus = 0; locus < loci; ++locus) {
    const std::uint32_t output = rng();
    const std::uint64_t above_zero = output > steps.last_without_copy;
    const std::uint64_t above_one = output > steps.last_with_one_copy;
    two[locus >> 6] |= above_one << (locus & 63);
    one[locus >> 6] |= (above_zero & ~above_one) << (locus & 63);
  }
}

}  // namespace

individual::individual() : mutations{locus_sets(installed_loci()), locus_sets(installed_loci())} {
  draw_genotypes(mutations, seasonal_loci, numloci[seasonal_loci]);
  draw_genotypes(mutations, neutral_loci, numloci[neutral_loci]);
}

individual::individual(const std::vector<std::map<int, int>>& maps) {
  for (int type = 0; type < 3; ++type)
    for (const auto& [locus, copies] : maps[type]) mutations.set(type, locus, copies);
}

individual::individual(double fraction)
    : mutations{locus_sets(installed_loci()), locus_sets(installed_loci())} {
  const int homozygous = static_cast<int>(static_cast<double>(numloci[seasonal_loci]) * fraction);
  for (int locus = 0; locus < homozygous; ++locus) mutations.set(seasonal_loci, locus, 2);
}

individual::individual(const gamete& first, const gamete& second) {
  assign_offspring(first, second);
}

void individual::assign_offspring(const gamete& first, const gamete& second) {
  const locus_sets& a = first.derived;
  const locus_sets& b = second.derived;
  const std::array<int, 3>& installed = gamete_layout.words;
  if (a.has_words(installed) && b.has_words(installed) &&
      mutations.homozygous.has_words(installed) && mutations.heterozygous.has_words(installed)) {
    // The usual case: every set has the installed words, so the types' blocks
    // line up and are combined in one pass.
    const std::uint64_t* left = a.all_blocks();
    const std::uint64_t* right = b.all_blocks();
    std::uint64_t* hom = mutations.homozygous.all_blocks();
    std::uint64_t* het = mutations.heterozygous.all_blocks();
    for (int w = 0; w < a.all_words(); ++w) {
      hom[w] = left[w] & right[w];
      het[w] = left[w] ^ right[w];
    }
    return;
  }
  std::array<int, 3> wordcounts{};
  for (int type = 0; type < 3; ++type) wordcounts[type] = std::max(a.words(type), b.words(type));
  // Every word is written below, so storage of the right size needs no emptying.
  if (!mutations.homozygous.has_words(wordcounts) ||
      !mutations.heterozygous.has_words(wordcounts)) {
    mutations.homozygous.reset_words(wordcounts);
    mutations.heterozygous.reset_words(wordcounts);
  }
  for (int type = 0; type < 3; ++type) {
    std::uint64_t* hom = mutations.homozygous.block(type);
    std::uint64_t* het = mutations.heterozygous.block(type);
    const int words = mutations.homozygous.words(type);
    for (int w = 0; w < words; ++w) {
      const std::uint64_t left = w < a.words(type) ? a.block(type)[w] : 0;
      const std::uint64_t right = w < b.words(type) ? b.block(type)[w] : 0;
      hom[w] = left & right;
      het[w] = left ^ right;
    }
  }
}

void individual::reset_mutation(int locus, int copies, int locustype) {
  mutations.set(locustype, locus, copies);
}

void individual::add_copies(std::vector<int>& counts, int locustype) const {
  const int size = static_cast<int>(counts.size());
  const locus_sets* sets[2] = {&mutations.homozygous, &mutations.heterozygous};
  const int added[2] = {2, 1};
  for (int s = 0; s < 2; ++s) {
    const std::uint64_t* words = sets[s]->block(locustype);
    for (int w = 0; w < sets[s]->words(locustype); ++w) {
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        const int locus = 64 * w + __builtin_ctzll(bits);
        if (locus < size) counts[locus] += added[s];
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Gametes

namespace {

// The largest output x for which Boost's Bernoulli trial x <= p * 4294967295
// succeeds, or -1 when none does.
std::int64_t bernoulli_threshold(double p) {
  const double limit = p * 4294967295.0;
  if (!(limit >= 0.0)) return -1;
  if (limit >= 4294967295.0) return 4294967295;
  return static_cast<std::int64_t>(std::floor(limit));
}

// The number of set bits, without relying on a population-count instruction
// (which the portable instruction set lacks, so the builtin becomes a call).
int ones_in(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Bit i set when output i is below 2^31, for i < count <= 64; higher bits are
// unspecified. Reads up to 15 outputs past the count.
inline std::uint64_t below_half(const std::uint32_t* outputs, int count) {
  std::uint64_t high = 0;
#if defined(__SSE2__)
  // The sign bits of sixteen outputs at a time: packing with saturation keeps signs.
  for (int i = 0; i < count; i += 16) {
    const auto load = [&](int at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(outputs + i + at));
    };
    const __m128i low = _mm_packs_epi32(load(0), load(4));
    const __m128i upper = _mm_packs_epi32(load(8), load(12));
    high |= static_cast<std::uint64_t>(
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, upper))))
            << i;
  }
#else
  for (int i = 0; i < count; ++i) high |= static_cast<std::uint64_t>(outputs[i] >> 31) << i;
#endif
  return ~high;
}

// Transmission over words of every type at once, placing one decision at a time.
const std::uint32_t* transmit_words_portable(const std::uint64_t* hom, const std::uint64_t* het,
                                             std::uint64_t* out, int words,
                                             const std::uint32_t* outputs) {
  for (int w = 0; w < words; ++w) {
    std::uint64_t carried = hom[w];
    const int count = ones_in(het[w]);
    std::uint64_t kept = below_half(outputs, count);
    for (std::uint64_t pending = het[w]; pending != 0; pending &= pending - 1, kept >>= 1)
      carried |= (pending & (~pending + 1)) & (std::uint64_t{0} - (kept & 1));
    out[w] = carried;
    outputs += count;
  }
  return outputs;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with the processor's bit-deposit instruction: one word at a time.
__attribute__((target("bmi2,popcnt"))) const std::uint32_t* transmit_words_deposit(
    const std::uint64_t* hom, const std::uint64_t* het, std::uint64_t* out, int words,
    const std::uint32_t* outputs) {
  for (int w = 0; w < words; ++w) {
    const int count = __builtin_popcountll(het[w]);
    out[w] = hom[w] | _pdep_u64(below_half(outputs, count), het[w]);
    outputs += count;
  }
  return outputs;
}

// Some processors have the instruction only in microcode, at tens of cycles
// per deposited bit; there the portable form is faster.
transmission::words_function fast_deposit() {
  __builtin_cpu_init();
  const bool fast =
      __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
  return fast ? transmit_words_deposit : nullptr;
}
#else
transmission::words_function fast_deposit() { return nullptr; }
#endif

}  // namespace

const transmission::words_function transmission::portable = transmit_words_portable;
const transmission::words_function transmission::deposit = fast_deposit();
const transmission::words_function transmission::in_use =
    transmission::deposit != nullptr ? transmission::deposit : transmission::portable;

namespace {

// The flags of up to 64 consecutive positions from one output each, in
// order: bit i is set when output i is at most the threshold.
std::uint64_t flags_of(const std::uint32_t* outputs, int count, std::int64_t threshold) {
  std::uint64_t flags = 0;
  int i = 0;
#if defined(__SSE2__)
  // Four comparisons at a time, in unsigned order by flipping the sign bits.
  // A threshold outside 0 .. 2^32 - 2 is left to the plain loop.
  if (threshold >= 0 && threshold < 4294967295) {
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(threshold)), sign);
    for (; i + 4 <= count; i += 4) {
      const __m128i x =
          _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(outputs + i)), sign);
      const int above = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(x, limit)));
      flags |= static_cast<std::uint64_t>(~above & 15) << i;
    }
  }
#endif
  for (; i < count; ++i)
    flags |= static_cast<std::uint64_t>(static_cast<std::int64_t>(outputs[i]) <= threshold) << i;
  return flags;
}

// Outputs already drawn, taken in stream order.
struct given_outputs {
  const std::uint32_t* take(int count) {
    const std::uint32_t* taken = next;
    next += count;
    return taken;
  }
  const std::uint32_t* next;
};

// Outputs drawn from rng as they are taken, at most 64 at a time.
struct outputs_from_rng {
  const std::uint32_t* take(int count) {
    for (int i = 0; i < count; ++i) drawn[i] = rng();
    return drawn;
  }
  std::uint32_t drawn[64 + 15] = {};  // transmission may read 15 past those taken
};

// Transmission: every homozygous position, and each heterozygous one (ascending)
// when its output is at most 0.5 * 4294967295, that is below 2^31.
template <class outputs_source>
void transmit(const genotypes& parent, int type, std::uint64_t* out, int words,
              outputs_source& outputs) {
  const int homwords = parent.homozygous.words(type);
  const int hetwords = parent.heterozygous.words(type);
  const std::uint64_t* hom = parent.homozygous.block(type);
  const std::uint64_t* het = parent.heterozygous.block(type);
  for (int w = 0; w < words; ++w) {
    const std::uint64_t carried = w < homwords ? hom[w] : 0;
    const std::uint64_t undecided = w < hetwords ? het[w] : 0;
    transmission::in_use(&carried, &undecided, &out[w], 1, outputs.take(ones_in(undecided)));
  }
}

// Mutation: one output per position 0 .. n - 1; a flag turns the position's
// allele over, so a transmitted position is lost again and an untransmitted
// one gained.
template <class outputs_source>
void mutate(std::uint64_t* out, int n, std::int64_t threshold, outputs_source& outputs) {
  const int words = words_for(n);
  for (int w = 0; w < words; ++w) {
    const int count = std::min(64, n - 64 * w);
    out[w] ^= flags_of(outputs.take(count), count, threshold);
  }
}

std::int64_t ones_in_words(const std::uint64_t* words, int count) {
  std::int64_t total = 0;
  for (int w = 0; w < count; ++w) total += ones_in(words[w]);
  return total;
}

// Forms a gamete of parent from the outputs the source gives, in stream order.
template <class outputs_source>
void form_gamete(const genotypes& parent, gamete& into, outputs_source& outputs) {
  const locus_sets& hom = parent.homozygous;
  const locus_sets& het = parent.heterozygous;
  const std::array<int, 3>& installed = gamete_layout.words;
  if (std::is_same<outputs_source, given_outputs>::value && gamete_layout.mutation_draws == 0 &&
      het.has_words(installed) && hom.has_words(installed) && into.derived.has_words(installed)) {
    // Without mutation the outputs of every type follow one another, so a
    // genome whose types fill the words the gamete needs is transmitted in one pass.
    transmission::in_use(hom.all_blocks(), het.all_blocks(), into.derived.all_blocks(),
                         het.all_words(), outputs.take(0));
    return;
  }
  std::array<int, 3> words{};
  for (int type = 0; type < 3; ++type)
    words[type] =
        std::max({hom.words(type), het.words(type), words_for(individual::numloci[type])});
  if (!into.derived.has_words(words)) into.derived.reset_words(words);

  for (int type = 0; type < 3; ++type) {
    std::uint64_t* out = into.derived.block(type);
    transmit(parent, type, out, into.derived.words(type), outputs);
    const double rate = individual::mutationrates[type];
    if (rate != 0.0) mutate(out, individual::numloci[type], bernoulli_threshold(rate), outputs);
  }
}

}  // namespace

std::int64_t individual::gamete_draws() const {
  const locus_sets& het = mutations.heterozygous;
  return ones_in_words(het.all_blocks(), het.all_words()) + gamete_layout.mutation_draws;
}

void individual::inherit_mutations(gamete& into, const std::uint32_t* outputs) const {
  given_outputs source{outputs};
  form_gamete(mutations, into, source);
}

void individual::inherit_mutations(gamete& into) const {
  outputs_from_rng source;
  form_gamete(mutations, into, source);
}

gamete individual::inherit_mutations() const {
  gamete result;
  inherit_mutations(result);
  return result;
}

// ---------------------------------------------------------------------------
// Fitness

namespace {

// The value of the trait whose loci are first .. first + L - 1, summed in
// ascending locus order.
double trait_value(const genotypes& genome, const double* terms, int first, int L) {
  double z = 0.0;
  const locus_sets& hom = genome.homozygous;
  const locus_sets& het = genome.heterozygous;
  const int last = first + L - 1;
  if ((last >> 6) < hom.words(0) && (last >> 6) < het.words(0)) {
    // Walk the loci word by word, shifting the genotype bits down as we go.
    const std::uint64_t* homwords = hom.block(0);
    const std::uint64_t* hetwords = het.block(0);
    const double* term = terms + 3 * static_cast<std::ptrdiff_t>(first);
    int b = first;
    while (b <= last) {
      const int word = b >> 6;
      const int end = std::min(last, 64 * word + 63);
      std::uint64_t two = homwords[word] >> (b & 63);
      std::uint64_t one = hetwords[word] >> (b & 63);
      for (; b <= end; ++b, term += 3, two >>= 1, one >>= 1)
        z = z + term[(two & 1) * 2 + (one & 1)];
    }
  } else {
    for (int b = first; b <= last; ++b)
      z = z + terms[3 * static_cast<std::ptrdiff_t>(b) + genome.copies(0, b)];
  }
  return z;
}

// Adds log(1 + g s / 2) for every constant locus with g > 0 copies, in
// ascending locus order; loci without copies add log(1) = 0.
double add_constant_part(const genotypes& genome, double S) {
  const locus_sets& hom = genome.homozygous;
  const locus_sets& het = genome.heterozygous;
  const int words = std::max(hom.words(constant_loci), het.words(constant_loci));
  for (int w = 0; w < words; ++w) {
    const std::uint64_t two = w < hom.words(constant_loci) ? hom.block(constant_loci)[w] : 0;
    const std::uint64_t one = w < het.words(constant_loci) ? het.block(constant_loci)[w] : 0;
    for (std::uint64_t bits = two | one; bits != 0; bits &= bits - 1) {
      const int offset = __builtin_ctzll(bits);
      const int locus = 64 * w + offset;
      const int copies = ((two >> offset) & 1) ? 2 : 1;
      S = constant_log_terms[2 * static_cast<std::size_t>(locus) + (copies - 1)] + S;
    }
  }
  return S;
}

// Genotype codes of 32 loci, two bits each: bits 2i and 2i + 1 hold copies
// (0, 1 or 2) of locus i, from its bits in the two-copy and one-copy words.
std::uint64_t genotype_codes(std::uint32_t two, std::uint32_t one) {
  const auto spread = [](std::uint64_t x) {
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return x;
  };
  return (spread(two) << 1) | spread(one);
}

// The sums A of the single-locus trait terms of several members at once,
// each over its first traits loci in ascending locus order (entry 3b + g of
// terms for locus b with g copies). The sums are independent, so their
// additions overlap.
template <int lanes>
void add_single_locus_traits(const individual* members, const double* terms, int traits,
                             double* A) {
  double sum[lanes];
  for (int m = 0; m < lanes; ++m) sum[m] = 0.0;
  const auto word_of = [](const locus_sets& sets, int w) {
    return w < sets.words(0) ? sets.block(0)[w] : std::uint64_t{0};
  };
  const int words = words_for(traits);
  for (int w = 0; w < words; ++w) {
    std::uint64_t two[lanes], one[lanes];
    for (int m = 0; m < lanes; ++m) {
      two[m] = word_of(members[m].mutations.homozygous, w);
      one[m] = word_of(members[m].mutations.heterozygous, w);
    }
    for (int half = 0; half < 2 && 64 * w + 32 * half < traits; ++half) {
      std::uint64_t code[lanes];
      for (int m = 0; m < lanes; ++m)
        code[m] = genotype_codes(static_cast<std::uint32_t>(two[m] >> (32 * half)),
                                 static_cast<std::uint32_t>(one[m] >> (32 * half)));
      const int first = 64 * w + 32 * half;
      const int count = std::min(32, traits - first);
      const double* term = terms + 3 * static_cast<std::ptrdiff_t>(first);
      for (int i = 0; i < count; ++i, term += 3) {
        for (int m = 0; m < lanes; ++m) {
          sum[m] = sum[m] + term[code[m] & 3];
          code[m] >>= 2;
        }
      }
    }
  }
  for (int m = 0; m < lanes; ++m) A[m] = sum[m];
}

double seasonal_part(double A) {
  return individual::combinetraits == 'm' ? A : individual::combinetraits == 'a' ? std::log(A) : 0.0;
}

}  // namespace

void individual::fitness_of(const individual* members, int count, bool summer,
                            double* logfitness) {
  const std::vector<double>& single_locus_terms =
      summer ? summer_single_locus_terms : winter_single_locus_terms;
  int i = 0;
  if (!single_locus_terms.empty()) {
    constexpr int lanes = 8;
    for (; i + lanes <= count; i += lanes) {
      double A[lanes];
      add_single_locus_traits<lanes>(members + i, single_locus_terms.data(), numseasonaltraits, A);
      for (int m = 0; m < lanes; ++m)
        logfitness[i + m] = add_constant_part(members[i + m].mutations, seasonal_part(A[m]));
    }
  }
  for (; i < count; ++i) logfitness[i] = members[i].fitness(summer);
}

double individual::fitness(bool summer) const {
  const double p1 = fparam1;
  const double p2 = summer ? fparam2s : fparam2w;
  const double* terms = summer ? summer_terms.data() : winter_terms.data();
  const std::vector<double>& single_locus_terms =
      summer ? summer_single_locus_terms : winter_single_locus_terms;

  double A = 0.0;
  if (!single_locus_terms.empty()) {
    add_single_locus_traits<1>(this, single_locus_terms.data(), numseasonaltraits, &A);
  } else if (installed_term != nullptr) {
    for (int trait = 0; trait < numseasonaltraits; ++trait) {
      const double z = numlocipertrait > 0
                           ? trait_value(mutations, terms, trait * numlocipertrait, numlocipertrait)
                           : 0.0;
      A = A + installed_term(z, p1, p2);
    }
  } else if (combinetraits != 'm' && combinetraits != 'a') {
    for (int trait = 0; trait < numseasonaltraits; ++trait)
      std::cerr << combinetraits << " is not a valid model for fitness across traits." << std::endl;
  }

  return add_constant_part(mutations, seasonal_part(A));
}
