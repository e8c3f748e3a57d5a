#include "population.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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

parent_sampler::parent_sampler(const double* weights, int n)
    : weights_(weights), n_(n), highbit_(1), tree_(n + 1, 0.0L) {
  while (highbit_ * 2 <= n) highbit_ *= 2;
  for (int i = 1; i <= n; ++i) {
    tree_[i] += weights[i - 1];
    const int parent = i + (i & -i);
    if (parent <= n) tree_[parent] += tree_[i];
    if (weights[i - 1] > 0.0) ++positive_;
    total_ += weights[i - 1];
  }
  // In-order double sums of non-negative weights lie within n u / (1 - n u)
  // of the exact sums (u = 2^-53). Each tree node gathers at most n additions
  // when built and n subtractions by withdrawals, a prefix adds up at most
  // log2(n) + 1 nodes, and the decision adds a few operations more, each off
  // by at most the extended unit of the total. Twice the sum is the margin.
  const long double u = 0x1p-53L;
  const long double extended = std::numeric_limits<long double>::epsilon() / 2;
  const long double levels = std::log2(static_cast<long double>(n)) + 2;
  const long double scan = n * u / (1 - n * u);
  const long double tree = levels * (2.0L * n + levels + 4) * extended;
  unit_bound_ = 2 * (scan + tree);
}

long double parent_sampler::bound() const { return unit_bound_ * total_; }

void parent_sampler::withdraw(int j) {
  const double weight = weights_[j];
  if (weight == 0.0) return;
  --positive_;
  for (int i = j + 1; i <= n_; i += i & -i) tree_[i] -= weight;
}

int parent_sampler::find(double target) const {
  // With no weight left every partial sum is 0.0, and the scan falls through.
  if (positive_ == 0) return n_ - 1;
  // Descend to the first index whose approximate prefix sum passes the target.
  int position = 0;
  long double before = 0.0L;
  for (int step = highbit_; step > 0; step >>= 1) {
    const int next = position + step;
    if (next <= n_ && before + tree_[next] <= target) {
      position = next;
      before += tree_[next];
    }
  }
  const long double margin = bound();
  if (position == n_) {
    if (target >= before + margin) return n_ - 1;
  } else {
    const bool after_start = position == 0 || before + margin <= target;
    const bool before_end = target + margin < before + weights_[position];
    if (after_start && before_end) return position;
  }
  return scan_parent(weights_, n_, target);
}

double partial_sum_search::build(const double* weights, const std::int64_t* tags, int n) {
  tags_ = tags;
  sums_.resize(n);
  double partial = 0.0;
  for (int j = 0; j < n; ++j) {
    partial = partial + weights[j];
    sums_[j] = partial;
  }
  const double total = partial;
  if (!std::isfinite(total)) return total;
  // About one bucket per two parents: with the sums each bucket holds, most
  // searches end in their bucket.
  int shift = 0;
  while (shift < 30 && (2 << shift) < n) ++shift;
  const int buckets = 1 << shift;
  buckets_ = static_cast<double>(buckets);
  guide_.resize(buckets);
  int j = 0;
  for (int b = 0; b < buckets; ++b) {
    // (b / K) * total, rounded as the draw rounds u * total for u = b / K; a
    // larger u never rounds to less.
    const double lowest_target = std::ldexp(static_cast<double>(b), -shift) * total;
    while (j < n - 1 && !(lowest_target < sums_[j])) ++j;
    bucket& entry = guide_[b];
    entry.first = j;
    for (int i = 0; i < bucket_sums; ++i) {
      entry.sums[i] = j + i < n ? sums_[j + i] : std::numeric_limits<double>::infinity();
      entry.tags[i] = j + i < n ? tags[j + i] : 0;
    }
  }
  return total;
}

population::population(int popsize, int initmode)
    : relfitness(popsize > 0 ? popsize : 0, 1.0), fitnessoffset(1.0) {
  if (popsize <= 0) return;
  switch (initmode) {
    case 0: individuals.assign(popsize, individual(std::vector<std::map<int, int>>(3))); break;
    case 1: individuals.assign(popsize, individual(0.5)); break;
    case 2:
      // One after another, so member 0 takes the first draws.
      individuals.reserve(popsize);
      for (int member = 0; member < popsize; ++member) individuals.emplace_back();
      break;
    default: break;
  }
}

