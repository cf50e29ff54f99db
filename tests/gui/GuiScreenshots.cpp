// Not a test: drives the real window into the states worth looking at and
// grabs the screen with ImageMagick's `import` after each one; writes PNG
// files into OUTDIR. The folder is compressed in place, so give it copies,
// and enough of them that the progress dialog is still up when grabbed.
//
//   ninja -C build gui_screenshots
//   xvfb-run -a -s "-screen 0 1280x1100x24" build/tests/gui/gui_screenshots
//       OUTDIR INFO_FILE.vox FOLDER_TO_COMPRESS [TPOSE.vox ANIMATION_FILE...]
// With a T-pose model (shapes with names) the Bonemap tab is shown with its
// shapes, the second one made an attachment of the first; the animation
// files are then chosen in the "Anim bin<->xml" tab. QX_SHOT_MESH and
// QX_SHOT_HEIGHTMAP (with QX_SHOT_COLORMAP) add the Model and Terrain tabs
// with their previews (and, for an open mesh, the Model tab's warning when
// its solid fill is switched on). QX_SHOT_CHARACTER (a rigged FBX file with
// a skinned mesh and a take, in a folder that may be written to) adds the
// Animation tab with the file as T-pose mesh and sequence, and the preview
// of the model that "Generate Assets" makes.
#include "GuiTestSupport.h"

#include "app/gui/FeedbackDialog.h"
#include "app/gui/QuarrowAppDlg.h"
#include "app/gui/ViewInfoPage.h"
#include "app/gui/VoxRenderDlg.h"
#include "app/gui/VoxRenderWnd.h"
#include "app/tools/AnimConvertTool.h"
#include "app/tools/AnimationTool.h"
#include "app/tools/BonemapTool.h"
#include "app/tools/CompressionTool.h"
#include "app/tools/TerrainTool.h"
#include "app/tools/ViewInfoTool.h"

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/init.h>
#include <wx/notebook.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static std::string g_out;

static void grab(const char* name, int settleSteps = 20)
{
    // The X server maps and paints asynchronously; give it a moment with
    // the events flowing.
    for (int i = 0; i < settleSteps; ++i)
    {
        pumpEvents();
        wxMilliSleep(50);
    }
    std::string command = "import -window root '" + g_out + "/" + name + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "gui_screenshots: %s failed\n", command.c_str());
}

static void selectTab(CQuarrowAppDlg* window, wxWindow* page)
{
    for (size_t i = 0; i < window->notebook()->GetPageCount(); ++i)
        if (window->notebook()->GetPage(i) == page)
            window->notebook()->SetSelection(i);
}

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf(stderr, "usage: gui_screenshots OUTDIR INFO_FILE.vox FOLDER\n");
        return 2;
    }
    g_out = argv[1];
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit())
        return 1;
    {
        wxFileConfig config("Quarrow", "Hollowfen", g_out + "/placement.ini", wxString(), wxCONFIG_USE_LOCAL_FILE);
        FakeDialogs dialogs;
        auto* window = new CQuarrowAppDlg(&config, &dialogs);
        window->Show();

        // Every tab as it first appears.
        for (CToolPage* page : window->toolPages())
        {
            selectTab(window, page);
            grab(("gui-tab-" + std::string(page->tool().name) + ".png").c_str());
        }

        // The tools that rework .vox files, in the states worth a look: the
        // Rescale layers of a scene file, the Connectivity results of a
        // folder check.
        auto typeInto = [](CToolPage* page, const char* group, const char* label, const char* text) {
            WPropertyItem* item = page->items().findByLabel(group, label);
            if (!item)
                return;
            const ToolParam& row = item->param();
            storeText(row, text);
            const bool again = page->tool().changed && page->tool().changed(page->settings(), row);
            if (again)
                page->rebuildRows();
            else
                item->showField();
        };
        CToolPage* rescale = window->toolPage("rescale");
        selectTab(window, rescale);
        typeInto(rescale, "Input vox", "Vox file", argv[2]);
        grab("gui-rescale-layers.png");
        CToolPage* connectivity = window->toolPage("connectivity");
        selectTab(window, connectivity);
        typeInto(connectivity, "Process or check vox-file", "Input vox-file", argv[3]);
        connectivity->runAction(1);
        pumpEvents();
        grab("gui-connectivity-check.png");

        CToolPage* compression = window->toolPage("compression");
        selectTab(window, compression);
        auto& cs = static_cast<CompressionSettings&>(compression->settings());
        cs.path = argv[3];
        cs.recurse = true;
        for (int i = 0; i < compression->items().count(); ++i)
            compression->items()[i].showField();
        compression->selectItem(*compression->items().findByField(&cs.path));
        grab("gui-compression.png");

        auto* info = static_cast<CViewInfoPage*>(window->toolPage("view-info"));
        selectTab(window, info);
        auto& vs = static_cast<ViewInfoSettings&>(info->settings());
        dialogs.filePicks.push_back(onePath(argv[2]));
        static_cast<WPropertyItemPicker*>(info->items().findByField(&vs.input))->pick();
        pumpEvents();
        info->selectItem(*info->items().findByField(&vs.numShapes));
        grab("gui-view-info.png");
        info->grid()->EnsureVisible(info->paletteRow(31));
        grab("gui-view-info-palette.png");

        window->notebook()->SetSelection(window->notebook()->GetPageCount() - 1);
        grab("gui-about.png");

        if (argc > 4)
        {
            CToolPage* bonemap = window->toolPage("bonemap");
            selectTab(window, bonemap);
            auto& bs = static_cast<BonemapSettings&>(bonemap->settings());
            dialogs.filePicks.push_back(onePath(argv[4]));
            static_cast<WPropertyItemPicker*>(bonemap->items().findByField(&bs.tposeFile))->pick();
            pumpEvents();
            if (bs.map.shapes.count() >= 2)
            {
                const char* second = bs.map.shapes[1].shapeName.c_str();
                bonemap->items().findByLabel(second, "Type")->commit(wxVariant(1L));
                pumpEvents();
                bonemap->items().findByLabel(second, "Parent bone for attachments")->commit(wxVariant(0L));
                pumpEvents();
                bonemap->selectItem(*bonemap->items().findByLabel(second, "Parent bone for attachments"));
            }
            grab("gui-bonemap.png");
        }
        if (argc > 5)
        {
            CToolPage* anim = window->toolPage("anim");
            selectTab(window, anim);
            auto& as = static_cast<AnimConvertSettings&>(anim->settings());
            wxArrayString files;
            for (int i = 5; i < argc; ++i)
                files.push_back(argv[i]);
            dialogs.filePicks.push_back(files);
            static_cast<WPropertyItemPicker*>(anim->items().findByField(&as.files))->pick();
            pumpEvents();
            anim->selectItem(*anim->items().findByField(&as.files));
            grab("gui-anim.png");
        }

        // The Model tab on a mesh named by QX_SHOT_MESH: its material list,
        // four Plastic rows per material, then "Preview only" and the
        // preview window it opens.
        if (const char* mesh = getenv("QX_SHOT_MESH"))
        {
            CToolPage* model = window->toolPage("model");
            selectTab(window, model);
            dialogs.filePicks.push_back(onePath(mesh));
            static_cast<WPropertyItemPicker*>(model->items().findByLabel("Input mesh", "Input file"))->pick();
            pumpEvents();
            model->items().findByLabel("Input mesh", "Swap YZ")->commit(wxVariant(true));
            pumpEvents();
            model->items().findByLabel("Input mesh", "Uniform scale")->commit(wxVariant(0.05));
            pumpEvents();
            // Rows are rebuilt after each edit: find the k-th row afresh.
            auto nth = [&](const char* label, int k) -> WPropertyItem* {
                for (int i = 0; i < model->items().count(); ++i)
                    if (!strcmp(model->items()[i].param().label, label) && k-- == 0)
                        return &model->items()[i];
                return nullptr;
            };
            for (int k = 0; nth("Num colors rows", k); ++k)
            {
                nth("Num colors rows", k)->commit(wxVariant(4L));
                pumpEvents();
                nth("Material", k)->commit(wxVariant(10L));  // Plastic
                pumpEvents();
            }
            // The object fill switched on: over an open mesh the warning box,
            // shown as the window's box would be (the test dialogs only record
            // it), grabbed and closed.
            dialogs.onBox = [&](const FakeDialogs::Box& box) {
                wxGenericMessageDialog shown(window, box.text, "Quarrow", wxOK | wxCENTRE);
                wxTimer closeTimer;
                closeTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                    closeTimer.Stop();
                    grab("gui-model-not-manifold.png");
                    shown.EndModal(wxID_OK);
                });
                closeTimer.Start(300);
                shown.ShowModal();
            };
            model->items().findByLabel("Solid Fill", "Enable")->commit(wxVariant(true));
            pumpEvents();
            dialogs.onBox = nullptr;
            model->items().findByLabel("Solid Fill", "Enable")->commit(wxVariant(false));
            pumpEvents();
            model->items().findByLabel("Options", "Preview only")->commit(wxVariant(true));
            pumpEvents();
            model->selectItem(*nth("Num colors rows", 0));
            grab("gui-model.png");
            wxTimer previewTimer;
            bool shot = false;
            previewTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* d = dynamic_cast<CVoxRenderDlg*>(w))
                        if (!shot && d->IsModal() && d->view().framesShown() >= 1)
                        {
                            shot = true;
                            grab("gui-model-preview.png");
                            d->EndModal(wxID_CANCEL);
                        }
            });
            previewTimer.Start(200);
            model->runAction(0);
            previewTimer.Stop();
        }

        // The Terrain tab on a height map named by QX_SHOT_HEIGHTMAP (and a
        // colour map by QX_SHOT_COLORMAP): two fill layers and snow, then
        // "Preview only" and the preview window it opens.
        if (const char* heightmap = getenv("QX_SHOT_HEIGHTMAP"))
        {
            CToolPage* terrain = window->toolPage("terrain");
            selectTab(window, terrain);
            auto& ts = static_cast<TerrainToolRecord&>(terrain->settings()).s;
            ts.heightMapPath = heightmap;
            if (const char* colour = getenv("QX_SHOT_COLORMAP"))
                ts.colorMapPath = colour;
            ts.sizeX = ts.sizeY = 256;
            ts.sizeZ = 48;
            ts.fillLayerCount = 2;
            ts.snowCoverage = 0.4f;
            ts.previewOnly = true;
            terrain->rebuildRows();
            pumpEvents();
            terrain->selectItem(*terrain->items().findByLabel("Size", "Z"));
            grab("gui-terrain.png");
            wxTimer previewTimer;
            bool shot = false;
            previewTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* d = dynamic_cast<CVoxRenderDlg*>(w))
                        if (!shot && d->IsModal() && d->view().framesShown() >= 1)
                        {
                            shot = true;
                            grab("gui-terrain-preview.png");
                            d->EndModal(wxID_CANCEL);
                        }
            });
            previewTimer.Start(200);
            terrain->runAction(0);
            previewTimer.Stop();
        }

        if (const char* character = getenv("QX_SHOT_CHARACTER"))
        {
            CToolPage* animation = window->toolPage("animation");
            selectTab(window, animation);
            auto& t = static_cast<AnimationToolSettings&>(animation->settings());
            t.s.uniformScale = 5;
            t.s.tposeMeshPath = character;
            chooseTPoseMeshFile(t);
            for (ModelMaterial& m : t.s.modelSettings.materials)
            {
                m.colorRows = 3;
                m.materialType = 10;  // Plastic
            }
            t.s.sequences.add(makeAnimationSequence(t.s, character));
            t.s.name = "hero";
            animation->rebuildRows();
            pumpEvents();
            animation->selectItem(*animation->items().findByLabel(t.s.sequences[0].name.c_str(), "Sampling rate"));
            grab("gui-animation.png");
            wxTimer previewTimer;
            bool shot = false;
            previewTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* d = dynamic_cast<CVoxRenderDlg*>(w))
                        if (!shot && d->IsModal() && d->view().framesShown() >= 1)
                        {
                            shot = true;
                            grab("gui-animation-preview.png");
                            d->EndModal(wxID_CANCEL);
                        }
            });
            previewTimer.Start(200);
            animation->runAction(0);
            previewTimer.Stop();
        }

        // The progress dialog of a real folder compression, caught mid-run.
        selectTab(window, compression);
        wxTimer timer;
        bool taken = false;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (taken)
                return;
            taken = true;
            // The job may end soon: a short settle only.
            grab("gui-progress.png", 2);
        });
        compression->onJobDialog = [&](CFeedbackDialog&) { timer.StartOnce(300); };
        compression->runAction(0);
        if (!taken)
            fprintf(stderr, "gui_screenshots: the job ended before the progress dialog was grabbed\n");
        window->Destroy();
        pumpEvents();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
