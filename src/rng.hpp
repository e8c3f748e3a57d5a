#ifndef TIDEWHEEL_RNG_HPP
#define TIDEWHEEL_RNG_HPP

#include <boost/random/mersenne_twister.hpp>

// The one program-wide random generator. It is default-constructed (seed 5489)
// and reseeded once by the driver; every draw of the model comes from it, so
// the order of the calls that draw fixes the whole random trajectory.
extern boost::random::mt19937 rng;

#endif
