// quarrow <action>: one subcommand per action of every tool description.
#include "app/cli/CliCommand.h"
#include "app/cli/ToolCommands.h"

#include <algorithm>
#include <cstring>

namespace
{
// The run function shared by the actions registered below. argv[0] holds the name the user typed,
// so the action and its tool are looked up from it; an unknown name ends with the usage status 2.
int runToolAction(int argc, char** argv)
{
    const ToolDescription* tool = nullptr;
    const ToolAction* action = findToolAction(argv[0], &tool);
    if (!action)
        return 2;
    std::unique_ptr<ToolSettings> settings = tool->create();
    ToolParamList params;
    tool->describe(*settings, params);

    ToolCommandLine line(*tool, *settings, params);
    // Rows that the action does not read are not offered.
    if (!action->unusedParams.empty())
        for (const ToolParam& p : params)
            if (p.cliName && std::none_of(action->unusedParams.begin(), action->unusedParams.end(),
                                          [&](const char* name) { return !strcmp(name, p.cliName); }))
                line.offered.push_back(p.cliName);
    line.action = action->cliName;
    // Runs once for each App that parse builds, and refers to locals that outlive the parse call.
    line.setup = [&](CLI::App& app) {
        app.name(std::string("quarrow ") + action->cliName);
        // The sentence about the tab is added only when findTool gives back this very description.
        bool tab = findTool(tool->name) == tool;
        app.description(std::string(action->summary) + "." +
                        (tab ? std::string("\nThe \"") + action->label + "\" action of the " + tool->title + " tool."
                             : std::string()));
        app.footer("Exit status: 0 success, 1 the job failed, 2 usage error or invalid input.");
    };
    int status = line.parse(argc, argv, action->cliName);
    if (status >= 0)
        return status;
    return runConsoleAction(*action, *settings, line);
}

bool registerToolActions()
{
    // Each registration is a temporary whose constructor does the work, so nothing has to be kept.
    // Actions marked windowOnly get no subcommand.
    for (const auto* list : {&toolRegistry(), &commandTools()})
        for (const ToolDescription* tool : *list)
            for (const ToolAction& action : tool->actions)
                if (!action.windowOnly)
                    CliCommandRegistration{CliCommand{action.cliName, action.summary, &runToolAction}};
    return true;
}

// Initialising this constant registers the actions before main looks up a name.
const bool g_registered = registerToolActions();
}  // namespace
