/*
 * Builds one replicate's per-locus selection effects and dominance values, either as copies of the
 * parameter file's constants or as draws from the shared generator rng. settle_seasonal_values
 * settles effects first and dominance second, so when both are drawn, every effect deviate comes
 * before every dominance deviate in rng's stream. Each drawn set appends one tab-separated line,
 * led by the replicate index, to its own result file.
 */
#include "seasonal_effects.hpp"

#include <cmath>

#include <boost/random/normal_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include "result_files.hpp"
#include "rng.hpp"

namespace {

// Two normal deviates per locus, both with mean log(avg_s_seasonal): the
// summer effect is exp(z1), the winter effect exp(sqrt(1 - rho^2) z2 + rho z1).
void draw_effects(const parameters& values, int replicateindex, seasonal_values& result) {
  result_file file(values.filenamebase + "_dfe.txt");
  file.open_appending();
  result_line line;
  line << replicateindex;
  const double rho = values.effectcorrelation;
  boost::random::normal_distribution<double> deviate(std::log(values.avg_s_seasonal), 1.0);
  for (int locus = 0; locus < values.numseasonalloci; ++locus) {
    const double z1 = deviate(rng);
    const double z2 = deviate(rng);
    const double summer = std::exp(z1);
    // With rho = 1 the winter effect equals the summer one, exp(z1); with rho = 0 it is exp(z2),
    // drawn apart from it.
    const double winter = std::exp(std::sqrt(1.0 - rho * rho) * z2 + rho * z1);
    result.s_summer.push_back(summer);
    result.s_winter.push_back(winter);
    line << '\t' << summer << '\t' << winter;
  }
  file.write_line(line);
  file.close();
}

// One uniform value per locus serves both seasons under independence mode 0;
// otherwise two, and mode 2 reflects a pair whose sum is below 1.
void draw_dominance(const parameters& values, int replicateindex, seasonal_values& result) {
  result_file file(values.filenamebase + "_dde.txt");
  file.open_appending();
  result_line line;
  line << replicateindex;
  boost::random::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int locus = 0; locus < values.numseasonalloci; ++locus) {
    double u1 = uniform(rng);
    double u2 = values.dominanceindependence == 0 ? u1 : uniform(rng);
    // Example: u1 = 0.2 and u2 = 0.3 sum to 0.5, so the pair becomes u1 = 0.7 and u2 = 0.8. The
    // new sum is 2 minus the old, so every kept pair sums to at least 1.
    if (values.dominanceindependence == 2 && u1 + u2 < 1.0) {
      const double reflected_u1 = 1.0 - u2;
      u2 = 1.0 - u1;
      u1 = reflected_u1;
    }
    result.dominance_summer.push_back(u1);
    result.dominance_winter.push_back(u2);
    line << '\t' << u1 << '\t' << u2;
  }
  file.write_line(line);
  file.close();
}

}  // namespace

seasonal_values settle_seasonal_values(const parameters& values, int replicateindex) {
  seasonal_values result;
  // Constant effects take no generator output and append no line.
  if (values.dfemode == 0) {
    result.s_summer.assign(values.numseasonalloci, values.avg_s_seasonal);
    result.s_winter.assign(values.numseasonalloci, values.avg_s_seasonal);
  } else {
    draw_effects(values, replicateindex, result);
  }
  if (values.ddemode == 0) {
    result.dominance_summer.assign(values.numseasonalloci, values.dominance_summer);
    result.dominance_winter.assign(values.numseasonalloci, values.dominance_winter);
  } else {
    draw_dominance(values, replicateindex, result);
  }
  return result;
}
