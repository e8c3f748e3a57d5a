#ifndef TIDEWHEEL_SEASONAL_EFFECTS_HPP
#define TIDEWHEEL_SEASONAL_EFFECTS_HPP

#include <vector>

#include "parameters.hpp"

// One replicate's selection coefficients and dominance values, one entry per
// seasonal locus.
struct seasonal_values {
  std::vector<double> s_winter;
  std::vector<double> s_summer;
  std::vector<double> dominance_winter;
  std::vector<double> dominance_summer;
};

// Sets the replicate's effects, then its dominance values: the constants of
// the parameter file, or values drawn from rng (effects as correlated
// log-normal pairs, dominance values as uniform pairs), whose line is appended
// to "_dfe.txt" or "_dde.txt".
seasonal_values settle_seasonal_values(const parameters& values, int replicateindex);

#endif
