// Feeds arbitrary bytes to the parameter-file reader and its validation. Every
// input must end in an accepted parameter set or in a refusal with a message
// that names the file and the entry; the sanitizers catch the rest.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "parameters.hpp"

namespace {

// The validation walks every generation of one year to find the sizes the run
// meets, so its cost grows with the generation counts: it stays far below that
// of a single year of the run the file asks for, but a file of two billion
// summer generations would take seconds per input here. Generation counts above
// this one are lowered to it before the validation.
constexpr int most_generations = 100000;

void lower_to(int& value, int most) {
  if (value > most) value = most;
}

// The growth rate as the reader derives it.
double growthrate_of(const parameters& values) {
  return std::log(static_cast<double>(values.maxpopsize) / static_cast<double>(values.minpopsize)) /
         static_cast<double>(values.summergenerations);
}

// What the run relies on in an accepted set, beyond the checks themselves:
// every summer generation fits in the population of maxpopsize members.
void require_usable(const parameters& values) {
  if (values.numreplicates < 1 || values.numyears < 1) return;
  for (int k = 1; k <= values.summergenerations; ++k) {
    const int size = summer_size(values, k);
    if (size < 1 || size > values.maxpopsize) {
      std::fprintf(stderr, "accepted file with summer generation %d of size %d\n", k, size);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  in.imbue(std::locale::classic());
  discarding_buffer discarded;
  std::ostream echo(&discarded);

  parameters values;
  std::string problem;
  try {
    if (!read_parameters(in, fuzz_path, echo, values, problem)) {
      require_file_message(problem);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    return 0;  // the program's out-of-memory exit
  }

  lower_to(values.wintergenerations, most_generations);
  if (values.summergenerations > most_generations) {
    // As if the file had said so: the summer sizes still grow to maxpopsize.
    values.summergenerations = most_generations;
    values.growthrate = growthrate_of(values);
  }
  const std::vector<std::string> problems = check_parameters(values, fuzz_path);
  for (const std::string& message : problems) require_file_message(message);
  if (problems.empty()) require_usable(values);
  return 0;
}
