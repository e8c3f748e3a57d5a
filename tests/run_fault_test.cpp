// Faults during a run: result files that cannot be created, writes that fail,
// and a run stopped by a signal part-way. Each test runs the built program as
// its own process in a scratch folder.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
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

bool all_non_empty(const scratch_dir& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat status;
    if (stat(dir.file(name).c_str(), &status) != 0 || status.st_size == 0) return false;
  }
  return true;
}

// How a program started in the background differs from a plain start.
struct start_options {
  std::vector<int> ignored_signals;  // as nohup or a background job starts it
  bool core_dumps = false;           // allowed (a core file of at most 1 MiB)
  // Variables of the slow_calls library (see slow_calls.cpp), which is
  // preloaded when any is given.
  std::vector<std::pair<std::string, long>> slow_calls = {};
  unsigned long file_size_limit = 0;  // bytes, 0 for none
};

// Replaces a forked child by the program, run on the parameter file given.
[[noreturn]] void exec_program(std::string parameter_file) {
  std::string binary = TIDEWHEEL_BINARY;
  char* argv[] = {binary.data(), parameter_file.data(), nullptr};
  execv(binary.c_str(), argv);
  _exit(127);
}

// The program started in the background on dir/params.txt, its standard
// output and error going to files in dir (<output>.stdout and <output>.stderr).
pid_t start_program(const scratch_dir& dir, const std::string& output = "",
                    const start_options& options = {}) {
  const std::string out_path = dir.file(output + ".stdout");
  const std::string err_path = dir.file(output + ".stderr");
  const pid_t child = fork();
  if (child != 0) return child;
  if (chdir(dir.path().c_str()) != 0) _exit(127);
  if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr))
    _exit(127);
  // The program keeps ignored a signal that it was started with ignored, and
  // a child inherits that and the blocked signals from the test itself, which
  // a background job (SIGINT, SIGQUIT) or nohup (SIGHUP) may have started so:
  // each run starts from the default actions, but for the signals it names.
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) _exit(127);
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
  for (const int signal : options.ignored_signals) std::signal(signal, SIG_IGN);
  const rlimit core_limit{1ul << 20, 1ul << 20};
  if (options.core_dumps && setrlimit(RLIMIT_CORE, &core_limit) != 0) _exit(127);
  const rlimit size_limit{options.file_size_limit, options.file_size_limit};
  if (options.file_size_limit != 0 && setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(127);
  if (!options.slow_calls.empty()) setenv("LD_PRELOAD", SLOW_CALLS_LIBRARY, 1);
  for (const auto& [variable, value] : options.slow_calls)
    setenv(variable.c_str(), std::to_string(value).c_str(), 1);
  exec_program("params.txt");
}

// Waits for a program started in the background; one that has not ended
// within the time is killed (SIGKILL) and reported as ended by that.
int wait_for_end(pid_t child, std::chrono::seconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  return status;
}

// Waits until done() holds (at most a minute).
template <class condition>
void wait_until(condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits until every named file in dir has a line (at most a minute).
void wait_for_lines(const scratch_dir& dir, const std::vector<std::string>& names) {
  wait_until([&] { return all_non_empty(dir, names); });
}

// Every entry of a folder but the parameter file, mapped to its content
// ("<folder>" for a folder).
std::map<std::string, std::string> folder_contents(const scratch_dir& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "params.txt") continue;
    contents[name] = entry.is_directory() ? "<folder>" : read_file(entry.path().string());
  }
  return contents;
}

