/*
 * Renders frames on a thread of its own and puts them on screen from the UI thread. A camera move,
 * a resize or an outside call fills the single request slot and wakes the thread, which copies the
 * slot, renders without holding the lock and swaps the result into the finished slot. A queued
 * event then makes the UI thread swap that frame into the shown one, convert it to a bitmap and
 * repaint. Camera and settings reach the thread only as copies inside a request.
 */
#include "app/gui/VoxRenderWnd.h"

#include <wx/dcclient.h>
#include <wx/image.h>

#include <chrono>
#include <utility>

namespace
{
const int kFrameEventId = 1;
}

CVoxRenderWnd::CVoxRenderWnd(wxWindow* parent, VoxRenderer& renderer, const RaytraceInfo& settings)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
      renderer_(renderer), settings_(settings)
{
    // Every pixel is ours: no erase before each frame, hence no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CVoxRenderWnd::onPaint, this);
    Bind(wxEVT_SIZE, &CVoxRenderWnd::onSize, this);
    Bind(wxEVT_RIGHT_DOWN, &CVoxRenderWnd::onRightDown, this);
    Bind(wxEVT_RIGHT_UP, &CVoxRenderWnd::onRightUp, this);
    Bind(wxEVT_MOTION, &CVoxRenderWnd::onMotion, this);
    Bind(wxEVT_MOUSEWHEEL, &CVoxRenderWnd::onWheel, this);
    Bind(wxEVT_LEFT_DOWN, &CVoxRenderWnd::onLeftDown, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CVoxRenderWnd::onCaptureLost, this);
    Bind(wxEVT_THREAD, &CVoxRenderWnd::onFrameReady, this, kFrameEventId);
    // Started last, when the members exist and the frame handler is bound; the loop then sleeps
    // until the first request.
    thread_ = std::thread([this] { renderLoop(); });
}

CVoxRenderWnd::~CVoxRenderWnd()
{
    stopRendering();
    if (HasCapture())
        ReleaseMouse();
}

// May run more than once: the owner calls it before its renderer goes and the destructor calls it
// again, when joinable() is false and the join is skipped.
void CVoxRenderWnd::stopRendering()
{
    {
        // The flag changes under the lock so that the thread cannot miss it between testing its
        // wait condition and falling asleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CVoxRenderWnd::requestFrame()
{
    wxSize size = GetClientSize();
    // Before the first layout there is nothing to draw into; the size event
    // that follows asks again.
    if (size.x < 1 || size.y < 1)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_)
            return;
        // Overwrites a request the thread has not taken yet, so ten mouse moves during one slow
        // frame cost one further frame, drawn from the last position.
        request_.info = frameRaytraceInfo(settings_, camera_, orbiting_);
        request_.width = size.x;
        request_.height = size.y;
        request_.orbiting = orbiting_;
        pending_ = true;
    }
    wake_.notify_all();
}

void CVoxRenderWnd::renderLoop()
{
    for (;;)
    {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || pending_; });
            if (stop_)
                return;
            // Copying and clearing the flag in one locked step means that a request arriving
            // during the render sets the flag again and is drawn next.
            request = request_;
            pending_ = false;
        }
        // The swap below hands back an older buffer, possibly of another size, so the size is set
        // for each frame.
        drawing_.resize(request.width, request.height);
        RenderTarget target = drawing_.target();
        auto start = std::chrono::steady_clock::now();
        renderer_.render(target, request.info, nullptr);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An unshown older frame is simply replaced.
            std::swap(finished_, drawing_);
            finishedReady_ = true;
            finishedOrbiting_ = request.orbiting;
            finishedSeconds_ = seconds;
        }
        // The one toolkit call allowed off the UI thread.
        wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, kFrameEventId));
    }
}

