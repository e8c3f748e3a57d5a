#include "tidewheel.hpp"

#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <locale>
#include <new>
#include <string>

#include <sys/stat.h>

#include "parameters.hpp"
#include "population.hpp"
#include "result_files.hpp"
#include "rng.hpp"
#include "run_failure.hpp"
#include "schedule.hpp"
#include "shown_text.hpp"

// Default-constructed, so seeded with 5489 until the parameter file's seed.
boost::random::mt19937 rng;

namespace {

bool is_directory(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Everything between an accepted parameter file and the timing line.
int run_accepted(parameters& values) {
  try {
    result_files files(values.filenamebase, values.dfemode != 0, values.ddemode != 0);
    run_replicates(values, files);
  } catch (const run_failure& failure) {
    std::cerr << failure.message << std::endl;
    return failure.code;
  }
  return exit_ok;
}

int run_program(int argc, char** argv) {
  const std::time_t start = std::time(nullptr);
  if (argc != 2) {
    std::cerr << "Use: ./tidewheel filename" << std::endl;
    return exit_usage;
  }
  const std::string path = argv[1];
  std::ifstream in;
  // A folder opens as a stream on Linux but reads as nothing: it is not a file.
  if (is_directory(argv[1]))
    in.setstate(std::ios::failbit);
  else
    in.open(path);
  if (!in) {
    std::cerr << "An error occurred when opening the file "
              << shown_text(path, bytes_outside_utf8::older_encoding) << std::endl;
    return exit_unopenable_parameters;
  }
  in.imbue(std::locale::classic());

  parameters values;
  std::string problem;
  if (!read_parameters(in, path, std::cout, values, problem)) {
    std::cerr << problem << std::endl;
    return exit_refused_parameters;
  }
  std::vector<std::string> problems = check_parameters(values, path);
  // The run would empty its own parameter file and write lines into it.
  const std::string overwritten =
      result_name_of_file(path, values.filenamebase, values.dfemode != 0, values.ddemode != 0);
  if (!overwritten.empty())
    problems.insert(problems.begin(),
                    entry_problem(path, 1,
                                  "the result file " +
                                      shown_text(overwritten, bytes_outside_utf8::older_encoding) +
                                      " is this parameter file; choose another base"));
  for (const std::string& message : problems) std::cerr << message << std::endl;
  if (!problems.empty()) return exit_refused_parameters;

  derive_locus_tables(values);
  rng.seed(values.seed);
  population::set_offspringcap(installed_offspringcap(values));
  const int code = run_accepted(values);
  if (code != exit_ok) return code;

  const std::time_t end = std::time(nullptr);
  std::cout << "time: " << std::difftime(end, start) << " seconds." << std::endl;
  return exit_ok;
}

}  // namespace

int run_tidewheel(int argc, char** argv) {
  // A result file that reaches the file size limit then fails its write like
  // a full disk, is cut back to its last complete line and is reported,
  // instead of the signal ending the run part-way through a line.
  std::signal(SIGXFSZ, SIG_IGN);
  defer_stop_signals_during_lines();
  try {
    return run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "tidewheel: out of memory; the run stops" << std::endl;
    return exit_out_of_memory;
  }
}
