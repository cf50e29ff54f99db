// Writes a mesh with saveObj and asks the independent `assimp info` reader
// for its counts. Exit 77 (skip) when assimp is not installed.
#include "io/Mesh.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Builds a 12 x 12 grid of quads as 288 triangles, saves it to a fresh temporary folder, and
// compares the face count that assimp prints with the mesh's own. The exit code carries the
// result: 0 for a match, 1 for a mismatch or a failed step, 77 for a skip.
int main()
{
    if (system("command -v assimp >/dev/null 2>&1") != 0)
    {
        printf("assimp not installed; interop test skipped\n");
        return 77;
    }
    Mesh m;
    const int n = 12;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
        {
            m.positions.add(TVec3((float)i, (float)j, std::sin(i * 0.5f) * std::cos(j * 0.5f)));
            m.normals.add(TVec3(0, 0, 1));
            m.uvs.add(MeshUv{i / (float)n, j / (float)n});
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            // Vertices run along j first, 13 to a row. The first quad has a = 0, b = 1, c = 13, d
            // = 14 and splits into (0, 1, 14) and (0, 14, 13), both wound the same way.
            int a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
            for (int t = 0; t < 2; ++t)
            {
                MeshTriangle tri;
                int idx[3] = {a, t ? d : b, t ? c : d};
                for (int k = 0; k < 3; ++k)
                    tri.corners[k] = MeshCorner{idx[k], idx[k], idx[k], -1};
                m.triangles.add(tri);
            }
        }
    char dir[] = "/tmp/quarrow-interop-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string path = std::string(dir) + "/grid.obj";
    if (!saveObj(path.c_str(), m))
    {
        printf("saveObj failed\n");
        return 1;
    }
    std::string cmd = "assimp info '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (p && fgets(buf, sizeof(buf), p))
        out += buf;
    // pclose waits for assimp to exit, so the file may be deleted only after it.
    int status = p ? pclose(p) : -1;
    unlink(path.c_str());
    rmdir(dir);
    // Stays -1 when no count is printed, which cannot equal the triangle count.
    int faces = -1;
    size_t at = out.find("Faces:");
    if (at != std::string::npos)
        faces = atoi(out.c_str() + at + 6);
    printf("%s", out.c_str());
    if (status != 0 || faces != m.triangles.count())
    {
        printf("assimp read %d faces, expected %d\n", faces, m.triangles.count());
        return 1;
    }
    printf("assimp read all %d triangles\n", faces);
    return 0;
}
