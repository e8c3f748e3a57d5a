#ifndef TIDEWHEEL_RUN_FAILURE_HPP
#define TIDEWHEEL_RUN_FAILURE_HPP

#include <string>

// Exit codes of the program.
enum exit_code : int {
  exit_ok = 0,
  exit_usage = 1,
  exit_unopenable_parameters = 2,
  exit_refused_parameters = 3,
  exit_model_failure = 4,
  exit_result_file_failure = 5,
  exit_out_of_memory = 6,
};

// A failure that ends a run part-way: carried to the program frame, which
// prints the message on standard error and exits with the code. Every line
// written before it stays in its file.
struct run_failure {
  int code;
  std::string message;
};

#endif