void CVoxRenderWnd::onFrameReady(wxThreadEvent&)
{
    bool orbitingFrame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Two frames can finish before the first event is handled: that event takes the newer
        // frame and the second one finds nothing left.
        if (!finishedReady_)
            return;
        std::swap(shown_, finished_);
        finishedReady_ = false;
        orbitingFrame = finishedOrbiting_;
        // Written here because the camera belongs to the UI thread, and before onFrame runs, whose
        // listener may read it for the frame rate.
        camera_.frameTime = finishedSeconds_;
    }
    ++framesShown_;
    if (shown_.width > 0 && shown_.height > 0)
    {
        wxImage image(shown_.width, shown_.height, false);
        unsigned char* out = image.GetData();
        for (int32_t y = 0; y < shown_.height; ++y)
        {
            // Each row start is computed from rowStride, so padding behind the pixels of a row
            // does not shift the picture.
            const uint8_t* in = shown_.bytes.data() + (size_t)y * (size_t)shown_.rowStride;
            for (int32_t x = 0; x < shown_.width; ++x, in += 3, out += 3)
            {
                // The frame stores blue first and wxImage wants red first: bytes 10, 20, 30 become
                // 30, 20, 10.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        shownBitmap_ = wxBitmap(image, 24);
    }
    else
        shownBitmap_ = wxBitmap();
    Refresh(false);
    if (onFrame)
        onFrame(!orbitingFrame);
}

void CVoxRenderWnd::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    wxSize client = GetClientSize();
    int w = 0, h = 0;
    if (shownBitmap_.IsOk())
    {
        dc.DrawBitmap(shownBitmap_, 0, 0, false);
        w = shownBitmap_.GetWidth();
        h = shownBitmap_.GetHeight();
    }
    // While a resize waits for its frame, the uncovered part gets the sky's
    // darkness rather than whatever was on screen.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(38, 38, 38)));
    // The two strips do not overlap: a 640 x 480 frame in an 800 x 600 window leaves 160 x 600 on
    // the right and 640 x 120 below. Without a bitmap the first one covers the whole window.
    if (client.x > w)
        dc.DrawRectangle(w, 0, client.x - w, client.y);
    if (client.y > h)
        dc.DrawRectangle(0, h, w, client.y - h);
}

void CVoxRenderWnd::onSize(wxSizeEvent& event)
{
    event.Skip();
    requestFrame();
}

void CVoxRenderWnd::onRightDown(wxMouseEvent& event)
{
    beginOrbit(camera_, event.GetX(), event.GetY());
    SetFocus();
    // Capture keeps the moves and the release coming when the pointer leaves the window; capturing
    // twice is an error in the toolkit, hence the test.
    if (!HasCapture())
        CaptureMouse();
    orbiting_ = true;
}

void CVoxRenderWnd::onMotion(wxMouseEvent& event)
{
    if (!orbiting_)
        return;
    orbitTo(camera_, event.GetX(), event.GetY());
    requestFrame();
}

void CVoxRenderWnd::onRightUp(wxMouseEvent&)
{
    if (HasCapture())
        ReleaseMouse();
    endOrbit();
}

// The capture is already gone here, so only the drag itself is ended.
void CVoxRenderWnd::onCaptureLost(wxMouseCaptureLostEvent&)
{
    endOrbit();
}

// Reached from both the button release and the loss of capture; the test makes a second call do
// nothing.
void CVoxRenderWnd::endOrbit()
{
    if (!orbiting_)
        return;
    orbiting_ = false;
    // The full sample counts come back with this frame.
    requestFrame();
}

void CVoxRenderWnd::onWheel(wxMouseEvent& event)
{
    if (wheelZoom(camera_, event.GetWheelRotation(), orbiting_))
        requestFrame();
}

void CVoxRenderWnd::onLeftDown(wxMouseEvent& event)
{
    SetFocus();
    // The click lands on the frame on screen; before the first one, on the
    // frame about to be drawn. Picking only reads the octree and the scene,
    // which stay fixed while the render thread draws.
    int width = shown_.width, height = shown_.height;
    if (width < 1 || height < 1)
        GetClientSize(&width, &height);
    pickPivot(camera_, renderer_, frameRaytraceInfo(settings_, camera_, false), width, height, event.GetX(),
              event.GetY());
    requestFrame();
}
