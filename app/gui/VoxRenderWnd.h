// The render view of the preview window: shows frames of a VoxRenderer and
// turns the mouse into camera moves.
//
// Frames are drawn by one render thread of the view (which spreads the tiles
// over the renderer's pool), so the window keeps handling input and painting
// while a frame is under way. Requests coalesce: whatever the camera and the
// settings are when the thread is free is what it draws next. The thread
// never touches a window object; it hands the finished bitmap over under a
// lock and queues a thread event, and the UI thread shows it.
//
// Mouse: right button drag orbits (with reduced occlusion and emissive
// samples until release), the wheel zooms only while the right button is
// held, a left click makes the clicked voxel the pivot (empty space: the grid
// centre and zoom 1).
#pragma once

#include "render/RenderView.h"

#include <wx/bitmap.h>
#include <wx/window.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CVoxRenderWnd : public wxWindow
{
public:
    // renderer: set up, not used by anyone else while the view lives.
    // settings: the dialog's render settings (fov in degrees); read on the UI
    // thread at each request. Both must outlive the view or stopRendering().
    CVoxRenderWnd(wxWindow* parent, VoxRenderer& renderer, const RaytraceInfo& settings);
    ~CVoxRenderWnd() override;

    // Asks for a new frame with the current camera, settings and size.
    void requestFrame();
    // Waits for the frame in progress and ends the render thread; later
    // requests are ignored. Call before the renderer or the settings go.
    void stopRendering();

    RenderViewCamera& camera() { return camera_; }
    bool orbiting() const { return orbiting_; }
    // The frame on screen (empty before the first one lands).
    const RenderBitmap& shownFrame() const { return shown_; }
    // The same frame as the window draws it.
    const wxBitmap& shownBitmap() const { return shownBitmap_; }
    uint64_t framesShown() const { return framesShown_; }
    // Runs on the UI thread each time a frame lands; full is false for the
    // reduced frames drawn while orbiting.
    std::function<void(bool full)> onFrame;

private:
    struct Request
    {
        RaytraceInfo info;
        int width = 0;
        int height = 0;
        bool orbiting = false;
    };

    void renderLoop();
    void onFrameReady(wxThreadEvent& event);
    void onPaint(wxPaintEvent& event);
    void onSize(wxSizeEvent& event);
    void onRightDown(wxMouseEvent& event);
    void onRightUp(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onWheel(wxMouseEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onCaptureLost(wxMouseCaptureLostEvent& event);
    void endOrbit();

    VoxRenderer& renderer_;
    const RaytraceInfo& settings_;
    RenderViewCamera camera_;
    bool orbiting_ = false;

    // UI thread only.
    RenderBitmap shown_;
    wxBitmap shownBitmap_;
    uint64_t framesShown_ = 0;

    // Shared with the render thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pending_ = false;
    Request request_;
    RenderBitmap finished_;
    bool finishedReady_ = false;
    bool finishedOrbiting_ = false;
    double finishedSeconds_ = 0;

    // Render thread only.
    RenderBitmap drawing_;
    std::thread thread_;
};
