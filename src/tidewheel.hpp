#ifndef TIDEWHEEL_TIDEWHEEL_HPP
#define TIDEWHEEL_TIDEWHEEL_HPP

// The whole program: reads the parameter file named by the one argument,
// echoes it, refuses values a run cannot use, runs every replicate, writes the
// result files and the timing line. Returns the exit code.
int run_tidewheel(int argc, char** argv);

#endif
