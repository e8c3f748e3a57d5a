/*
 * Runs one year's perturbation experiment: from a saved copy of the population, each run redraws
 * one seasonal locus at perturbfreq, follows it through perturbrunyears winter and summer phases,
 * and writes one line with its frequency at the start and after each phase; the population is
 * restored afterwards.
 */
#include "perturbation.hpp"

#include "generation_step.hpp"

namespace {

void run_perturbation(population& pop, const parameters& values, const step_place& start,
                      result_files& files) {
  // Runs cycle through the seasonal loci: with 3 of them, run 4 redraws locus 1.
  const int locus = start.perturbationrun % values.numseasonalloci;
  pop.perturb_mutation(values.perturbfreq, locus, 0);
  result_line line;
  line << start.replicateindex << '\t' << start.yearindex << '\t' << start.perturbationrun << '\t'
       << pop.get_frequency(0, locus);
  step_place place = start;
  for (int runyear = 0; runyear < values.perturbrunyears; ++runyear) {
    for (int g = 0; g < values.wintergenerations; ++g) {
      ++place.generation;
      advance_generation(pop, false, values.minpopsize, place);
    }
    line << '\t' << pop.get_frequency(0, locus);
    for (int k = 0; k < values.summergenerations; ++k) {
      ++place.generation;
      // summer_size counts generations from 1.
      advance_generation(pop, true, summer_size(values, k + 1), place);
    }
    line << '\t' << pop.get_frequency(0, locus);
  }
  files.perturbations.write_line(line);
}

}  // namespace

void run_perturbation_experiment(population& pop, const parameters& values, int replicateindex,
                                 int yearindex, result_files& files) {
  if (values.perturbreplicates <= 0) return;
  const population saved(pop);
  for (int run = 0; run < values.perturbreplicates; ++run) {
    pop = saved;
    run_perturbation(pop, values, step_place{replicateindex, 0, run, yearindex}, files);
  }
  pop = saved;
}
