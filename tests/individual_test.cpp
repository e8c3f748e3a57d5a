#include <gtest/gtest.h>

#include "individual.hpp"
#include "rng.hpp"

TEST(individual_smoke, builds) {
  individual::set_mutation_parameters({}, {}, {}, {0, 0, 0}, 0, 0, {0, 0, 0}, 'e', {}, {}, 0, 0, 0, 'm');
  individual a;
  EXPECT_EQ(a.fitness(true), 0.0);
}
