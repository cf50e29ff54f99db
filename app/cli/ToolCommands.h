// Building a command line from a tool description, shared by the generated
// action commands and the hand-written ones (info).
#pragma once

#include "app/cli/TerminalFeedback.h"
#include "app/tools/ToolJob.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// Options of the rows of params that have a command-line name, plus the
// console options (--quiet, --yes, --no, --seed). Call storeParsedValues
// after a successful parse.
class ToolCommandLine
{
public:
    ToolCommandLine(CLI::App& app, ToolParamList& params, bool consoleOptions);
    // Writes every given option into its row's field; false (message on
    // stderr) when a value cannot be read.
    bool storeParsedValues(const char* command);

    bool quiet = false;
    bool yes = false;
    bool no = false;

private:
    struct Bound
    {
        int row;
        CLI::Option* option;
        std::string text;
        std::vector<std::string> texts;  // file lists
        bool flag = false;
        bool flagValue = false;
    };
    ToolParamList& params_;
    std::vector<Bound> bound_;
    CLI::Option* seedOption_ = nullptr;
    uint32_t seed_ = 0;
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
    VoxFeedback* directFeedback() override { return &feedback_; }
    void runJob(void (*startDriver)(void* context), void* context) override;
    void showSummary(const char* text) override;

private:
    TerminalFeedback& feedback_;
};
