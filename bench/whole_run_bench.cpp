// Whole runs against the generator floor: each parameter file runs as the
// program runs it (in this process, result files in the working folder,
// standard output discarded), then the generator outputs the run consumed are
// counted and Boost's mt19937 alone is timed producing that many.
//
// Usage: whole_run_bench params.txt...

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "generator_floor.hpp"
#include "rng.hpp"
#include "tidewheel.hpp"

namespace {

// The seed: the first value of the second entry (blank lines skipped).
bool read_seed(const std::string& path, std::uint32_t& seed) {
  std::ifstream in(path);
  std::string line;
  int entry = 0;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (++entry == 2) {
      seed = static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
      return true;
    }
  }
  return false;
}

// The last output an engine gave. Its text form is the raw words behind its
// last 624 outputs, oldest first; tempering the newest gives that output.
std::uint32_t last_output(const boost::random::mt19937& engine) {
  std::ostringstream text;
  text << engine;
  std::istringstream words(text.str());
  std::uint32_t y = 0;
  for (std::uint32_t word; words >> word;) y = word;
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

// How many outputs a freshly seeded engine gives before it stands where end stands.
std::uint64_t outputs_until(std::uint32_t seed, const boost::random::mt19937& end) {
  boost::random::mt19937 replay(seed);
  if (replay == end) return 0;
  const std::uint32_t last = last_output(end);
  for (std::uint64_t count = 1;; ++count)
    if (replay() == last && replay == end) return count;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string path = argv[i];
    std::uint32_t seed = 0;
    if (!read_seed(path, seed)) {
      std::fprintf(stderr, "%s: no seed entry\n", argv[i]);
      return 1;
    }
    std::ofstream discard;
    std::streambuf* const echo = std::cout.rdbuf(discard.rdbuf());
    std::vector<char*> args = {argv[0], argv[i]};
    const auto start = std::chrono::steady_clock::now();
    const int code = run_tidewheel(2, args.data());
    const double program = seconds_since(start);
    std::cout.rdbuf(echo);
    if (code != 0) {
      std::fprintf(stderr, "%s: the run ended with exit code %d\n", argv[i], code);
      return 1;
    }
    const std::uint64_t outputs = outputs_until(seed, rng);
    const double generator = floor_seconds(boost::random::mt19937(seed), outputs);
    std::printf("%s: %.2f s, generator floor %.2f s (%llu outputs): %.2fx the floor\n", argv[i],
                program, generator, static_cast<unsigned long long>(outputs),
                program / generator);
    std::fflush(stdout);
  }
  return 0;
}
