/*
 * Draws the application icon in code, so no image file is needed. quarrowIcons has the cube drawn
 * anew for each of six sizes from 16 to 128 pixels, which lets line widths and detail suit the
 * size instead of being scaled. Each picture goes from image to bitmap to icon, so the toolkit
 * must be initialised before the call.
 */
#include "app/gui/AppIcon.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/icon.h>
#include <wx/pen.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// One isometric cube cut into 2 x 2 x 2 voxels, three shades of one amber:
// light on top, middle on the left, dark on the right.
wxImage drawIcon(int size)
{
    wxImage image(size, size);
    // InitAlpha starts out opaque, so each pixel is made transparent by hand. If no graphics
    // context can be created, this empty picture is the result.
    image.InitAlpha();
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.SetAlpha(x, y, 0);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (!gc)
        return image;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const double c = size / 2.0;
    // A little under half the size, which leaves a margin for the outline. At size 64 the centre
    // is 32 and r is 30.08, so the cube runs from about 1.9 to 62.1.
    const double r = size * 0.47;
    // The outline is a regular hexagon with its corners at distance r from the centre: the side
    // corners lie r * cos 30° across and r / 2 up or down. The three visible faces meet in the
    // middle.
    const double dx = r * std::cos(M_PI / 6), dy = r / 2;
    const wxPoint2DDouble top(c, c - r), upperRight(c + dx, c - dy), lowerRight(c + dx, c + dy), bottom(c, c + r),
        lowerLeft(c - dx, c + dy), upperLeft(c - dx, c - dy), middle(c, c);
    struct Face
    {
        wxPoint2DDouble a, b, m, d;  // corners in order
        wxColour fill;
    };
    const Face faces[] = {
        {top, upperRight, middle, upperLeft, wxColour(252, 196, 92)},
        {upperLeft, middle, bottom, lowerLeft, wxColour(214, 138, 40)},
        {middle, upperRight, lowerRight, bottom, wxColour(150, 88, 26)},
    };
    const wxColour edge(70, 40, 12);
    // The outline grows with the icon but never drops below one pixel: 1 at size 16, 2 at 48 and 5
    // at 128 after rounding.
    double width = std::max(1.0, size / 24.0);
    for (const Face& f : faces)
    {
        wxGraphicsPath path = gc->CreatePath();
        path.MoveToPoint(f.a);
        path.AddLineToPoint(f.b);
        path.AddLineToPoint(f.m);
        path.AddLineToPoint(f.d);
        path.CloseSubpath();
        gc->SetBrush(wxBrush(f.fill));
        gc->SetPen(wxPen(edge, (int)std::lround(width)));
        gc->DrawPath(path);
        // The voxel seams: from the middle of each edge to the middle of the
        // opposite one.
        if (size >= 24)
        {
            // Half the outline's width, at least one pixel. At size 16 the seams are left out.
            gc->SetPen(wxPen(edge, std::max(1, (int)std::lround(width / 2))));
            auto mid = [](wxPoint2DDouble p, wxPoint2DDouble q) { return wxPoint2DDouble((p.m_x + q.m_x) / 2, (p.m_y + q.m_y) / 2); };
            gc->StrokeLine(mid(f.a, f.b).m_x, mid(f.a, f.b).m_y, mid(f.m, f.d).m_x, mid(f.m, f.d).m_y);
            gc->StrokeLine(mid(f.b, f.m).m_x, mid(f.b, f.m).m_y, mid(f.d, f.a).m_x, mid(f.d, f.a).m_y);
        }
    }
    // The drawing reaches the image for certain only when the context is destroyed, so this must
    // come before the return.
    gc.reset();
    return image;
}
}  // namespace

wxIconBundle quarrowIcons()
{
    wxIconBundle icons;
    for (int size : {16, 24, 32, 48, 64, 128})
    {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(drawIcon(size)));
        icons.AddIcon(icon);
    }
    return icons;
}
