// quarrow: the command line front end. Never initialises any window code.
#include "app/cli/CliCommand.h"
#include "core/TMemory.h"
#include "core/TString.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
std::vector<CliCommand>& registry()
{
    // Commands register while static objects of other source files are being initialised, in no
    // fixed order. A static inside the function is built on first use, so it exists for whichever
    // comes first.
    static std::vector<CliCommand> commands;
    return commands;
}
}  // namespace

CliCommandRegistration::CliCommandRegistration(const CliCommand& command)
{
    auto& commands = registry();
    // Keeps the list sorted by name, which gives the help its order: with "info" and "resave"
    // present, "render" goes between them. A repeated name is inserted before the earlier entry,
    // so a lookup finds the later registration.
    auto at = std::lower_bound(commands.begin(), commands.end(), command,
                               [](const CliCommand& a, const CliCommand& b) { return strcmp(a.name, b.name) < 0; });
    commands.insert(at, command);
}

const CliCommand* findCliCommand(const char* name)
{
    // The result points into the registry and holds only until another command is registered.
    for (const CliCommand& c : registry())
        if (!strcmp(c.name, name))
            return &c;
    return nullptr;
}

int cliCommandCount()
{
    return (int)registry().size();
}

const CliCommand& cliCommandAt(int index)
{
    // The index is not checked; it must be from 0 to cliCommandCount() - 1.
    return registry()[index];
}

static void printHelp(FILE* out)
{
    fprintf(out,
            "Usage: quarrow <tool> [options]\n"
            "       quarrow --version | --help\n"
            "\n"
            "Quarrow prepares voxel assets for a game engine: .vox scenes, meshes,\n"
            "palettes and character assets. Every tool of the desktop window is\n"
            "available here for batch work; `quarrow <tool> --help` lists its options.\n"
            "\n"
            "Tools:\n");
    for (int i = 0; i < cliCommandCount(); ++i)
        fprintf(out, "  %-18s %s\n", cliCommandAt(i).name, cliCommandAt(i).summary);
    fprintf(out,
            "\n"
            "Exit status: 0 success, 1 the job failed, 2 usage error or invalid input.\n");
}

int main(int argc, char** argv)
{
    tuneAllocatorForLargeBuffers();
    if (argc < 2)
    {
        printHelp(stderr);
        return 2;
    }
    // The top level takes --version and --help, then the tool's name; every
    // argument after the name is the tool's own, parsed by its command.
    CLI::App app("quarrow", "quarrow");
    // Removes CLI11's own help so that -h only sets the flag and printHelp writes the text.
    app.set_help_flag();
    app.prefix_command();
    bool help = false;
    std::string tool;
    app.set_version_flag("-V,--version", TString::format("quarrow %d.%d.%d", QUARROW_VERSION_MAJOR,
                                                         QUARROW_VERSION_MINOR, QUARROW_VERSION_PATCH)
                                             .c_str());
    app.add_flag("-h,--help", help);
    app.add_option("tool", tool);
    try
    {
        // Only the program name and the first argument are parsed here. In "quarrow info --help"
        // this level sees "info", and --help is left for the command.
        app.parse(std::min(argc, 2), argv);
    }
    catch (const CLI::CallForVersion& version)
    {
        // CallForVersion derives from ParseError, so it has to be caught first or --version would
        // end as an unknown tool.
        printf("%s\n", version.what());
        return 0;
    }
    catch (const CLI::ParseError&)
    {
        fprintf(stderr, "quarrow: unknown tool '%s' (see quarrow --help)\n", argv[1]);
        return 2;
    }
    if (help || tool == "help")
    {
        printHelp(stdout);
        return 0;
    }
    const CliCommand* command = findCliCommand(tool.c_str());
    if (!command)
    {
        fprintf(stderr, "quarrow: unknown tool '%s' (see quarrow --help)\n", argv[1]);
        return 2;
    }
    // The job boundary of the commands that run outside a tool job; the tool
    // jobs catch it themselves and report it the same way.
    try
    {
        // Shifts the arguments by one so that argv[0] is the tool's name: "quarrow info a.vox"
        // arrives as two arguments, "info" and "a.vox".
        return command->run(argc - 1, argv + 1);
    }
    catch (const std::bad_alloc&)
    {
        fprintf(stderr, "Out of memory\n");
        return 1;
    }
}