bool population::compute_weights(bool summer, int parents, double& total) {
  fitnessoffset = individuals[0].fitness(summer);
  // Block by block, so that each member's genome is still at hand when the
  // outputs of its gamete are counted after its fitness.
  std::vector<std::int64_t>& gamete_draws = storage_.gamete_draws;
  gamete_draws.resize(parents);
  constexpr int block = 64;
  for (int start = 0; start < parents; start += block) {
    const int members = std::min(block, parents - start);
    individual::fitness_of(individuals.data() + start, members, summer, relfitness.data() + start);
    for (int j = start; j < start + members; ++j) gamete_draws[j] = individuals[j].gamete_draws();
  }
  for (int i = 0; i < parents; ++i) relfitness[i] = std::exp(relfitness[i] - fitnessoffset);
  // The in-order total of the weights. They are never negative, so a NaN or
  // infinite weight leaves it NaN or infinite.
  total = storage_.search.build(relfitness.data(), gamete_draws.data(), parents);
  return std::isfinite(fitnessoffset) && std::isfinite(total);
}

namespace {

// What the parent draws of one step share: the running total W, the draw
// counts and the search over the weights. Until the first withdrawal the
// weights are those the partial sums were built from; from then on a sampler
// that follows withdrawals takes over.
struct draw_state {
  draw_state(std::vector<double>& weights_, int parents_, double total_weight,
             const partial_sum_search& search_, const std::vector<std::int64_t>& gamete_draws_,
             int numoffspring)
      : weights(weights_),
        parents(parents_),
        total(total_weight),
        // A step makes 2 * numoffspring draws in all; below the cap no
        // parent can reach it, and the draws need not be counted.
        counted(population::offspringcap <= 2 * static_cast<long long>(numoffspring)),
        drawcounts(counted ? parents_ : 0, 0),
        search(search_),
        gamete_draws(gamete_draws_) {}

  std::vector<double>& weights;
  int parents;
  double total;
  bool counted;
  std::vector<int> drawcounts;
  const partial_sum_search& search;  // tagged with each parent's gamete draws
  const std::vector<std::int64_t>& gamete_draws;
  std::optional<parent_sampler> sampler;
};

void withdraw(draw_state& state, int chosen) {
  if (!state.sampler) state.sampler.emplace(state.weights.data(), state.parents);
  state.total = state.total - state.weights[chosen];
  state.sampler->withdraw(chosen);
  state.weights[chosen] = 0.0;
}

// The parent that the uniform value u (drawn from rng) chooses; the outputs its
// gamete draws go to gamete_draws.
int choose_parent(draw_state& state, double u, std::int64_t& gamete_draws) {
  const double target = u * state.total;
  int chosen;
  if (!state.sampler) {
    chosen = state.search.find(u, target, gamete_draws);
  } else {
    // A total that rounding left negative after withdrawals holds no parent
    // any more: the draw falls through to the last parent, as an exhausted one does.
    chosen = state.total < 0.0 ? state.parents - 1 : state.sampler->find(target);
    gamete_draws = state.gamete_draws[chosen];
  }
  if (state.counted && ++state.drawcounts[chosen] >= population::offspringcap)
    withdraw(state, chosen);
  return chosen;
}

// Starts fetching a drawn parent, whose genome its gamete reads soon after.
void prefetch(const individual& member) {
  const char* bytes = reinterpret_cast<const char*>(&member);
  for (std::size_t offset = 0; offset < sizeof(individual); offset += 64)
    __builtin_prefetch(bytes + offset);
  __builtin_prefetch(bytes + sizeof(individual) - 1);
}

// Makes room for numoffspring members in storage whose members are rebuilt in
// place; it never grows by default construction, which would draw.
void keep_at_most(std::vector<individual>& members, int numoffspring) {
  const std::size_t kept = numoffspring > 0 ? static_cast<std::size_t>(numoffspring) : 0;
  if (members.size() > kept) members.erase(members.begin() + kept, members.end());
  members.reserve(kept);
}

// The outputs of rng from the start of a step on, drawn ahead of their use: a
// step reads the uniform values of the next offspring before it forms the
// gametes of this one, whose outputs come first in the stream. An output is
// drawn only when its position is asked for, and positions are asked for in
// the order of the stream, so rng never runs past the last output the step
// uses and the stream is the one drawing each value when needed would give.
class drawn_outputs {
 public:
  explicit drawn_outputs(std::vector<std::uint32_t>& storage) : buffer_(storage) {
    if (buffer_.size() < 4096) buffer_.resize(4096);
  }

