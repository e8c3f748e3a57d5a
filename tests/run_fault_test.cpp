// Faults during a run: result files that cannot be created, writes that fail,
// and a run stopped by a signal part-way. Each test runs the built program as
// its own process in a scratch folder.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "generation_step.hpp"
#include "population.hpp"
#include "program_runner.hpp"
#include "run_failure.hpp"

namespace {

// A run that fails on a result file: exit code 5, one line on standard error
// that names the file, what failed and the system's reason, and no timing line.
void expect_result_file_failure(const program_result& result, const std::string& file,
                                const std::string& action, const std::string& reason) {
  EXPECT_EQ(result.exitcode, 5) << result.err;
  EXPECT_EQ(result.err, "tidewheel: " + file + ": " + action + ": " + reason + "\n");
  EXPECT_EQ(result.out.find("\ntime: "), std::string::npos) << result.out;
}

// The program started in the background on dir/params.txt, its standard
// output and error going to files in dir.
pid_t start_program(const scratch_dir& dir) {
  const std::string out_path = dir.file(".stdout");
  const std::string err_path = dir.file(".stderr");
  const pid_t child = fork();
  if (child != 0) return child;
  if (chdir(dir.path().c_str()) != 0) _exit(127);
  if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr))
    _exit(127);
  std::string binary = TIDEWHEEL_BINARY;
  std::string argument = "params.txt";
  char* argv[] = {binary.data(), argument.data(), nullptr};
  execv(binary.c_str(), argv);
  _exit(127);
}

bool all_non_empty(const scratch_dir& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat status;
    if (stat(dir.file(name).c_str(), &status) != 0 || status.st_size == 0) return false;
  }
  return true;
}

// The first field of the last line of a result file: its replicate index.
long first_field_of_last_line(const std::string& content) {
  const std::vector<std::string> lines = lines_of(content);
  if (lines.empty()) return -1;
  std::istringstream first(lines.back());
  long replicate = -1;
  first >> replicate;
  return replicate;
}

}  // namespace

// ---------------------------------------------------------------------------
// Result files that cannot be created

TEST(run_fault_create, result_file_that_cannot_be_created_ends_the_run_with_code_5) {
  // Each of these stops root as well as any other user.
  struct create_case {
    const char* what;
    entry_values changes;
    std::string blocker;  // made before the run: "file:<name>" or "folder:<name>"
    std::string file;     // the file the message names
    std::string reason;
  };
  const std::vector<create_case> cases = {
      {"folder of the base is a regular file",
       {{1, "plain/run"}},
       "file:plain",
       "plain/run_seasonalmutationcounts.txt",
       "Not a directory"},
      {"folder of the base is a regular file, effects drawn",
       {{1, "plain/run"}, {16, "1 0.5"}},
       "file:plain",
       "plain/run_dfe.txt",
       "Not a directory"},
      {"a folder holds the name of a result file",
       {},
       "folder:run_zvalues.txt",
       "run_zvalues.txt",
       "Is a directory"},
      {"a folder holds the name of the dominance file",
       {{20, "1 0"}},
       "folder:run_dde.txt",
       "run_dde.txt",
       "Is a directory"},
  };
  for (const create_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const std::string kind = c.blocker.substr(0, c.blocker.find(':'));
    const std::string name = c.blocker.substr(c.blocker.find(':') + 1);
    if (kind == "file")
      write_file(dir.file(name), "not a folder\n");
    else
      ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
    const program_result result = run_parameters(with(c.changes), dir);
    expect_result_file_failure(result, c.file, "cannot open for writing", c.reason);
    // The whole echo came before.
    EXPECT_NE(result.out.find("Perturbed allele frequency: 0.2\n"), std::string::npos);
  }
}

TEST(run_fault_create, read_only_folder_ends_the_run_with_code_5) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder; a folder that is a regular file "
                    "stands in for it above";
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0555), 0);
  const program_result result = run_parameters(with({{1, "locked/run"}}), dir);
  chmod(dir.file("locked").c_str(), 0755);
  expect_result_file_failure(result, "locked/run_seasonalmutationcounts.txt",
                             "cannot open for writing", "Permission denied");
}

// ---------------------------------------------------------------------------
// Writes that fail

