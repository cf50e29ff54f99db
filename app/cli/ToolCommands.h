// One front end for every command: the command line of a tool description.
//
// Every command (the actions of the tool tabs, render, resave, info,
// fbx-info, ...) builds its options from the rows of a description, reads
// values with the rules of ToolDescription.h (the same grammar as the
// window's grid), offers the console options -q/-y/-n, and exits 0 on
// success or --help, 1 when the job failed and 2 on a usage error.
//
// Usage:
//   ToolCommandLine line(tool, *settings, params);     // params described already
//   line.setup = [&](CLI::App& app) { app.description("..."); app.add_flag("--json", json, "..."); };
//   int status = line.parse(argc, argv, "info");
//   if (status >= 0) return status;
//   ... run, e.g. runConsoleAction(action, *settings, line) ...
#pragma once

#include "app/cli/TerminalFeedback.h"
#include "app/tools/ToolJob.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

class ToolCommandLine
{
public:
    // params: tool.describe(settings, params) already ran; the list is
    // described again here when the tool's changed hook asks for it.
    ToolCommandLine(const ToolDescription& tool, ToolSettings& settings, ToolParamList& params);

    // Adds the command's texts (name, description, footer) and any options
    // of its own to each CLI::App built (a line whose rows change is parsed
    // more than once, each time by a new App).
    std::function<void(CLI::App&)> setup;
    // Whether -q/-y/-n and --seed are offered.
    bool consoleOptions = true;
    // The command-line names of the rows offered (empty: every row with one).
    std::vector<std::string> offered;
    // The command's action: rows meant for another action of the tool
    // (ToolParam::action) are left out (null: every row).
    const char* action = nullptr;

    // Parses argv (argv[0] is the command's name) and stores every given
    // value in its row's field, in row order. When a stored value makes the
    // tool's changed hook ask for new rows, the rows are described again and
    // the line is parsed again against them. Returns -1 when the command
    // should run, otherwise the exit status (0 after --help, 2 usage error;
    // the message is on stderr).
    int parse(int argc, char** argv, const char* command);

    // The answer the feedback gives to questions: kAnswerYes, kAnswerNo or -1.
    int fixedAnswer() const;
    bool quiet = false;
    bool yes = false;
    bool no = false;
    uint32_t seed = 0;

private:
    // The row a bound option stores into, -1 when there is none.
    int rowOf(const char* cliName) const;
    struct Bound
    {
        const char* cliName;
        CLI::Option* option;
        std::string text;
        std::vector<std::string> texts;  // file lists
        bool flag = false;
        bool flagValue = false;
    };
    void bindRows(CLI::App& app, std::vector<Bound>& bound);
    CLI::Option* seedOption_ = nullptr;
    bool store(std::vector<Bound>& bound, const char* command);

    const ToolDescription& tool_;
    ToolSettings& settings_;
    ToolParamList& params_;
};

// "Label: help [default: X] [range: A..B]".
std::string paramHelpText(const ToolParam& param);
// Exit status for a CLI11 parse error: 0 for --help, 2 otherwise.
int parseErrorStatus(CLI::App& app, const CLI::ParseError& error);

// IToolJobHost on the console: messages on stderr, the summary on stdout,
// the driver started at once.
class ConsoleJobHost : public IToolJobHost
{
public:
    explicit ConsoleJobHost(TerminalFeedback& feedback) : feedback_(feedback) {}
    void messageBox(const char* text) override;
    VoxFeedback* jobFeedback() override { return &feedback_; }
    VoxFeedback* directFeedback(const ToolAction&) override { return &feedback_; }
    void runJob(void (*startDriver)(void* context), void* context) override;
    void showSummary(const char* text) override;

private:
    TerminalFeedback& feedback_;
};

// Runs an action of a parsed command line as a job on the console, Ctrl-C
// asking it to stop (a second Ctrl-C ends the process). Returns the exit
// status; a failed job ends with "quarrow <command>: failed".
int runConsoleAction(const ToolAction& action, ToolSettings& settings, const ToolCommandLine& line);
