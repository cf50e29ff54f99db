// Registry of the command-line subcommands. Each command lives in its own
// file and registers itself with a static CliCommandRegistration.
#pragma once

struct CliCommand
{
    const char* name;
    const char* summary;
    // argv[0] is the command name; returns the process exit status:
    // 0 success, 1 the job failed, 2 usage error or failed validation.
    int (*run)(int argc, char** argv);
};

struct CliCommandRegistration
{
    explicit CliCommandRegistration(const CliCommand& command);
};

const CliCommand* findCliCommand(const char* name);
// Commands in name order.
int cliCommandCount();
const CliCommand& cliCommandAt(int index);