  // The outputs at positions from .. from + count - 1, valid until the next
  // call of at() or of the engine.
  const std::uint32_t* at(std::uint64_t from, std::size_t count) {
    draw_until(from + count);
    return buffer_.data() + (from - first_);
  }

  // Outputs before this position will not be asked for again.
  void release_before(std::uint64_t position) { released_ = position; }

  // rng has been drawn from directly, from the last position asked for up to
  // this one; the stream goes on from there.
  void drawn_directly_until(std::uint64_t position) {
    first_ = released_ = position;
    held_ = 0;
  }

  // Reads the stream as an engine from one position on, for a distribution.
  struct engine {
    using result_type = std::uint32_t;
    static constexpr result_type min() { return 0u; }
    static constexpr result_type max() { return 0xFFFFFFFFu; }
    result_type operator()() { return *outputs->at(position++, 1); }
    drawn_outputs* outputs;
    std::uint64_t position;
  };

 private:
  void draw_until(std::uint64_t end) {
    const std::uint64_t drawn = first_ + held_;
    if (end <= drawn) return;
    const std::size_t missing = static_cast<std::size_t>(end - drawn);
    if (held_ + missing + slack > buffer_.size()) make_room(missing);
    std::uint32_t* next = buffer_.data() + held_;
    for (std::size_t i = 0; i < missing; ++i) next[i] = rng();
    held_ += missing;
  }

  // Drops the released outputs, and grows the buffer if that is not enough.
  void make_room(std::size_t missing) {
    const std::size_t dropped = static_cast<std::size_t>(released_ - first_);
    std::copy(buffer_.begin() + dropped, buffer_.begin() + held_, buffer_.begin());
    first_ = released_;
    held_ -= dropped;
    if (held_ + missing + slack > buffer_.size()) buffer_.resize(2 * (held_ + missing + slack));
  }

  // Gametes may read this many outputs past the last they use.
  static constexpr std::size_t slack = 15;

  std::vector<std::uint32_t>& buffer_;
  std::uint64_t first_ = 0;     // position of buffer_[0]
  std::size_t held_ = 0;        // outputs drawn and held from first_ on
  std::uint64_t released_ = 0;  // outputs before it are no longer needed
};

// The most outputs an offspring's two gametes may draw for the parents of the
// next offspring to be chosen first: those outputs are all held at once.
constexpr std::int64_t most_drawn_ahead = std::int64_t{1} << 20;

// The two parents of one offspring, in the order drawn, where the outputs of
// their gametes begin, and how many each gamete draws.
struct parent_pair {
  int first;
  int second;
  std::uint64_t gametes_from;
  std::int64_t first_draws;
  std::int64_t second_draws;