// The replicate index and the generation or time column of a line.
std::string first_two_fields(const std::string& line) {
  return line.substr(0, line.find(' ', line.find(' ') + 1));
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
      {"base in a missing folder, written in Latin-1, which the message keeps",
       {{1, "\xD6ko/run"}},
       "file:plain",
       "\xD6ko/run_seasonalmutationcounts.txt",
       "No such file or directory"},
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

namespace {

// Sets or clears the append-only attribute of a file (chattr +a or -a); false
// where the file system or the user's rights do not allow it.
bool set_append_only(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

// Clears the attribute when the test leaves, so that its folder can be removed.
struct append_only_until_destroyed {
  std::string path;
  ~append_only_until_destroyed() { set_append_only(path, false); }
};

// A memory file that holds content and carries seals, reached through a
// symbolic link at link, by which the program opens it anew; closed when the
// test leaves. ready tells whether all of that could be done.
struct sealed_memory_file {
  int descriptor = -1;
  std::string path;  // /proc/<pid>/fd/<descriptor>, which reads it
  bool ready = false;

  sealed_memory_file(const std::string& content, int seals, const std::string& link)
      : descriptor(memfd_create("results", MFD_ALLOW_SEALING)),
        path("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(descriptor)) {
    ready =
        descriptor >= 0 &&
        write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        fcntl(descriptor, F_ADD_SEALS, seals) == 0 && symlink(path.c_str(), link.c_str()) == 0;
  }
  ~sealed_memory_file() {
    if (descriptor >= 0) close(descriptor);
  }
  sealed_memory_file(const sealed_memory_file&) = delete;
  sealed_memory_file& operator=(const sealed_memory_file&) = delete;
};

}  // namespace

// A start that cannot open one of its files, or could open but not empty it
// (the append-only attribute), stops before any file is emptied, and removes
// the files it created itself, whichever file it is and whether or not
// earlier results lie beside it.
TEST(run_fault_create, failed_start_changes_no_file_and_leaves_none_behind) {
  std::vector<std::string> suffixes = drawn_value_suffixes;
  suffixes.insert(suffixes.end(), run_long_suffixes.begin(), run_long_suffixes.end());
  const parameter_file drawn = with({{16, "1 0.5"}, {20, "1 0"}});
  const parameter_file undrawn;
  // What stands in the place of the blocked file: a folder; a file with the
  // append-only attribute; a link to a memory file sealed against shrinking
  // (both open for appending, but cannot be emptied), or against growing or
  // writing (could be emptied, but would fail at its first line); an append-only
  // file that another run holds, which is named for the run.
  enum blocker { folder, append_only, sealed, held_append_only };
  struct blocked_file {
    const parameter_file& params;
    std::string suffix;
    blocker kind;
    int seals = 0;
  };
  std::vector<blocked_file> cases;
  for (const std::string& suffix : suffixes) cases.push_back({drawn, suffix, folder});
  // The first, a middle and the last file the start opens.
  for (const char* suffix : {"_dfe.txt", "_fitness.txt", "_zvalues.txt"})
    cases.push_back({drawn, suffix, append_only});
  for (const char* suffix : {"_seasonalmutationcounts.txt", "_fitness.txt", "_zvalues.txt"})
    cases.push_back({undrawn, suffix, append_only});
  cases.push_back({undrawn, "_fitness.txt", sealed, F_SEAL_SHRINK});
  cases.push_back({undrawn, "_seasonalmutationcounts.txt", sealed, F_SEAL_GROW});
  cases.push_back({drawn, "_zvalues.txt", sealed, F_SEAL_WRITE});
  cases.push_back({undrawn, "_perturbations.txt", sealed, F_SEAL_FUTURE_WRITE});
  cases.push_back({undrawn, "_fitness.txt", held_append_only});

  bool attribute_set = true;
  for (const bool earlier_results : {false, true}) {
    for (const blocked_file& c : cases) {
      const char* const kinds[] = {"folder ", "append-only ", "sealed ", "held append-only "};
      SCOPED_TRACE(std::string(earlier_results ? "earlier results, " : "no earlier results, ") +
                   (&c.params == &drawn ? "drawn values, " : "") + kinds[c.kind] + c.suffix +
                   (c.seals != 0 ? ", seals " + std::to_string(c.seals) : ""));
      scratch_dir dir;
      write_file(dir.file("params.txt"), c.params.text());
      if (earlier_results)
        for (const std::string& suffix : suffixes)
          if (suffix != c.suffix)
            write_file(dir.file("run" + suffix), "earlier run" + suffix + "\n");
      const std::string blocked = dir.file("run" + c.suffix);
      const std::string earlier = "earlier run" + c.suffix + "\n";
      std::unique_ptr<sealed_memory_file> memory_file;
      if (c.kind == append_only || c.kind == held_append_only) {
        write_file(blocked, earlier);
        if (!set_append_only(blocked, true)) {
          attribute_set = false;
          continue;
        }
      } else if (c.kind == sealed) {
        memory_file = std::make_unique<sealed_memory_file>(earlier, c.seals, blocked);
        ASSERT_TRUE(memory_file->ready);
      } else {
        ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
      }
      const append_only_until_destroyed attribute{
          c.kind == append_only || c.kind == held_append_only ? blocked : ""};
      // Not inherited by the start, so that the lock ends when the test lets go.
      const int held =
          c.kind == held_append_only ? open(blocked.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      if (held >= 0) ASSERT_EQ(flock(held, LOCK_EX), 0);
      const std::map<std::string, std::string> before = folder_contents(dir);
      const program_result result = run_program({"params.txt"}, dir.path());
      if (held >= 0) close(held);
      const char* const reasons[] = {"Is a directory", "Operation not permitted",
                                     "Operation not permitted", "another run is writing it"};
      expect_result_file_failure(result, "run" + c.suffix, "cannot open for writing",
                                 reasons[c.kind]);
      EXPECT_EQ(folder_contents(dir), before);
    }
  }
  if (!attribute_set)
    GTEST_SKIP() << "the append-only attribute cannot be set here (it takes root and a file "
                    "system such as ext4, xfs, btrfs or tmpfs): only folders were tried";
}

// A start refused in a folder with the append-only attribute cannot remove
// the files it created there: each stays, empty, and a line after the refusal
// names it with the reason. The files of an earlier run are neither changed
// nor named.
TEST(run_fault_create, failed_start_names_each_created_file_it_cannot_remove) {
  struct leftover_case {
    const char* what;
    entry_values changes;
    std::string blocked;               // the result file that a folder stands in for
    std::vector<std::string> earlier;  // result files of an earlier run
  };
  const std::vector<leftover_case> cases = {
      {"no earlier results", {}, "_zvalues.txt", {}},
      {"drawn values and earlier results",
       {{16, "1 0.5"}, {20, "1 0"}},
       "_firstlosstimes.txt",
       {"_dde.txt", "_fitness.txt"}},
      {"the first file blocked", {}, "_seasonalmutationcounts.txt", {}},
  };
  for (const leftover_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_file(dir.file("params.txt"), with(c.changes).text());
    for (const std::string& suffix : c.earlier)
      write_file(dir.file("run" + suffix), "earlier run" + suffix + "\n");
    ASSERT_EQ(mkdir(dir.file("run" + c.blocked).c_str(), 0755), 0);
    if (!set_append_only(dir.path(), true))
      GTEST_SKIP() << "the append-only attribute cannot be set here (it takes root and a file "
                      "system such as ext4, xfs, btrfs or tmpfs)";
    const append_only_until_destroyed attribute{dir.path()};
    const std::map<std::string, std::string> before = folder_contents(dir);
    const program_result result = run_program({"params.txt"}, dir.path());
    EXPECT_EQ(result.exitcode, 5);
    std::string expected =
        "tidewheel: run" + c.blocked + ": cannot open for writing: Is a directory\n";
    std::map<std::string, std::string> after = before;
    std::vector<std::string> opened = drawn_value_suffixes;
    opened.insert(opened.end(), run_long_suffixes.begin(), run_long_suffixes.end());
    for (const std::string& suffix : opened) {
      if (suffix == c.blocked) break;
      const bool drawn = suffix == "_dfe.txt" || suffix == "_dde.txt";
      if ((drawn && c.changes.empty()) || before.count("run" + suffix) != 0) continue;
      expected += "tidewheel: run" + suffix +
                  ": created empty by this start and left behind, as it cannot be removed: "
                  "Operation not permitted\n";
      after["run" + suffix] = "";
    }
    EXPECT_EQ(result.err, expected);
    std::map<std::string, std::string> left = folder_contents(dir);
    left.erase(".stdout");  // the program's output, kept by run_program
    left.erase(".stderr");
    EXPECT_EQ(left, after);
  }
}

// A memory file sealed against shrinking while it is empty needs no emptying:
// it takes the run's lines like any other file.
TEST(run_fault_create, empty_memory_file_sealed_against_shrinking_takes_its_lines) {
  scratch_dir plain;
  ASSERT_EQ(run_parameters(parameter_file(), plain).exitcode, 0);
  scratch_dir dir;
  write_file(dir.file("params.txt"), parameter_file().text());
  const sealed_memory_file memory_file("", F_SEAL_SHRINK, dir.file("run_fitness.txt"));
  ASSERT_TRUE(memory_file.ready);
  const program_result result = run_program({"params.txt"}, dir.path());
  EXPECT_EQ(result.exitcode, 0) << result.err;
  EXPECT_EQ(read_file(memory_file.path), read_file(plain.file("run_fitness.txt")));
}

// A result name may be a link to a file that does not exist yet: the start
// creates that file, and on failure removes it and keeps the link, however
// long the path to the file and whether the link is relative, in a folder or
// one of a chain. Where it cannot reach the file (a path longer than the
// system takes) or remove it (a folder with the append-only attribute), the
// file stays, empty, and a line names it and the link that leads to it.
TEST(run_fault_create, failed_start_removes_the_file_it_created_behind_a_link_and_never_a_link) {
  // Folders of 16 levels of 250 bytes each: a file in the deepest has a path
  // of 4,016 bytes and more from here, beyond the system's path limit (4,096
  // bytes) from the root.
  std::string deep;
  for (int level = 0; level < 16; ++level) deep += std::string(250, 'd') + "/";
  deep.pop_back();
  const std::string longest_target = deep + "/" + std::string(75, 'f') + ".txt";  // 4,095 bytes
  // Its name begins with a byte that an 8-bit terminal takes as a C1 control.
  const std::string too_long_target = "../" + deep + "/\x9B" + std::string(71, 'f') + ".txt";
  std::vector<std::pair<std::string, std::string>> chain_of_links = {
      {"run_neutralmutationcounts.txt", "link1"}};
  for (int link = 1; link < 40; ++link)
    chain_of_links.push_back({"link" + std::to_string(link), "link" + std::to_string(link + 1)});
  chain_of_links.back().second = "elsewhere.txt";
  struct link_case {
    const char* what;
    std::string base;
    // Name -> target; the first leads to the file the start creates.
    std::vector<std::pair<std::string, std::string>> links;
    std::string folder;  // a folder in the place of a later result file, or ""
    bool append_only_folder;
    std::string err;  // all of standard error
  };
  const std::string is_a_directory = ": cannot open for writing: Is a directory\n";
  const std::vector<link_case> cases = {
      {"link in the working folder",
       "run",
       {{"run_fitness.txt", "elsewhere.txt"}},
       "run_zvalues.txt",
       false,
       "tidewheel: run_zvalues.txt" + is_a_directory},
      {"link whose file lies beyond the path limit from the root",
       "run",
       {{"run_fitness.txt", longest_target}},
       "run_zvalues.txt",
       false,
       "tidewheel: run_zvalues.txt" + is_a_directory},
      {"chain of links through a folder",
       "run",
       {{"run_constmutationcounts.txt", "sub/inner/link.txt"},
        {"sub/inner/link.txt", "../../elsewhere.txt"}},
       "run_perturbations.txt",
       false,
       "tidewheel: run_perturbations.txt" + is_a_directory},
      {"chain of as many links as the system follows", "run", chain_of_links, "run_zvalues.txt",
       false, "tidewheel: run_zvalues.txt" + is_a_directory},
      {"base in a folder, absolute target",
       "sub/run",
       {{"sub/run_seasonalmutationcounts.txt", "<dir>/elsewhere.txt"}},
       "sub/run_fitness.txt",
       false,
       "tidewheel: sub/run_fitness.txt" + is_a_directory},
      {"file beyond the path limit from the link's folder, names with a C1 byte",
       "sub/\x9Brun",
       {{"sub/\x9Brun_fitness.txt", too_long_target}},
       "sub/\x9Brun_zvalues.txt",
       false,
       "tidewheel: sub/\\x9Brun_zvalues.txt" + is_a_directory + "tidewheel: sub/../" + deep +
           "/\\x9B" + std::string(71, 'f') +
           ".txt: created empty by this start through the link sub/\\x9Brun_fitness.txt and "
           "left behind, as it cannot be removed: File name too long\n"},
      {"link in an append-only folder to another result name",
       "run",
       {{"run_seasonalmutationcounts.txt", "run_fitness.txt"}},
       "",
       true,
       "tidewheel: run_fitness.txt: cannot open for writing: it is the same file as "
       "run_seasonalmutationcounts.txt\n"
       "tidewheel: run_fitness.txt: created empty by this start through the link "
       "run_seasonalmutationcounts.txt and left behind, as it cannot be removed: Operation not "
       "permitted\n"
       "tidewheel: run_constmutationcounts.txt: created empty by this start and left behind, as "
       "it cannot be removed: Operation not permitted\n"
       "tidewheel: run_neutralmutationcounts.txt: created empty by this start and left behind, as "
       "it cannot be removed: Operation not permitted\n"},
  };
  bool attribute_set = true;
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_file(dir.file("params.txt"), with({{1, c.base}}).text());
    std::filesystem::create_directories(dir.file("sub/inner"));
    std::filesystem::create_directories(dir.file(deep));
    for (auto [name, target] : c.links) {
      if (target.rfind("<dir>", 0) == 0) target = dir.path() + target.substr(5);
      ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
    }
    if (!c.folder.empty()) ASSERT_EQ(mkdir(dir.file(c.folder).c_str(), 0755), 0);
    if (c.append_only_folder && !set_append_only(dir.path(), true)) {
      attribute_set = false;
      continue;
    }
    const append_only_until_destroyed attribute{c.append_only_folder ? dir.path() : ""};
    const program_result result = run_program({"params.txt"}, dir.path());
    EXPECT_EQ(result.exitcode, 5);
    EXPECT_EQ(result.err, c.err);
    for (auto [name, target] : c.links) {
      if (target.rfind("<dir>", 0) == 0) target = dir.path() + target.substr(5);
      char kept[PATH_MAX] = {};
      EXPECT_EQ(readlink(dir.file(name).c_str(), kept, sizeof kept - 1),
                static_cast<ssize_t>(target.size()))
          << name << " is no longer the link it was";
      EXPECT_EQ(kept, target) << name;
    }
    // Reached through the first link, as the start reached it.
    struct stat created;
    const bool left = c.err.find("left behind") != std::string::npos;
    EXPECT_EQ(stat(dir.file(c.links.front().first).c_str(), &created) == 0, left);
    if (left) EXPECT_EQ(created.st_size, 0);
  }
  if (!attribute_set)
    GTEST_SKIP() << "the append-only attribute cannot be set here (it takes root and a file "
                    "system such as ext4, xfs, btrfs or tmpfs)";
}

// A result name that leads to the parameter file, by name or through a link,
// is refused like a bad entry before any file is opened: the run would empty
// its own parameters. The name of a drawn-value file that the run does not
// write is no result name.
TEST(run_fault_create, parameter_file_as_a_result_file_is_refused_and_changes_nothing) {
  struct overwrite_case {
    const char* what;
    std::string parameter_name;  // the name the parameter file is written and given under
    entry_values changes;
    std::string link;          // "symlink:<name>" or "hardlink:<name>" to the parameter file
    std::string result_name;   // the result file the message names, as it shows it; "" for
                               // none, when the run goes ahead
    std::string further = "";  // the messages after that one
    std::string shown_parameter_name = "";  // where the messages show it otherwise
  };
  const std::vector<overwrite_case> cases = {
      {"named like a result file", "run_fitness.txt", {}, "", "run_fitness.txt"},
      {"named like the effects file", "run_dfe.txt", {{16, "1 0.5"}}, "", "run_dfe.txt"},
      {"named like the effects file of a run that draws no effects", "run_dfe.txt", {}, "", ""},
      {"symbolic link", "params.txt", {}, "symlink:run_zvalues.txt", "run_zvalues.txt"},
      {"hard link",
       "params.txt",
       {},
       "hardlink:run_seasonalmutationcounts.txt",
       "run_seasonalmutationcounts.txt"},
      {"hard link as the dominance file",
       "params.txt",
       {{20, "1 0"}},
       "hardlink:run_dde.txt",
       "run_dde.txt"},
      {"base in a folder, symbolic link",
       "params.txt",
       {{1, "out/run"}},
       "symlink:out/run_perturbations.txt",
       "out/run_perturbations.txt"},
      {"base with a control character, hard link",
       "params.txt",
       {{1, "run\x1B[2J"}},
       "hardlink:run\x1B[2J_fitness.txt",
       "run\\x1B[2J_fitness.txt",
       "tidewheel: params.txt: entry 1 (file name base): must not hold control characters, "
       "invisible spaces or format characters (it is run\\x1B[2J)\n"},
      // Names in an older 8-bit encoding: a Latin-1 letter is shown as the
      // system names it, a byte that such a terminal takes as a C1 control
      // (0x9B begins a control sequence) as \xNN, in the path and the name.
      {"Latin-1 base named like a result file",
       "\xD6ko_fitness.txt",
       {{1, "\xD6ko"}},
       "",
       "\xD6ko_fitness.txt"},
      {"base with a C1 byte named like a result file",
       "r\x9Bun_fitness.txt",
       {{1, "r\x9Bun"}},
       "",
       "r\\x9Bun_fitness.txt",
       "",
       "r\\x9Bun_fitness.txt"},
  };
  for (const overwrite_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const std::string text = with(c.changes).text();
    write_file(dir.file(c.parameter_name), text);
    // Results of an earlier run with another parameter file lie beside it.
    write_file(dir.file("run_constmutationcounts.txt"), "earlier\n");
    if (!c.link.empty()) {
      const std::string name = c.link.substr(c.link.find(':') + 1);
      if (c.link.rfind("symlink:", 0) == 0)
        ASSERT_EQ(symlink(dir.file(c.parameter_name).c_str(), dir.file(name).c_str()), 0);
      else
        ASSERT_EQ(link(dir.file(c.parameter_name).c_str(), dir.file(name).c_str()), 0);
    }
    const std::map<std::string, std::string> before = folder_contents(dir);
    const program_result result = run_program({c.parameter_name}, dir.path());
    EXPECT_EQ(read_file(dir.file(c.parameter_name)), text);
    if (c.result_name.empty()) {
      EXPECT_EQ(result.exitcode, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.exitcode, 3) << result.err;
    const std::string shown_path =
        c.shown_parameter_name.empty() ? c.parameter_name : c.shown_parameter_name;
    EXPECT_EQ(result.err, "tidewheel: " + shown_path +
                              ": entry 1 (file name base): the result file " + c.result_name +
                              " is this parameter file; choose another base\n" + c.further);
    EXPECT_EQ(folder_contents(dir), before);
  }
}

// A file is the same file only on the same file system: a result file that
// merely shares the inode number of the parameter file, or of another result
// file, on another one is not it. Two fresh tmpfs mounts number their files
// alike, so the first file of each has the same number; they are mounted in a
// mount namespace of the run's own.
TEST(run_fault_create, result_file_on_another_file_system_with_the_same_inode_number_runs) {
  struct numbered_case {
    const char* what;
    std::string parameters;  // where the parameter file is written
    std::string base;
    std::string first_in_a;  // the first file of each mount, which share a number
    std::string first_in_b;
    std::string link;  // a result name linked to first_in_b, or ""
  };
  const std::vector<numbered_case> cases = {
      {"the parameter file and a result file", "a/params.txt", "b/run", "a/params.txt",
       "b/run_fitness.txt", ""},
      {"two result files", "params.txt", "a/run", "a/run_seasonalmutationcounts.txt", "b/x.txt",
       "a/run_fitness.txt"},
  };
  for (const numbered_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    constexpr int cannot_mount = 77, numbers_differ = 78;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(dir.path().c_str()) != 0 || unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tidewheel-a", "a", "tmpfs", 0, nullptr) != 0 ||
          mount("tidewheel-b", "b", "tmpfs", 0, nullptr) != 0)
        _exit(cannot_mount);
      write_file(c.first_in_a, "earlier\n");
      write_file(c.first_in_b, "earlier\n");
      write_file(c.parameters, with({{1, c.base}}).text());
      if (!c.link.empty() && symlink(("../" + c.first_in_b).c_str(), c.link.c_str()) != 0)
        _exit(127);
      struct stat in_a, in_b;
      if (stat(c.first_in_a.c_str(), &in_a) != 0 || stat(c.first_in_b.c_str(), &in_b) != 0 ||
          in_a.st_ino != in_b.st_ino || in_a.st_dev == in_b.st_dev)
        _exit(numbers_differ);
      if (!freopen(".stdout", "w", stdout) || !freopen(".stderr", "w", stderr)) _exit(127);
      exec_program(c.parameters);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannot_mount)
      GTEST_SKIP() << "two tmpfs cannot be mounted here (it takes root or a user namespace)";
    if (WEXITSTATUS(status) == numbers_differ)
      GTEST_SKIP() << "the first files of two fresh tmpfs mounts have different numbers here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(dir.file(".stderr"));
    EXPECT_EQ(read_file(dir.file(".stderr")), "");
  }
}

// Two result names that lead to one file would interleave two kinds of lines
// in it. Names that lead to a device such as /dev/null may discard several
// outputs at once.
TEST(run_fault_create, result_names_that_lead_to_one_file_are_refused_before_anything_is_emptied) {
  struct shared_case {
    const char* what;
    entry_values changes;
    std::vector<std::pair<std::string, std::string>> links;  // name -> target, "=" for hard
    std::string file;
    std::string other;
  };
  const std::vector<shared_case> cases = {
      {"hard link",
       {},
       {{"run_fitness.txt", "=run_zvalues.txt"}},
       "run_zvalues.txt",
       "run_fitness.txt"},
      {"symbolic link",
       {},
       {{"run_zvalues.txt", "run_seasonalmutationcounts.txt"}},
       "run_zvalues.txt",
       "run_seasonalmutationcounts.txt"},
      {"drawn-value files linked to one missing file",
       {{16, "1 0.5"}, {20, "1 0"}},
       {{"run_dfe.txt", "drawn.txt"}, {"run_dde.txt", "drawn.txt"}},
       "run_dde.txt",
       "run_dfe.txt"},
  };
  for (const shared_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    write_file(dir.file("params.txt"), with(c.changes).text());
    for (const std::string& suffix : run_long_suffixes)
      write_file(dir.file("run" + suffix), "earlier run" + suffix + "\n");
    for (const auto& [name, target] : c.links) {
      std::remove(dir.file(name).c_str());
      if (target[0] == '=')
        ASSERT_EQ(link(dir.file(target.substr(1)).c_str(), dir.file(name).c_str()), 0);
      else
        ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
    }
    const std::map<std::string, std::string> before = folder_contents(dir);
    const program_result result = run_program({"params.txt"}, dir.path());
    expect_result_file_failure(result, c.file, "cannot open for writing",
                               "it is the same file as " + c.other);
    EXPECT_EQ(folder_contents(dir), before);
    EXPECT_FALSE(file_exists(dir.file("drawn.txt")));
  }

  scratch_dir dir;
  for (const std::string& suffix : {"_fitness.txt", "_zvalues.txt", "_perturbations.txt"})
    ASSERT_EQ(symlink("/dev/null", dir.file("run" + suffix).c_str()), 0);
  const program_result result = run_parameters(parameter_file(), dir);
  EXPECT_EQ(result.exitcode, 0) << result.err;
  EXPECT_FALSE(read_file(dir.file("run_seasonalmutationcounts.txt")).empty());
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

namespace {

// A run of long z-value lines: a sample after every generation of a
// population of 10 whose weight vector keeps 200000 entries (the maximum size,
// never reached without summer generations), one token NA each: about 600 kB
// per line, and little else to do between two lines.
constexpr std::size_t long_line_members = 200000;
parameter_file long_lines(const std::string& years) {
  return with({{3, "1"},
               {4, "1"},
               {5, "0"},
               {6, "10"},
               {7, std::to_string(long_line_members)},
               {8, years},
               {9, "1"},
               {10, "1"},
               {11, "0"},
               {12, "0"},
               {19, "d"},
               {27, "1"},
               {28, "1"},
               {29, "10"},
               {30, "1000000"}});
}

}  // namespace

// A write that fails part-way through a line (here at the file size limit,
// as on a full disk) takes the partial line back out of the file: the file is
// the run's first lines, whole, up to the one that failed.
TEST(run_fault_write, write_failing_part_way_leaves_the_file_ending_with_a_complete_line) {
  const parameter_file params = long_lines("6");
  scratch_dir whole_dir;
  ASSERT_EQ(run_parameters(params, whole_dir).exitcode, 0);
  const std::string whole = read_file(whole_dir.file("run_zvalues.txt"));
  const std::size_t line_length = whole.find('\n') + 1;
  ASSERT_GT(line_length, 3 * long_line_members);
  ASSERT_EQ(whole.size(), 6 * line_length);

  // Limits within the first, the second and the fifth line, and one byte into
  // the third.
  for (const std::size_t limit :
       {line_length / 3, line_length + 1000, 4 * line_length + 10, 2 * line_length + 1}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    scratch_dir dir;
    write_file(dir.file("params.txt"), params.text());
    const program_result result = run_program({"params.txt"}, dir.path(), 0, limit);
    expect_result_file_failure(result, "run_zvalues.txt", "cannot write", "File too large");
    const std::string written = read_file(dir.file("run_zvalues.txt"));
    EXPECT_EQ(written.size(), limit / line_length * line_length);
    EXPECT_EQ(written, whole.substr(0, written.size()));
  }

  // A file that may not shrink (an empty memory file sealed against it) keeps
  // the partial line, and the message says so.
  scratch_dir dir;
  write_file(dir.file("params.txt"), params.text());
  const sealed_memory_file memory_file("", F_SEAL_SHRINK, dir.file("run_zvalues.txt"));
  ASSERT_TRUE(memory_file.ready);
  const std::size_t limit = line_length + 1000;
  const program_result result = run_program({"params.txt"}, dir.path(), 0, limit);
  expect_result_file_failure(
      result, "run_zvalues.txt", "cannot write",
      "File too large; the incomplete last line could not be removed: Operation not permitted");
  EXPECT_EQ(read_file(memory_file.path), whole.substr(0, limit));
}

// ---------------------------------------------------------------------------
// Another run on the same result files

namespace {

// Long enough (a few tenths of a second) to be caught while it runs.
parameter_file lasting_run() { return with({{3, "1"}, {8, "1500"}}); }

// The program started in the background on dir/params.txt and stopped
// (SIGSTOP) once its start is over: every file it writes to has a line. A run
// that has ended before the stop reaches it (the test was not given the
// processor for those few tenths of a second) is started again on no files.
pid_t start_and_hold(const scratch_dir& dir) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const pid_t child = start_program(dir, "first");
    if (child <= 0) return child;
    wait_for_lines(dir, {"run_zvalues.txt"});
    kill(child, SIGSTOP);
    int status = 0;
    if (waitpid(child, &status, WUNTRACED) != child) return -1;
    if (WIFSTOPPED(status)) return child;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    for (const std::string& suffix : run_long_suffixes)
      std::remove(dir.file("run" + suffix).c_str());
  }
  return -1;
}

// Every result file of base "run", by suffix.
std::map<std::string, std::string> run_files(const scratch_dir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& suffix : run_long_suffixes)
    files[suffix] = read_file(dir.file("run" + suffix));
  return files;
}

}  // namespace

