#include "io/ObjMaterials.h"

#include "core/TPath.h"

TString objFolderPrefix(const char* path)
{
    TString folder = parentFolder(path);
    if (folder.isEmpty())
        return folder;
    return folder.endsWith("/") ? folder : folder + "/";
}

void loadObjLibrary(const TString& prefix, const TString& name, TArray<MeshMaterial>& library)
{
    int from = library.count();
    loadMtl((prefix + name).c_str(), library);
    // Texture names in a library are relative to the OBJ file unless they
    // carry a drive letter or are absolute already.
    for (int i = from; i < library.count(); ++i)
    {
        TString& texture = library[i].texture;
        if (!texture.isEmpty() && !isAbsolutePath(texture.c_str()))
            texture = prefix + texture;
    }
}

int useObjMaterial(Mesh& mesh, const TString& name)
{
    for (int i = 0; i < mesh.materials.count(); ++i)
        if (mesh.materials[i].name == name)
            return i;
    MeshMaterial m;
    m.name = name;
    mesh.materials.add(m);
    return mesh.materials.count() - 1;
}

void finishObjMaterials(Mesh& mesh, const TArray<MeshMaterial>& library, bool mergeSharedTextures)
{
    for (MeshMaterial& m : mesh.materials)
        for (const MeshMaterial& lib : library)
            if (lib.name == m.name)
            {
                m.texture = lib.texture;
                for (int c = 0; c < 3; ++c)
                    m.color[c] = lib.color[c];
                break;
            }
    if (mergeSharedTextures)
        mesh.mergeSharedTextures();
    if (mesh.materials.isEmpty())
    {
        MeshMaterial m;
        m.name = "default";
        mesh.materials.add(m);
        for (MeshTriangle& t : mesh.triangles)
            t.material = 0;
    }
}
