// The preview window: a render view of a voxel scene beside a property grid
// of the render settings ("Render") and the frame rate ("Stats").
//
// Usage: showVoxPreview(parent, scene) from any tool that wants to show a
// result instead of saving it; it returns when the person closes the window.
// Camera and settings start from their defaults at every opening.
#pragma once

#include "app/gui/PropertyItems.h"
#include "render/RenderView.h"

#include <wx/dialog.h>

#include <memory>

class CVoxRenderWnd;
class IUserDialogs;
class VoxFeedback;

class CVoxRenderDlg : public wxDialog
{
public:
    // scene must outlive the dialog. dialogs: the colour picker of the
    // colour rows (null: the real ones).
    CVoxRenderDlg(wxWindow* parent, const PreviewScene& scene, IUserDialogs* dialogs = nullptr);
    ~CVoxRenderDlg() override;

    // False when the renderer could not be set up on the scene (nothing is
    // drawn then).
    bool ready() const { return ready_; }
    CVoxRenderWnd& view() { return *view_; }
    RaytraceInfo& settings() { return settings_; }
    PropertyItemSet& items() { return *items_; }
    wxPropertyGrid* grid() const { return grid_; }
    // The number in the "Fps" row.
    int fpsShown() const { return fps_; }

private:
    void frameShown(bool full);

    VoxRenderer renderer_;
    bool ready_ = false;
    RaytraceInfo settings_;
    TString fpsText_;
    int fps_ = 0;
    ToolParamList params_;
    wxPropertyGrid* grid_ = nullptr;
    CVoxRenderWnd* view_ = nullptr;
    std::unique_ptr<PropertyItemSet> items_;
};

// Opens the preview modally over parent's window. The feedback is not used:
// the window reports nothing. False when the scene cannot be shown.
bool showVoxPreview(wxWindow* parent, const PreviewScene& scene, VoxFeedback* feedback = nullptr,
                    IUserDialogs* dialogs = nullptr);

