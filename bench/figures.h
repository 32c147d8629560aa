// The figures a run produces: each benchmark states its figures as counters,
// a reporter gathers them, and the run ends with one table of figures
// against their targets and one JSON object of figure name to number.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Prints nothing but a progress line per benchmark (to stderr) and keeps
// every counter as a figure.
class FigureCollector : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;

    const std::map<std::string, double>& figures() const { return figures_; }
    const std::vector<std::string>& errors() const { return errors_; }

  private:
    std::map<std::string, double> figures_;
    std::vector<std::string> errors_;
};

// A line printed under the table (how a figure was taken), once however often
// it is added.
void addNote(const std::string& note);

// Prints the table: the catalogued figures in their order, then any other.
// Returns the number of figures that missed their target.
int printTable(std::FILE* out, const std::map<std::string, double>& figures);

// One JSON object, figure name to number. False when the file cannot be written.
bool writeJson(const std::string& path, const std::map<std::string, double>& figures);

}  // namespace bench
