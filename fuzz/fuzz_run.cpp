// Whole runs of arbitrary parameter files. Each file that the reader takes has
// its sizes lowered to tiny values (population sizes, years, generations,
// loci, replicates, perturbation runs and years) before the validation, and
// when the validation accepts it, the run is made as the program makes it,
// with the result files in a scratch folder. A run failure (a model failure,
// a result file that cannot be written) is an acceptable end; anything the
// sanitizers report is not.

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "parameters.hpp"
#include "population.hpp"
#include "result_files.hpp"
#include "rng.hpp"
#include "run_failure.hpp"
#include "schedule.hpp"

namespace {

std::string scratch_folder;
discarding_buffer discarded;

void remove_scratch_folder() {
  if (DIR* folder = opendir(scratch_folder.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") std::remove((scratch_folder + "/" + name).c_str());
    }
    closedir(folder);
  }
  rmdir(scratch_folder.c_str());
}

void lower_to(int& value, int most) {
  if (value > most) value = most;
}

// Lowers every size that the cost of a run grows with, keeping values that
// are already small (zero and negative ones included) as they are, and derives
// what the reader derives from them again.
void make_tiny(parameters& v) {
  lower_to(v.numreplicates, 2);
  lower_to(v.wintergenerations, 3);
  lower_to(v.summergenerations, 3);
  lower_to(v.minpopsize, 24);
  lower_to(v.maxpopsize, 24);
  lower_to(v.numyears, 3);
  lower_to(v.numseasonaltraits, 3);
  lower_to(v.numlocipertrait, 3);
  lower_to(v.numconstloci, 3);
  lower_to(v.numneutralloci, 3);
  lower_to(v.perturbrunyears, 2);
  lower_to(v.perturbreplicates, 2);

  v.numseasonalloci = v.numseasonaltraits * v.numlocipertrait;
  v.numloci = {v.numseasonalloci, v.numconstloci, v.numneutralloci};
  v.s_const.clear();
  if (v.numconstloci > 0) v.s_const.assign(v.numconstloci, v.avg_s_const);
  v.growthrate = std::log(static_cast<double>(v.maxpopsize) / static_cast<double>(v.minpopsize)) /
                 static_cast<double>(v.summergenerations);
  // Result files only ever go to the scratch folder.
  v.filenamebase = scratch_folder + "/run";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/tidewheel-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("tidewheel fuzz_run: cannot make a scratch folder");
    std::abort();
  }
  scratch_folder = pattern;
  std::atexit(remove_scratch_folder);
  // An invalid trait-combination letter writes a line per fitness evaluation.
  std::cerr.rdbuf(&discarded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  in.imbue(std::locale::classic());
  std::ostream echo(&discarded);

  parameters values;
  std::string problem;
  try {
    if (!read_parameters(in, fuzz_path, echo, values, problem)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  make_tiny(values);
  if (!check_parameters(values, fuzz_path).empty()) return 0;

  // The program's frame after an accepted file.
  rng.seed(values.seed);
  population::set_offspringcap(installed_offspringcap(values));
  try {
    result_files files(values.filenamebase, values.dfemode != 0, values.ddemode != 0);
    run_replicates(values, files);
  } catch (const run_failure& failure) {
    if (failure.code != exit_model_failure && failure.code != exit_result_file_failure)
      std::abort();
  }
  return 0;
}
