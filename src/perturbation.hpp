#ifndef TIDEWHEEL_PERTURBATION_HPP
#define TIDEWHEEL_PERTURBATION_HPP

#include "parameters.hpp"
#include "population.hpp"
#include "result_files.hpp"

// Runs the year's perturbation experiment: each run starts from a saved copy
// of pop, redraws one seasonal locus at perturbfreq, follows its frequency for
// perturbrunyears years and writes one "_perturbations.txt" line. pop is left
// exactly as it was found; rng is not rewound.
// REQUIRES: numseasonalloci >= 1 when perturbreplicates >= 1.
void run_perturbation_experiment(population& pop, const parameters& values, int replicateindex,
                                 int yearindex, result_files& files);

#endif
