#include <gtest/gtest.h>

#include "population.hpp"

TEST(population_smoke, builds) {
  population p(3, 0);
  EXPECT_EQ(p.individuals.size(), 3u);
}
