// The preview camera: orbit rotation, eye placement and the pixel rays.
//
// Angles are radians. The grid is in cell units with z up; a camera orbits a
// pivot cell at a distance chosen so that the grid's bounding sphere fits
// the narrower side of the image.
#pragma once

#include <cmath>
#include <cstdint>

struct RenderCamera
{
    double right[3] = {1, 0, 0};  // rotation rows r0, r1, r2
    double up[3] = {0, 1, 0};
    double back[3] = {0, 0, 1};  // the camera looks along -back
    double eye[3] = {0, 0, 0};
    double tanHalfX = 1;  // half extents of the image plane at distance 1
    double tanHalfY = 1;
    // Image-plane step of one pixel column and row at distance 1.
    double pixelX = 2;
    double pixelY = 2;
    double farDistance = 10000;
    int32_t width = 0;
    int32_t height = 0;
};

// Rows of the orbit rotation for azimuth a, polar b and roll c.
void orbitRotation(double a, double b, double c, double rows[3][3]);

// Camera for an image of width x height pixels (both at least 1) over a grid
// of the given size. A pivot with x < 0 means the grid centre.
RenderCamera makeRenderCamera(double azimuth, double polar, double roll, const int32_t pivot[3], double fov,
                              double zoom, double farDistance, const uint64_t gridSize[3], int width, int height);

// Unit direction of the ray through pixel (column, row), row 0 at the top.
// Inline: every primary ray of a frame starts here.
inline void cameraRayDirection(const RenderCamera& cam, int column, int row, double dir[3])
{
    // The points at depth 0 and 1 of a perspective projection lie on one line
    // through the eye, so the ray is the near-plane point itself.
    double cx = column * cam.pixelX - cam.tanHalfX;
    double cy = (cam.height - row) * cam.pixelY - cam.tanHalfY;
    double scale = 1.0 / std::sqrt(cx * cx + cy * cy + 1.0);
    for (int a = 0; a < 3; ++a)
        dir[a] = (cam.right[a] * cx + cam.up[a] * cy - cam.back[a]) * scale;
}

// Camera-space position (x right, y up, z toward the viewer) of a world point.
void toCameraSpace(const RenderCamera& camera, const double world[3], double out[3]);
