#ifndef TIDEWHEEL_BENCH_GENERATOR_FLOOR_HPP
#define TIDEWHEEL_BENCH_GENERATOR_FLOOR_HPP

// The generator floor: the time Boost's mt19937 alone takes to produce a
// given number of outputs, from a given state.

#include <chrono>
#include <cstdint>
#include <cstdio>

#include <boost/random/mersenne_twister.hpp>

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double floor_seconds(boost::random::mt19937 generator, std::uint64_t outputs) {
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t sink = 0;
  for (std::uint64_t i = 0; i < outputs; ++i) sink ^= generator();
  const double elapsed = seconds_since(start);
  if (sink == 42) std::puts("");  // keeps the loop from being optimised away
  return elapsed;
}

#endif
