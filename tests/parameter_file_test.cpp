#include <gtest/gtest.h>

#include "program_runner.hpp"

TEST(program_smoke, default_file_runs) {
  scratch_dir dir;
  const program_result result = run_parameters(parameter_file(), dir);
  EXPECT_EQ(result.exitcode, 0) << result.err;
  EXPECT_TRUE(file_exists(dir.file("run_fitness.txt")));
}
