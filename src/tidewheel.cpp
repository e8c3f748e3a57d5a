#include "rng.hpp"

// Default-constructed, so seeded with 5489 until the driver reseeds it.
boost::random::mt19937 rng;
