// The Model tab in the window: switching a fill on over a mesh, or over a
// material's part of it, that is not closed warns once; the fill stays on.
#include "GuiTestSupport.h"

#include "app/gui/ToolPage.h"
#include "app/tools/ModelTool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// A quad ("open") beside a closed tetrahedron ("closed"): the whole mesh is
// open, one of its parts closed.
const char* const kMeshObj = "mtllib m.mtl\n"
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 3 0 0\nv 4 0 0\nv 4 1 0\nv 3 1 0\n"
                             "usemtl closed\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n"
                             "usemtl open\nf 5 6 7\nf 5 7 8\n";
const char* const kMeshMtl = "newmtl closed\nKd 1 0 0\nnewmtl open\nKd 0 0 1\n";

void writeText(const std::string& path, const char* text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}
}  // namespace

TEST(ModelTab, FillOverAnOpenMeshOrPartWarns)
{
    TempDir dir;
    writeText(dir.file("m.obj"), kMeshObj);
    writeText(dir.file("m.mtl"), kMeshMtl);
    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "model", wxDefaultPosition, wxSize(500, 700));
    CToolPage* page = createToolPage(frame, modelTool(), dialogs);
    frame->Show();
    pumpEvents();
    auto& t = static_cast<ModelToolSettings&>(page->settings());
    auto commit = [&](const char* group, const char* label, const wxVariant& value) {
        WPropertyItem* item = page->items().findByLabel(group, label);
        ASSERT_NE(item, nullptr) << group << " / " << label;
        item->commit(value);
        pumpEvents();
    };

    // No mesh yet: nothing to warn about.
    commit("Solid Fill", "Enable", wxVariant(true));
    commit("Solid Fill", "Enable", wxVariant(false));
    EXPECT_TRUE(dialogs.texts().empty());

    commit("Input mesh", "Input file", wxVariant(wxString(dir.file("m.obj"))));
    ASSERT_EQ(t.model.materials.count(), 2);
    commit("closed", "Solid fill", wxVariant(true));
    EXPECT_TRUE(dialogs.texts().empty());
    commit("open", "Solid fill", wxVariant(true));
    commit("Solid Fill", "Enable", wxVariant(true));
    // Switching off, or another edit, says nothing more.
    commit("Solid Fill", "Enable", wxVariant(false));
    commit("open", "Num colors rows", wxVariant(2L));
    EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{"Mesh-part is not manifold, filling will not work properly!",
                                                         "Mesh is not manifold, filling will not work properly!"}));
    EXPECT_TRUE(t.model.materials[1].solidFill);
    frame->Destroy();
    pumpEvents();
}