// A second run on the same files while the first holds them is refused before
// it empties or creates anything; the first run ends as if alone.
TEST(run_fault_lock, second_run_on_the_same_files_is_refused_and_the_first_ends_as_alone) {
  scratch_dir alone;
  write_file(alone.file("params.txt"), lasting_run().text());
  ASSERT_EQ(run_program({"params.txt"}, alone.path()).exitcode, 0);

  // The second run: the same file (a run started twice), another seed (an
  // array job), and one that would first create and empty its drawn-value files.
  const std::vector<std::pair<const char*, parameter_file>> seconds = {
      {"same file", lasting_run()},
      {"another seed", lasting_run().set(2, "999")},
      {"drawn values", lasting_run().set(16, "1 0.5").set(20, "1 0")},
  };
  for (const auto& [what, second] : seconds) {
    SCOPED_TRACE(what);
    scratch_dir dir;
    write_file(dir.file("params.txt"), lasting_run().text());
    write_file(dir.file("second.txt"), second.text());
    const pid_t first = start_and_hold(dir);
    ASSERT_GT(first, 0);
    const std::map<std::string, std::string> held = folder_contents(dir);
    const program_result result = run_program({"second.txt"}, dir.path());
    EXPECT_EQ(folder_contents(dir), held);
    kill(first, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << read_file(dir.file("first.stderr"));
    expect_result_file_failure(result, "run_seasonalmutationcounts.txt", "cannot open for writing",
                               "another run is writing it");
    EXPECT_EQ(run_files(dir), run_files(alone));
    EXPECT_FALSE(file_exists(dir.file("run_dfe.txt")));
    EXPECT_FALSE(file_exists(dir.file("run_dde.txt")));
  }
}

// The lock belongs to one base, and dies with the run that holds it.
TEST(run_fault_lock, other_bases_run_beside_a_run_and_a_killed_run_leaves_no_lock) {
  scratch_dir alone;
  write_file(alone.file("params.txt"), lasting_run().text());
  ASSERT_EQ(run_program({"params.txt"}, alone.path()).exitcode, 0);

  scratch_dir dir;
  write_file(dir.file("params.txt"), lasting_run().text());
  write_file(dir.file("other.txt"), lasting_run().set(1, "other").text());
  const pid_t first = start_and_hold(dir);
  ASSERT_GT(first, 0);
  const program_result other = run_program({"other.txt"}, dir.path());
  EXPECT_EQ(other.exitcode, 0) << other.err;
  EXPECT_EQ(read_file(dir.file("other_zvalues.txt")), read_file(alone.file("run_zvalues.txt")));

  kill(first, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  const program_result after = run_program({"params.txt"}, dir.path());
  EXPECT_EQ(after.exitcode, 0) << after.err;
  EXPECT_EQ(run_files(dir), run_files(alone));
}

// Runs started at the same moment on the same files: whichever holds them
// first writes them as a run alone; the others give up without removing or
// emptying a file, or start once it has ended. (A loser may find a file
// missing, then opened by the winner: it must not take it for its own.)
TEST(run_fault_lock, runs_started_at_once_leave_the_files_of_a_run_alone) {
  const parameter_file params = with({{3, "1"}, {8, "200"}, {16, "1 0.5"}, {20, "1 0"}});
  scratch_dir alone;
  write_file(alone.file("params.txt"), params.text());
  ASSERT_EQ(run_program({"params.txt"}, alone.path()).exitcode, 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scratch_dir dir;
    write_file(dir.file("params.txt"), params.text());
    std::vector<pid_t> runs;
    for (int i = 0; i < 8; ++i) runs.push_back(start_program(dir, std::to_string(i)));
    int finished = 0;
    for (const pid_t run : runs) {
      int status = 0;
      ASSERT_EQ(waitpid(run, &status, 0), run);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 5) << WEXITSTATUS(status);
      if (WEXITSTATUS(status) == 0) ++finished;
    }
    EXPECT_GE(finished, 1);
    EXPECT_EQ(run_files(dir), run_files(alone));
    for (const char* suffix : {"_dfe.txt", "_dde.txt"})
      EXPECT_EQ(read_file(dir.file(std::string("run") + suffix)),
                read_file(alone.file(std::string("run") + suffix)));
  }
}

// Another run may replace a file between a start's opening it and locking it
// (here the start stops at its first lock until the test has done so). The
// start must then write to the
// file the name leads to, not to the one it opened, and must not take the
// replacement for a file of its own: when it gives up on a later file that
// another run holds, the replacement stays. Nor may it take a file it created
// for its own when another run took it meanwhile, wrote its results and ended:
// they stay when the start gives up.
TEST(run_fault_lock, file_replaced_before_it_is_locked_is_opened_again_and_never_removed) {
  const parameter_file params = with({{3, "1"}});
  scratch_dir alone;
  write_file(alone.file("params.txt"), params.text());
  ASSERT_EQ(run_program({"params.txt"}, alone.path()).exitcode, 0);
  const std::string replacement = "another run's counts\n";
  enum meanwhile { replaced, replaced_last_file_held, written_by_a_run };
  for (const meanwhile m : {replaced, replaced_last_file_held, written_by_a_run}) {
    const char* const whats[] = {"replaced, no file held", "replaced, last file held",
                                 "written by a run that ends, then last file held"};
    SCOPED_TRACE(whats[m]);
    scratch_dir dir;
    write_file(dir.file("params.txt"), params.text());
    const std::string held_name = dir.file("run_zvalues.txt");
    int held = -1;
    if (m == replaced_last_file_held) {
      write_file(held_name, "another run's z values\n");
      held = open(held_name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    start_options options;
    options.slow_calls = {{"TIDEWHEEL_TEST_STOP_AT_FIRST_LOCK", 1}};
    const pid_t child = start_program(dir, "first", options);
    ASSERT_GT(child, 0);
    int stopped = 0;
    ASSERT_EQ(waitpid(child, &stopped, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(stopped)) << "the start did not stop at its first lock";
    const std::string first = dir.file("run_seasonalmutationcounts.txt");
    if (m == written_by_a_run) {
      EXPECT_EQ(run_program({"params.txt"}, dir.path()).exitcode, 0);
      held = open(held_name.c_str(), O_RDONLY);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    } else {
      ASSERT_EQ(std::remove(first.c_str()), 0);
      write_file(first, replacement);
    }
    kill(child, SIGCONT);
    const int status = wait_for_end(child, std::chrono::seconds(60));
    if (held >= 0) close(held);
    ASSERT_TRUE(WIFEXITED(status));
    if (m == replaced) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(dir.file("first.stderr"));
      EXPECT_EQ(run_files(dir), run_files(alone));
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(read_file(dir.file("first.stderr")),
              "tidewheel: run_zvalues.txt: cannot open for writing: another run is writing it\n");
    if (m == written_by_a_run) {
      EXPECT_EQ(run_files(dir), run_files(alone));
    } else {
      EXPECT_EQ(read_file(first), replacement);
      EXPECT_EQ(read_file(held_name), "another run's z values\n");
      EXPECT_FALSE(file_exists(dir.file("run_fitness.txt")));
    }
  }
}

// A start refused at its last file removes the files it created while it
// still holds them: until a file is gone, a second start on the same base is
// refused there (or, once the files are gone, starts anew). Were a file
// unlocked before its removal, the second start would take it, report
// success, and lose it to the late removal. Each removal is slowed here, and
// the second start comes while the first start removes its first file.
TEST(run_fault_lock, files_of_a_withdrawing_start_stay_locked_until_removed) {
  scratch_dir alone;
  write_file(alone.file("params.txt"), parameter_file().text());
  ASSERT_EQ(run_program({"params.txt"}, alone.path()).exitcode, 0);
  const std::string held_lines = "another run's z values\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scratch_dir dir;
    write_file(dir.file("params.txt"), parameter_file().text());
    // Another run holds the last file, so that the first start is refused there.
    const std::string held_name = dir.file("run_zvalues.txt");
    write_file(held_name, held_lines);
    // Not inherited by the start, so that the lock ends when the test lets go.
    const int held = open(held_name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    start_options options;
    options.slow_calls = {{"TIDEWHEEL_TEST_UNLINK_DELAY_MS", 400}};
    const pid_t first = start_program(dir, "first", options);
    ASSERT_GT(first, 0);
    // Meanwhile, from outside, one of its files is removed and one replaced
    // while the start removes the file it created last: it takes the one as
    // removed already and leaves the other, which is no longer its own.
    const std::string last_created = dir.file("run_firstlosstimes.txt");
    wait_until([&] { return file_exists(last_created); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::remove(last_created.c_str());
    const std::string replaced = dir.file("run_fitness.txt");
    const std::string replacement = "another run's fitness\n";
    std::remove(replaced.c_str());
    write_file(replaced, replacement);
    // The files are removed in the reverse of their opening order: once the
    // second is gone, the first start is at its first file.
    const std::string second_file = dir.file("run_constmutationcounts.txt");
    wait_until([&] { return !file_exists(second_file); });
    close(held);
    const program_result second = run_program({"params.txt"}, dir.path());
    const int status = wait_for_end(first, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(read_file(dir.file("first.stderr")),
              "tidewheel: run_zvalues.txt: cannot open for writing: another run is writing it\n");
    if (second.exitcode == 0) {
      EXPECT_EQ(run_files(dir), run_files(alone));
    } else {
      expect_result_file_failure(second, "run_seasonalmutationcounts.txt",
                                 "cannot open for writing", "another run is writing it");
      EXPECT_EQ(read_file(held_name), held_lines);
      EXPECT_EQ(read_file(replaced), replacement);
      for (const std::string& suffix : run_long_suffixes)
        if (suffix != "_zvalues.txt" && suffix != "_fitness.txt")
          EXPECT_FALSE(file_exists(dir.file("run" + suffix))) << suffix;
    }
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

namespace {

// One replicate of summer-only years of 3 generations with a sample after each, from an
// all-ancestral start without seasonal mutation: the summer trait values stay
// 0, and trait function 'p' with fitness parameter 1 of -5 gives log(1) = 0.
// The constant and neutral loci mutate, so the samples differ. In the given
// year the one perturbation run makes every member homozygous derived at
// seasonal locus 0, whose summer effect 0.3 takes the trait function to the
// logarithm of 0.3 * -5 + 1 < 0: the run's first generation cannot be made.
parameter_file stopped_in_perturbation_of_year(int yearindex) {
  return with({{3, "1"},
               {4, "0"},
               {5, "3"},
               {8, "6"},
               {10, "1"},
               {13, "0"},
               {14, "0.05"},
               {15, "0.05"},
               {17, "0.3"},
               {18, "-0.1"},
               {19, "p"},
               {22, "-5"},
               {23, "1"},
               {26, "0"},
               {27, "1"},
               {28, "1"},
               {30, std::to_string(yearindex)},
               {32, "100"},
               {33, "1"},
               {34, "1"}});
}

}  // namespace

TEST(run_fault_model, message_names_perturbation_run_0_and_its_year) {
  scratch_dir dir;
  const program_result result = run_parameters(stopped_in_perturbation_of_year(2), dir);
  EXPECT_EQ(result.exitcode, 4) << result.err;
  EXPECT_EQ(result.err.rfind("tidewheel: replicate 0, perturbation run 0 in year 2, summer "
                             "generation 1: the selection weights are not finite (",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
}

// The samples taken before the stop reach their files: the count and fitness
// lines of a run stopped in year 2 are the first lines of the same run whose
// experiment would come after its last year, so that it ends normally.
TEST(run_fault_model, run_stopped_by_non_finite_weights_keeps_every_sample_taken) {
  scratch_dir stopped_dir;
  scratch_dir completed_dir;
  ASSERT_EQ(run_parameters(stopped_in_perturbation_of_year(2), stopped_dir).exitcode, 4);
  ASSERT_EQ(run_parameters(stopped_in_perturbation_of_year(6), completed_dir).exitcode, 0);
  const std::size_t samples = 2 * 3;  // two years of three generations
  for (const char* suffix : {"_seasonalmutationcounts.txt", "_constmutationcounts.txt",
                             "_neutralmutationcounts.txt", "_fitness.txt", "_zvalues.txt"}) {
    SCOPED_TRACE(suffix);
    const std::string name = std::string("run") + suffix;
    const std::vector<std::string> stopped = lines_of(read_file(stopped_dir.file(name)));
    const std::vector<std::string> completed = lines_of(read_file(completed_dir.file(name)));
    ASSERT_EQ(stopped.size(), samples);
    ASSERT_EQ(completed.size(), 6 * 3u);
    EXPECT_EQ(stopped, std::vector<std::string>(completed.begin(), completed.begin() + samples));
  }
}

// ---------------------------------------------------------------------------
// A run stopped by a signal

TEST(run_fault_signal, every_result_file_ends_with_a_complete_line_flushed_as_written) {
  // Endless runs whose result files all take lines: drawn effects and
  // dominance values when a replicate starts, a sample every other generation
  // (z values, counts and weight statistics), one perturbation experiment per
  // replicate or every other year. Either many short replicates or a single
  // one that never ends.
  struct endless_run {
    const char* what;
    parameter_file params;
  };
  const std::vector<endless_run> runs = {
      {"many replicates", with({{3, "2000000000"}, {16, "1 0.5"}, {20, "1 2"}})},
      {"one replicate", with({{3, "1"}, {8, "400000000"}, {16, "1 0.5"}, {20, "1 2"}})},
  };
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
  for (const endless_run& run : runs)
    for (const stop_case& c : cases) {
      SCOPED_TRACE(std::string(run.what) + ", signal " + std::to_string(c.signal) + " after " +
                   std::to_string(c.delay_ms) + " ms");
      scratch_dir dir;
      write_file(dir.file("params.txt"), run.params.text());
      const pid_t child = start_program(dir);
      ASSERT_GT(child, 0);
      wait_for_lines(dir, written);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
      kill(child, c.signal);
      const int status = wait_for_end(child, std::chrono::seconds(10));
      ASSERT_TRUE(WIFSIGNALED(status))
          << "the run ended by itself: " << read_file(dir.file(".stderr"));
      EXPECT_EQ(WTERMSIG(status), c.signal);
      ASSERT_TRUE(all_non_empty(dir, written))
          << "the run was stopped before every file had a line";

      // SIGKILL cannot be caught: it may cut the write of the line under way
      // (whatever its length) where the line crosses a page boundary of its
      // file. Every line before it must be complete all the same. A signal the
      // program catches waits for the end of the line.
      auto written_lines = [&](const std::string& suffix) {
        const std::string content = read_file(dir.file("run" + suffix));
        if (c.signal != SIGKILL) return content;
        return content.substr(0, content.rfind('\n') + 1);
      };
      // The replicate under way: the last one whose drawn effects were written
      // (that file is closed after each line). Every replicate before it has
      // ended, so each of its lines must be in its file already.
      const long current = first_field_of_last_line(written_lines("_dfe.txt"));
      for (const auto& [suffix, fields] : files) {
        const std::string content = written_lines(suffix);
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

      // A sample's z-value, count and fitness lines are written one right after
      // another, so the files hold the same samples, but for the one under way.
      // With first sampling time and interval both 2, the time column of the
      // count and fitness lines equals the generation of the z-value line.
      const std::vector<std::string> zvalues = lines_of(written_lines("_zvalues.txt"));
      for (const char* suffix : {"_seasonalmutationcounts.txt", "_constmutationcounts.txt",
                                 "_neutralmutationcounts.txt", "_fitness.txt"}) {
        const std::vector<std::string> lines = lines_of(written_lines(suffix));
        EXPECT_LE(lines.size(), zvalues.size() + 1) << suffix;
        EXPECT_LE(zvalues.size(), lines.size() + 1) << suffix;
        const std::size_t common = std::min(lines.size(), zvalues.size());
        std::size_t i = 0;
        while (i < common && first_two_fields(lines[i]) == first_two_fields(zvalues[i])) ++i;
        EXPECT_EQ(i, common) << suffix << ": " << lines[i] << " against z values " << zvalues[i];
      }
    }
}

// A signal that ends a run by default, sent from outside while a long line is
// being written, ends the run as the signal does once the line is complete:
// Ctrl-C, kill and a closed terminal, a batch scheduler's warnings, timers, a
// CPU limit and real-time signals. The signal is sent when the z-value file is
// seen to end inside a line. A line that the system takes in several writes
// (here split into parts by the slow_calls library) is complete as well.
TEST(run_fault_signal, signal_during_a_long_line_takes_effect_once_the_line_is_complete) {
  const parameter_file params = long_lines("1000000");
  struct signal_case {
    int signal;
    long write_part;                    // bytes per write, 0 for whole lines
    unsigned long file_size_limit = 0;  // bytes, 0 for none
  };
  // A signal that dumps core never cuts a single write short: only a line
  // taken in several writes shows whether SIGQUIT and SIGXCPU wait for its end.
  // The last case's line, written a byte at a time, fails at the file size
  // limit (within the first line, of 3 * long_line_members bytes and more)
  // while the signal waits: it is cut back, and the signal still ends the run.
  const std::vector<signal_case> cases = {
      {SIGINT, 0},     {SIGTERM, 0},         {SIGHUP, 0},     {SIGQUIT, 0},    {SIGUSR1, 0},
      {SIGUSR2, 0},    {SIGALRM, 0},         {SIGVTALRM, 0},  {SIGPROF, 0},    {SIGXCPU, 0},
      {SIGIO, 0},      {SIGPWR, 0},          {SIGSTKFLT, 0},  {SIGPIPE, 0},    {SIGRTMIN, 0},
      {SIGRTMAX, 0},   {SIGINT, 4096},       {SIGUSR1, 4096}, {SIGTERM, 4096}, {SIGQUIT, 4096},
      {SIGXCPU, 4096}, {SIGTERM, 1, 600000},
  };
  for (const signal_case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + ", parts of " +
                 std::to_string(c.write_part) + " bytes, file size limit " +
                 std::to_string(c.file_size_limit));
    scratch_dir dir;
    write_file(dir.file("params.txt"), params.text());
    start_options options;
    options.core_dumps = true;
    if (c.write_part != 0) options.slow_calls = {{"TIDEWHEEL_TEST_WRITE_PART", c.write_part}};
    options.file_size_limit = c.file_size_limit;
    const pid_t child = start_program(dir, "", options);
    ASSERT_GT(child, 0);
    const std::string zvalues = dir.file("run_zvalues.txt");
    wait_for_lines(dir, {"run_zvalues.txt"});
    // Seen inside a line at nearly every try; the test holds either way.
    const auto watch_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::FILE* watched = std::fopen(zvalues.c_str(), "rb");
    ASSERT_NE(watched, nullptr);
    while (std::chrono::steady_clock::now() < watch_end) {
      struct stat status;
      char last = '\n';
      if (fstat(fileno(watched), &status) == 0 && status.st_size > 0 &&
          pread(fileno(watched), &last, 1, status.st_size - 1) == 1 && last != '\n')
        break;
    }
    kill(child, c.signal);
    std::fclose(watched);
    const int status = wait_for_end(child, std::chrono::seconds(10));
    ASSERT_TRUE(WIFSIGNALED(status)) << read_file(dir.file(".stderr"));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    // A core dump where the signal makes one (unless the system hands cores
    // to a program that may refuse them, or AddressSanitizer turns them off).
    const bool dumps = c.signal == SIGQUIT || c.signal == SIGXCPU;
    if (!under_address_sanitizer && read_file("/proc/sys/kernel/core_pattern").rfind('|', 0) != 0)
      EXPECT_EQ(WCOREDUMP(status) != 0, dumps);
    EXPECT_EQ(read_file(dir.file(".stderr")), "");
    for (const std::string& suffix : run_long_suffixes) {
      const std::string content = read_file(dir.file("run" + suffix));
      if (!content.empty()) EXPECT_EQ(content.back(), '\n') << "run" << suffix;
    }
    for (const std::string& line : lines_of(read_file(zvalues)))
      ASSERT_EQ(line.size(), line.find(" 1 NA") + 3 * long_line_members + 2);
  }
}

// Outside a line a signal ends the run at once, however long ago the last
// line was written: here a replicate that writes its drawn effects and then
// nothing for a long time (no sample, no perturbation run is due).
TEST(run_fault_signal, signal_long_after_the_last_line_ends_the_run_at_once) {
  const parameter_file params =
      with({{3, "1"}, {8, "100000000"}, {16, "1 0.5"}, {27, "2000000000"}, {33, "0"}});
  for (const int signal : {SIGINT, SIGUSR2}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    scratch_dir dir;
    write_file(dir.file("params.txt"), params.text());
    const pid_t child = start_program(dir);
    ASSERT_GT(child, 0);
    wait_for_lines(dir, {"run_dfe.txt"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, signal);
    const int status = wait_for_end(child, std::chrono::seconds(10));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal) << "the run went on after the signal";
  }
}

// A signal the run was started with ignored (nohup, a background job) stays
// ignored: the run goes on to its end.
TEST(run_fault_signal, signal_ignored_at_the_start_stays_ignored) {
  scratch_dir alone;
  write_file(alone.file("params.txt"), lasting_run().text());
  ASSERT_EQ(run_program({"params.txt"}, alone.path()).exitcode, 0);
  for (const int signal : {SIGHUP, SIGUSR1}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    scratch_dir dir;
    write_file(dir.file("params.txt"), lasting_run().text());
    start_options options;
    options.ignored_signals = {signal};
    const pid_t child = start_program(dir, "", options);
    ASSERT_GT(child, 0);
    wait_for_lines(dir, {"run_zvalues.txt"});
    kill(child, signal);
    const int status = wait_for_end(child, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(dir.file(".stderr"));
    EXPECT_EQ(run_files(dir), run_files(alone));
  }
}

// A result file that is a pipe whose reader has stopped reading blocks the
// write of a line for good: Ctrl-C must still end the run there.
TEST(run_fault_signal, signal_ends_a_run_blocked_on_a_pipe) {
  scratch_dir dir;
  write_file(dir.file("params.txt"), long_lines("1000").text());
  const std::string pipe = dir.file("run_zvalues.txt");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // never reads
  ASSERT_GE(reader, 0);
  const pid_t child = start_program(dir);
  ASSERT_GT(child, 0);
  // The pipe holds far less than one line: the first line blocks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child, SIGINT);
  const int status = wait_for_end(child, std::chrono::seconds(10));
  close(reader);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT) << "the run stayed blocked after Ctrl-C";
}

// ---------------------------------------------------------------------------
// The longest accepted run

// 2147483647 years without generations pass every check. The year counter must
// stop after the last year instead of passing the int range; the run then
// takes a few seconds.
TEST(run_fault_length, largest_number_of_years_without_generations_ends) {
  const parameter_file params = with({{3, "1"}, {4, "0"}, {5, "0"}, {8, "2147483647"}, {33, "0"}});
  scratch_dir dir;
  write_file(dir.file("params.txt"), params.text());
  const pid_t child = start_program(dir);
  ASSERT_GT(child, 0);
  // Far more than it takes, even under the sanitizers on a loaded machine: a
  // year counter that passes the int range never ends.
  const int status = wait_for_end(child, std::chrono::seconds(120));
  ASSERT_TRUE(WIFEXITED(status)) << "the run did not end within 120 seconds";
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(dir.file(".stderr"));
  EXPECT_NE(read_file(dir.file(".stdout")).find("\ntime: "), std::string::npos);
}

// ---------------------------------------------------------------------------
// The largest locus counts

// Every locus count a parameter file accepts either runs or ends with code 6.
// 2147483647 loci of one type fill 2^25 words, 256 MiB per set of positions,
// more than a limit of 128 MiB leaves: the first genome or gamete that holds
// them (a start genome under initial populations 1 and 2, a gamete of the
// first generation under 0) cannot be had, and the run ends at once. A word
// count wrapped past the int range would instead leave the set too small and
// the run writing past it. Under a limit of 900 MiB a population of one holds
// its member (two sets) and forms a first gamete, mutations and all, before
// the next genome cannot be had: a word loop counted in int positions would
// run on past the 2^25th word there (seen in an unoptimised build).
TEST(run_fault_memory, largest_locus_count_of_each_type_ends_with_code_6_under_a_memory_limit) {
  if (under_address_sanitizer)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer, which reserves terabytes";
  struct count_case {
    const char* what;
    entry_values changes;
    std::vector<const char*> initmodes;
    unsigned long limit;
  };
  const std::vector<const char*> every_mode = {"0", "1", "2"};
  const std::vector<count_case> counts = {
      {"seasonal", {{9, "1"}, {10, "2147483647"}}, every_mode, 128ul << 20},
      {"constant", {{11, "2147483647"}}, every_mode, 128ul << 20},
      {"neutral", {{12, "2147483647"}}, every_mode, 128ul << 20},
      {"all three",
       {{9, "1"}, {10, "2147483647"}, {11, "2147483647"}, {12, "2147483647"}},
       every_mode,
       128ul << 20},
      {"neutral, one member forming a gamete",
       {{3, "1"},
        {4, "1"},
        {5, "0"},
        {6, "1"},
        {7, "1"},
        {8, "1"},
        {9, "0"},
        {11, "0"},
        {12, "2147483647"},
        {29, "1"},
        {33, "0"}},
       {"0"},
       900ul << 20},
  };
  for (const count_case& c : counts) {
    for (const char* initmode : c.initmodes) {
      SCOPED_TRACE(std::string(c.what) + " loci, initial population " + initmode);
      scratch_dir dir;
      write_file(dir.file("params.txt"), with(c.changes).set(26, initmode).text());
      const program_result result = run_program({"params.txt"}, dir.path(), c.limit);
      EXPECT_EQ(result.exitcode, 6) << result.err;
      EXPECT_EQ(result.err, "tidewheel: out of memory; the run stops\n");
    }
  }
}
