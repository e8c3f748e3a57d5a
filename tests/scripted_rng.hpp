#ifndef TIDEWHEEL_TESTS_SCRIPTED_RNG_HPP
#define TIDEWHEEL_TESTS_SCRIPTED_RNG_HPP

// Puts the program-wide generator in a state whose next outputs are chosen
// values, so that a test can place a draw exactly on a threshold.

#include <cstdint>
#include <sstream>
#include <vector>

#include "rng.hpp"

namespace scripted_rng_detail {

inline std::uint32_t undo_right_shift(std::uint32_t y, int shift) {
  std::uint32_t x = y;
  for (int i = 0; i < 32 / shift + 1; ++i) x = y ^ (x >> shift);
  return x;
}

inline std::uint32_t undo_left_shift(std::uint32_t y, int shift, std::uint32_t mask) {
  std::uint32_t x = y;
  for (int i = 0; i < 32 / shift + 1; ++i) x = y ^ ((x << shift) & mask);
  return x;
}

// The state word that the generator's tempering turns into output.
inline std::uint32_t untempered(std::uint32_t output) {
  std::uint32_t y = undo_right_shift(output, 18);
  y = undo_left_shift(y, 15, 0xefc60000u);
  y = undo_left_shift(y, 7, 0x9d2c5680u);
  return undo_right_shift(y, 11);
}

}  // namespace scripted_rng_detail

// Puts rng in a state whose next outputs are the given values (at most 227),
// then zeros. The generator reads a full block of state and twists it before
// its first output; with every other word 0, the twist turns word 397 + k
// into output k.
inline void script_rng(const std::vector<std::uint32_t>& outputs) {
  std::vector<std::uint32_t> words(624, 0);
  for (std::size_t k = 0; k < outputs.size(); ++k)
    words[397 + k] = scripted_rng_detail::untempered(outputs[k]);
  std::ostringstream state;
  for (std::uint32_t word : words) state << word << ' ';
  std::istringstream in(state.str());
  in >> rng;
}

#endif
