// Complete runs held against recorded output. Each folder under tests/data
// holds a parameter file (params.txt, with a bare file-name base so that the
// results land in the working folder), the standard output of its run without
// the timing line (stdout.txt), and every result file the run creates. The
// program runs in a scratch folder; its output must match byte for byte, and
// it must create no other file.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.hpp"

namespace {

namespace fs = std::filesystem;

fs::path data_folder() { return fs::path(__FILE__).parent_path() / "data"; }

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  if (!fs::is_directory(data_folder())) return names;
  for (const fs::directory_entry& entry : fs::directory_iterator(data_folder()))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class recorded_run : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST(recorded_runs, fixtures_present) { EXPECT_FALSE(fixture_names().empty()) << data_folder(); }

TEST_P(recorded_run, output_matches_byte_for_byte) {
  const fs::path fixture = data_folder() / GetParam();
  scratch_dir dir;
  write_file(dir.file("params.txt"), read_file((fixture / "params.txt").string()));

  const program_result result = run_program({"params.txt"}, dir.path());
  ASSERT_EQ(result.exitcode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string out = without_timing_line(result.out);
  EXPECT_EQ(out, read_file((fixture / "stdout.txt").string()));
  EXPECT_EQ(result.out.substr(out.size(), 6), "time: ");

  std::set<std::string> expected = files_in(fixture);
  expected.erase("stdout.txt");
  EXPECT_EQ(files_in(dir.path()), expected);
  for (const std::string& name : expected) {
    if (name == "params.txt") continue;
    EXPECT_EQ(read_file(dir.file(name)), read_file((fixture / name).string())) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(fixtures, recorded_run, ::testing::ValuesIn(fixture_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });
