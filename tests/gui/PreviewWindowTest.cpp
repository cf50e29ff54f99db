// The preview window on real files: frames land in the view from its render
// thread, the mouse moves the camera, the grid edits the settings, and
// View/Info's "Preview model" opens it.
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "app/gui/QuarrowAppDlg.h"
#include "app/gui/ToolPage.h"
#include "app/gui/VoxRenderDlg.h"
#include "app/gui/VoxRenderWnd.h"
#include "app/tools/ViewInfoTool.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace
{
// Pumps the toolkit until done() holds; false after 30 s.
template <typename F>
bool waitFor(F done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pumpEvents();
        wxMilliSleep(2);
    }
    return true;
}

void mouse(CVoxRenderWnd& view, wxEventType type, int x, int y, bool right, int wheel = 0)
{
    wxMouseEvent e(type);
    e.SetEventObject(&view);
    e.SetId(view.GetId());
    e.SetPosition(wxPoint(x, y));
    e.m_rightDown = right;
    e.m_wheelRotation = wheel;
    e.m_wheelDelta = 120;
    view.GetEventHandler()->ProcessEvent(e);
}

bool loadScene(const std::string& path, PreviewScene& scene)
{
    VoxDocument document;
    return loadVox(document, path.c_str()) && buildPreviewScene(document, scene, nullptr);
}

// The frame a renderer of our own draws for the view's camera and size.
RenderBitmap expectedFrame(const PreviewScene& scene, const RaytraceInfo& settings, const RenderViewCamera& camera,
                           int width, int height)
{
    VoxRenderer renderer;
    EXPECT_TRUE(renderer.setup(scene));
    RenderBitmap bitmap;
    bitmap.resize(width, height);
    RenderTarget target = bitmap.target();
    renderer.render(target, frameRaytraceInfo(settings, camera, false), nullptr);
    return bitmap;
}

class PreviewWindow : public testing::Test
{
protected:
    void open(const char* file)
    {
        ASSERT_TRUE(loadScene(corpusPath(file), scene));
        dialog = new CVoxRenderDlg(nullptr, scene, &dialogs);
        ASSERT_TRUE(dialog->ready());
        dialog->Show();
        ASSERT_TRUE(waitFor([&] { return dialog->view().framesShown() >= 1; }));
        // A frame of the size the window settled on.
        ASSERT_TRUE(waitFor([&] {
            const RenderBitmap& f = dialog->view().shownFrame();
            return f.width == dialog->view().GetClientSize().x && f.height == dialog->view().GetClientSize().y &&
                   !dialog->view().orbiting();
        }));
        pumpEvents();
    }
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        pumpEvents();
    }
    // Waits for the frame after everything asked for so far.
    void settle()
    {
        uint64_t before = dialog->view().framesShown();
        ASSERT_TRUE(waitFor([&] { return dialog->view().framesShown() > before; }));
        // Requests made while that frame was drawn come next.
        for (int i = 0; i < 20; ++i)
        {
            pumpEvents();
            wxMilliSleep(5);
        }
        before = dialog->view().framesShown();
        for (int i = 0; i < 20 && dialog->view().framesShown() == before; ++i)
        {
            pumpEvents();
            wxMilliSleep(20);
        }
    }

    PreviewScene scene;
    FakeDialogs dialogs;
    CVoxRenderDlg* dialog = nullptr;
};
}  // namespace

TEST_F(PreviewWindow, FirstFrameIsTheRendererFrameShownInRgb)
{
    QX_REQUIRE_CORPUS();
    open("vox/voxel-model/character/chr_old.vox");
    CVoxRenderWnd& view = dialog->view();
    const RenderBitmap& frame = view.shownFrame();
    EXPECT_EQ(frame.rowStride, bitmapRowStride(frame.width));

    // Start-up camera, default settings (model shading: no noise), so the
    // frame is exactly what the renderer draws on its own.
    RenderViewCamera startCamera;
    EXPECT_EQ(view.camera().polar, -30.0f);
    EXPECT_EQ(view.camera().azimuth, 30.0f);
    EXPECT_EQ(view.camera().zoom, 1.0f);
    EXPECT_EQ(view.camera().pivot[0], -1);
    RaytraceInfo defaults = defaultRenderSettings(scene.origin);
    RenderBitmap expected = expectedFrame(scene, defaults, startCamera, frame.width, frame.height);
    ASSERT_EQ(expected.bytes.size(), frame.bytes.size());
    EXPECT_TRUE(expected.bytes == frame.bytes);

    // The model is in view: the centre is not the sky of the corner.
    const uint8_t* corner = frame.bytes.data();
    const uint8_t* centre =
        frame.bytes.data() + (size_t)(frame.height / 2) * (size_t)frame.rowStride + (size_t)(frame.width / 2) * 3;
    EXPECT_NE(memcmp(corner, centre, 3), 0);

    // What the window draws is the same frame, turned from blue-green-red.
    wxImage shown = view.shownBitmap().ConvertToImage();
    ASSERT_EQ(shown.GetWidth(), frame.width);
    ASSERT_EQ(shown.GetHeight(), frame.height);
    for (int y : {0, frame.height / 2, frame.height - 1})
        for (int x : {0, frame.width / 3, frame.width / 2, frame.width - 1})
        {
            const uint8_t* p = frame.bytes.data() + (size_t)y * (size_t)frame.rowStride + (size_t)x * 3;
            EXPECT_EQ(shown.GetRed(x, y), p[2]) << x << "," << y;
            EXPECT_EQ(shown.GetGreen(x, y), p[1]) << x << "," << y;
            EXPECT_EQ(shown.GetBlue(x, y), p[0]) << x << "," << y;
        }

    // "Fps" shows the rate of that frame.
    EXPECT_EQ(dialog->fpsShown(), fpsFromFrameTime(view.camera().frameTime));
    EXPECT_GE(dialog->fpsShown(), 1);
    WPropertyItem* fps = dialog->items().findByLabel(kStatsGroupLabel, kFpsLabel);
    ASSERT_NE(fps, nullptr);
    EXPECT_EQ(fps->gridProperty()->GetValueAsString(), wxString::Format("%i", dialog->fpsShown()));
}

TEST_F(PreviewWindow, RenderRowsAreBoundToTheSettingsInTableOrder)
{
    QX_REQUIRE_CORPUS();
    open("vox/dot_vox/axes.vox");
    PropertyItemSet& rows = dialog->items();
    RaytraceInfo& settings = dialog->settings();
    WPropertyItem* previous = nullptr;
    for (int i = 0; i < kRenderSettingItemCount; ++i)
    {
        const RenderSettingItem& item = kRenderSettingItems[i];
        WPropertyItem* row = rows.findByLabel(kRenderGroupLabel, item.label);
        ASSERT_NE(row, nullptr) << item.label;
        EXPECT_EQ(row->param().field, reinterpret_cast<char*>(&settings) + item.offset) << item.label;
        if (previous)
        {
            EXPECT_EQ(previous->gridProperty()->GetIndexInParent() + 1, row->gridProperty()->GetIndexInParent());
        }
        previous = row;
    }
    EXPECT_EQ(dialog->grid()->GetPropertyByLabel(kRenderGroupLabel)->GetChildCount(),
              (unsigned)kRenderSettingItemCount);
    EXPECT_EQ(rows.findByLabel(kRenderGroupLabel, "Sun Color")->gridProperty()->GetValueAsString(), "192,192,192");
    EXPECT_EQ(rows.findByLabel(kRenderGroupLabel, "AO Samples")->gridProperty()->GetValueAsString(), "16");
    EXPECT_EQ(settings.fov, 60.0f);  // degrees in the dialog, radians per frame

    // An edit in the grid draws again at once with the new setting.
    RenderBitmap before = dialog->view().shownFrame();
    dialog->grid()->ChangePropertyValue(rows.findByLabel(kRenderGroupLabel, "Model Shading")->gridProperty(), false);
    EXPECT_FALSE(settings.modelShading);
    dialog->grid()->ChangePropertyValue(rows.findByLabel(kRenderGroupLabel, "Sun Color")->gridProperty(),
                                        wxString("255,0,0"));
    EXPECT_EQ(settings.sunColor[0], 255);
    EXPECT_EQ(settings.sunColor[1], 0);
    EXPECT_EQ(settings.sunColor[3], 255);  // the row leaves alpha alone
    settle();
    RenderBitmap expected = expectedFrame(scene, settings, dialog->view().camera(), before.width, before.height);
    EXPECT_FALSE(dialog->view().shownFrame().bytes == before.bytes);
    EXPECT_TRUE(dialog->view().shownFrame().bytes == expected.bytes);
}

TEST_F(PreviewWindow, MouseOrbitsZoomsAndPicks)
{
    QX_REQUIRE_CORPUS();
    open("vox/voxel-model/character/chr_old.vox");
    CVoxRenderWnd& view = dialog->view();
    RenderViewCamera& camera = view.camera();
    RenderBitmap first = view.shownFrame();

    // The wheel alone does nothing.
    mouse(view, wxEVT_MOUSEWHEEL, 50, 50, false, 120);
    EXPECT_EQ(camera.zoom, 1.0f);

    // Right drag 40 pixels to the right and one notch forward while held.
    mouse(view, wxEVT_RIGHT_DOWN, 100, 100, true);
    EXPECT_TRUE(view.orbiting());
    mouse(view, wxEVT_MOTION, 120, 100, true);
    mouse(view, wxEVT_MOTION, 140, 100, true);
    EXPECT_FLOAT_EQ(camera.azimuth, 20.0f);
    EXPECT_FLOAT_EQ(camera.polar, -30.0f);
    mouse(view, wxEVT_MOUSEWHEEL, 140, 100, true, 120);
    EXPECT_FLOAT_EQ(camera.zoom, 0.9f);
    mouse(view, wxEVT_MOTION, 140, -2000, true);  // far up: the polar angle stops
    EXPECT_FLOAT_EQ(camera.polar, 90.0f);
    mouse(view, wxEVT_RIGHT_UP, 140, -2000, false);
    EXPECT_FALSE(view.orbiting());
    mouse(view, wxEVT_MOTION, 300, 300, false);  // no longer orbiting
    EXPECT_FLOAT_EQ(camera.azimuth, 20.0f);
    settle();
    EXPECT_FALSE(view.shownFrame().bytes == first.bytes);
    EXPECT_TRUE(view.shownFrame().bytes ==
                expectedFrame(scene, dialog->settings(), camera, first.width, first.height).bytes);

    // Back to the start-up view, then a click on the model makes the voxel
    // under it the pivot, one in the sky resets pivot and zoom.
    camera = RenderViewCamera();
    camera.zoom = 0.5f;
    int cx = first.width / 2, cy = first.height / 2;
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    RayHit hit;
    ASSERT_TRUE(renderer.pick(frameRaytraceInfo(dialog->settings(), camera, false), first.width, first.height, cx, cy,
                              hit));
    mouse(view, wxEVT_LEFT_DOWN, cx, cy, false);
    EXPECT_EQ(camera.pivot[0], hit.cell[0]);
    EXPECT_EQ(camera.pivot[1], hit.cell[1]);
    EXPECT_EQ(camera.pivot[2], hit.cell[2]);
    EXPECT_EQ(camera.zoom, 0.5f);
    mouse(view, wxEVT_LEFT_DOWN, 0, 0, false);
    EXPECT_EQ(camera.pivot[0], -1);
    EXPECT_EQ(camera.zoom, 1.0f);
    settle();
}

// The main window up, with its View/Info tab.
void openViewInfo(wxFileConfig& config, FakeDialogs& dialogs, CQuarrowAppDlg*& window, CToolPage*& tab)
{
    window = new CQuarrowAppDlg(&config, &dialogs);
    window->Show();
    pumpEvents();
    tab = window->toolPage("view-info");
    ASSERT_NE(tab, nullptr);
}

TEST_F(PreviewWindow, ViewInfoPreviewModelOpensTheMergedScene)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    wxFileConfig config("Quarrow", "Hollowfen", wxString::FromUTF8(dir.file("q.ini")), wxString(),
                        wxCONFIG_USE_LOCAL_FILE);
    CQuarrowAppDlg* window = nullptr;
    CToolPage* tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(openViewInfo(config, dialogs, window, tab));
    auto& s = static_cast<ViewInfoSettings&>(tab->settings());
    WPropertyItem* preview = tab->items().findByField(&s.preview);
    EXPECT_TRUE(preview->gridProperty()->IsEnabled());

    // A file chosen with the box off only fills the rows.
    const std::string file = corpusPath("vox/dot_vox/axes.vox");
    dialogs.filePicks.push_back(onePath(wxString::FromUTF8(file)));
    ASSERT_TRUE(static_cast<WPropertyItemPicker*>(tab->items().findByField(&s.input))->pick());
    pumpEvents();
    EXPECT_EQ(s.numShapes, "10");

    // Turning it on opens the preview; a timer inside its modal loop looks
    // at it once a frame is up and closes it with the keyboard.
    int opened = 0;
    RenderBitmap seen;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<CVoxRenderDlg*>(w))
                if (d->IsModal() && d->view().framesShown() >= 1 && !d->view().orbiting())
                {
                    ++opened;
                    seen = d->view().shownFrame();
                    EXPECT_EQ(wxGetTopLevelParent(d->GetParent()), window);
                    // Escape closes it although the view has the keyboard.
                    wxKeyEvent escape(wxEVT_CHAR_HOOK);
                    escape.m_keyCode = WXK_ESCAPE;
                    escape.SetEventObject(&d->view());
                    d->ProcessWindowEvent(escape);
                    EXPECT_FALSE(d->IsModal());
                    if (d->IsModal())
                        d->EndModal(wxID_CANCEL);  // so that a failure ends
                }
    });
    timer.Start(20);
    tab->grid()->ChangePropertyValue(preview->gridProperty(), true);
    EXPECT_TRUE(s.preview);
    ASSERT_TRUE(waitFor([&] { return opened > 0; }));
    timer.Stop();
    EXPECT_EQ(opened, 1);

    // The merged scene with the file's palette, as the renderer draws it.
    PreviewScene merged;
    ASSERT_TRUE(loadScene(file, merged));
    RaytraceInfo defaults = defaultRenderSettings(merged.origin);
    EXPECT_TRUE(seen.bytes == expectedFrame(merged, defaults, RenderViewCamera(), seen.width, seen.height).bytes);

    window->Destroy();
    pumpEvents();
}

// A scene whose shapes lie too far apart to merge: the preview's worker says
// why instead of freezing the window or opening an empty view, and the Info
// rows are still filled. "Preview model" is on before the file is chosen:
// the two changes share one inspection (one job, one box).
TEST_F(PreviewWindow, ViewInfoPreviewOfAnUnmergeableSceneSaysWhy)
{
    TempDir dir;
    const std::string file = dir.file("far.vox");
    {
        VoxDocument doc;
        VoxObject one;
        ASSERT_TRUE(one.allocate(1, 1, 1));
        one.data[0] = 1;
        doc.insertModel(one);
        GroupNode* root = doc.createRoot(nullptr, nullptr);
        const int at[4][3] = {{0, 0, 0}, {2000, 0, 0}, {0, 2000, 0}, {0, 0, 2000}};
        for (const auto& p : at)
        {
            VoxTransform t;
            t.t[0] = p[0], t.t[1] = p[1], t.t[2] = p[2];
            doc.addShape(root, "far", 0, t);
        }
        ASSERT_TRUE(saveVox(doc, file.c_str(), true, nullptr));
    }
    wxFileConfig config("Quarrow", "Hollowfen", wxString::FromUTF8(dir.file("q.ini")), wxString(),
                        wxCONFIG_USE_LOCAL_FILE);
    CQuarrowAppDlg* window = nullptr;
    CToolPage* tab = nullptr;
    ASSERT_NO_FATAL_FAILURE(openViewInfo(config, dialogs, window, tab));
    auto& s = static_cast<ViewInfoSettings&>(tab->settings());
    tab->grid()->ChangePropertyValue(tab->items().findByField(&s.preview)->gridProperty(), true);
    dialogs.filePicks.push_back(onePath(wxString::FromUTF8(file)));
    ASSERT_TRUE(static_cast<WPropertyItemPicker*>(tab->items().findByField(&s.input))->pick());
    ASSERT_TRUE(waitFor([&] { return !dialogs.boxes.empty(); }));
    pumpEvents();
    EXPECT_EQ(s.numShapes, "4");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.texts()[0].find("Nothing to preview"), std::string::npos) << dialogs.texts()[0];
    for (wxWindow* w : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<CVoxRenderDlg*>(w), nullptr);

    window->Destroy();
    pumpEvents();
}