TEST(run_fault_write, failed_write_to_any_result_file_ends_the_run_with_code_5) {
  // The result file is a link to /dev/full, so that its first line cannot be
  // written; the changes make the run write to it.
  struct write_case {
    std::string suffix;
    entry_values changes;
  };
  const entry_values stops_at_first_loss = {{8, "3 1"}, {26, "0"}, {30, "100"}};
  const std::vector<write_case> cases = {
      {"_seasonalmutationcounts.txt", {}},
      {"_constmutationcounts.txt", {}},
      {"_neutralmutationcounts.txt", {}},
      {"_fitness.txt", {}},
      {"_perturbations.txt", {}},
      {"_firstlosstimes.txt", stops_at_first_loss},
      {"_zvalues.txt", {}},
      {"_dfe.txt", {{16, "1 0.5"}}},
      {"_dde.txt", {{20, "1 1"}}},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.suffix);
    scratch_dir dir;
    ASSERT_EQ(symlink("/dev/full", dir.file("run" + c.suffix).c_str()), 0);
    const program_result result = run_parameters(with(c.changes), dir);
    expect_result_file_failure(result, "run" + c.suffix, "cannot write", "No space left on device");
  }
}

// ---------------------------------------------------------------------------
// A step that cannot be made

TEST(run_fault_model, message_names_generations_of_perturbation_runs_past_the_int_range) {
  // A perturbation run may last more than 2147483647 generations; only the
  // main trajectory is held to that by the checks of the parameter file.
  population empty(0, 0);
  step_place place{3, 0, 1, 4};
  place.generation = 3000000000LL;
  try {
    advance_generation(empty, true, 1, place);
    FAIL() << "a population without members made a step";
  } catch (const run_failure& failure) {
    EXPECT_EQ(failure.code, 4);
    EXPECT_EQ(failure.message,
              "tidewheel: replicate 3, perturbation run 1 in year 4, summer generation 3000000000: "
              "the population has no members; the run stops");
  }
}

// ---------------------------------------------------------------------------
// A run stopped by a signal

TEST(run_fault_signal, every_result_file_ends_with_a_complete_line_flushed_as_written) {
  // An endless run whose result files all take lines in every replicate:
  // drawn effects and dominance values when it starts, a sample every other
  // generation (z values), one perturbation experiment, and the count and
  // fitness lines when it ends.
  const parameter_file params = with({{3, "2000000000"}, {16, "1 0.5"}, {20, "1 2"}});
  // Fields of every complete line, by file; 0 where the count varies. The
  // first-loss file stays empty in this mode.
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"_seasonalmutationcounts.txt", 2 + 6},
      {"_constmutationcounts.txt", 2 + 4},
      {"_neutralmutationcounts.txt", 2 + 5},
      {"_fitness.txt", 5},
      {"_perturbations.txt", 4 + 2},
      {"_firstlosstimes.txt", 0},
      {"_zvalues.txt", 0},
      {"_dfe.txt", 1 + 2 * 6},
      {"_dde.txt", 1 + 2 * 6},
  };
  std::vector<std::string> written;  // the files that must have lines before the kill
  for (const auto& [suffix, fields] : files)
    if (suffix != "_firstlosstimes.txt") written.push_back("run" + suffix);

  struct stop_case {
    int signal;
    int delay_ms;  // after every written file has its first line
  };
  const std::vector<stop_case> cases = {
      {SIGKILL, 0}, {SIGKILL, 150}, {SIGTERM, 0}, {SIGTERM, 150}, {SIGINT, 70},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " after " + std::to_string(c.delay_ms) +
                 " ms");
    scratch_dir dir;
    write_file(dir.file("params.txt"), params.text());
    const pid_t child = start_program(dir);
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!all_non_empty(dir, written) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
    kill(child, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the run ended by itself: " << read_file(dir.file(".stderr"));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    ASSERT_TRUE(all_non_empty(dir, written)) << "the run was stopped before every file had a line";

    // The replicate under way: the last one whose drawn effects were written
    // (that file is closed after each line). Every replicate before it has
    // ended, so each of its lines must be in its file already.
    const long current = first_field_of_last_line(read_file(dir.file("run_dfe.txt")));
    for (const auto& [suffix, fields] : files) {
      const std::string content = read_file(dir.file("run" + suffix));
      if (content.empty()) continue;
      EXPECT_EQ(content.back(), '\n') << "run" << suffix << " ends in a partial line";
      const long last_replicate = first_field_of_last_line(content);
      EXPECT_GE(last_replicate, current - 1) << "run" << suffix << " lags behind the run";
      EXPECT_LE(last_replicate, current) << "run" << suffix;
      if (fields == 0) continue;
      const std::vector<std::string> lines = lines_of(content);
      std::istringstream last(lines.back());
      std::size_t count = 0;
      for (std::string field; last >> field;) ++count;
      EXPECT_EQ(count, fields) << "run" << suffix << ": " << lines.back();
    }
  }
}