  std::uint64_t gametes_end() const {
    return gametes_from + static_cast<std::uint64_t>(first_draws + second_draws);
  }
};

// Draws the two uniform values at position onwards and chooses both parents.
parent_pair choose_parents(draw_state& draws, drawn_outputs& outputs, std::uint64_t position,
                           const std::vector<individual>& parents) {
  boost::random::uniform_real_distribution<double> uniform(0.0, 1.0);
  drawn_outputs::engine engine{&outputs, position};
  const double u_first = uniform(engine);
  const double u_second = uniform(engine);
  // Choosing draws nothing, so both searches can wait on memory together.
  draws.search.prefetch(u_first);
  draws.search.prefetch(u_second);
  parent_pair pair{};
  pair.first = choose_parent(draws, u_first, pair.first_draws);
  prefetch(parents[pair.first]);
  pair.second = choose_parent(draws, u_second, pair.second_draws);
  prefetch(parents[pair.second]);
  pair.gametes_from = engine.position;
  return pair;
}

// Starts fetching where the searches of the offspring whose uniform values
// begin at position start; the outputs are drawn now, as choosing will draw them.
void prefetch_searches(const draw_state& draws, drawn_outputs& outputs, std::uint64_t position) {
  boost::random::uniform_real_distribution<double> uniform(0.0, 1.0);
  drawn_outputs::engine engine{&outputs, position};
  const double u_first = uniform(engine);
  draws.search.prefetch(u_first);
  draws.search.prefetch(uniform(engine));
}

}  // namespace

step_result population::resample(bool summer, int numoffspring) {
  const int parents = static_cast<int>(individuals.size());
  if (parents == 0) return step_result::no_parents;
  if (individuals.size() > relfitness.size()) return step_result::too_many_parents;

  double total = 0.0;
  if (!compute_weights(summer, parents, total)) return step_result::nonfinite_weights;

  std::vector<individual>& offspring = storage_.spare;
  keep_at_most(offspring, numoffspring);
  if (numoffspring > 0) {
    draw_state draws(relfitness, parents, total, storage_.search, storage_.gamete_draws,
                     numoffspring);
    drawn_outputs outputs(storage_.outputs);
    gamete from_first;
    gamete from_second;
    // Which parents come next depends on how many outputs these gametes draw,
    // known from the parents' tags in the search; so the parents of the next
    // offspring are chosen before these gametes are formed, while their genomes
    // and the searches of the offspring after them are fetched.
    parent_pair next = choose_parents(draws, outputs, 0, individuals);
    for (int k = 0; k < numoffspring; ++k) {
      const parent_pair pair = next;
      const individual& first = individuals[pair.first];
      const individual& second = individuals[pair.second];
      const std::int64_t both_draws = pair.first_draws + pair.second_draws;
      // The second-drawn parent's gamete is formed first; the order fixes the stream.
      if (both_draws <= most_drawn_ahead) {
        if (k + 1 < numoffspring) {
          next = choose_parents(draws, outputs, pair.gametes_end(), individuals);
          if (k + 2 < numoffspring && next.first_draws + next.second_draws <= most_drawn_ahead)
            prefetch_searches(draws, outputs, next.gametes_end());
        }
        const std::uint32_t* drawn =
            outputs.at(pair.gametes_from, static_cast<std::size_t>(both_draws));
        second.inherit_mutations(from_second, drawn);
        first.inherit_mutations(from_first, drawn + pair.second_draws);
        outputs.release_before(pair.gametes_end());
      } else {
        // Gametes of very many loci draw straight from rng, rather than
        // holding all their outputs at once.
        second.inherit_mutations(from_second);
        first.inherit_mutations(from_first);
        outputs.drawn_directly_until(pair.gametes_end());
        if (k + 1 < numoffspring)
          next = choose_parents(draws, outputs, pair.gametes_end(), individuals);
      }
      if (static_cast<std::size_t>(k) < offspring.size())
        offspring[k].assign_offspring(from_first, from_second);
      else
        offspring.emplace_back(from_first, from_second);
    }
  }
  // The parents' storage waits for the offspring of the next step.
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
  // Any freq below 0 draws 0 copies and any above 1 draws 2, one output per
  // member either way; but the distribution's set-up converts 3 * freq to int,
  // which overflows far outside [0, 1]. Bounded to [-1, 2], every freq draws
  // exactly as before.
  const double bounded = freq < -1.0 ? -1.0 : (freq > 2.0 ? 2.0 : freq);
  boost::random::binomial_distribution<int, double> genotype(2, bounded);
  for (individual& member : individuals) member.reset_mutation(locus, genotype(rng), locustype);
}
