#ifndef TIDEWHEEL_PARAMETERS_HPP
#define TIDEWHEEL_PARAMETERS_HPP

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// The values of the positional parameter file, in file order, and the values
// derived from them. After reading and checking, derive_locus_tables adds the
// per-locus tables, and only the replicate schedule changes anything here: it
// sets entries of mutationrates to 0.0 at their switch-off years.
struct parameters {
  std::string filenamebase;
  unsigned seed = 0;
  int numreplicates = 0;
  int wintergenerations = 0;
  int summergenerations = 0;
  int minpopsize = 0;
  int maxpopsize = 0;
  int numyears = 0;
  bool stopatfirstloss = false;
  int numseasonaltraits = 0;
  int numlocipertrait = 0;
  int numconstloci = 0;
  int numneutralloci = 0;
  std::vector<double> mutationrates = std::vector<double>(3, 0.0);
  bool hasmutationoffyear[3] = {false, false, false};
  int mutationoffyear[3] = {0, 0, 0};
  int dfemode = 0;
  double effectcorrelation = 0.0;
  double avg_s_seasonal = 0.0;
  double avg_s_const = 0.0;
  char fitnessfunction = '\0';
  int ddemode = 0;
  int dominanceindependence = 0;
  double dominance_winter = 0.0;
  double dominance_summer = 0.0;
  double fparam1 = 0.0;
  double fparam2w = 0.0;
  double fparam2s = 0.0;
  char combinetraits = '\0';
  double offspringcap = 0.0;
  int initmode = 0;
  int firstsamplingtime = 0;
  int samplinginterval = 0;
  int samplesize = 0;
  int perturbstartyear = 0;
  int perturbrunyears = 0;
  int perturbinterval = 0;
  int perturbreplicates = 0;
  double perturbfreq = 0.0;

  // Numbers whose range is checked, as the file wrote them, so that a message
  // shows 1.0000001 where six digits would show 1.
  struct {
    std::string mutationrates[3];
    std::string effectcorrelation;
    std::string avg_s_seasonal;
    std::string avg_s_const;
    std::string offspringcap;
    // The letters as whole characters, for the echo and messages; the model
    // compares the first byte alone, which is the whole of every letter it knows.
    std::string fitnessfunction;
    std::string combinetraits;
  } written;

  // Derived while reading.
  int numseasonalloci = 0;
  std::vector<int> numloci;
  double growthrate = 0.0;
  // Derived by derive_locus_tables, once the values are checked.
  std::vector<double> s_const;
};

// Reads the 34 entries from in, writing each entry's echo lines to echo as it
// goes (the file name base and the letters as shown_text shows text of the
// file), and derives numseasonalloci, numloci and growthrate. It takes no
// memory that grows with a locus count. A leading UTF-8 byte-order mark is
// skipped. On a value that cannot be read,
// returns false with one message in problem that names the file (as path),
// the entry and what was expected: also for a number followed at once by
// anything but a blank, a line end, the end of the file or '#', a negative
// seed, a whole number beyond the range of its type, a line beginning with
// '#' where an entry's value belongs, and a line after the last entry that
// begins with a number. The file is read to its end.
bool read_parameters(std::istream& in, const std::string& path, std::ostream& echo,
                     parameters& values, std::string& problem);

// A problem with one entry of the parameter file at path, in the form of
// every refusal: "tidewheel: <path>: entry <n> (<name>): <what>", the path
// shown like the file name base (shown_text, older_encoding).
// REQUIRES: 1 <= entry <= 34.
std::string entry_problem(const std::string& path, int entry, const std::string& what);

// Every way in which the values fall outside what a run can do, one message
// each (naming the file, the entry and what is allowed); empty when none.
// REQUIRES: values as read_parameters left them after success.
std::vector<std::string> check_parameters(const parameters& values, const std::string& path);

// Sets s_const, numconstloci copies of avg_s_const: memory that grows with
// a locus count, taken only for a file that is read and checked in full, so
// that a file with a problem is refused with its messages however large its
// counts. Throws std::bad_alloc when the table does not fit.
// REQUIRES: check_parameters found no problem in values.
void derive_locus_tables(parameters& values);

// Population size of summer generation k (1-based within a year):
// exp(k * growthrate) * minpopsize, rounded half away from zero.
int summer_size(const parameters& values, int k);

// The offspring cap as installed: the file's value truncated toward zero.
// REQUIRES: the value lies within the int range (check_parameters).
int installed_offspringcap(const parameters& values);

#endif
