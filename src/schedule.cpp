#include "schedule.hpp"

#include <cstdint>

#include "generation_step.hpp"
#include "individual.hpp"
#include "perturbation.hpp"
#include "population.hpp"
#include "seasonal_effects.hpp"

namespace {

void install_model(const parameters& v, const seasonal_values& seasonal) {
  individual::set_mutation_parameters(
      seasonal.s_winter, seasonal.s_summer, v.s_const, v.numloci, v.numseasonaltraits,
      v.numlocipertrait, v.mutationrates, v.fitnessfunction, seasonal.dominance_winter,
      seasonal.dominance_summer, v.fparam1, v.fparam2w, v.fparam2s, v.combinetraits);
}

bool perturbation_due(const parameters& v, int yearindex) {
  // An experiment without runs draws and writes nothing; leaving out its test
  // spares a long run of empty years a division per year.
  if (v.perturbreplicates <= 0 || yearindex < v.perturbstartyear) return false;
  // In 64 bits: the distance can pass the int range for a very negative start.
  const std::int64_t distance = static_cast<std::int64_t>(yearindex) - v.perturbstartyear;
  return distance % v.perturbinterval == 0;
}

// Zeroes the rate of every locus type whose switch-off year has come, and
// installs the model again after each.
void switch_off_mutation(parameters& v, const seasonal_values& seasonal, int yearindex) {
  for (int type = 0; type < 3; ++type) {
    if (!v.hasmutationoffyear[type] || v.mutationoffyear[type] != yearindex) continue;
    v.mutationrates[type] = 0.0;
    install_model(v, seasonal);
  }
}

// The main trajectory of one replicate: its counters, its samples and the
// population it owns.
class replicate_run {
 public:
  replicate_run(parameters& values, result_files& files, int replicateindex)
      : values_(values), files_(files), replicateindex_(replicateindex) {}

  void run() {
    const seasonal_values seasonal = settle_seasonal_values(values_, replicateindex_);
    install_model(values_, seasonal);
    population pop(values_.maxpopsize, values_.initmode);
    // Counted from 0 with a strict bound, so that the counter never passes
    // the largest count a parameter file may give (2147483647).
    for (int yearindex = 0; yearindex < values_.numyears; ++yearindex) {
      if (perturbation_due(values_, yearindex))
        run_perturbation_experiment(pop, values_, replicateindex_, yearindex, files_);
      switch_off_mutation(values_, seasonal, yearindex);
      if (!run_year(pop)) break;
    }
  }

 private:
  // Returns false when a sample ended the replicate.
  bool run_year(population& pop) {
    for (int g = 0; g < values_.wintergenerations; ++g)
      if (!run_generation(pop, false, values_.minpopsize)) return false;
    for (int k = 0; k < values_.summergenerations; ++k)
      if (!run_generation(pop, true, summer_size(values_, k + 1))) return false;
    return true;
  }

  bool run_generation(population& pop, bool summer, int size) {
    advance_generation(pop, summer, size, step_place{replicateindex_, generationcount_ + 1});
    generationcount_ += 1;
    sincesample_ += 1;
    if (generationcount_ < values_.firstsamplingtime || sincesample_ < values_.samplinginterval)
      return true;
    sincesample_ = 0;
    samplestaken_ += 1;
    const sample_point point{replicateindex_, generationcount_, samplestaken_, summer, size};
    return !take_sample(pop, values_, point, files_);
  }

  parameters& values_;
  result_files& files_;
  const int replicateindex_;
  int generationcount_ = 0;
  int sincesample_ = 0;
  int samplestaken_ = 0;
};

}  // namespace

void run_replicates(parameters& values, result_files& files) {
  for (int replicateindex = 0; replicateindex < values.numreplicates; ++replicateindex)
    replicate_run(values, files, replicateindex).run();
}
