/*
 * Turns a generation step that resample refuses into a run failure: any result but done becomes a
 * one-line message naming the replicate, any perturbation run and year, the season and generation
 * and the reason from describe, thrown with the model-failure exit code.
 */
#include "generation_step.hpp"

#include <sstream>

#include "run_failure.hpp"

namespace {

std::string describe(step_result result, const population& pop) {
  std::ostringstream reason;
  switch (result) {
    case step_result::no_parents: reason << "the population has no members"; break;
    case step_result::too_many_parents:
      reason << "the population has more members than the maximum population size";
      break;
    // Any result other than the two named ones is reported as weights that are not finite, quoting
    // pop.fitnessoffset.
    default:
      reason << "the selection weights are not finite (log fitness of member 0: "
             << pop.fitnessoffset << ")";
      break;
  }
  return reason.str();
}

}  // namespace

void advance_generation(population& pop, bool summer, int numoffspring, const step_place& place) {
  const step_result result = pop.resample(summer, numoffspring);
  if (result == step_result::done) return;
  std::ostringstream message;
  message << "tidewheel: replicate " << place.replicateindex << ", ";
  // A perturbationrun of -1 marks the main trajectory, where the run and year are left out.
  if (place.perturbationrun >= 0)
    message << "perturbation run " << place.perturbationrun << " in year " << place.yearindex
            << ", ";
  message << (summer ? "summer" : "winter") << " generation " << place.generation << ": "
          << describe(result, pop) << "; the run stops";
  throw run_failure{exit_model_failure, message.str()};
}
