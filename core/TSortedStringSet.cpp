/*
 * Keeps strings sorted and unique through one binary search that yields both the match and the
 * insertion point.
 */
#include "core/TSortedStringSet.h"

#include <cstring>

int TSortedStringSet::lowerBound(const char* text, bool& found) const
{
    int lo = 0, hi = items_.count();
    while (lo < hi)
    {
        int mid = (lo + hi) / 2;
        if (strcmp(items_[mid].c_str(), text) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals count() for an empty set or a text past the last item, so it is tested before
    // indexing.
    found = lo < items_.count() && strcmp(items_[lo].c_str(), text) == 0;
    return lo;
}

bool TSortedStringSet::contains(const char* text) const
{
    bool found;
    lowerBound(text, found);
    return found;
}

bool TSortedStringSet::insert(const char* text)
{
    bool found;
    int at = lowerBound(text, found);
    if (found)
        return false;
    items_.insert(at, TString(text));
    return true;
}
