/*
 * Turns orbit angles, a pivot and a grid size into an eye position, three perpendicular unit axes
 * and image-plane extents. makeRenderCamera takes the axes from orbitRotation, then backs the eye
 * away from the pivot along the third row. toCameraSpace works on the finished camera, subtracting
 * the eye before projecting onto those axes.
 */
#include "render/RenderCamera.h"

#include <cmath>

void orbitRotation(double a, double b, double c, double rows[3][3])
{
    double ca = std::cos(a), sa = std::sin(a);
    double cb = std::cos(b), sb = std::sin(b);
    double cc = std::cos(c), sc = std::sin(c);
    rows[0][0] = cc * ca - sc * cb * sa;
    rows[0][1] = sc * cb * ca + cc * sa;
    rows[0][2] = sc * sb;
    rows[1][0] = -sc * ca - cc * cb * sa;
    rows[1][1] = cc * cb * ca - sc * sa;
    rows[1][2] = cc * sb;
    // With b = 0 this row is (0, 0, 1), a view straight down; a = 0 with b at a right angle gives
    // (0, -1, 0), a level view along +y.
    rows[2][0] = sb * sa;
    rows[2][1] = -ca * sb;
    rows[2][2] = cb;
}

RenderCamera makeRenderCamera(double azimuth, double polar, double roll, const int32_t pivot[3], double fov,
                              double zoom, double farDistance, const uint64_t gridSize[3], int width, int height)
{
    RenderCamera cam;
    cam.width = width < 1 ? 1 : width;
    cam.height = height < 1 ? 1 : height;
    cam.farDistance = farDistance;
    double rows[3][3];
    orbitRotation(azimuth, polar, roll, rows);
    for (int a = 0; a < 3; ++a)
    {
        cam.right[a] = rows[0][a];
        cam.up[a] = rows[1][a];
        cam.back[a] = rows[2][a];
    }
    double centre[3];
    for (int a = 0; a < 3; ++a)
        centre[a] = pivot[0] < 0 ? (double)(gridSize[a] / 2) : (double)pivot[a];

    double aspect = (double)cam.height / cam.width;
    double k = std::tan(fov / 2);
    cam.tanHalfX = k;
    cam.tanHalfY = k * aspect;
    cam.pixelX = 2 * cam.tanHalfX / cam.width;
    cam.pixelY = 2 * cam.tanHalfY / cam.height;
    // The tangents are already stored, so this shrinks k for the distance only: at 800 x 600 with
    // a 60 degree fov k drops from 0.577 to 0.433, and a 100-cell cube (diagonal 173.2) puts the
    // eye 200 cells away at zoom 1.
    if (cam.width > cam.height)
        k *= aspect;
    double diagonal = std::sqrt((double)gridSize[0] * gridSize[0] + (double)gridSize[1] * gridSize[1] +
                                (double)gridSize[2] * gridSize[2]);
    double distance = diagonal / 2 / k * zoom;
    for (int a = 0; a < 3; ++a)
        cam.eye[a] = centre[a] + cam.back[a] * distance;
    return cam;
}

void toCameraSpace(const RenderCamera& cam, const double world[3], double out[3])
{
    double p[3] = {world[0] - cam.eye[0], world[1] - cam.eye[1], world[2] - cam.eye[2]};
    out[0] = p[0] * cam.right[0] + p[1] * cam.right[1] + p[2] * cam.right[2];
    out[1] = p[0] * cam.up[0] + p[1] * cam.up[1] + p[2] * cam.up[2];
    out[2] = p[0] * cam.back[0] + p[1] * cam.back[1] + p[2] * cam.back[2];
}
