#include "io/ObjMaterials.h"

#include "core/TPath.h"

TString objFolderPrefix(const char* path)
{
    TString folder = parentFolder(path);
    if (folder.isEmpty())
        return folder;
    return folder.endsWith("/") ? folder : folder + "/";
}

// MTL files written on Windows name textures with '\' separators, with a
// drive letter of the machine they were made on, or in another case than the
// file has. When the named file is missing, the texture is looked for with
// '\' as a separator, then by its file name beside the MTL file, then by that
// name without regard to case. Nothing found: the path as named, which the
// caller reports.
static TString findTexture(const TString& named, const TString& mtlPath)
{
    if (fileExists(named.c_str()))
        return named;
    TString normalized = normalizePath(named.c_str());
    if (fileExists(normalized.c_str()))
        return normalized;
    TString folder = parentFolder(mtlPath.c_str());
    TString base = fileName(normalized.c_str());
    if (base.isEmpty())
        return named;
    TString beside = folder.isEmpty() ? base : folder + "/" + base;
    if (fileExists(beside.c_str()))
        return beside;
    TArray<TString> entries;
    if (listFolder(folder.isEmpty() ? "." : folder.c_str(), entries, false))
        for (const TString& entry : entries)
            if (entry.compare(base.c_str(), false) == 0)
                return folder.isEmpty() ? entry : folder + "/" + entry;
    return named;
}

void loadObjLibrary(const TString& prefix, const TString& name, TArray<MeshMaterial>& library)
{
    int from = library.count();
    TString mtlPath = prefix + name;
    loadMtl(mtlPath.c_str(), library);
    // Texture names in a library are relative to the OBJ file unless they
    // carry a drive letter or are absolute already.
    for (int i = from; i < library.count(); ++i)
    {
        TString& texture = library[i].texture;
        if (texture.isEmpty())
            continue;
        if (!isAbsolutePath(texture.c_str()))
            texture = prefix + texture;
        texture = findTexture(texture, mtlPath);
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
