#include "app/tools/ToolDescription.h"

#include <cstring>

// One line per tool, in tab order. Each tool's file defines its function.
const ToolDescription& heightmapTool();
const ToolDescription& groundLuaTool();
const ToolDescription& modelTool();
const ToolDescription& textureTool();
const ToolDescription& compressionTool();
const ToolDescription& optimizationTool();
const ToolDescription& viewInfoTool();
const ToolDescription& bonemapTool();
const ToolDescription& animConvertTool();

const std::vector<const ToolDescription*>& toolRegistry()
{
    static const std::vector<const ToolDescription*> tools = {
        &heightmapTool(),
        &groundLuaTool(),
        &modelTool(),
        &textureTool(),
        &compressionTool(),
        &optimizationTool(),
        &viewInfoTool(),
        &bonemapTool(),
        &animConvertTool(),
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

const ToolAction* findToolAction(const char* cliName, const ToolDescription** owner)
{
    for (const ToolDescription* tool : toolRegistry())
        for (const ToolAction& action : tool->actions)
            if (!strcmp(action.cliName, cliName))
            {
                if (owner)
                    *owner = tool;
                return &action;
            }
    return nullptr;
}
