#ifndef TIDEWHEEL_TESTS_TEST_SUPPORT_HPP
#define TIDEWHEEL_TESTS_TEST_SUPPORT_HPP

// Helpers shared by the model tests: installing model parameters, a scripted
// engine for pinning distribution thresholds, building genomes through the
// public operations, and reading them back through copies_at, so that the
// tests hold whatever representation the genome uses.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <gtest/gtest.h>

#include "individual.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace test_support {

// Every class-wide model parameter, with values under which nothing is
// selected and nothing mutates. Tests change what they need and install it.
struct model {
  std::vector<double> s_winter;
  std::vector<double> s_summer;
  std::vector<double> s_const;
  std::vector<int> numloci{0, 0, 0};
  int numseasonaltraits = 0;
  int numlocipertrait = 0;
  std::vector<double> mutationrates{0.0, 0.0, 0.0};
  char fitnessfunction = 'e';
  std::vector<double> dominance_winter;
  std::vector<double> dominance_summer;
  double fparam1 = 0.0;
  double fparam2w = 0.0;
  double fparam2s = 0.0;
  char combinetraits = 'm';

  void install() const {
    individual::set_mutation_parameters(s_winter, s_summer, s_const, numloci, numseasonaltraits,
                                        numlocipertrait, mutationrates, fitnessfunction,
                                        dominance_winter, dominance_summer, fparam1, fparam2w,
                                        fparam2s, combinetraits);
  }
};

// The seed every test starts from; any fixed value would do.
constexpr std::uint32_t test_seed = 20240611u;

// Model parameters, the generator and the offspring cap are process-wide, so
// every test starts from the same state whatever ran before it.
class model_test : public testing::Test {
 protected:
  void SetUp() override {
    rng.seed(test_seed);
    population::set_offspringcap(0);
    model{}.install();
  }
};

// A 32-bit engine that returns the outputs it was given, in order, so that a
// test can feed a distribution the exact value on either side of a threshold.
class scripted_engine {
 public:
  using result_type = std::uint32_t;
  explicit scripted_engine(std::vector<result_type> outputs) : outputs_(std::move(outputs)) {}
  static constexpr result_type min() { return 0u; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }
  result_type operator()() { return outputs_.at(used_++); }
  std::size_t used() const { return used_; }

 private:
  std::vector<result_type> outputs_;
  std::size_t used_ = 0;
};

// Number of outputs that lead from state `from` to state `to`, or -1 when `to`
// is not reached within `limit` outputs.
inline long outputs_between(boost::random::mt19937 from, const boost::random::mt19937& to,
                            long limit = 100000) {
  for (long n = 0; n <= limit; ++n) {
    if (from == to) return n;
    from();
  }
  return -1;
}

// A generator state, reached from test_seed, whose next output lies in
// [low, high]: lets a test put one real output of rng just beside a threshold.
inline boost::random::mt19937 state_before_output_in(std::uint32_t low, std::uint32_t high) {
  boost::random::mt19937 scan(test_seed);
  unsigned long long skipped = 0;
  while (true) {
    const std::uint32_t x = scan();
    if (x >= low && x <= high) break;
    if (++skipped > (1ull << 28)) {
      ADD_FAILURE() << "no output in [" << low << ", " << high << "]";
      break;
    }
  }
  boost::random::mt19937 state(test_seed);
  state.discard(skipped);
  return state;
}

struct locus_copies {
  int locustype;
  int locus;
  int copies;
};

inline individual ancestral() { return individual(std::vector<std::map<int, int>>(3)); }

// An all-ancestral individual with the given counts set by reset_mutation.
inline individual genome(const std::vector<locus_copies>& entries) {
  individual result = ancestral();
  for (const locus_copies& entry : entries)
    result.reset_mutation(entry.locus, entry.copies, entry.locustype);
  return result;
}

// Copies at every locus of every type, as far as the installed numloci reach.
using copies_table = std::array<std::vector<int>, 3>;

inline copies_table copies_of(const individual& member) {
  copies_table table;
  for (int type = 0; type < 3; ++type)
    for (int locus = 0; locus < individual::numloci[type]; ++locus)
      table[type].push_back(member.copies_at(type, locus));
  return table;
}

inline std::vector<copies_table> copies_of(const std::vector<individual>& members) {
  std::vector<copies_table> tables;
  for (const individual& member : members) tables.push_back(copies_of(member));
  return tables;
}

// The positions a gamete carries, per locus type: in formation order where a
// rule writes them out, ascending where they come from a gamete.
using position_lists = std::array<std::vector<int>, 3>;

inline position_lists positions_of(const gamete& formed) {
  position_lists lists;
  for (int type = 0; type < 3; ++type)
    for (int locus = 0; locus < 64 * formed.derived.words(type); ++locus)
      if (formed.derived.contains(type, locus)) lists[type].push_back(locus);
  return lists;
}

inline position_lists sorted(position_lists lists) {
  for (auto& list : lists) std::sort(list.begin(), list.end());
  return lists;
}

inline gamete gamete_of(const position_lists& lists) {
  gamete made;
  for (int type = 0; type < 3; ++type)
    for (int locus : lists[type]) made.derived.assign(type, locus, true);
  return made;
}

// The offspring genome two gametes describe: one copy per listed position.
inline copies_table copies_of(const position_lists& first, const position_lists& second) {
  copies_table table;
  for (int type = 0; type < 3; ++type) {
    table[type].assign(individual::numloci[type], 0);
    for (int position : first[type]) table[type][position] += 1;
    for (int position : second[type]) table[type][position] += 1;
  }
  return table;
}

// Gamete formation written out from its rules on raw generator outputs: one
// output per heterozygous locus (transmitted when x < 2^31), then, for a type
// whose rate is not 0.0, one flag per locus (set when x <= rate * (2^32 - 1));
// a flag at a transmitted position removes it, the other flags are appended.
inline position_lists replayed_gamete(const individual& parent, boost::random::mt19937& replay) {
  position_lists result;
  for (int type = 0; type < 3; ++type) {
    const int n = individual::numloci[type];
    std::vector<int> transmitted;
    for (int locus = 0; locus < n; ++locus) {
      const int copies = parent.copies_at(type, locus);
      if (copies == 2 || (copies == 1 && replay() < 2147483648u)) transmitted.push_back(locus);
    }
    const double rate = individual::mutationrates[type];
    std::vector<bool> flag(n, false);
    if (rate != 0.0)
      for (int locus = 0; locus < n; ++locus)
        flag[locus] = static_cast<double>(replay()) <= rate * 4294967295.0;
    std::vector<int>& list = result[type];
    for (int locus : transmitted) {
      if (flag[locus])
        flag[locus] = false;
      else
        list.push_back(locus);
    }
    for (int locus = 0; locus < n; ++locus)
      if (flag[locus]) list.push_back(locus);
  }
  return result;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace test_support

#endif
