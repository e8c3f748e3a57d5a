/*
 * Passes the command-line arguments to run_tidewheel and uses its return value as the process exit
 * status.
 */
#include "tidewheel.hpp"

int main(int argc, char** argv) { return run_tidewheel(argc, argv); }
