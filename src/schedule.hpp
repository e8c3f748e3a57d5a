#ifndef TIDEWHEEL_SCHEDULE_HPP
#define TIDEWHEEL_SCHEDULE_HPP

#include "parameters.hpp"
#include "result_files.hpp"

// Runs replicates 0 .. numreplicates - 1 one after another: set-up, years of
// perturbation experiments, mutation switch-offs, and winter and summer
// generations with their samples, each written when it is taken. A switch-off
// zeroes an entry of values.mutationrates for the rest of the run.
void run_replicates(parameters& values, result_files& files);

#endif
