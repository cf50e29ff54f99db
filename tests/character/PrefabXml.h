// Reading back the prefabs of the character tests.
#pragma once

#include "io/XmlFile.h"

#include <cstring>
#include <string>
#include <vector>

// The element below the prefab's head elements that holds the bodies.
inline XmlNode* prefabAnimator(const XmlFile& xml)
{
    for (XmlNode* n = xml.root(); n; n = xmlFirstElement(n))
        if (strcmp(n->name(), "animator") == 0)
            return n;
    return nullptr;
}

// The body of that name at any depth below under.
inline XmlNode* findBody(XmlNode* under, const char* name)
{
    for (XmlNode* b = xmlFirstElement(under, "body"); b; b = xmlNextElement(b, "body"))
    {
        if (strcmp(xmlAttribute(b, "name"), name) == 0)
            return b;
        if (XmlNode* inner = findBody(b, name))
            return inner;
    }
    return nullptr;
}

// Names of the top-level bodies, in order.
inline std::vector<std::string> rootBodies(const XmlFile& xml)
{
    std::vector<std::string> out;
    for (XmlNode* b = xmlFirstElement(prefabAnimator(xml), "body"); b; b = xmlNextElement(b, "body"))
        out.push_back(xmlAttribute(b, "name"));
    return out;
}
