/*
 * Empties a mesh and merges materials that share a texture, renumbering the triangles to match.
 */
#include "io/Mesh.h"

#include <vector>

void Mesh::clear()
{
    groups.release();
    materials.release();
    triangles.release();
    positions.release();
    normals.release();
    uvs.release();
    colors.release();
}

void Mesh::mergeSharedTextures()
{
    // newIndex maps old material numbers to places in kept: textures a, b, a give 0, 1, 0. Entries
    // before k are already final, so a match can reuse its value.
    int count = materials.count();
    std::vector<int> newIndex((size_t)count);
    TArray<MeshMaterial> kept;
    for (int k = 0; k < count; ++k)
    {
        int target = -1;
        const TString& texture = materials[k].texture;
        if (!texture.isEmpty())
            for (int j = 0; j < k; ++j)
                if (materials[j].texture == texture)
                {
                    target = newIndex[(size_t)j];
                    break;
                }
        if (target < 0)
        {
            target = kept.count();
            kept.add(materials[k]);
        }
        newIndex[(size_t)k] = target;
    }
    if (kept.count() == count)
        return;
    // Indices outside the old range, including -1, stay as they are.
    for (MeshTriangle& t : triangles)
        if (t.material >= 0 && t.material < count)
            t.material = newIndex[(size_t)t.material];
    materials = std::move(kept);
}
