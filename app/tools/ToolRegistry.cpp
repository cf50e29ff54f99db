/*
 * Gathers the descriptions that the tools' own files define into two fixed lists, one for the tabs
 * and one for commands without a tab, and searches them by name. The lists store pointers to what
 * the tool functions return by reference, so those objects must live as long as the program does.
 * findTool looks at the tabs alone, while findToolAction goes through both lists.
 */
#include "app/tools/ToolDescription.h"

#include <cstring>

// One line per tool, in tab order. Each tool's file defines its function.
const ToolDescription& terrainTool();
const ToolDescription& heightmapTool();
const ToolDescription& groundLuaTool();
const ToolDescription& modelTool();
const ToolDescription& animationTool();
const ToolDescription& textureTool();
const ToolDescription& rescaleTool();
const ToolDescription& compressionTool();
const ToolDescription& paletteTool();
const ToolDescription& connectivityTool();
const ToolDescription& optimizationTool();
const ToolDescription& hullTool();
const ToolDescription& viewInfoTool();
const ToolDescription& fbxTool();
const ToolDescription& bonemapTool();
const ToolDescription& animConvertTool();
// Commands without a tab.
const ToolDescription& renderTool();
const ToolDescription& resaveTool();

const std::vector<const ToolDescription*>& toolRegistry()
{
    // Built on the first call, so no tool function runs during static initialization, when another
    // file's objects might not exist yet.
    static const std::vector<const ToolDescription*> tools = {
        &terrainTool(),
        &heightmapTool(),
        &groundLuaTool(),
        &modelTool(),
        &animationTool(),
        &textureTool(),
        &rescaleTool(),
        &compressionTool(),
        &paletteTool(),
        &connectivityTool(),
        &optimizationTool(),
        &hullTool(),
        &viewInfoTool(),
        &fbxTool(),
        &bonemapTool(),
        &animConvertTool(),
    };
    return tools;
}

const std::vector<const ToolDescription*>& commandTools()
{
    static const std::vector<const ToolDescription*> tools = {
        &renderTool(),
        &resaveTool(),
    };
    return tools;
}

const ToolDescription* findTool(const char* name)
{
    for (const ToolDescription* tool : toolRegistry())
        if (!strcmp(tool->name, name))
            return tool;
    return nullptr;
}

// The first match wins, tabs before commands, so a cliName repeated in a later tool can't be
// reached. Each listed action needs a non-null cliName, because strcmp accepts no null.
const ToolAction* findToolAction(const char* cliName, const ToolDescription** owner)
{
    for (const auto* list : {&toolRegistry(), &commandTools()})
        for (const ToolDescription* tool : *list)
            for (const ToolAction& action : tool->actions)
                if (!strcmp(action.cliName, cliName))
                {
                    // Written on a match only; after a null return, owner's target still holds
                    // what the caller put there.
                    if (owner)
                        *owner = tool;
                    return &action;
                }
    return nullptr;
}
