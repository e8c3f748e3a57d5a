#ifndef TIDEWHEEL_GENERATION_STEP_HPP
#define TIDEWHEEL_GENERATION_STEP_HPP

#include "population.hpp"

// Where a generation step falls, for the message when it cannot be made.
struct step_place {
  int replicateindex;
  // Counted from 1 within the trajectory. 64 bits: a perturbation run of many
  // years passes the int range, which only the main trajectory keeps to.
  long long generation;
  int perturbationrun = -1;  // -1 on the replicate's main trajectory
  int yearindex = 0;         // the experiment's year, for perturbation runs
};

// One generation step of the model; a step that cannot be made (weights that
// are not finite, among them) ends the run with the model-failure exit code.
void advance_generation(population& pop, bool summer, int numoffspring, const step_place& place);

#endif
