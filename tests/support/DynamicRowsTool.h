// A tool whose rows follow a value, for the front ends' tests: "Mesh" names
// how many material rows (0..4) follow it, as the materials of a mesh file
// would.
#pragma once

#include "app/tools/ToolDescription.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

struct MeshSettings : ToolSettings
{
    TString mesh;
    std::vector<TString> materials;
    int32_t level = 1;
    QX_TOOL_SETTINGS(MeshSettings)
};

inline void describeMesh(ToolSettings& settings, ToolParamList& p)
{
    static const char* const options[] = {"material-1", "material-2", "material-3", "material-4"};
    static const char* const labels[] = {"Material 1", "Material 2", "Material 3", "Material 4"};
    auto& s = static_cast<MeshSettings&>(settings);
    p.header("Input");
    p.text(s.mesh, "Mesh", "").cli("mesh");
    p.endHeader();
    p.header("Materials");
    for (size_t i = 0; i < s.materials.size(); ++i)
        p.text(s.materials[i], labels[i], "").cli(options[i]);
    p.endHeader();
    p.integer(s.level, "Level", "", 1, 9, true).cli("level");
}

// Counts its calls, for the tests that check when the front ends ask.
inline int g_meshChangedCalls = 0;

inline bool meshChanged(ToolSettings& settings, const ToolParam& row)
{
    auto& s = static_cast<MeshSettings&>(settings);
    ++g_meshChangedCalls;
    if (row.field != &s.mesh)
        return false;
    // A new vector: rows bound to the old one would dangle.
    s.materials = std::vector<TString>((size_t)std::min(std::max(atoi(s.mesh.c_str()), 0), 4), TString("default"));
    return true;
}

inline const ToolDescription kMeshTool = {"Mesh", "mesh", &createSettings<MeshSettings>, &describeMesh, {},
                                          &meshChanged};
